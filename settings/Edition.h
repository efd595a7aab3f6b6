// The three editions of the module and what each fixes: the texts it
// reports and the profile every slot is made with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Edition { Vemo, RVX, Porvid };

// The kind of slot an edition makes. The kind chooses the detector of the
// slot's token, its model text and what of the card's applications the
// slot loads; each edition fixes its kind in its profile below.
enum class SlotKind : std::uint32_t { Vemo = 1, Porvid = 2, Rvx = 16 };

struct EditionProfile {
    Edition edition;
    const char* libraryDescription;  // CK_INFO and the card-information call
    const char* fileBase;            // module file name without "64" and ".dll"
    SlotKind slotKind;
    std::uint8_t slotAid[7];
    std::size_t slotAidLength;
    std::uint8_t userPinRef;
    std::uint8_t soPinRef;
    bool severalApplications;
    bool deviceAuthAfterLogin;
};

const EditionProfile& ProfileOf(Edition edition);

// The module file name the module reports: "p11zema3vemo64.dll" in a 64-bit
// build, "p11zema3vemo.dll" in a 32-bit one.
std::string ModuleFileName(Edition edition);

// The edition of this build; each shipped library defines it in its own
// translation unit, the tests in theirs.
Edition BuildEdition();
