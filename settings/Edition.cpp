/*
 * Holds one fixed profile per edition and looks profiles up. ProfileOf searches the table by
 * edition and, when no entry matches, returns the third entry, the Porvid profile. ModuleFileName
 * builds the file name from that profile and adds "64" when pointers are eight bytes, so RVX gives
 * "p11zema4rvx64.dll".
 */
#include "settings/Edition.h"

namespace {

// Edition | description | file | slot kind | slot application | user PIN | SO PIN | several apps | device auth
const EditionProfile kProfiles[] = {
    {Edition::Vemo, "ZEMA 3.0 PKCS#11 Vemo 1.19.0.0", "p11zema3vemo", SlotKind::Vemo,
     {0xD2, 0x76, 0x00, 0x00, 0x66, 0x01}, 6, 0x81, 0x00, false, true},
    {Edition::RVX, "ZEMA 4.0 PKCS#11 RVX 1.19.0.0", "p11zema4rvx", SlotKind::Rvx,
     {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02}, 7, 0x03, 0x04, true, false},
    {Edition::Porvid, "ZEMA PKCS#11 Porvid 1.19.0.0", "p11zema3porvid", SlotKind::Porvid,
     {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02}, 7, 0x00, 0x01, true, false},
};

}  // namespace

const EditionProfile& ProfileOf(Edition edition) {
    for (const auto& p : kProfiles)
        if (p.edition == edition) return p;
    return kProfiles[2];
}

std::string ModuleFileName(Edition edition) {
    std::string name = ProfileOf(edition).fileBase;
    if (sizeof(void*) == 8) name += "64";
    return name + ".dll";
}
