#include "cryptoki/operations/VerifyRecoverOperation.h"

#include <algorithm>

#include "cryptoki/hostcrypto/HostCrypto.h"

void VerifyRecoverOperation::Init(CK_OBJECT_HANDLE key) {
    active_ = true;
    key_ = key;
}

void VerifyRecoverOperation::End() {
    active_ = false;
    key_ = 0;
}

namespace {

constexpr std::uint8_t kFullBlockHeader = 0x4A;  // a message of 63 bytes follows
constexpr std::uint8_t kPaddedHeader = 0x4B;     // BB bytes, then BA, then the message
constexpr std::uint8_t kPadding = 0xBB;
constexpr std::uint8_t kPaddingEnd = 0xBA;
constexpr std::uint8_t kTrailer = 0xBC;
constexpr std::size_t kPrefixLength = 15;
constexpr std::size_t kHashLength = 20;
// What follows the message: the prefix, the hash and the trailer.
constexpr std::size_t kTail = kPrefixLength + kHashLength + 1;

// The hashes a recovery block may name, by the DigestInfo prefix in front of
// their 20 bytes.
const struct {
    std::uint8_t prefix[kPrefixLength];
    HostHashFunction hash;
} kBlockHashes[] = {
    {{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14}, HashRipemd160},
    {{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}, HashSha1},
};

// The length of the block's header; 0 when it has none.
std::size_t HeaderLength(const std::uint8_t* block, std::size_t length) {
    if (length == 0) return 0;
    if (block[0] == kFullBlockHeader) return 1;
    if (block[0] != kPaddedHeader) return 0;
    const std::uint8_t* end = block + length;
    const std::uint8_t* p = std::find_if(block + 1, end, [](std::uint8_t b) { return b != kPadding; });
    return p != end && *p == kPaddingEnd ? static_cast<std::size_t>(p - block) + 1 : 0;
}

}  // namespace

RecoveredMessage OpenRecoveryBlock(const std::uint8_t* block, std::size_t length) {
    RecoveredMessage message;
    const std::size_t header = HeaderLength(block, length);
    if (header == 0 || length < header + kTail || block[length - 1] != kTrailer) return message;
    message.offset = header;
    message.length = length - header - kTail;
    const std::uint8_t* prefix = block + length - kTail;
    for (const auto& known : kBlockHashes) {
        if (!std::equal(known.prefix, known.prefix + kPrefixLength, prefix)) continue;
        std::uint8_t hash[kHashLength];
        known.hash(block + message.offset, message.length, hash);
        message.valid = std::equal(hash, hash + kHashLength, prefix + kPrefixLength);
    }
    return message;
}
