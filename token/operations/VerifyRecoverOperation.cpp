/*
 * Tracks a session's verify-recover key and opens recovered blocks: OpenRecoveryBlock finds the
 * header, checks length and trailer, then hashes the message with the function whose DigestInfo
 * prefix precedes the stored hash.
 */
#include "token/operations/VerifyRecoverOperation.h"

#include <algorithm>

#include "hostcrypto/HostCrypto.h"

void VerifyRecoverOperation::Init(CK_OBJECT_HANDLE key) {
    active_ = true;
    key_ = key;
}

void VerifyRecoverOperation::End() {
    active_ = false;
    key_ = 0;
}

namespace {

constexpr std::size_t kPrefixLength = sizeof kRipemd160DigestInfoPrefix;
constexpr std::size_t kHashLength = 20;
// The tail after the message is prefix, 20-byte hash and one trailer byte, so both prefixes share
// one length.
static_assert(kRecoveryTailLength == kPrefixLength + kHashLength + 1, "prefix, hash and trailer");

constexpr std::uint8_t kSha1DigestInfoPrefix[kPrefixLength] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                               0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// The hashes a recovery block may name, by the DigestInfo prefix in front of
// their 20 bytes.
const struct {
    const std::uint8_t* prefix;
    HostHashFunction hash;
} kBlockHashes[] = {
    {kRipemd160DigestInfoPrefix, HashRipemd160},
    {kSha1DigestInfoPrefix, HashSha1},
};

// The length of the block's header; 0 when it has none.
std::size_t HeaderLength(const std::uint8_t* block, std::size_t length) {
    if (length == 0) return 0;
    if (block[0] == kRecoveryFullHeader) return 1;
    if (block[0] != kRecoveryPaddedHeader) return 0;
    const std::uint8_t* end = block + length;
    const std::uint8_t* p = std::find_if(block + 1, end, [](std::uint8_t b) { return b != kRecoveryPadding; });
    // A padded header skips padding bytes and must stop on the padding-end byte, which it
    // includes; padding running to the block's end means no header.
    return p != end && *p == kRecoveryPaddingEnd ? static_cast<std::size_t>(p - block) + 1 : 0;
}

}  // namespace

RecoveredMessage OpenRecoveryBlock(const std::uint8_t* block, std::size_t length) {
    RecoveredMessage message;
    const std::size_t header = HeaderLength(block, length);
    // Header and whole tail must fit: with a one-byte header, a block shorter than 1 +
    // kRecoveryTailLength fails, leaving offset and length 0.
    if (header == 0 || length < header + kRecoveryTailLength || block[length - 1] != kRecoveryTrailer)
        return message;
    message.offset = header;
    message.length = length - header - kRecoveryTailLength;
    const std::uint8_t* prefix = block + length - kRecoveryTailLength;
    for (const auto& known : kBlockHashes) {
        if (!std::equal(known.prefix, known.prefix + kPrefixLength, prefix)) continue;
        std::uint8_t hash[kHashLength];
        known.hash(block + message.offset, message.length, hash);
        // valid stays false when no prefix matches; a matching prefix needs the computed hash
        // equal to the 20 bytes after it.
        message.valid = std::equal(hash, hash + kHashLength, prefix + kPrefixLength);
    }
    return message;
}
