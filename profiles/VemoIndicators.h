// The byte patterns by which a Vemo card shows its model: the marker
// "ESIGN-M" in EF 2F00 of an ECC card, and the signature-key description
// 7A xx 93 02 00 01 in record 1 of EF 5349 of an RSA card.
//
// Both searches look at every start position below (length - pattern
// length): the last position at which the pattern would still fit is not
// looked at, as the cards' own readers do, so data no longer than the
// pattern never matches.
#pragma once

#include <cstddef>
#include <cstdint>

// "ESIGN-M" in the data: the ECC card is a model M card.
bool HasEsignModelMarker(const std::uint8_t* data, std::size_t length);
// 7A, any byte, 93 02 00 01 in the record: the RSA card's signature key is
// described, and the card is not a model M card.
bool HasVemoSignatureKeyDescription(const std::uint8_t* record, std::size_t length);
