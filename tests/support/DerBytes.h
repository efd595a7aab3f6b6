// DER pieces the tests build templates and expected values from.
#pragma once

#include "sim/engine/Tlv.h"

namespace testsupport {

// An OCTET STRING around the bytes, as CKA_EC_POINT gives an EC point.
inline sim::Bytes OctetString(const sim::Bytes& content) {
    sim::Bytes der = {0x04};
    sim::AppendLength(der, content.size());
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

}  // namespace testsupport
