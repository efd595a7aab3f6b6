// The applications of the Vemo cards: the signature application of the RSA
// card and the eSign application of the ECC card, with the files the token
// reads from them.
#pragma once

#include <cstdint>

#include "sim/engine/Card.h"

namespace sim::images {

// The RSA card's signature key (reference userRef, used after the user PIN),
// its public key in EF 4531 (record 1 the modulus, record 2 the exponent),
// the key description in EF 5349, two certificates of the key in EF C000 and
// C008 (EF C00E, the third place, stays free) and the root key information
// in EF B000. Updates need the PIN soRef.
void AddVemoSignatureFiles(File& app, std::uint8_t userRef, std::uint8_t soRef);

// The ECC card's eSign key (reference 84, used after the user PIN) with its
// certificate in EF C001. Updates need the PIN soRef.
void AddEsignFiles(File& app, std::uint8_t userRef, std::uint8_t soRef);

}  // namespace sim::images
