// Every status word that a minidriver map names, and a few it does not, in
// every map: the PC/SC code the command family reports.
#include <gtest/gtest.h>

#include "minidriver/MdResults.h"
#include "minidriver/MdStatusWordMaps.h"

namespace {

using namespace plat;

// One-letter codes keep the table below at one column per map; a 0 cell means that map returns 0
// for the status word, as every map does for 0x9000.
constexpr LONG I = SCARD_F_INTERNAL_ERROR;
constexpr LONG F = SCARD_E_UNSUPPORTED_FEATURE;
constexpr LONG A = SCARD_E_NO_ACCESS;
constexpr LONG N = SCARD_E_FILE_NOT_FOUND;
constexpr LONG D = SCARD_E_DIR_NOT_FOUND;
constexpr LONG T = SCARD_E_WRITE_TOO_MANY;
// E is the minidriver's own code, not a PC/SC constant; only the Write map gives it, for 0x6A89
// and 0x6A8A.
constexpr LONG E = kMdErrorFileExists;

// One status word and the expected result from each of the seven maps, in the column order that
// the table header and the test's calls share.
struct Row {
    std::uint16_t sw;
    LONG list, select, read, readAt, update, write, writeAt;
};

// sw       L  S  R  RA U  W  WA
const Row kRows[] = {
    {0x9000, 0, 0, 0, 0, 0, 0, 0},
    {0x6281, 0, 0, D, 0, 0, 0, 0},
    {0x6282, 0, 0, D, 0, 0, 0, 0},
    {0x6581, I, I, I, I, I, I, I},
    {0x6700, 0, I, 0, 0, 0, 0, 0},
    {0x6884, F, F, F, F, F, F, F},
    {0x6981, 0, 0, F, F, F, F, F},
    {0x6982, 0, A, A, A, A, A, A},
    {0x6985, 0, N, 0, 0, 0, 0, 0},
    {0x6986, 0, N, N, N, N, N, N},
    {0x69F0, 0, A, A, A, A, A, A},
    {0x6A80, 0, I, 0, 0, 0, I, I},
    {0x6A81, 0, 0, 0, 0, 0, 0, 0},
    {0x6A82, 0, N, N, N, N, N, N},
    {0x6A83, 0, 0, 0, D, 0, I, I},
    {0x6A84, 0, 0, 0, 0, 0, I, I},
    {0x6A85, 0, 0, 0, 0, 0, I, I},
    {0x6A86, I, I, I, I, I, I, I},
    {0x6A87, 0, I, 0, 0, I, I, T},
    {0x6A88, 0, I, I, I, I, I, I},
    {0x6A89, 0, 0, 0, 0, 0, E, 0},
    {0x6A8A, 0, 0, 0, 0, 0, E, 0},
    {0x6B00, 0, 0, 0, 0, I, 0, 0},
    {0x6D00, 0, 0, 0, 0, 0, 0, 0},
    {0x6F00, 0, 0, 0, 0, 0, 0, 0},
};

TEST(MdStatusWordMaps, each_map_gives_its_code_and_0_for_what_it_does_not_name) {
    for (const Row& r : kRows) {
        // The status word is traced in hex, so a failing expectation names its row, for example
        // 6a87 when WriteAt does not give T.
        SCOPED_TRACE(::testing::Message() << std::hex << r.sw);
        EXPECT_EQ(MdMapStatusWord(MdSwMap::List, r.sw), r.list);
        EXPECT_EQ(MdMapStatusWord(MdSwMap::Select, r.sw), r.select);
        EXPECT_EQ(MdMapStatusWord(MdSwMap::Read, r.sw), r.read);
        EXPECT_EQ(MdMapStatusWord(MdSwMap::ReadAt, r.sw), r.readAt);
        EXPECT_EQ(MdMapStatusWord(MdSwMap::Update, r.sw), r.update);
        EXPECT_EQ(MdMapStatusWord(MdSwMap::Write, r.sw), r.write);
        EXPECT_EQ(MdMapStatusWord(MdSwMap::WriteAt, r.sw), r.writeAt);
    }
}

}  // namespace
