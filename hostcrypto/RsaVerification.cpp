/*
 * Checks RSA signatures and recovers signed payloads, with the public key given as big-endian byte
 * strings. ApplyPublicKey parses the modulus, exponent and signature, and computes signature^e mod
 * n. VerifyRsaSignature then branches on the mechanism: raw X.509 compares integers, PKCS #1 v1.5
 * compares the type-1 block's payload with the DigestInfo of the finished hash, and PSS passes the
 * digest to VerifyPssEncoding. RsaPublicRecover opens the type-1 block and names the mechanism
 * from the payload's DigestInfo prefix.
 */
#include <algorithm>
#include <vector>

#include <cryptopp/nbtheory.h>

#include "hostcrypto/HashTable.h"
#include "hostcrypto/HostCrypto.h"
#include "hostcrypto/Pss.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using CryptoPP::Integer;

// At least eight FF bytes between 00 01 and the 00 separator.
constexpr std::size_t kMinimumFfRun = 8;

// An unsigned big-endian integer of length bytes; false for a null pointer
// with a length.
bool ReadInteger(const std::uint8_t* bytes, std::size_t length, Integer& value) {
    if (bytes == nullptr && length != 0) return false;
    // Empty input is read as the value zero.
    value = length == 0 ? Integer::Zero() : Integer(bytes, length);
    return true;
}

// The modulus and the representative signature^e mod n.
struct Recovered {
    Integer modulus;
    Integer representative;
};

// kBadKey for an empty or zero modulus or an empty exponent, kBadSignature
// for a signature not below the modulus.
enum class Apply { kDone, kBadKey, kBadSignature };

Apply ApplyPublicKey(const std::uint8_t* signature, std::size_t signatureLength, const std::uint8_t* modulus,
                     std::size_t modulusLength, const std::uint8_t* exponent, std::size_t exponentLength,
                     Recovered& out) {
    Integer e, s;
    // An empty or zero modulus, or an empty exponent, is reported as a key problem rather than a
    // signature problem.
    if (modulusLength == 0 || exponentLength == 0 || !ReadInteger(modulus, modulusLength, out.modulus) ||
        !ReadInteger(exponent, exponentLength, e) || out.modulus.IsZero())
        return Apply::kBadKey;
    // A signature not below the modulus is refused instead of being reduced.
    if (!ReadInteger(signature, signatureLength, s) || s >= out.modulus) return Apply::kBadSignature;
    out.representative = CryptoPP::ModularExponentiation(s, e, out.modulus);
    return Apply::kDone;
}

// The payload of a PKCS #1 type-1 block as long as the modulus:
// 00 01, at least eight FF, 00, payload.
bool OpenType1Block(const Recovered& r, Bytes& payload) {
    // The block is as long as the modulus. The representative is below the modulus, so it always
    // fits, with leading zeros.
    Bytes block(r.modulus.ByteCount());
    r.representative.Encode(block.data(), block.size());
    if (block.size() < 2 + kMinimumFfRun + 1 || block[0] != 0x00 || block[1] != 0x01) return false;
    const auto ffEnd = std::find_if(block.begin() + 2, block.end(), [](std::uint8_t b) { return b != 0xFF; });
    // ffEnd must stop on a 00 at index 10 or later. Example: 00 01, eight FF and then 00 puts the
    // 00 at index 10 and passes, while seven FF puts it at index 9 and fails.
    if (ffEnd == block.end() || *ffEnd != 0x00 || static_cast<std::size_t>(ffEnd - block.begin()) < 2 + kMinimumFfRun)
        return false;
    // The payload may be empty when the 00 is the last byte.
    payload.assign(ffEnd + 1, block.end());
    return true;
}

// A DigestInfo payload: the DER prefix of a known hash followed by a digest
// of that hash's length.
const HostHash* DigestInfoHash(const Bytes& payload) {
    // The first row whose prefix matches and whose total length fits exactly is taken.
    for (const HostHash& hash : kHostHashes)
        if (payload.size() == hash.digestInfoPrefixLength + hash.length &&
            std::equal(hash.digestInfoPrefix, hash.digestInfoPrefix + hash.digestInfoPrefixLength, payload.begin()))
            return &hash;
    return nullptr;
}

Bytes FinishHash(CryptoPP::HashTransformation& hash) {
    Bytes digest(hash.DigestSize());
    hash.Final(digest.data());
    return digest;
}

}  // namespace

bool VerifyRsaSignature(const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* signature,
                        std::size_t signatureLength, const std::uint8_t* modulus, std::size_t modulusLength,
                        const std::uint8_t* exponent, std::size_t exponentLength, CK_MECHANISM_TYPE mechanism,
                        const CK_RSA_PKCS_PSS_PARAMS* pss, CryptoPP::HashTransformation* hash) {
    const RestartOnExit restart{hash};
    try {
        Recovered r;
        if (ApplyPublicKey(signature, signatureLength, modulus, modulusLength, exponent, exponentLength, r) !=
            Apply::kDone)
            return false;
        if (mechanism == CKM_RSA_X_509) {
            Integer expected;
            // The comparison is between integers, so data 00 05 matches a representative of 5.
            return ReadInteger(data, dataLength, expected) && r.representative == expected;
        }
        if (hash == nullptr) return false;
        if (const HostHash* row = FindHash(&HostHash::rsaPkcs, mechanism)) {
            // The block must carry exactly the DigestInfo of the message's digest.
            Bytes payload;
            if (!OpenType1Block(r, payload)) return false;
            Bytes expected(row->digestInfoPrefix, row->digestInfoPrefix + row->digestInfoPrefixLength);
            // The hash is finished only in the branch that is taken, so it is consumed at most
            // once.
            const Bytes digest = FinishHash(*hash);
            expected.insert(expected.end(), digest.begin(), digest.end());
            return payload == expected;
        }
        // A PSS mechanism without parameters fails verification.
        if (FindHash(&HostHash::rsaPss, mechanism) != nullptr && pss != nullptr) {
            const Bytes digest = FinishHash(*hash);
            return VerifyPssEncoding(digest.data(), digest.size(), *pss, r.representative, r.modulus.BitCount());
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::int32_t RsaPublicRecover(const std::uint8_t* signature, std::size_t signatureLength, const std::uint8_t* modulus,
                              std::size_t modulusLength, const std::uint8_t* exponent, std::size_t exponentLength,
                              std::vector<std::uint8_t>& payload, CK_MECHANISM_TYPE& mechanism) {
    payload.clear();
    // The defaults hold when no DigestInfo prefix matches, and the payload stays empty on every
    // error.
    mechanism = CKM_RSA_PKCS;
    try {
        Recovered r;
        switch (ApplyPublicKey(signature, signatureLength, modulus, modulusLength, exponent, exponentLength, r)) {
        case Apply::kBadKey: return kHostInvalidParameter;
        case Apply::kBadSignature: return kHostInvalidValue;
        case Apply::kDone: break;
        }
        Bytes recovered;
        if (!OpenType1Block(r, recovered)) return kHostInvalidValue;
        // A payload of a known prefix plus a digest of that hash's length names that hash's PKCS
        // #1 mechanism.
        if (const HostHash* hash = DigestInfoHash(recovered)) mechanism = hash->rsaPkcs;
        payload = std::move(recovered);
    } catch (...) {
        return kHostInvalidValue;
    }
    return 0;
}
