/*
 * Encodes and checks EMSA-PSS message representatives for RSA signatures, with the message hash
 * and the MGF1 hash looked up in the host hash table. ShapeFor turns the modulus size into the
 * encoded length and the number of top bits that must stay zero, and both directions use it.
 * EncodePss builds maskedDB || H || trailer from a random salt and writes it right-aligned into
 * the caller's buffer. VerifyPssEncoding runs the same steps in reverse on the representative and
 * recomputes H over the recovered salt.
 */
#include "hostcrypto/Pss.h"

#include <algorithm>
#include <vector>

#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pubkey.h>

#include "hostcrypto/HashTable.h"
#include "hostcrypto/HostCrypto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The last byte of every encoding; verification rejects a representative that does not end in it
// before doing any unmasking.
constexpr std::uint8_t kTrailer = 0xBC;

// The hashes of one encoding: the message hash (one with a PSS mechanism) and
// the MGF1 hash; both null when either is unknown.
struct PssHashes {
    const HostHash* hash = nullptr;
    const HostHash* mgf = nullptr;
};

// Both lookups must succeed, and the message hash must have a PSS mechanism, so RIPEMD-160 gives
// {} here even with a known MGF1.
PssHashes FindPssHashes(CK_MECHANISM_TYPE hashAlg, CK_RSA_PKCS_MGF_TYPE mgf) {
    const HostHash* hash = FindHash(&HostHash::hashAlg, hashAlg);
    const HostHash* mgfHash = FindHash(&HostHash::mgf1, mgf);
    if (hash == nullptr || hash->rsaPss == kNoneForHash || mgfHash == nullptr) return {};
    return {hash, mgfHash};
}

// The encoded message's length and the number of its leftmost bits that stay
// clear.
struct EmShape {
    std::size_t length;
    unsigned clearBits;
};

// The shape for a modulus of modulusBits bits (emBits = modulusBits - 1);
// false for a modulus too short to hold hashLength + sLen + 2 bytes.
bool ShapeFor(std::size_t modulusBits, std::size_t hashLength, std::size_t sLen, EmShape& shape) {
    // Below 2 bits, emBits would be zero or would wrap around, so such a modulus is refused first.
    if (modulusBits < 2) return false;
    const std::size_t emBits = modulusBits - 1;
    shape.length = (emBits + 7) / 8;
    // Example: a 2048-bit modulus gives emBits 2047, length 256 and clearBits 1, while 2049 bits
    // gives length 256 and clearBits 0.
    shape.clearBits = static_cast<unsigned>(8 * shape.length - emBits);
    // Each subtraction runs only after the comparison before it holds, so none wraps around. With
    // length 256, hashLength 32 and sLen 32, the checks are 254 >= 32 and then 222 >= 32.
    return shape.length >= 2 && shape.length - 2 >= hashLength && shape.length - 2 - hashLength >= sLen;
}

// H = Hash(8 zero bytes || mHash || salt).
Bytes HashOfMPrime(const HostHash& hash, const std::uint8_t* messageHash, const std::uint8_t* salt,
                   std::size_t sLen) {
    static const std::uint8_t kZeros[8] = {};
    const auto h = hash.make();
    h->Update(kZeros, sizeof kZeros);
    // Reads hash.length bytes, which is why callers first require hashLength to equal that length.
    h->Update(messageHash, hash.length);
    h->Update(salt, sLen);
    Bytes out(h->DigestSize());
    h->Final(out.data());
    return out;
}

// Masks (or unmasks) the dbLength bytes of db with MGF1 over H.
void MaskDb(const HostHash& mgf, std::uint8_t* db, std::size_t dbLength, const std::uint8_t* h, std::size_t hLength) {
    const auto mgfHash = mgf.make();
    // The final true makes the MGF1 output be XORed into db in place, so the same call both masks
    // and unmasks.
    CryptoPP::P1363_MGF1().GenerateAndMask(*mgfHash, db, dbLength, h, hLength, true);
}

}  // namespace

bool PssEncodingFits(std::size_t modulusBits, std::size_t hashLength, std::size_t sLen) {
    EmShape shape;
    return ShapeFor(modulusBits, hashLength, sLen, shape);
}

int EncodePss(const std::uint8_t* messageHash, std::size_t hashLength, std::size_t sLen, CK_MECHANISM_TYPE hashAlg,
              CK_RSA_PKCS_MGF_TYPE mgf, std::size_t modulusBits, std::uint8_t* out, std::size_t emLen) {
    // A zero emLen could never hold the shape, so it is refused before any lookup.
    if (out == nullptr || messageHash == nullptr || emLen == 0) return -1;
    const PssHashes hashes = FindPssHashes(hashAlg, mgf);
    EmShape shape{};
    // The shape must fit into emLen. Any extra bytes in emLen become leading zeros further down.
    if (hashes.hash == nullptr || hashLength != hashes.hash->length ||
        !ShapeFor(modulusBits, hashLength, sLen, shape) || shape.length > emLen)
        return -1;
    // Any exception from the random pool or the hashes becomes -1. out is written only in the last
    // two steps.
    try {
        // EM = maskedDB || H || BC, DB = zero bytes || 01 || salt.
        Bytes salt(sLen);
        CryptoPP::AutoSeededRandomPool().GenerateBlock(salt.data(), salt.size());
        const Bytes h = HashOfMPrime(*hashes.hash, messageHash, salt.data(), sLen);
        const std::size_t dbLength = shape.length - hashLength - 1;
        Bytes em(shape.length, 0x00);
        // Example: length 256, hashLength 32 and sLen 32 give dbLength 223, 01 at index 190, the
        // salt at 191 to 222, H at 223 to 254 and the trailer at 255. ShapeFor ensures dbLength >
        // sLen, so this index stays in range.
        em[dbLength - sLen - 1] = 0x01;
        std::copy(salt.begin(), salt.end(), em.begin() + static_cast<std::ptrdiff_t>(dbLength - sLen));
        MaskDb(*hashes.mgf, em.data(), dbLength, h.data(), h.size());
        // Clears the top clearBits bits so that EM stays below 2^emBits. clearBits 1 gives the
        // mask 0x7F.
        em[0] &= static_cast<std::uint8_t>(0xFF >> shape.clearBits);
        std::copy(h.begin(), h.end(), em.begin() + static_cast<std::ptrdiff_t>(dbLength));
        em.back() = kTrailer;
        // Right-aligns EM. Example: a 2049-bit modulus with emLen 257 gets one leading zero before
        // the 256 bytes.
        std::fill(out, out + (emLen - shape.length), 0x00);
        std::copy(em.begin(), em.end(), out + (emLen - shape.length));
    } catch (...) {
        return -1;
    }
    return 0;
}

bool VerifyPssEncoding(const std::uint8_t* messageHash, std::size_t hashLength, const CK_RSA_PKCS_PSS_PARAMS& pss,
                       const CryptoPP::Integer& representative, std::size_t modulusBits) {
    const PssHashes hashes = FindPssHashes(pss.hashAlg, pss.mgf);
    EmShape shape{};
    const std::size_t sLen = pss.sLen;
    // ShapeFor runs before modulusBits - 1 is computed, so that value cannot wrap around. A
    // representative wider than emBits is refused.
    if (hashes.hash == nullptr || hashLength != hashes.hash->length || !ShapeFor(modulusBits, hashLength, sLen, shape) ||
        representative.BitCount() > modulusBits - 1)
        return false;
    Bytes em(shape.length);
    // Encoded big-endian and padded with leading zeros to the shape's length.
    representative.Encode(em.data(), em.size());
    const std::size_t dbLength = shape.length - hashLength - 1;
    // H itself is not masked, so this pointer stays valid while DB is unmasked in place.
    const std::uint8_t* h = em.data() + dbLength;
    if (em.back() != kTrailer) return false;
    MaskDb(*hashes.mgf, em.data(), dbLength, h, hashLength);
    // Matches the encoder, which cleared these bits after masking.
    em[0] &= static_cast<std::uint8_t>(0xFF >> shape.clearBits);
    // DB = zero bytes || 01 || salt.
    const std::size_t one = dbLength - sLen - 1;
    // Every byte before the 01 must be zero. Any other byte there means a different salt length or
    // a different encoding.
    if (std::any_of(em.begin(), em.begin() + static_cast<std::ptrdiff_t>(one), [](std::uint8_t b) { return b != 0; }) ||
        em[one] != 0x01)
        return false;
    const Bytes expected = HashOfMPrime(*hashes.hash, messageHash, em.data() + one + 1, sLen);
    // Compares with Crypto++'s VerifyBufsEqual over hashLength bytes.
    return CryptoPP::VerifyBufsEqual(expected.data(), h, hashLength);
}
