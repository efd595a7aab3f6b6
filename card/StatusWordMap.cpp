#include "card/StatusWordMap.h"

#include <iterator>

using namespace plat;

namespace {

// One named status word (or a range, through the mask) of one family's map.
// keepData: the response data stays; otherwise the response length becomes 0.
struct SwRule {
    std::uint16_t sw;
    std::uint16_t mask;
    LONG result;
    bool keepData;
};

constexpr std::uint16_t kExact = 0xFFFF;
constexpr std::uint16_t kLowNibble = 0xFFF0;  // 63C0 to 63CF: retries left

constexpr LONG INTERNAL = SCARD_F_INTERNAL_ERROR;
constexpr LONG NO_ACCESS = SCARD_E_NO_ACCESS;
constexpr LONG NOT_FOUND = SCARD_E_FILE_NOT_FOUND;
constexpr LONG DIR = SCARD_E_DIR_NOT_FOUND;
constexpr LONG UNSUPPORTED = SCARD_E_UNSUPPORTED_FEATURE;
constexpr LONG NO_MEMORY = SCARD_E_NO_MEMORY;
constexpr LONG INVALID = SCARD_E_INVALID_PARAMETER;
constexpr LONG WRONG_CHV = SCARD_W_WRONG_CHV;

constexpr SwRule kListMap[] = {
    {0x6581, kExact, INTERNAL, false},
    {0x6884, kExact, UNSUPPORTED, false},
    {0x6A86, kExact, INTERNAL, false},
};

constexpr SwRule kSelectMap[] = {
    {0x6581, kExact, INTERNAL, false},  {0x6700, kExact, INTERNAL, false},
    {0x6884, kExact, UNSUPPORTED, false}, {0x6982, kExact, NO_ACCESS, false},
    {0x6985, kExact, NOT_FOUND, false}, {0x6986, kExact, NOT_FOUND, false},
    {0x69F0, kExact, NO_ACCESS, false}, {0x6A80, kExact, INTERNAL, false},
    {0x6A82, kExact, NOT_FOUND, false}, {0x6A86, kExact, INTERNAL, false},
    {0x6A87, kExact, INTERNAL, false},  {0x6A88, kExact, INTERNAL, false},
};

constexpr SwRule kPinMap[] = {
    {0x63C0, kLowNibble, WRONG_CHV, true}, {0x6400, kExact, INTERNAL, false},
    {0x6581, kExact, INTERNAL, false},     {0x6884, kExact, UNSUPPORTED, false},
    {0x6982, kExact, INTERNAL, false},     {0x6983, kExact, NO_ACCESS, false},
    {0x6984, kExact, INTERNAL, false},     {0x6985, kExact, INTERNAL, false},
    {0x6986, kExact, INTERNAL, false},     {0x69F0, kExact, INTERNAL, false},
    {0x6A80, kExact, INTERNAL, false},     {0x6A84, kExact, INTERNAL, false},
    {0x6A86, kExact, INTERNAL, false},     {0x6A87, kExact, INVALID, false},
    {0x6A88, kExact, INTERNAL, false},
};

constexpr SwRule kReadMap[] = {
    {0x6281, kExact, DIR, true},          {0x6282, kExact, DIR, true},
    {0x6581, kExact, INTERNAL, false},    {0x6884, kExact, UNSUPPORTED, false},
    {0x6981, kExact, UNSUPPORTED, false}, {0x6982, kExact, NO_ACCESS, false},
    {0x6986, kExact, NOT_FOUND, false},   {0x69F0, kExact, NO_ACCESS, false},
    {0x6A82, kExact, NOT_FOUND, false},   {0x6A86, kExact, INTERNAL, false},
    {0x6A88, kExact, INTERNAL, false},
};

constexpr SwRule kUpdateMap[] = {
    {0x6581, kExact, INTERNAL, false},    {0x6884, kExact, UNSUPPORTED, false},
    {0x6981, kExact, UNSUPPORTED, false}, {0x6982, kExact, NO_ACCESS, false},
    {0x6986, kExact, NOT_FOUND, false},   {0x69F0, kExact, NO_ACCESS, false},
    {0x6A82, kExact, NOT_FOUND, false},   {0x6A86, kExact, INTERNAL, false},
    {0x6A87, kExact, INTERNAL, false},    {0x6A88, kExact, INTERNAL, false},
    {0x6B00, kExact, INTERNAL, false},
};

// The record map never clears the response.
constexpr SwRule kRecordMap[] = {
    {0x6581, kExact, INTERNAL, true},    {0x6884, kExact, UNSUPPORTED, true},
    {0x6981, kExact, UNSUPPORTED, true}, {0x6982, kExact, NO_ACCESS, true},
    {0x6986, kExact, NOT_FOUND, true},   {0x69F0, kExact, NO_ACCESS, true},
    {0x6A82, kExact, NOT_FOUND, true},   {0x6A83, kExact, DIR, true},
    {0x6A86, kExact, INTERNAL, true},    {0x6A88, kExact, INTERNAL, true},
};

constexpr SwRule kSearchMap[] = {
    {0x6282, kExact, NOT_FOUND, false},   {0x6581, kExact, INTERNAL, false},
    {0x6884, kExact, UNSUPPORTED, false}, {0x6981, kExact, UNSUPPORTED, false},
    {0x6982, kExact, NO_ACCESS, false},   {0x6985, kExact, UNSUPPORTED, false},
    {0x6986, kExact, NOT_FOUND, false},   {0x69F0, kExact, NO_ACCESS, false},
    {0x6A80, kExact, INTERNAL, false},    {0x6A82, kExact, NOT_FOUND, false},
    {0x6A83, kExact, DIR, false},         {0x6A84, kExact, INTERNAL, false},
    {0x6A86, kExact, INTERNAL, false},    {0x6A88, kExact, INTERNAL, false},
};

constexpr SwRule kWriteMap[] = {
    {0x6581, kExact, NO_MEMORY, false},   {0x6884, kExact, UNSUPPORTED, false},
    {0x6981, kExact, UNSUPPORTED, false}, {0x6982, kExact, NO_ACCESS, false},
    {0x6986, kExact, NOT_FOUND, false},   {0x69F0, kExact, NO_ACCESS, false},
    {0x6A80, kExact, NO_MEMORY, false},   {0x6A82, kExact, NOT_FOUND, false},
    {0x6A83, kExact, NO_MEMORY, false},   {0x6A84, kExact, NO_MEMORY, false},
    {0x6A85, kExact, INTERNAL, false},    {0x6A86, kExact, INTERNAL, false},
    {0x6A87, kExact, INTERNAL, false},    {0x6A88, kExact, INTERNAL, false},
};

constexpr SwRule kAppendMap[] = {
    {0x6581, kExact, INTERNAL, false},    {0x6884, kExact, UNSUPPORTED, false},
    {0x6981, kExact, UNSUPPORTED, false}, {0x6982, kExact, NO_ACCESS, false},
    {0x6986, kExact, NOT_FOUND, false},   {0x69F0, kExact, NO_ACCESS, false},
    {0x6A80, kExact, INTERNAL, false},    {0x6A82, kExact, NOT_FOUND, false},
    {0x6A83, kExact, INTERNAL, false},    {0x6A84, kExact, NO_MEMORY, false},
    {0x6A85, kExact, INTERNAL, false},    {0x6A86, kExact, INTERNAL, false},
    {0x6A87, kExact, INTERNAL, false},    {0x6A88, kExact, INTERNAL, false},
};

constexpr SwRule kActivateMap[] = {
    {0x6986, kExact, NOT_FOUND, false},
    {0x6A82, kExact, NOT_FOUND, false},
};

template <std::size_t N>
SwMapping Lookup(const SwRule (&map)[N], std::uint16_t sw) {
    for (const SwRule& rule : map)
        if ((sw & rule.mask) == rule.sw) return {rule.result, rule.keepData};
    return {};
}

}  // namespace

SwMapping MapStatusWord(SwFamily family, std::uint16_t sw) {
    switch (family) {
    case SwFamily::List: return Lookup(kListMap, sw);
    case SwFamily::Select: return Lookup(kSelectMap, sw);
    case SwFamily::Pin: return Lookup(kPinMap, sw);
    case SwFamily::Read: return Lookup(kReadMap, sw);
    case SwFamily::Update: return Lookup(kUpdateMap, sw);
    case SwFamily::Record: return Lookup(kRecordMap, sw);
    case SwFamily::Search: return Lookup(kSearchMap, sw);
    case SwFamily::Write: return Lookup(kWriteMap, sw);
    case SwFamily::Append: return Lookup(kAppendMap, sw);
    case SwFamily::Activate: return Lookup(kActivateMap, sw);
    }
    return {};
}
