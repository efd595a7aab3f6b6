// The face of the host-side cryptography: what the module computes itself
// rather than the card, over Crypto++. Here: one-shot hashes and incremental
// hash objects by hash mechanism, the checks of the PSS and OAEP parameters,
// EMSA-PSS encoding for signatures that the card completes, RSA and ECDSA
// signature verification with public keys (an EC key can be made ready once
// for many verifications), the recovery of a PKCS #1 type-1 block, RSA
// public-key encryption (raw, PKCS #1 v1.5, OAEP), the bare RSA functions of
// device authentication, an EC point held against its named curve (key
// derivation, key import) and the X9.63 key-derivation function. Beside it:
// RsaDecoding.h (the message out of a block the card deciphered) for the
// callers, Pss.h and HashTable.h for this folder's own files.
//
// The functions keep no state of their own: each call makes its own hash
// objects and random pool, and an EC key made ready belongs to its caller;
// only each curve's group, with its base point's precomputation, is made
// once and then only read. The callers own every buffer; every input comes
// with its length and is never read past it. Public keys arrive as byte
// strings: RSA modulus and public exponent, and the X and Y of an EC point, as
// unsigned big-endian integers. Hashes are named by their mechanism types
// (CKM_SHA_1, CKM_RIPEMD160, CKM_SHA256, CKM_SHA384, CKM_SHA512), MGF1
// variants by CKG_MGF1_SHA1 to CKG_MGF1_SHA512 (1 to 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>

#include "cryptoki/pkcs11.h"
#include "hostcrypto/RsaInputOutOfRange.h"

// The PC/SC codes with which RsaPublicRecover and DeriveKeyX963 fail: the
// values of SCARD_E_INVALID_PARAMETER and SCARD_E_INVALID_VALUE.
constexpr std::int32_t kHostInvalidParameter = static_cast<std::int32_t>(0x80100004u);
constexpr std::int32_t kHostInvalidValue = static_cast<std::int32_t>(0x80100011u);

// ---- Hashes ----

// The hash of length bytes of data into out (20 bytes for SHA-1 and
// RIPEMD-160, 32, 48 and 64 for SHA-256, SHA-384 and SHA-512). 0, or
// kHostInvalidParameter for a null out, or null data with a length.
using HostHashFunction = std::int32_t (*)(const std::uint8_t* data, std::size_t length, std::uint8_t* out);
std::int32_t HashSha1(const std::uint8_t* data, std::size_t length, std::uint8_t* out);
std::int32_t HashSha256(const std::uint8_t* data, std::size_t length, std::uint8_t* out);
std::int32_t HashSha384(const std::uint8_t* data, std::size_t length, std::uint8_t* out);
std::int32_t HashSha512(const std::uint8_t* data, std::size_t length, std::uint8_t* out);
std::int32_t HashRipemd160(const std::uint8_t* data, std::size_t length, std::uint8_t* out);

// A new incremental hash object for a hash mechanism (CKM_SHA_1,
// CKM_RIPEMD160, CKM_SHA256, CKM_SHA384, CKM_SHA512); null for any other.
std::unique_ptr<CryptoPP::HashTransformation> NewHash(CK_MECHANISM_TYPE hashAlg);

// ---- Mechanism parameters ----

// A PSS parameter that the module accepts: hashAlg SHA-1, SHA-256, SHA-384 or
// SHA-512, sLen that hash's length, mgf 1 to 4 (whatever the hash), and the
// mechanism CKM_RSA_PKCS_PSS or the PSS mechanism of that very hash.
bool CheckPssParams(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_TYPE hashAlg, CK_RSA_PKCS_MGF_TYPE mgf, CK_ULONG sLen);

// An OAEP parameter that the module accepts: SHA-1 with MGF1-SHA-1, SHA-256
// with MGF1-SHA-256, or RIPEMD-160 with any mgf. The mechanism is not looked
// at, nor is the parameter's source.
bool CheckOaepParams(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_TYPE hashAlg, CK_RSA_PKCS_MGF_TYPE mgf);

// ---- RSA signatures ----

// EMSA-PSS encoding of a message hash of hashLength bytes with a random salt of
// sLen bytes, MGF1 over the hash that mgf names, for a modulus of modulusBits
// bits (its real bit length). The encoded message has
// ceil((modulusBits - 1) / 8) bytes and its leftmost 8 * that - (modulusBits -
// 1) bits cleared; it is written right-aligned into the emLen bytes of out
// with zero bytes in front. 0, or -1 on any failure: a null buffer, a hash
// length other than hashAlg's, an unknown hashAlg or mgf, an encoded message
// that does not fit the modulus (fewer than hLen + sLen + 2 bytes) or out.
int EncodePss(const std::uint8_t* messageHash, std::size_t hashLength, std::size_t sLen, CK_MECHANISM_TYPE hashAlg,
              CK_RSA_PKCS_MGF_TYPE mgf, std::size_t modulusBits, std::uint8_t* out, std::size_t emLen);
// Whether a modulus of modulusBits bits holds the EMSA-PSS encoding of a
// hash of hashLength bytes with a salt of sLen bytes (hLen + sLen + 2 bytes).
bool PssEncodingFits(std::size_t modulusBits, std::size_t hashLength, std::size_t sLen);

// Verifies an RSA signature with the public key (modulus, exponent); the
// signature must be below the modulus. By mechanism:
// - CKM_RSA_X_509: signature^exponent mod modulus equals the data as an integer;
// - the five hash-with-RSA PKCS #1 v1.5 mechanisms: RSASSA-PKCS1-v1_5 over the
//   message that hash was fed with, as a DigestInfo of the mechanism's hash;
// - the four PSS mechanisms: RSASSA-PSS over the message that hash was fed
//   with, under pss (its hashAlg, the MGF1 hash of its mgf, its sLen); false
//   without pss.
// Any other mechanism, a library exception, or a hash-with-RSA mechanism
// without hash: false. hash is finished, or restarted, on every path; data is
// used by CKM_RSA_X_509 only.
bool VerifyRsaSignature(const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* signature,
                        std::size_t signatureLength, const std::uint8_t* modulus, std::size_t modulusLength,
                        const std::uint8_t* exponent, std::size_t exponentLength, CK_MECHANISM_TYPE mechanism,
                        const CK_RSA_PKCS_PSS_PARAMS* pss, CryptoPP::HashTransformation* hash);

// Recovers the payload of a PKCS #1 type-1 block: signature^exponent mod
// modulus, as many bytes as the modulus has, must be 00 01, at least eight FF,
// 00, payload; the signature must be below the modulus. payload receives
// everything after the 00 separator, whole. mechanism names what the payload
// is: the signing mechanism of a DigestInfo of SHA-1, RIPEMD-160, SHA-256,
// SHA-384 or SHA-512 (CKM_SHA1_RSA_PKCS, CKM_RIPEMD160_RSA_PKCS,
// CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS), else
// CKM_RSA_PKCS. Both outputs start empty (mechanism CKM_RSA_PKCS). 0;
// kHostInvalidParameter for an empty or zero modulus or an empty exponent;
// kHostInvalidValue for a signature not below the modulus or a block that is
// not type-1.
std::int32_t RsaPublicRecover(const std::uint8_t* signature, std::size_t signatureLength, const std::uint8_t* modulus,
                              std::size_t modulusLength, const std::uint8_t* exponent, std::size_t exponentLength,
                              std::vector<std::uint8_t>& payload, CK_MECHANISM_TYPE& mechanism);

// ---- ECDSA ----

// Verifies an ECDSA signature r || s (two halves of equal length) with the
// public point (X, Y) on the curve of curveId:
//   4 and 13 brainpoolP256r1, 6 brainpoolP384r1, 7 brainpoolP512r1,
//   11 brainpoolP224r1, 14 brainpoolP320r1, 12 and 16 secp256r1,
//   15 and 17 secp384r1, 18 secp256k1.
// By mechanism: CKM_ECDSA signs the data as given, CKM_ECDSA_SHA1,
// CKM_ECDSA_SHA256, CKM_ECDSA_SHA384 and CKM_ECDSA_SHA512 the digest of the
// message that hash was fed with; either is taken, as ECDSA does, by its
// leftmost bits up to the bit length of the curve's order. An unknown curve
// id, a point not on the curve, an odd or empty signature, any other
// mechanism, a hashing mechanism without hash, or a library exception: false.
// hash, when given, is finished, or restarted, on every path.
bool VerifyEcdsaSignature(const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* signature,
                          std::size_t signatureLength, const std::uint8_t* x, std::size_t xLength,
                          const std::uint8_t* y, std::size_t yLength, CK_MECHANISM_TYPE mechanism,
                          std::uint32_t curveId, CryptoPP::HashTransformation* hash);

// An EC public key made ready for verifying: the point checked on its curve,
// the curve's base point precomputed (once per curve, for every key), and,
// for a key that verifies again and again, its own point precomputed too.
// Only read once made, by any number of verifications.
class EcdsaPublicKey {
public:
    // The key of the point (X, Y) on the curve of curveId (as for
    // VerifyEcdsaSignature); null for an unknown curve, a point not on it, or
    // a library exception.
    static std::shared_ptr<const EcdsaPublicKey> Prepare(std::uint32_t curveId, const std::uint8_t* x,
                                                         std::size_t xLength, const std::uint8_t* y,
                                                         std::size_t yLength, bool repeatedUse);
    ~EcdsaPublicKey();
    EcdsaPublicKey(const EcdsaPublicKey&) = delete;
    EcdsaPublicKey& operator=(const EcdsaPublicKey&) = delete;

private:
    friend bool VerifyEcdsaSignature(const EcdsaPublicKey&, const std::uint8_t*, std::size_t, const std::uint8_t*,
                                     std::size_t, CK_MECHANISM_TYPE, CryptoPP::HashTransformation*);
    struct Prepared;
    explicit EcdsaPublicKey(std::unique_ptr<Prepared> prepared);
    std::unique_ptr<Prepared> prepared_;
};

// VerifyEcdsaSignature with a key made ready.
bool VerifyEcdsaSignature(const EcdsaPublicKey& key, const std::uint8_t* data, std::size_t dataLength,
                          const std::uint8_t* signature, std::size_t signatureLength, CK_MECHANISM_TYPE mechanism,
                          CryptoPP::HashTransformation* hash);

// ---- RSA encryption and the bare RSA functions ----
// Library exceptions (data too long for the key, a bad key, an unknown hash)
// reach the caller.

// The data as an unsigned big-endian integer raised to exponent modulo
// modulus, no padding. Throws RsaInputOutOfRange when that integer is not
// below the modulus.
CryptoPP::Integer RsaPublicRaw(const std::uint8_t* data, std::size_t length, const CryptoPP::Integer& modulus,
                               const CryptoPP::Integer& exponent);

// RSAES-PKCS1-v1_5 encryption, random non-zero padding; the ciphertext as an
// integer.
CryptoPP::Integer RsaEncryptPkcs1(const std::uint8_t* data, std::size_t length, const CryptoPP::Integer& modulus,
                                  const CryptoPP::Integer& exponent);

// RSAES-OAEP encryption with the hash of hashAlg (SHA-1, RIPEMD-160, SHA-256,
// SHA-384 or SHA-512), MGF1 over the same hash and the label of labelLength
// bytes (none by default); the ciphertext as an integer.
CryptoPP::Integer RsaEncryptOaep(const std::uint8_t* data, std::size_t length, const CryptoPP::Integer& modulus,
                                 const CryptoPP::Integer& exponent, CK_MECHANISM_TYPE hashAlg,
                                 const std::uint8_t* label = nullptr, std::size_t labelLength = 0);

// x^exponent mod modulus.
CryptoPP::Integer RsaPublicFunction(const CryptoPP::Integer& x, const CryptoPP::Integer& modulus,
                                    const CryptoPP::Integer& exponent);

// x^privateExponent mod modulus, computed by Crypto++'s invertible RSA
// function made from (modulus, exponent, privateExponent), with random
// blinding.
CryptoPP::Integer RsaPrivateFunction(const CryptoPP::Integer& x, const CryptoPP::Integer& modulus,
                                     const CryptoPP::Integer& exponent, const CryptoPP::Integer& privateExponent);

// ---- EC points ----

// Where an EC public point lies on the named curve of curveOid, the curve's
// DER object identifier (06, length, value): on it (the uncompressed form
// 04 || X || Y with coordinates of the curve's field length, a point of the
// curve other than the point at infinity), off it (any other bytes), or the
// curve is not one the host knows (an identifier Crypto++ does not name a
// prime curve by, or bytes that are no identifier).
enum class EcPointCheck { OnCurve, OffCurve, UnknownCurve };
EcPointCheck CheckEcPoint(const std::uint8_t* curveOid, std::size_t curveOidLength, const std::uint8_t* point,
                          std::size_t pointLength);

// The public point of an EC private value on the named curve of curveOid:
// privateValue (an unsigned big-endian integer, 1 to the order minus 1)
// times the curve's base point, uncompressed (04 || X || Y, coordinates of
// the field length). Empty for a curve the host does not know or a value
// out of range.
std::vector<std::uint8_t> EcPublicPointOf(const std::uint8_t* curveOid, std::size_t curveOidLength,
                                          const std::uint8_t* privateValue, std::size_t valueLength);

// ---- Key derivation ----

// The key-derivation function of ANSI X9.63 (CKD_SHA1_KDF and its relatives):
// out = the first outLength bytes of Hash(Z || counter || sharedInfo) for the
// 4-byte big-endian counter 1, 2, ... with hash, a function above whose
// digest has hashLength bytes. A null sharedInfo counts as empty. 0;
// kHostInvalidParameter when outLength exceeds 254 times hashLength, for a
// hashLength of 0 or above 64, no hash, a null out, or a null Z with a length;
// the hash function's own error when it fails.
std::int32_t DeriveKeyX963(std::uint8_t* out, std::size_t outLength, const std::uint8_t* z, std::size_t zLength,
                           const std::uint8_t* sharedInfo, std::size_t sharedInfoLength, HostHashFunction hash,
                           std::size_t hashLength);
