// The one-shot hashes against hashlib's digests.
#include <gtest/gtest.h>

#include "hostcrypto/HostCrypto.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"

namespace {

using namespace hosttest;

// Ties a hash mechanism to its one-shot function and the number of digest bytes that function
// writes, so a vector keyed by mechanism finds what to call and how much of the output to compare.
struct Wrapper {
    CK_MECHANISM_TYPE hashAlg;
    HostHashFunction function;
    std::size_t length;
};

// The wrappers and the digest lengths they write.
const Wrapper kWrappers[] = {{CKM_SHA_1, HashSha1, 20},
                             {CKM_RIPEMD160, HashRipemd160, 20},
                             {CKM_SHA256, HashSha256, 32},
                             {CKM_SHA384, HashSha384, 48},
                             {CKM_SHA512, HashSha512, 64}};

TEST(HostHashTest, Hashes_match_independent_digests) {
    for (const auto& c : hostvectors::kHashCases) {
        SCOPED_TRACE(ToHex(Hex(c.message)).substr(0, 16) + " hashAlg " + std::to_string(c.hashAlg));
        // A linear search over the wrappers; if a vector names a mechanism that has no wrapper,
        // the ASSERT_NE ends this test instead of calling through a null pointer.
        const Wrapper* wrapper = nullptr;
        for (const Wrapper& w : kWrappers)
            if (w.hashAlg == c.hashAlg) wrapper = &w;
        ASSERT_NE(wrapper, nullptr);
        const Bytes message = Hex(c.message);
        // One byte beyond the digest shows that nothing more is written.
        Bytes out(wrapper->length + 1, 0xA5);
        EXPECT_EQ(wrapper->function(message.data(), message.size(), out.data()), 0);
        EXPECT_EQ(ToHex(out.data(), wrapper->length), c.digest);
        // The sentinel byte past the digest must still hold 0xA5.
        EXPECT_EQ(out.back(), 0xA5);
    }
}

TEST(HostHashTest, Hashes_refuse_missing_buffers_and_take_empty_data_without_pointer) {
    for (const Wrapper& w : kWrappers) {
        SCOPED_TRACE(w.hashAlg);
        Bytes out(w.length);
        const std::uint8_t data[1] = {0};
        // A null output or a null data pointer with a nonzero length is refused, but a null data
        // pointer with length 0 is accepted.
        EXPECT_EQ(w.function(data, 1, nullptr), kHostInvalidParameter);
        EXPECT_EQ(w.function(nullptr, 1, out.data()), kHostInvalidParameter);
        EXPECT_EQ(w.function(nullptr, 0, out.data()), 0);
        Bytes empty(w.length);
        // The digest of zero bytes given through a real pointer must equal the one given through
        // null, so the length, not the pointer, decides.
        EXPECT_EQ(w.function(data, 0, empty.data()), 0);
        EXPECT_EQ(out, empty);
    }
}

}  // namespace
