/*
 * Holds the table of sign and verify mechanisms and the functions that read it: lookup by type,
 * the buffered-data limit, the signature length and the PSS parameter read. BuildDigestInfo wraps
 * a hash in the row's algorithm identifier for the PKCS #1 hashing rows. BuildRecoveryBlock lays
 * out the fixed 100-byte CKM_RSA_9796 block around at most 63 bytes of data. The functions share
 * no state beyond the constant tables.
 */
#include "token/operations/SignatureMechanisms.h"

#include <algorithm>
#include <cstring>

#include "hostcrypto/HostCrypto.h"

namespace {

// The DigestInfo algorithm identifiers of PKCS #1, each with a NULL parameter.
constexpr std::uint8_t kSha1Id[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
constexpr std::uint8_t kRipemd160Id[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00};
constexpr std::uint8_t kSha256Id[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
constexpr std::uint8_t kSha384Id[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00};
constexpr std::uint8_t kSha512Id[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00};

// The mechanisms that a session signs and verifies with: (mechanism, hash
// kept in the session, maximum data length, r || s signature, PSS parameter,
// DigestInfo algorithm identifier). The card signs the data as given, the
// DigestInfo of the hash, the EMSA-PSS encoding of the hash, or the bare hash
// (ECDSA).
constexpr SignatureMechanism kMechanisms[] = {
    {CKM_RSA_PKCS, kNoHash, DataLimit::KeyLengthLess11, false, false, nullptr, 0},
    {CKM_RSA_X_509, kNoHash, DataLimit::KeyLength, false, false, nullptr, 0},
    {CKM_SHA1_RSA_PKCS, CKM_SHA_1, DataLimit::None, false, false, kSha1Id, sizeof kSha1Id},
    {CKM_RIPEMD160_RSA_PKCS, CKM_RIPEMD160, DataLimit::None, false, false, kRipemd160Id, sizeof kRipemd160Id},
    {CKM_SHA256_RSA_PKCS, CKM_SHA256, DataLimit::None, false, false, kSha256Id, sizeof kSha256Id},
    {CKM_SHA384_RSA_PKCS, CKM_SHA384, DataLimit::None, false, false, kSha384Id, sizeof kSha384Id},
    {CKM_SHA512_RSA_PKCS, CKM_SHA512, DataLimit::None, false, false, kSha512Id, sizeof kSha512Id},
    {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, DataLimit::None, false, true, nullptr, 0},
    {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, DataLimit::None, false, true, nullptr, 0},
    {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, DataLimit::None, false, true, nullptr, 0},
    {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, DataLimit::None, false, true, nullptr, 0},
    {CKM_ECDSA, kNoHash, DataLimit::Bytes1024, true, false, nullptr, 0},
    {CKM_ECDSA_SHA1, CKM_SHA_1, DataLimit::None, true, false, nullptr, 0},
    {CKM_ECDSA_SHA256, CKM_SHA256, DataLimit::None, true, false, nullptr, 0},
    {CKM_ECDSA_SHA384, CKM_SHA384, DataLimit::None, true, false, nullptr, 0},
    {CKM_ECDSA_SHA512, CKM_SHA512, DataLimit::None, true, false, nullptr, 0},
};

// This is the least PKCS #1 type-1 padding, so a key of 256 bytes leaves 245 for data.
constexpr std::size_t kPkcs1PaddingMinimum = 11;
constexpr std::size_t kEcdsaDataMaximum = 1024;

}  // namespace

// It has external linkage through the header's extern declaration, unlike the tables in the
// anonymous namespace above.
const std::uint8_t kRipemd160DigestInfoPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24,
                                                     0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};

const SignatureMechanism* FindSignatureMechanism(CK_MECHANISM_TYPE type) {
    // A linear scan that returns the first match; every type in the table appears once.
    for (const SignatureMechanism& row : kMechanisms)
        if (row.type == type) return &row;
    return nullptr;
}

std::size_t MaximumDataLength(const SignatureMechanism& mechanism, std::size_t keyLength) {
    switch (mechanism.limit) {
        case DataLimit::KeyLengthLess11:
            // A key of 11 bytes or fewer gives 0, which SignatureInput's Update answers with
            // CKR_OPERATION_NOT_INITIALIZED.
            return keyLength > kPkcs1PaddingMinimum ? keyLength - kPkcs1PaddingMinimum : 0;
        case DataLimit::KeyLength:
            return keyLength;
        case DataLimit::Bytes1024:
            return kEcdsaDataMaximum;
        case DataLimit::None:
            break;
    }
    // DataLimit::None, used by the hashing rows, buffers nothing.
    return 0;
}

std::size_t SignatureLength(const SignatureMechanism& mechanism, std::size_t keyLength) {
    // For ECDSA with a 32-byte key the result is 64 bytes, r and s of 32 each.
    return mechanism.doubleLength ? 2 * keyLength : keyLength;
}

CK_RV ReadPssParameter(const CK_MECHANISM& mechanism, CK_RSA_PKCS_PSS_PARAMS& out) {
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    // out is filled before the check, so a refused parameter still leaves its fields there for the
    // caller to clear.
    std::memcpy(&out, mechanism.pParameter, sizeof out);
    if (!CheckPssParams(mechanism.mechanism, out.hashAlg, out.mgf, out.sLen)) return CKR_MECHANISM_PARAM_INVALID;
    return CKR_OK;
}

std::vector<std::uint8_t> BuildDigestInfo(const SignatureMechanism& mechanism, const std::uint8_t* hash,
                                          std::size_t hashLength) {
    std::vector<std::uint8_t> out;
    if (mechanism.algorithmId == nullptr) return out;
    // The extra four bytes are the two tag and length pairs.
    out.reserve(4 + mechanism.algorithmIdLength + hashLength);
    out.push_back(0x30);
    // The outer length covers the identifier, the hash, and the 04 and length bytes. For SHA-256
    // that is 15 + 32 + 2 = 49, in 51 bytes overall.
    out.push_back(static_cast<std::uint8_t>(mechanism.algorithmIdLength + hashLength + 2));
    out.insert(out.end(), mechanism.algorithmId, mechanism.algorithmId + mechanism.algorithmIdLength);
    out.push_back(0x04);
    out.push_back(static_cast<std::uint8_t>(hashLength));
    out.insert(out.end(), hash, hash + hashLength);
    return out;
}

std::vector<std::uint8_t> BuildRecoveryBlock(const std::uint8_t* data, std::size_t length) {
    std::vector<std::uint8_t> block;
    // Every failure returns an empty block and every success is exactly 100 bytes, so emptiness
    // alone marks failure.
    if (length > kRecoveryMaxDataLength || (data == nullptr && length != 0)) return block;
    std::uint8_t hash[20];
    // A nonzero answer from HashRipemd160 leaves the block empty; the 20-byte buffer is a
    // RIPEMD-160 digest's size.
    if (HashRipemd160(data, length, hash) != 0) return block;
    block.reserve(kRecoveryBlockLength);
    if (length == kRecoveryMaxDataLength) {
        block.push_back(kRecoveryFullHeader);
    } else {
        block.push_back(kRecoveryPaddedHeader);
        // For 10 bytes of data the block is 4B, 52 bytes of BB, BA, then the data, 64 bytes so
        // far, and the 36-byte tail makes 100. With 63 bytes, 4A and the data fill the first 64.
        block.insert(block.end(), kRecoveryMaxDataLength - 1 - length, kRecoveryPadding);
        block.push_back(kRecoveryPaddingEnd);
    }
    block.insert(block.end(), data, data + length);
    block.insert(block.end(), std::begin(kRipemd160DigestInfoPrefix), std::end(kRipemd160DigestInfoPrefix));
    block.insert(block.end(), std::begin(hash), std::end(hash));
    block.push_back(kRecoveryTrailer);
    return block;
}
