// The file cache against a clock the test moves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "minidriver/MdFileCache.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;

constexpr std::int64_t kStart = 1700000000;

class MdFileCacheTest : public ::testing::Test {
protected:
    // now_ is declared before cache_, so it already exists when Clock() copies it into the cache's
    // clock; swapping the two members would hand the cache a copy of a still-empty pointer. The
    // 60-second lifetime set here is what the At() offsets in the tests below count against.
    MdFileCacheTest() : now_(std::make_shared<std::int64_t>(kStart)), cache_(Clock()) { cache_.SetLifetime(60); }
    // The lambda keeps its own copy of the shared pointer, so every cache built from Clock() reads
    // the same counter that At() moves.
    MdClock Clock() {
        auto now = now_;
        return [now] { return *now; };
    }
    // Offsets are taken from kStart, the moment every store in these tests happens unless the test
    // has moved the clock first.
    void At(std::int64_t secondsAfterStart) { *now_ = kStart + secondsAfterStart; }
    // The buffer is offered with `room` bytes and n carries that room in; on success n comes back
    // as the content's length and out is cut to it, on any error out is left empty.
    LONG Lookup(const char* name, Bytes& out, std::uint32_t room = 4096) {
        out.assign(room, 0);
        std::uint32_t n = room;
        const LONG rv = cache_.LookupByName(name, out.data(), &n);
        out.resize(rv == SCARD_S_SUCCESS ? n : 0);
        return rv;
    }

    std::shared_ptr<std::int64_t> now_;
    MdFileCache cache_;
};

// Stored at offset 0 with a 60-second lifetime: it still answers at 60 and times out at 61.
// Storing again at 61 starts the lifetime over, so it answers at 121 and times out at 122.
TEST_F(MdFileCacheTest, a_content_answers_for_its_lifetime_and_a_store_refreshes_it) {
    const Bytes content = mdtest::Pattern(100);
    ASSERT_EQ(cache_.StoreByName("mscp\\cmapfile", content.data(), 100), SCARD_S_SUCCESS);
    Bytes got;
    At(60);
    EXPECT_EQ(Lookup("mscp\\cmapfile", got), SCARD_S_SUCCESS);
    EXPECT_EQ(got, content);
    At(61);
    EXPECT_EQ(Lookup("mscp\\cmapfile", got), SCARD_E_TIMEOUT);
    ASSERT_EQ(cache_.StoreByName("mscp\\cmapfile", content.data(), 100), SCARD_S_SUCCESS);
    At(121);
    EXPECT_EQ(Lookup("mscp\\cmapfile", got), SCARD_S_SUCCESS);
    At(122);
    EXPECT_EQ(Lookup("mscp\\cmapfile", got), SCARD_E_TIMEOUT);
    // An expired name answers SCARD_E_TIMEOUT, but a name never stored answers
    // SCARD_E_FILE_NOT_FOUND.
    EXPECT_EQ(Lookup("mscp\\other", got), SCARD_E_FILE_NOT_FOUND);
}

// `off` is built without SetLifetime, and the test expects even a lookup at the moment of storing
// to time out.
TEST_F(MdFileCacheTest, lifetime_0_never_answers) {
    MdFileCache off(Clock());
    const Bytes content = mdtest::Pattern(10);
    ASSERT_EQ(off.StoreByName("\\cardcf", content.data(), 10), SCARD_S_SUCCESS);
    Bytes out(10);
    std::uint32_t n = 10;
    EXPECT_EQ(off.LookupByName("\\cardcf", out.data(), &n), SCARD_E_TIMEOUT);
}

// The buffer is one byte short (49 for 50). The test expects the call to fail, n to keep its 49,
// and not one of the 0xEE bytes to change.
TEST_F(MdFileCacheTest, a_short_buffer_gets_nothing_and_keeps_its_length) {
    const Bytes content = mdtest::Pattern(50);
    cache_.StoreByName("\\cardcf", content.data(), 50);
    Bytes out(50, 0xEE);
    std::uint32_t n = 49;
    EXPECT_EQ(cache_.LookupByName("\\cardcf", out.data(), &n), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(n, 49u);
    EXPECT_EQ(out, Bytes(50, 0xEE));
}

TEST_F(MdFileCacheTest, keeps_4095_bytes_and_drops_a_content_of_4096_keeping_the_name) {
    const Bytes big = mdtest::Pattern(4096);
    Bytes got;
    ASSERT_EQ(cache_.StoreByName("kept", big.data(), 4095), SCARD_S_SUCCESS);
    EXPECT_EQ(Lookup("kept", got), SCARD_S_SUCCESS);
    EXPECT_EQ(got, Bytes(big.begin(), big.begin() + 4095));
    // The store answers 0, the content is not kept: the next read misses.
    EXPECT_EQ(cache_.StoreByName("kept", big.data(), 4096), SCARD_S_SUCCESS);
    EXPECT_EQ(Lookup("kept", got), SCARD_E_TIMEOUT);
    // Length 0 drops the content too.
    cache_.StoreByName("zero", big.data(), 10);
    cache_.StoreByName("zero", big.data(), 0);
    EXPECT_EQ(Lookup("zero", got), SCARD_E_TIMEOUT);
    // Both names hold their slots: 254 more fill the table.
    for (int i = 0; i < 254; ++i)
        ASSERT_EQ(cache_.StoreByName(("f" + std::to_string(i)).c_str(), big.data(), 1), SCARD_S_SUCCESS) << i;
    // "kept" and "zero" already hold two slots, so with 254 more the table has 256 names, and the
    // 257th is refused.
    EXPECT_EQ(cache_.StoreByName("one more", big.data(), 1), SCARD_E_NO_MEMORY);
}

TEST_F(MdFileCacheTest, names_differing_in_case_are_different_slots) {
    const Bytes a = mdtest::Pattern(5, 1), b = mdtest::Pattern(5, 2);
    cache_.StoreByName("ksc00", a.data(), 5);
    cache_.StoreByName("KSC00", b.data(), 5);
    Bytes got;
    EXPECT_EQ(Lookup("ksc00", got), SCARD_S_SUCCESS);
    EXPECT_EQ(got, a);
    EXPECT_EQ(Lookup("KSC00", got), SCARD_S_SUCCESS);
    EXPECT_EQ(got, b);
}

TEST_F(MdFileCacheTest, a_full_table_refuses_new_names_and_serves_the_ones_it_has) {
    const Bytes content = mdtest::Pattern(8);
    for (std::size_t i = 0; i < MdFileCache::kSlots; ++i)
        ASSERT_EQ(cache_.StoreByName(("name" + std::to_string(i)).c_str(), content.data(), 8), SCARD_S_SUCCESS);
    EXPECT_EQ(cache_.StoreByName("new", content.data(), 8), SCARD_E_NO_MEMORY);
    Bytes got;
    EXPECT_EQ(Lookup("new", got), SCARD_E_FILE_NOT_FOUND);
    const Bytes other = mdtest::Pattern(8, 9);
    // A name the table already holds is still accepted when the table is full, and its content is
    // replaced.
    EXPECT_EQ(cache_.StoreByName("name255", other.data(), 8), SCARD_S_SUCCESS);
    EXPECT_EQ(Lookup("name255", got), SCARD_S_SUCCESS);
    EXPECT_EQ(got, other);
}

// A slot keeps 23 characters of its name; a longer name finds its slot again
// instead of taking a new one at every store.
TEST_F(MdFileCacheTest, a_long_name_reuses_its_slot) {
    // Forty characters is longer than the 23 a slot keeps. If each store took a new slot, the
    // kSlots+1 stores would overflow the table and fail.
    const Bytes content = mdtest::Pattern(8);
    const std::string name(40, 'n');
    for (std::size_t i = 0; i < MdFileCache::kSlots + 1; ++i)
        ASSERT_EQ(cache_.StoreByName(name.c_str(), content.data(), 8), SCARD_S_SUCCESS) << i;
    Bytes got;
    EXPECT_EQ(Lookup(name.c_str(), got), SCARD_S_SUCCESS);
    EXPECT_EQ(got, content);
}

}  // namespace
