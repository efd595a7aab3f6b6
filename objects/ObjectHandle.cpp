#include "objects/ObjectHandle.h"

namespace {

struct AidPrefix {
    AidBytes aid;
    std::uint16_t prefix;
};

// Application prefixes, tried in this order; an AID matches only when its
// length and every byte are equal. Any other AID, or none, gives 0xDF00.
const AidPrefix kAidPrefixes[] = {
    {{{0xD2, 0x76, 0x00, 0x00, 0x66, 0x01}, 6}, 0xDF01},
    {{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02}, 7}, 0xDF02},
    {{{0xD2, 0x76, 0x00, 0x01, 0x05, 0x00, 0x02}, 7}, 0x4101},
    {{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01}, 7}, 0xDF07},
    {{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0D, 0x01}, 7}, 0xDF08},
    {{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0E, 0x01}, 7}, 0xDF44},
    {{{0xD2, 0x76, 0x00, 0x01, 0x32, 0x44, 0x45, 0x42, 0x4F, 0x53, 0x30, 0x33}, 12}, 0x7F92},
};
constexpr std::uint16_t kOtherPrefix = 0xDF00;

// The handles of data-object files: 0xDF4444nn exactly.
constexpr CK_OBJECT_HANDLE kDataObjectFiles = 0xDF444400;

std::uint16_t PrefixOf(const std::uint8_t* aid, std::size_t length) {
    const AidPrefix* row = FindApplicationRow(kAidPrefixes, aid, length);
    return row != nullptr ? row->prefix : kOtherPrefix;
}

}  // namespace

CK_OBJECT_HANDLE MakeObjectHandle(const std::uint8_t* aid, std::size_t aidLength, std::uint8_t high, std::uint8_t low) {
    return static_cast<CK_OBJECT_HANDLE>(PrefixOf(aid, aidLength)) << 16 | static_cast<CK_OBJECT_HANDLE>(high) << 8 |
           low;
}

bool IsDataObjectHandle(CK_OBJECT_HANDLE handle) { return (handle & ~CK_OBJECT_HANDLE{0xFF}) == kDataObjectFiles; }
