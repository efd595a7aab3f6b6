/*
 * Wraps Crypto++ RSA public and private operations on keys given as Integers. One template builds
 * an RSAES encryptor for PKCS #1 v1.5 or for OAEP, and the OAEP hash is chosen through a small
 * table. The raw public function checks the input range. Every failure is reported as an
 * exception: RsaInputOutOfRange for a value not below the modulus, and Crypto++'s own exceptions
 * otherwise.
 */
#include <vector>

#include <cryptopp/nbtheory.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "hostcrypto/HostCrypto.h"

namespace {

using CryptoPP::Integer;

// Encrypts with a Crypto++ RSA encryption scheme under the key (n, e), random
// padding from a fresh pool, and the scheme's parameters (OAEP's label); the
// ciphertext as an integer. Throws as Crypto++ does (data too long for the
// key, a bad key).
template <class Scheme>
Integer EncryptWith(const std::uint8_t* data, std::size_t length, const Integer& modulus, const Integer& exponent,
                    const CryptoPP::NameValuePairs& parameters = CryptoPP::g_nullNameValuePairs) {
    // A null pointer with a length is refused here, before Crypto++ could read through it.
    if (data == nullptr && length != 0) throw CryptoPP::InvalidArgument("RSA encryption: no data");
    CryptoPP::RSA::PublicKey key;
    key.Initialize(modulus, exponent);
    const typename CryptoPP::RSAES<Scheme>::Encryptor encryptor(key);
    CryptoPP::AutoSeededRandomPool rng;
    std::vector<std::uint8_t> ciphertext(encryptor.CiphertextLength(length));
    encryptor.Encrypt(rng, data, length, ciphertext.data(), parameters);
    // The ciphertext bytes are read as a big-endian integer, so leading zero bytes do not survive
    // in the value.
    return Integer(ciphertext.data(), ciphertext.size());
}

struct OaepScheme {
    CK_MECHANISM_TYPE hashAlg;
    Integer (*encrypt)(const std::uint8_t*, std::size_t, const Integer&, const Integer&,
                       const CryptoPP::NameValuePairs&);
};

// OAEP by hashAlg: EME-OAEP with that hash and MGF1 over the same hash.
const OaepScheme kOaepSchemes[] = {
    {CKM_SHA_1, EncryptWith<CryptoPP::OAEP<CryptoPP::SHA1>>},
    {CKM_RIPEMD160, EncryptWith<CryptoPP::OAEP<CryptoPP::RIPEMD160>>},
    {CKM_SHA256, EncryptWith<CryptoPP::OAEP<CryptoPP::SHA256>>},
    {CKM_SHA384, EncryptWith<CryptoPP::OAEP<CryptoPP::SHA384>>},
    {CKM_SHA512, EncryptWith<CryptoPP::OAEP<CryptoPP::SHA512>>},
};

}  // namespace

Integer RsaPublicRaw(const std::uint8_t* data, std::size_t length, const Integer& modulus, const Integer& exponent) {
    if (data == nullptr && length != 0) throw CryptoPP::InvalidArgument("RSA: no data");
    // Empty data counts as the value zero.
    const Integer value = length == 0 ? Integer::Zero() : Integer(data, length);
    // Example: data equal to the modulus would wrap around to zero, so it is refused before any
    // exponentiation.
    if (value >= modulus) throw RsaInputOutOfRange();
    CryptoPP::RSAFunction key;
    key.Initialize(modulus, exponent);
    // Computes value^exponent mod modulus.
    return key.ApplyFunction(value);
}

Integer RsaEncryptPkcs1(const std::uint8_t* data, std::size_t length, const Integer& modulus,
                        const Integer& exponent) {
    return EncryptWith<CryptoPP::PKCS1v15>(data, length, modulus, exponent);
}

Integer RsaEncryptOaep(const std::uint8_t* data, std::size_t length, const Integer& modulus, const Integer& exponent,
                       CK_MECHANISM_TYPE hashAlg, const std::uint8_t* label, std::size_t labelLength) {
    // The label goes to OAEP as its encoding parameters. An empty label is accepted, but a null
    // pointer with a length is not.
    if (label == nullptr && labelLength != 0) throw CryptoPP::InvalidArgument("RSA OAEP: no label");
    const auto parameters = CryptoPP::MakeParameters(CryptoPP::Name::EncodingParameters(),
                                                     CryptoPP::ConstByteArrayParameter(label, labelLength), false);
    // Only the five listed hashes are accepted. Any other hashAlg reaches the throw below.
    for (const OaepScheme& scheme : kOaepSchemes)
        if (scheme.hashAlg == hashAlg) return scheme.encrypt(data, length, modulus, exponent, parameters);
    throw CryptoPP::InvalidArgument("RSA OAEP: unknown hash");
}

Integer RsaPublicFunction(const Integer& x, const Integer& modulus, const Integer& exponent) {
    // Plain modular exponentiation. Unlike RsaPublicRaw, it makes no range check against the
    // modulus.
    return CryptoPP::ModularExponentiation(x, exponent, modulus);
}

Integer RsaPrivateFunction(const Integer& x, const Integer& modulus, const Integer& exponent,
                           const Integer& privateExponent) {
    CryptoPP::InvertibleRSAFunction key;
    // Crypto++ derives the rest of the private key from n, e and d.
    key.Initialize(modulus, exponent, privateExponent);
    CryptoPP::AutoSeededRandomPool rng;
    // The random pool serves Crypto++'s blinding of the private operation.
    return key.CalculateInverse(rng, x);
}
