// One key that a card type's table knows: the reference by which the rest of
// the stack names it, its name, the application that holds it and the file
// that holds its certificate.
#pragma once

#include <cstdint>

#include "minidriver/MdFileRef.h"

// The kinds of key, as the container code also numbers them.
enum MdKeyType : std::uint8_t {
    MdKeySignatureCard = 10,
    MdKeyZema3Wq = 11,
    MdKeyZema3Ext = 12,
    MdKeyZema4Wq = 22,
    MdKeyZema4Ext = 23,
    MdKeyZema4Porvid = 25,
};

struct MdKeyObject {
    std::uint16_t keyReference = 0;
    char name[24] = {};
    std::uint8_t aid[24] = {};
    std::uint8_t aidLength = 0;
    std::uint8_t keyType = 0;
    MdFileRef certificate;
};
