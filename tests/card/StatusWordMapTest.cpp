/*
 * Checks MapStatusWord against a table of (family, status word) rows, each giving the expected
 * result code and whether response data is kept. It then sweeps every family with words that must
 * map to 0. Each check runs under a SCOPED_TRACE that names the family and the word, so a failure
 * shows which pair broke; std::to_string prints the word in decimal, so 0x6A82 appears as 27266.
 */
#include <gtest/gtest.h>

#include "card/StatusWordMap.h"

namespace {

using namespace plat;
using F = SwFamily;

// One expectation: the inputs given to MapStatusWord and the two SwMapping fields it must return.
struct MapCase {
    F family;
    std::uint16_t sw;
    // 0 means no error; the same word can give 0 in one family and an error in another, as with
    // 0x6282 for Record and Search.
    LONG result;
    // Every row whose result is 0 expects true. Record rows, Read's 0x6281 and 0x6282 rows and
    // Pin's 0x63Cx rows also expect true with a nonzero result.
    bool keepData;
};

// Indexes kNames by the enumerator's integer value, so the ten names must stay in SwFamily's
// declaration order, from List as 0 to Activate as 9; the sweep below walks the same range.
const char* Name(F f) {
    static const char* const kNames[] = {"List",   "Select", "Pin",   "Read",   "Update",
                                         "Record", "Search", "Write", "Append", "Activate"};
    return kNames[static_cast<int>(f)];
}

// Short aliases keep two rows of kCases per line.
constexpr LONG INTERNAL = SCARD_F_INTERNAL_ERROR;
constexpr LONG NO_ACCESS = SCARD_E_NO_ACCESS;
constexpr LONG NOT_FOUND = SCARD_E_FILE_NOT_FOUND;
constexpr LONG DIR = SCARD_E_DIR_NOT_FOUND;
constexpr LONG UNSUPPORTED = SCARD_E_UNSUPPORTED_FEATURE;
constexpr LONG NO_MEMORY = SCARD_E_NO_MEMORY;

// (family, SW) -> (result, data kept). Rows cover every family with the words
// where the families differ, the ranges, and words no map names.
const MapCase kCases[] = {
    {F::Read, 0x6281, DIR, true},          {F::Read, 0x6282, DIR, true},
    {F::Search, 0x6282, NOT_FOUND, false}, {F::Record, 0x6282, 0, true},
    {F::Pin, 0x63C0, SCARD_W_WRONG_CHV, true}, {F::Pin, 0x63C2, SCARD_W_WRONG_CHV, true},
    {F::Pin, 0x63CF, SCARD_W_WRONG_CHV, true}, {F::Pin, 0x63D0, 0, true},
    {F::Read, 0x63C2, 0, true},            {F::Pin, 0x6400, INTERNAL, false},
    {F::List, 0x6581, INTERNAL, false},    {F::Select, 0x6581, INTERNAL, false},
    {F::Record, 0x6581, INTERNAL, true},   {F::Write, 0x6581, NO_MEMORY, false},
    {F::Activate, 0x6581, 0, true},        {F::Select, 0x6700, INTERNAL, false},
    {F::Read, 0x6700, 0, true},            {F::List, 0x6884, UNSUPPORTED, false},
    {F::Append, 0x6884, UNSUPPORTED, false}, {F::Activate, 0x6884, 0, true},
    {F::List, 0x6981, 0, true},            {F::Update, 0x6981, UNSUPPORTED, false},
    {F::Select, 0x6982, NO_ACCESS, false}, {F::Pin, 0x6982, INTERNAL, false},
    {F::Record, 0x6982, NO_ACCESS, true},  {F::Pin, 0x6983, NO_ACCESS, false},
    {F::Pin, 0x6984, INTERNAL, false},     {F::Select, 0x6985, NOT_FOUND, false},
    {F::Search, 0x6985, UNSUPPORTED, false}, {F::Read, 0x6985, 0, true},
    {F::Activate, 0x6986, NOT_FOUND, false}, {F::Pin, 0x69F0, INTERNAL, false},
    {F::Write, 0x69F0, NO_ACCESS, false},  {F::Write, 0x6A80, NO_MEMORY, false},
    {F::Append, 0x6A80, INTERNAL, false},  {F::Read, 0x6A80, 0, true},
    {F::Select, 0x6A82, NOT_FOUND, false}, {F::Pin, 0x6A82, 0, true},
    {F::Activate, 0x6A82, NOT_FOUND, false}, {F::Record, 0x6A83, DIR, true},
    {F::Search, 0x6A83, DIR, false},       {F::Write, 0x6A83, NO_MEMORY, false},
    {F::Append, 0x6A83, INTERNAL, false},  {F::Append, 0x6A84, NO_MEMORY, false},
    {F::Search, 0x6A84, INTERNAL, false},  {F::Write, 0x6A85, INTERNAL, false},
    {F::Pin, 0x6A86, INTERNAL, false},     {F::Record, 0x6A86, INTERNAL, true},
    {F::Pin, 0x6A87, SCARD_E_INVALID_PARAMETER, false}, {F::Read, 0x6A87, 0, true},
    {F::Update, 0x6A87, INTERNAL, false},  {F::Record, 0x6A88, INTERNAL, true},
    {F::Update, 0x6B00, INTERNAL, false},  {F::Read, 0x6B00, 0, true},
    {F::Select, 0x9000, 0, true},          {F::Read, 0x6D00, 0, true},
    {F::Select, 0x6E00, 0, true},          {F::Update, 0x6A81, 0, true},
};

// Checking both fields catches a word that yields the right code but keeps or drops the data
// wrongly.
TEST(StatusWordMap, maps_each_family_as_its_table_says) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(Name(c.family)) + " " + std::to_string(c.sw));
        const SwMapping m = MapStatusWord(c.family, c.sw);
        EXPECT_EQ(m.result, c.result);
        EXPECT_EQ(m.keepData, c.keepData);
    }
}

// Walks every family from 0 up to Activate and checks only result; keepData is covered by the
// table test.
TEST(StatusWordMap, success_and_unnamed_words_give_0_in_every_family) {
    for (int f = 0; f <= static_cast<int>(F::Activate); ++f) {
        for (std::uint16_t sw : {0x9000, 0x6D00, 0x6E00, 0x6A81, 0x6F00, 0x0000}) {
            SCOPED_TRACE(std::string(Name(static_cast<F>(f))) + " " + std::to_string(sw));
            EXPECT_EQ(MapStatusWord(static_cast<F>(f), sw).result, 0);
        }
    }
}

}  // namespace
