// A SEQUENCE (tag 30) around an inner encoding; an empty inner gives 30 00.
#pragma once

#include "card/CTlv.h"

class CTlvSeq : public CTlv {
public:
    explicit CTlvSeq(const CTlv& inner);
};
