// An ASN.1 INTEGER (tag 02) of an unsigned big-endian number: leading zero
// bytes are dropped, zero gives 02 01 00, and a 00 is prepended when the top
// bit is set so that the number stays positive. Empty for a null pointer or
// length 0.
#pragma once

#include "card/CTlv.h"

class CTlvInteger : public CTlv {
public:
    CTlvInteger(const std::uint8_t* bytes, std::uint32_t length);
};
