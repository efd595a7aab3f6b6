/*
 * Maps a card status word to the PC/SC result and the data-keeping flag of one command family.
 * Each family has its own constant table of SwRule entries. MapStatusWord picks the table by
 * family and hands it, with the word, to iso7816::LookUpStatusWord, which does the matching.
 * Because the tables are independent, the same word can give different results per family, and
 * editing one table changes only that family's commands.
 */
#include "card/StatusWordMap.h"

#include "iso7816/StatusWordRules.h"

using namespace plat;

namespace {

// One named status word (or a range, through the mask) of one family's map:
// the code its command reports and whether the response data stays
// (otherwise the response length becomes 0).
using SwRule = iso7816::StatusWordRule<SwMapping>;

// Under this mask a rule covers every word that shares its upper 12 bits, so 63C5 in the PIN
// family falls under the 63C0 rule.
constexpr std::uint16_t kLowNibble = 0xFFF0;  // 63C0 to 63CF: retries left

// Short aliases for the PC/SC codes, so that each table entry stays on one line.
constexpr LONG INTERNAL = SCARD_F_INTERNAL_ERROR;
constexpr LONG NO_ACCESS = SCARD_E_NO_ACCESS;
constexpr LONG NOT_FOUND = SCARD_E_FILE_NOT_FOUND;
constexpr LONG DIR = SCARD_E_DIR_NOT_FOUND;
constexpr LONG UNSUPPORTED = SCARD_E_UNSUPPORTED_FEATURE;
constexpr LONG NO_MEMORY = SCARD_E_NO_MEMORY;
constexpr LONG INVALID = SCARD_E_INVALID_PARAMETER;
constexpr LONG WRONG_CHV = SCARD_W_WRONG_CHV;

// Only three words are named for this family.
constexpr SwRule kListMap[] = {
    {0x6581, {INTERNAL, false}},
    {0x6884, {UNSUPPORTED, false}},
    {0x6A86, {INTERNAL, false}},
};

// Both 6985 and 6986 report NOT_FOUND here, and none of this family's words keeps the response
// data.
constexpr SwRule kSelectMap[] = {
    {0x6581, {INTERNAL, false}},  {0x6700, {INTERNAL, false}},
    {0x6884, {UNSUPPORTED, false}}, {0x6982, {NO_ACCESS, false}},
    {0x6985, {NOT_FOUND, false}}, {0x6986, {NOT_FOUND, false}},
    {0x69F0, {NO_ACCESS, false}}, {0x6A80, {INTERNAL, false}},
    {0x6A82, {NOT_FOUND, false}}, {0x6A86, {INTERNAL, false}},
    {0x6A87, {INTERNAL, false}},  {0x6A88, {INTERNAL, false}},
};

// 6982 gives INTERNAL here, against NO_ACCESS in every other table that names it; 6A87 gives
// INVALID, which no other table uses. Only the masked first rule keeps the data.
constexpr SwRule kPinMap[] = {
    {0x63C0, {WRONG_CHV, true}, kLowNibble}, {0x6400, {INTERNAL, false}},
    {0x6581, {INTERNAL, false}},     {0x6884, {UNSUPPORTED, false}},
    {0x6982, {INTERNAL, false}},     {0x6983, {NO_ACCESS, false}},
    {0x6984, {INTERNAL, false}},     {0x6985, {INTERNAL, false}},
    {0x6986, {INTERNAL, false}},     {0x69F0, {INTERNAL, false}},
    {0x6A80, {INTERNAL, false}},     {0x6A84, {INTERNAL, false}},
    {0x6A86, {INTERNAL, false}},     {0x6A87, {INVALID, false}},
    {0x6A88, {INTERNAL, false}},
};

// 6281 and 6282 report DIR yet keep the response, so a read can return data together with an error
// code.
constexpr SwRule kReadMap[] = {
    {0x6281, {DIR, true}},          {0x6282, {DIR, true}},
    {0x6581, {INTERNAL, false}},    {0x6884, {UNSUPPORTED, false}},
    {0x6981, {UNSUPPORTED, false}}, {0x6982, {NO_ACCESS, false}},
    {0x6986, {NOT_FOUND, false}},   {0x69F0, {NO_ACCESS, false}},
    {0x6A82, {NOT_FOUND, false}},   {0x6A86, {INTERNAL, false}},
    {0x6A88, {INTERNAL, false}},
};

// The same words and results as Read, without 6281 and 6282, plus 6A87 and 6B00; no other table
// names 6B00.
constexpr SwRule kUpdateMap[] = {
    {0x6581, {INTERNAL, false}},    {0x6884, {UNSUPPORTED, false}},
    {0x6981, {UNSUPPORTED, false}}, {0x6982, {NO_ACCESS, false}},
    {0x6986, {NOT_FOUND, false}},   {0x69F0, {NO_ACCESS, false}},
    {0x6A82, {NOT_FOUND, false}},   {0x6A86, {INTERNAL, false}},
    {0x6A87, {INTERNAL, false}},    {0x6A88, {INTERNAL, false}},
    {0x6B00, {INTERNAL, false}},
};

// The record map never clears the response.
constexpr SwRule kRecordMap[] = {
    {0x6581, {INTERNAL, true}},    {0x6884, {UNSUPPORTED, true}},
    {0x6981, {UNSUPPORTED, true}}, {0x6982, {NO_ACCESS, true}},
    {0x6986, {NOT_FOUND, true}},   {0x69F0, {NO_ACCESS, true}},
    {0x6A82, {NOT_FOUND, true}},   {0x6A83, {DIR, true}},
    {0x6A86, {INTERNAL, true}},    {0x6A88, {INTERNAL, true}},
};

// 6282 reports NOT_FOUND and clears the data here, unlike its DIR mapping for READ BINARY.
constexpr SwRule kSearchMap[] = {
    {0x6282, {NOT_FOUND, false}},   {0x6581, {INTERNAL, false}},
    {0x6884, {UNSUPPORTED, false}}, {0x6981, {UNSUPPORTED, false}},
    {0x6982, {NO_ACCESS, false}},   {0x6985, {UNSUPPORTED, false}},
    {0x6986, {NOT_FOUND, false}},   {0x69F0, {NO_ACCESS, false}},
    {0x6A80, {INTERNAL, false}},    {0x6A82, {NOT_FOUND, false}},
    {0x6A83, {DIR, false}},         {0x6A84, {INTERNAL, false}},
    {0x6A86, {INTERNAL, false}},    {0x6A88, {INTERNAL, false}},
};

// 6581, 6A80, 6A83 and 6A84 all report NO_MEMORY; no other table maps 6581 to it.
constexpr SwRule kWriteMap[] = {
    {0x6581, {NO_MEMORY, false}},   {0x6884, {UNSUPPORTED, false}},
    {0x6981, {UNSUPPORTED, false}}, {0x6982, {NO_ACCESS, false}},
    {0x6986, {NOT_FOUND, false}},   {0x69F0, {NO_ACCESS, false}},
    {0x6A80, {NO_MEMORY, false}},   {0x6A82, {NOT_FOUND, false}},
    {0x6A83, {NO_MEMORY, false}},   {0x6A84, {NO_MEMORY, false}},
    {0x6A85, {INTERNAL, false}},    {0x6A86, {INTERNAL, false}},
    {0x6A87, {INTERNAL, false}},    {0x6A88, {INTERNAL, false}},
};

// The same words as Write, but only 6A84 reports NO_MEMORY; 6581, 6A80 and 6A83 give INTERNAL.
constexpr SwRule kAppendMap[] = {
    {0x6581, {INTERNAL, false}},    {0x6884, {UNSUPPORTED, false}},
    {0x6981, {UNSUPPORTED, false}}, {0x6982, {NO_ACCESS, false}},
    {0x6986, {NOT_FOUND, false}},   {0x69F0, {NO_ACCESS, false}},
    {0x6A80, {INTERNAL, false}},    {0x6A82, {NOT_FOUND, false}},
    {0x6A83, {INTERNAL, false}},    {0x6A84, {NO_MEMORY, false}},
    {0x6A85, {INTERNAL, false}},    {0x6A86, {INTERNAL, false}},
    {0x6A87, {INTERNAL, false}},    {0x6A88, {INTERNAL, false}},
};

// Only two words are named; every other word gets the lookup's result for a word the table does
// not name.
constexpr SwRule kActivateMap[] = {
    {0x6986, {NOT_FOUND, false}},
    {0x6A82, {NOT_FOUND, false}},
};

}  // namespace

// Each enumerator has its own case, so adding a family needs both a table and a case here.
SwMapping MapStatusWord(SwFamily family, std::uint16_t sw) {
    switch (family) {
    case SwFamily::List: return iso7816::LookUpStatusWord(kListMap, sw);
    case SwFamily::Select: return iso7816::LookUpStatusWord(kSelectMap, sw);
    case SwFamily::Pin: return iso7816::LookUpStatusWord(kPinMap, sw);
    case SwFamily::Read: return iso7816::LookUpStatusWord(kReadMap, sw);
    case SwFamily::Update: return iso7816::LookUpStatusWord(kUpdateMap, sw);
    case SwFamily::Record: return iso7816::LookUpStatusWord(kRecordMap, sw);
    case SwFamily::Search: return iso7816::LookUpStatusWord(kSearchMap, sw);
    case SwFamily::Write: return iso7816::LookUpStatusWord(kWriteMap, sw);
    case SwFamily::Append: return iso7816::LookUpStatusWord(kAppendMap, sw);
    case SwFamily::Activate: return iso7816::LookUpStatusWord(kActivateMap, sw);
    }
    // Reached only for a value outside the enumerators; it gives a default SwMapping, result 0
    // with the data kept.
    return {};
}
