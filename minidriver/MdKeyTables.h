// The card-type tables: for card types 2, 3 and 6, the keys the card holds
// and the files that hold their certificates, in a fixed order.
#pragma once

#include <cstdint>

#include "minidriver/MdKeyObject.h"
#include "platform/Pcsc.h"

// The most keys a table holds (card type 6).
constexpr std::uint32_t kMdMaxKeyObjects = 51;

// The number of keys of the type's table; 0 for a type without one.
std::uint32_t MdKeyTableSize(std::uint32_t cardType);

// Fills keys with the type's table and sets count. SCARD_E_UNKNOWN_CARD for a
// type without a table (count untouched); SCARD_E_INSUFFICIENT_BUFFER, with
// count set to the number needed, when capacity is smaller than the table.
plat::LONG MdKeyTable(std::uint32_t cardType, MdKeyObject* keys, std::uint32_t capacity, std::uint32_t& count);
