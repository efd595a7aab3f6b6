// The mechanisms with which a session signs and verifies, as one table: what
// each hashes on the host, how much data it buffers, how long its signature
// is, and the DigestInfo that the RSA ones wrap the hash in. Also the
// mechanism-parameter check of the PSS mechanisms and the recovery block of
// CKM_RSA_9796, which signing with recovery builds and verification with
// recovery takes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptoki/pkcs11.h"

// How much data a mechanism without a hash buffers before it signs it.
enum class DataLimit {
    None,             // a hashing mechanism: any amount, hashed as it comes
    KeyLengthLess11,  // CKM_RSA_PKCS: room for the PKCS #1 type-1 padding
    KeyLength,        // CKM_RSA_X_509: one block of the modulus' length
    Bytes1024,        // CKM_ECDSA: the data as given, at most 1024 bytes
};

// The hash field of a mechanism that signs the data as given.
constexpr CK_MECHANISM_TYPE kNoHash = 0;

struct SignatureMechanism {
    CK_MECHANISM_TYPE type;
    // The hash mechanism (for NewHash) whose hash the card signs, or kNoHash.
    // For the PSS mechanisms it is the hash that the parameter must name.
    CK_MECHANISM_TYPE hash;
    DataLimit limit;
    // The ECDSA mechanisms: the card signs the block bare and the signature
    // is r || s, each as long as the key.
    bool doubleLength;
    // The PSS mechanisms: a CK_RSA_PKCS_PSS_PARAMS parameter is required.
    bool pss;
    // The DigestInfo's algorithm identifier (with its NULL parameter) for the
    // hash-with-RSA PKCS #1 mechanisms; null, length 0, for the others.
    const std::uint8_t* algorithmId;
    std::size_t algorithmIdLength;
};

// The row of a sign or verify mechanism; null for any other mechanism, the
// bare CKM_RSA_PKCS_PSS and CKM_RSA_9796 (recovery only) among them.
const SignatureMechanism* FindSignatureMechanism(CK_MECHANISM_TYPE type);

// The most data the mechanism buffers for a key of keyLength bytes (modulus
// or field length); 0 for the hashing mechanisms and for an RSA key too short
// for any CKM_RSA_PKCS data.
std::size_t MaximumDataLength(const SignatureMechanism& mechanism, std::size_t keyLength);

// The signature's length for a key of keyLength bytes: the key length, twice
// that for ECDSA.
std::size_t SignatureLength(const SignatureMechanism& mechanism, std::size_t keyLength);

// The PSS parameter of a CK_MECHANISM: present, exactly the size of our
// CK_RSA_PKCS_PSS_PARAMS, and accepted by CheckPssParams for that mechanism.
// CKR_OK with its fields in out, else CKR_MECHANISM_PARAM_INVALID.
CK_RV ReadPssParameter(const CK_MECHANISM& mechanism, CK_RSA_PKCS_PSS_PARAMS& out);

// The DigestInfo of a hash-with-RSA mechanism: 30 len, the algorithm
// identifier, 04 hashLength, the hash. Empty for a mechanism without an
// algorithm identifier.
std::vector<std::uint8_t> BuildDigestInfo(const SignatureMechanism& mechanism, const std::uint8_t* hash,
                                          std::size_t hashLength);

// ---- The recovery block of CKM_RSA_9796 ----
// For n bytes of data (n at most 63), always 100 bytes:
//   n == 63: 4A, data;  otherwise: 4B, 62 - n bytes BB, BA, data;
//   then the DigestInfo prefix of RIPEMD-160 (15 bytes), RIPEMD-160(data), BC.
constexpr std::size_t kRecoveryBlockLength = 100;
constexpr std::size_t kRecoveryMaxDataLength = 63;
constexpr std::uint8_t kRecoveryFullHeader = 0x4A;     // the data fills the block
constexpr std::uint8_t kRecoveryPaddedHeader = 0x4B;   // padding follows
constexpr std::uint8_t kRecoveryPadding = 0xBB;
constexpr std::uint8_t kRecoveryPaddingEnd = 0xBA;
constexpr std::uint8_t kRecoveryTrailer = 0xBC;
// The DigestInfo prefix, hash and trailer after the data: 15 + 20 + 1 bytes.
constexpr std::size_t kRecoveryTailLength = 36;
extern const std::uint8_t kRipemd160DigestInfoPrefix[15];

// The recovery block of length bytes of data; empty when the data is longer
// than kRecoveryMaxDataLength or is null with a length.
std::vector<std::uint8_t> BuildRecoveryBlock(const std::uint8_t* data, std::size_t length);
