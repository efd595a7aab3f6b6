/*
 * Turns raw command bytes into a Command by working out which ISO 7816-4 case the length fields
 * describe, serializes a Response as its data followed by the two status bytes, and converts bytes
 * to and from upper-case hex text. ParseCommand answers nothing, rather than guessing, whenever
 * the fields and the byte count disagree.
 */
#include "sim/engine/Apdu.h"

#include <stdexcept>

namespace sim {

// A nonzero fifth byte is a short Lc; a zero one followed by more bytes starts extended lengths;
// an Le of zero means the maximum. Example: 00 A4 04 00 02 3F 00 has seven bytes and Lc 2, so 5 +
// 2 matches and the two data bytes are taken with no Le.
std::optional<Command> ParseCommand(const std::uint8_t* b, std::size_t n) {
    if (b == nullptr || n < 4) return std::nullopt;
    Command c;
    c.cla = b[0];
    c.ins = b[1];
    c.p1 = b[2];
    c.p2 = b[3];
    if (n == 4) return c;  // case 1
    if (n == 5) {          // case 2 short
        c.hasLe = true;
        c.ne = b[4] == 0 ? 256 : b[4];
        return c;
    }
    if (b[4] != 0) {  // short Lc
        std::size_t lc = b[4];
        if (n == 5 + lc) {
            c.data.assign(b + 5, b + 5 + lc);
            return c;
        }
        if (n == 6 + lc) {
            c.data.assign(b + 5, b + 5 + lc);
            c.hasLe = true;
            c.ne = b[5 + lc] == 0 ? 256 : b[5 + lc];
            return c;
        }
        return std::nullopt;
    }
    // Extended length: byte 4 is 00.
    c.extended = true;
    // Exactly seven bytes with byte 4 zero are read as an extended Le alone: 00 B0 00 00 00 01 00
    // asks for 256 bytes.
    if (n == 7) {  // case 2 extended
        std::size_t le = (std::size_t(b[5]) << 8) | b[6];
        c.hasLe = true;
        c.ne = le == 0 ? 65536 : le;
        return c;
    }
    if (n < 7) return std::nullopt;
    std::size_t lc = (std::size_t(b[5]) << 8) | b[6];
    // An extended Lc of zero is refused, since the only seven-byte case with byte 4 zero was
    // handled above.
    if (lc == 0) return std::nullopt;
    if (n == 7 + lc) {
        c.data.assign(b + 7, b + 7 + lc);
        return c;
    }
    if (n == 9 + lc) {
        c.data.assign(b + 7, b + 7 + lc);
        std::size_t le = (std::size_t(b[7 + lc]) << 8) | b[8 + lc];
        c.hasLe = true;
        c.ne = le == 0 ? 65536 : le;
        return c;
    }
    return std::nullopt;
}

Bytes Response::Serialize() const {
    Bytes out = data;
    out.push_back(std::uint8_t(sw >> 8));
    out.push_back(std::uint8_t(sw));
    return out;
}

std::string ToHex(const std::uint8_t* bytes, std::size_t length) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        // Blanks, tabs, newlines and colons may stand anywhere, even inside a byte: "3F:00" and "3
        // F00" both give 3F 00.
        if (c == ' ' || c == '\n' || c == '\t' || c == ':') continue;
        int v = HexValue(c);
        if (v < 0) throw std::invalid_argument("not a hex digit in: " + hex);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(std::uint8_t(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + hex);
    return out;
}

}  // namespace sim
