// The card-write primitives every key-import route shares: what a refused
// write answers, a key's parts and lengths as the card object takes them,
// and records cleared again.
#pragma once

#include <cstdint>
#include <vector>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "cryptoki/pkcs11.h"

namespace key_import {

// A card write that failed: out of memory, or anything else.
CK_RV WriteFailure(plat::LONG rv);

template <class Allocator>
CardStorage::KeyPart KeyPartOf(const std::vector<std::uint8_t, Allocator>& bytes) {
    return {bytes.data(), static_cast<std::uint32_t>(bytes.size())};
}

template <class Allocator>
std::uint32_t Length(const std::vector<std::uint8_t, Allocator>& bytes) {
    return static_cast<std::uint32_t>(bytes.size());
}

// Clears a record of the current file (one byte 00).
bool ClearRecordOf(ZEMA_Card& card, std::uint16_t fid, std::uint8_t first, unsigned count);

}  // namespace key_import
