// BER-TLV as the card reads it from command data and writes it into answers.
// The reader never looks past the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/CardPeer.h"

namespace sim {

struct Tlv {
    std::uint32_t tag = 0;       // multi-byte tags kept as written, e.g. 0x7F49
    const std::uint8_t* value = nullptr;
    std::size_t length = 0;
    std::size_t headerLength = 0;

    Bytes Value() const { return Bytes(value, value + length); }
    bool IsConstructed() const;
};

// Reads one element at the start of [data, data + size).
std::optional<Tlv> ReadTlv(const std::uint8_t* data, std::size_t size);

// All elements at the top level of the buffer; nothing when an element runs
// past its end.
std::optional<std::vector<Tlv>> ReadTlvList(const std::uint8_t* data, std::size_t size);
inline std::optional<std::vector<Tlv>> ReadTlvList(const Bytes& b) { return ReadTlvList(b.data(), b.size()); }

// The first top-level element with that tag.
std::optional<Tlv> FindTlv(const std::uint8_t* data, std::size_t size, std::uint32_t tag);
inline std::optional<Tlv> FindTlv(const Bytes& b, std::uint32_t tag) { return FindTlv(b.data(), b.size(), tag); }

void AppendLength(Bytes& out, std::size_t length);
void AppendTlv(Bytes& out, std::uint32_t tag, const Bytes& value);
Bytes MakeTlv(std::uint32_t tag, const Bytes& value);

}  // namespace sim
