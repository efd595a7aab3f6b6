/*
 * Translates a card's status word into the code that its command family reports. Each family has
 * its own constant table of status-word and code pairs. MdMapStatusWord picks the table by MdSwMap
 * and hands the lookup to iso7816::LookUpStatusWord. The same word can mean different things per
 * family: 6A87 is an internal error for SELECT, UPDATE BINARY and the plain writes, but
 * SCARD_E_WRITE_TOO_MANY for an UPDATE RECORD with an offset.
 */
#include "minidriver/MdStatusWordMaps.h"

#include "iso7816/StatusWordRules.h"
#include "minidriver/MdResults.h"

using namespace plat;

namespace {

// One named status word of a map and the code its command reports.
using MdSwRule = iso7816::StatusWordRule<LONG>;

// Short aliases keep the table rows readable; EXISTS is the Win32 file-exists code from
// MdResults.h, not a PC/SC code.
constexpr LONG INTERNAL = SCARD_F_INTERNAL_ERROR;
constexpr LONG UNSUPPORTED = SCARD_E_UNSUPPORTED_FEATURE;
constexpr LONG NO_ACCESS = SCARD_E_NO_ACCESS;
constexpr LONG NOT_FOUND = SCARD_E_FILE_NOT_FOUND;
constexpr LONG DIR = SCARD_E_DIR_NOT_FOUND;
constexpr LONG TOO_MANY = SCARD_E_WRITE_TOO_MANY;
constexpr LONG EXISTS = kMdErrorFileExists;

constexpr MdSwRule kList[] = {
    {0x6581, INTERNAL}, {0x6A86, INTERNAL}, {0x6884, UNSUPPORTED},
};

constexpr MdSwRule kSelect[] = {
    {0x6581, INTERNAL},  {0x6700, INTERNAL},  {0x6A80, INTERNAL},  {0x6A86, INTERNAL},
    {0x6A87, INTERNAL},  {0x6A88, INTERNAL},  {0x6884, UNSUPPORTED}, {0x6982, NO_ACCESS},
    {0x69F0, NO_ACCESS}, {0x6985, NOT_FOUND}, {0x6986, NOT_FOUND}, {0x6A82, NOT_FOUND},
};

// 6281 and 6282 (part of the data may be corrupted; the end of the file came
// before Le bytes) keep the data that came with them.
constexpr MdSwRule kRead[] = {
    {0x6581, INTERNAL},  {0x6A86, INTERNAL},  {0x6A88, INTERNAL}, {0x6884, UNSUPPORTED},
    {0x6981, UNSUPPORTED}, {0x6982, NO_ACCESS}, {0x69F0, NO_ACCESS}, {0x6986, NOT_FOUND},
    {0x6A82, NOT_FOUND}, {0x6281, DIR},       {0x6282, DIR},
};

// Like kRead but without the 6281 and 6282 rows; here 6A83 reports SCARD_E_DIR_NOT_FOUND, while
// both write maps treat 6A83 as an internal error.
constexpr MdSwRule kReadAt[] = {
    {0x6581, INTERNAL},  {0x6A86, INTERNAL},  {0x6A88, INTERNAL}, {0x6884, UNSUPPORTED},
    {0x6981, UNSUPPORTED}, {0x6982, NO_ACCESS}, {0x69F0, NO_ACCESS}, {0x6986, NOT_FOUND},
    {0x6A82, NOT_FOUND}, {0x6A83, DIR},
};

constexpr MdSwRule kUpdate[] = {
    {0x6581, INTERNAL},  {0x6A86, INTERNAL},  {0x6A87, INTERNAL},  {0x6A88, INTERNAL},
    {0x6B00, INTERNAL},  {0x6884, UNSUPPORTED}, {0x6981, UNSUPPORTED}, {0x6982, NO_ACCESS},
    {0x69F0, NO_ACCESS}, {0x6986, NOT_FOUND}, {0x6A82, NOT_FOUND},
};

// 6A89 (the file exists) and 6A8A (the DF name exists) refuse a CREATE FILE.
constexpr MdSwRule kWrite[] = {
    {0x6581, INTERNAL},  {0x6A80, INTERNAL},  {0x6A83, INTERNAL},  {0x6A84, INTERNAL},
    {0x6A85, INTERNAL},  {0x6A86, INTERNAL},  {0x6A87, INTERNAL},  {0x6A88, INTERNAL},
    {0x6884, UNSUPPORTED}, {0x6981, UNSUPPORTED}, {0x6982, NO_ACCESS}, {0x69F0, NO_ACCESS},
    {0x6986, NOT_FOUND}, {0x6A82, NOT_FOUND}, {0x6A89, EXISTS},    {0x6A8A, EXISTS},
};

constexpr MdSwRule kWriteAt[] = {
    {0x6581, INTERNAL},  {0x6A80, INTERNAL},  {0x6A83, INTERNAL},  {0x6A84, INTERNAL},
    {0x6A85, INTERNAL},  {0x6A86, INTERNAL},  {0x6A88, INTERNAL},  {0x6884, UNSUPPORTED},
    {0x6981, UNSUPPORTED}, {0x6982, NO_ACCESS}, {0x69F0, NO_ACCESS}, {0x6986, NOT_FOUND},
    {0x6A82, NOT_FOUND}, {0x6A87, TOO_MANY},
};

}  // namespace

LONG MdMapStatusWord(MdSwMap map, std::uint16_t sw) {
    switch (map) {
    case MdSwMap::List: return iso7816::LookUpStatusWord(kList, sw);
    case MdSwMap::Select: return iso7816::LookUpStatusWord(kSelect, sw);
    case MdSwMap::Read: return iso7816::LookUpStatusWord(kRead, sw);
    case MdSwMap::ReadAt: return iso7816::LookUpStatusWord(kReadAt, sw);
    case MdSwMap::Update: return iso7816::LookUpStatusWord(kUpdate, sw);
    case MdSwMap::Write: return iso7816::LookUpStatusWord(kWrite, sw);
    case MdSwMap::WriteAt: return iso7816::LookUpStatusWord(kWriteAt, sw);
    }
    // Reached only for a value outside the enumerators, which answers 0, the same as a status word
    // that no table names.
    return SCARD_S_SUCCESS;
}
