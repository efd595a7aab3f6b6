/*
 * Encodes the bytes as a BIT STRING, with the prepended 00 as the count of unused bits.
 */
#include "card/CTlvBitString.h"

CTlvBitString::CTlvBitString(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr || length == 0) return;
    Encode(0x03, bytes, length, true);
}
