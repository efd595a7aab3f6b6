// The kinds of card the minidriver stack tells apart, decided from an
// answer-to-reset image (EF 2F01 record 1, not the ATR of the connection).
// Recognition gives only 0, 2, 3 and 6; the other codes only have names.
#pragma once

#include <cstdint>

enum MdCardType : std::uint32_t {
    MdCardUnknown = 0,
    MdCardZema3Mavik = 2,
    MdCardZema3Signature = 3,
    MdCardZema4Mavik10 = 4,
    MdCardZema4MavikNfd10 = 5,
    MdCardZema4Mavik16 = 6,
    MdCardZema4MavikNfd16 = 7,
};

// The first rule that matches the image: the signature card (3), a ZEMA 3.0
// Mavik card (2), a ZEMA 4.0 Mavik card (6); otherwise 0. A null image
// matches nothing.
MdCardType MdCardTypeFromAtr(const std::uint8_t* atr, std::uint32_t length);

// The type's name ("Unknown Card" for a value without one), copied into at
// most length bytes; the buffer's last byte is always a NUL.
void MdCardTypeName(std::uint32_t type, char* buffer, std::uint32_t length);
