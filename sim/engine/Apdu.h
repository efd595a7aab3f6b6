// Command APDUs as the card receives them (ISO 7816-4 cases 1 to 4, short
// and extended lengths) and the response the card sends back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/CardPeer.h"

namespace sim {

struct Command {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;
    bool hasLe = false;
    std::size_t ne = 0;     // expected response length (Le 00 means 256, 0000 means 65536)
    bool extended = false;
};

// Parses the bytes of one command; nothing when the length fields do not add
// up to the bytes given.
std::optional<Command> ParseCommand(const std::uint8_t* bytes, std::size_t length);

struct Response {
    Bytes data;
    std::uint16_t sw = 0x9000;

    Response() = default;
    explicit Response(std::uint16_t status) : sw(status) {}
    Response(Bytes d, std::uint16_t status) : data(std::move(d)), sw(status) {}
    Bytes Serialize() const;
};

std::string ToHex(const std::uint8_t* bytes, std::size_t length);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
// Hex digits with optional blanks between them; throws std::invalid_argument
// on anything else.
Bytes FromHex(const std::string& hex);

}  // namespace sim
