// The X9.63 key-derivation function against python3-cryptography's X963KDF,
// its length limit of 254 hash blocks, and what it refuses.
#include <gtest/gtest.h>

#include "hostcrypto/HostCrypto.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"

namespace {

using namespace hosttest;

TEST(DeriveKeyX963Test, Derivations_match_an_independent_kdf) {
    for (const auto& c : hostvectors::kKdfCases) {
        SCOPED_TRACE("hash length " + std::to_string(c.hashLength) + " output " + std::to_string(c.length));
        const Bytes z = Hex(c.z), info = Hex(c.sharedInfo);
        // The buffer is one byte longer than requested and filled with 0xA5, so a derivation that
        // wrote past its length would change the last byte.
        Bytes out(c.length + 1, 0xA5);
        // Empty shared info goes in as a null pointer with length zero, so the function must take
        // null info with nothing to read.
        ASSERT_EQ(DeriveKeyX963(out.data(), c.length, z.data(), z.size(), info.empty() ? nullptr : info.data(),
                                info.size(), c.hash, c.hashLength),
                  0);
        EXPECT_EQ(out.back(), 0xA5);
        out.pop_back();
        // For cases marked hashed, the expected hex is the SHA-256 of the derived bytes, so the
        // compared value is 32 bytes whatever the output length.
        if (c.hashed) {
            Bytes digest(32);
            HashSha256(out.data(), out.size(), digest.data());
            out = digest;
        }
        EXPECT_EQ(ToHex(out), c.expected);
    }
}

TEST(DeriveKeyX963Test, First_block_is_the_hash_of_z_counter_one_and_shared_info) {
    const Bytes z(24, 0x3C), info{'i', 'n', 'f', 'o'};
    Bytes input = z;
    // Z is followed by the counter as four big-endian bytes starting at one, then the shared info;
    // 16 requested bytes are the first 16 of that single 20-byte SHA-1 block.
    input.insert(input.end(), {0x00, 0x00, 0x00, 0x01});
    input.insert(input.end(), info.begin(), info.end());
    Bytes expected(20), out(16);
    HashSha1(input.data(), input.size(), expected.data());
    ASSERT_EQ(DeriveKeyX963(out.data(), out.size(), z.data(), z.size(), info.data(), info.size(), HashSha1, 20), 0);
    EXPECT_EQ(out, Bytes(expected.begin(), expected.begin() + 16));
}

TEST(DeriveKeyX963Test, Derives_up_to_254_blocks) {
    const Bytes z(32, 0x5A);
    struct Case {
        HostHashFunction hash;
        std::size_t hashLength, length;
        std::int32_t result;
    };
    // Each limit is 254 blocks of its hash: 254 × 20 = 5080, 254 × 32 = 8128 and 254 × 64 = 16256,
    // and one byte more is refused.
    const Case cases[] = {
        {HashSha1, 20, 5080, 0},  {HashSha1, 20, 5081, kHostInvalidParameter},
        {HashSha256, 32, 8128, 0}, {HashSha256, 32, 8129, kHostInvalidParameter},
        {HashSha512, 64, 16256, 0}, {HashSha512, 64, 16257, kHostInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hashLength) + " " + std::to_string(c.length));
        Bytes out(c.length, 0xA5);
        EXPECT_EQ(DeriveKeyX963(out.data(), out.size(), z.data(), z.size(), nullptr, 7, c.hash, c.hashLength),
                  c.result);
        // A refused length leaves every output byte at 0xA5, so the limit is checked before any
        // block is written.
        if (c.result != 0) {
            EXPECT_EQ(out, Bytes(c.length, 0xA5));
        }
    }
}

// Returns a nonzero code and writes nothing; the derivation must return that same code as its own
// result.
std::int32_t FailingHash(const std::uint8_t*, std::size_t, std::uint8_t*) { return 0x1234; }

TEST(DeriveKeyX963Test, Refuses_bad_arguments_and_passes_on_a_failing_hash) {
    const Bytes z(32, 0x5A);
    Bytes out(40, 0xA5);
    // Refused: a null hash function, a hash length of zero, SHA-512 given as 65 bytes long, null
    // output with length 40, and null Z with length 32.
    EXPECT_EQ(DeriveKeyX963(out.data(), 40, z.data(), z.size(), nullptr, 0, nullptr, 20), kHostInvalidParameter);
    EXPECT_EQ(DeriveKeyX963(out.data(), 40, z.data(), z.size(), nullptr, 0, HashSha1, 0), kHostInvalidParameter);
    EXPECT_EQ(DeriveKeyX963(out.data(), 40, z.data(), z.size(), nullptr, 0, HashSha512, 65), kHostInvalidParameter);
    EXPECT_EQ(DeriveKeyX963(nullptr, 40, z.data(), z.size(), nullptr, 0, HashSha1, 20), kHostInvalidParameter);
    EXPECT_EQ(DeriveKeyX963(out.data(), 40, nullptr, 32, nullptr, 0, HashSha1, 20), kHostInvalidParameter);
    EXPECT_EQ(DeriveKeyX963(out.data(), 40, z.data(), z.size(), nullptr, 0, FailingHash, 20), 0x1234);
    // With a zero output length a null output is accepted and the call succeeds.
    EXPECT_EQ(DeriveKeyX963(nullptr, 0, z.data(), z.size(), nullptr, 0, HashSha1, 20), 0);
}

}  // namespace
