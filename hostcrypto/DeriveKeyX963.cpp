#include <algorithm>

#include <cryptopp/secblock.h>

#include "hostcrypto/HostCrypto.h"

namespace {

// The counter reaches 254 at most, so the derivation stays below 255 blocks.
constexpr std::size_t kMaximumBlocks = 254;
// The longest digest of the hash wrappers (SHA-512).
constexpr std::size_t kLongestDigest = 64;

}  // namespace

std::int32_t DeriveKeyX963(std::uint8_t* out, std::size_t outLength, const std::uint8_t* z, std::size_t zLength,
                           const std::uint8_t* sharedInfo, std::size_t sharedInfoLength, HostHashFunction hash,
                           std::size_t hashLength) {
    if (hash == nullptr || hashLength == 0 || hashLength > kLongestDigest || outLength > kMaximumBlocks * hashLength ||
        (out == nullptr && outLength != 0) || (z == nullptr && zLength != 0))
        return kHostInvalidParameter;
    if (sharedInfo == nullptr) sharedInfoLength = 0;
    // Input Z || 4-byte big-endian counter || shared info; both work buffers
    // are wiped when they go.
    CryptoPP::SecByteBlock input(zLength + 4 + sharedInfoLength);
    std::copy_n(z, zLength, input.begin());
    std::copy_n(sharedInfo, sharedInfoLength, input.begin() + zLength + 4);
    std::uint8_t* counterBytes = input.begin() + zLength;
    CryptoPP::SecByteBlock block(kLongestDigest);
    for (std::size_t done = 0, counter = 1; done < outLength; done += hashLength, ++counter) {
        for (int i = 0; i < 4; ++i) counterBytes[i] = static_cast<std::uint8_t>(counter >> (8 * (3 - i)));
        if (const std::int32_t result = hash(input.begin(), input.size(), block.begin())) return result;
        std::copy_n(block.begin(), std::min(hashLength, outLength - done), out + done);
    }
    return 0;
}
