// Bytes that are already DER-encoded, taken as they are.
#pragma once

#include "card/CTlv.h"

class CTlvEncoded : public CTlv {
public:
    CTlvEncoded(const std::uint8_t* bytes, std::uint32_t length) : CTlv(bytes, length) {}
};
