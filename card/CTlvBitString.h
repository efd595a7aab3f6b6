// An ASN.1 BIT STRING (tag 03) with no unused bits. Empty for a null pointer
// or length 0.
#pragma once

#include "card/CTlv.h"

class CTlvBitString : public CTlv {
public:
    CTlvBitString(const std::uint8_t* bytes, std::uint32_t length);
};
