/*
 * Parses and writes BER-TLV elements over buffers the caller owns. ReadTlv decodes one header and
 * points the element's value into the input. ReadTlvList steps through consecutive elements by
 * header plus value length, and FindTlv searches that list. The writers emit tags of one to three
 * bytes and lengths in the shortest of the forms the reader accepts.
 */
#include "sim/engine/Tlv.h"

namespace sim {

bool Tlv::IsConstructed() const {
    // Shifts down to the first tag byte, whose bit 0x20 marks a constructed element; 0x7F49 gives
    // 0x7F, which has that bit set.
    std::uint32_t first = tag;
    while (first > 0xFF) first >>= 8;
    return (first & 0x20) != 0;
}

std::optional<Tlv> ReadTlv(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 2) return std::nullopt;
    std::size_t pos = 0;
    std::uint32_t tag = data[pos++];
    if ((tag & 0x1F) == 0x1F) {
        // Subsequent tag bytes while bit 8 is set; at most 3 bytes in all.
        for (int i = 0; i < 2; ++i) {
            if (pos >= size) return std::nullopt;
            std::uint8_t b = data[pos++];
            tag = (tag << 8) | b;
            if ((b & 0x80) == 0) break;
            // A second continuation byte that still has bit 8 set would need a fourth tag byte, so
            // the read fails.
            if (i == 1) return std::nullopt;
        }
    }
    if (pos >= size) return std::nullopt;
    std::size_t length = data[pos++];
    if (length & 0x80) {
        std::size_t count = length & 0x7F;
        // Count 0 is the indefinite form and fails, as do more than three length bytes; 82 01 2C
        // gives a length of 300.
        if (count == 0 || count > 3 || pos + count > size) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
    }
    // Compared with the bytes that remain rather than with pos + length, so a huge length cannot
    // wrap around.
    if (length > size - pos) return std::nullopt;
    Tlv t;
    t.tag = tag;
    t.value = data + pos;
    t.length = length;
    t.headerLength = pos;
    return t;
}

std::optional<std::vector<Tlv>> ReadTlvList(const std::uint8_t* data, std::size_t size) {
    std::vector<Tlv> list;
    std::size_t pos = 0;
    while (pos < size) {
        auto t = ReadTlv(data + pos, size - pos);
        if (!t) return std::nullopt;
        pos += t->headerLength + t->length;
        list.push_back(*t);
    }
    return list;
}

std::optional<Tlv> FindTlv(const std::uint8_t* data, std::size_t size, std::uint32_t tag) {
    // The whole buffer is parsed first, so a malformed element anywhere fails the search, even one
    // that comes after a match.
    auto list = ReadTlvList(data, size);
    if (!list) return std::nullopt;
    for (const auto& t : *list)
        if (t.tag == tag) return t;
    return std::nullopt;
}

void AppendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(std::uint8_t(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(std::uint8_t(length));
    } else if (length < 0x10000) {
        out.push_back(0x82);
        out.push_back(std::uint8_t(length >> 8));
        out.push_back(std::uint8_t(length));
    } else {
        out.push_back(0x83);
        out.push_back(std::uint8_t(length >> 16));
        out.push_back(std::uint8_t(length >> 8));
        out.push_back(std::uint8_t(length));
    }
}

void AppendTlv(Bytes& out, std::uint32_t tag, const Bytes& value) {
    if (tag > 0xFFFF) out.push_back(std::uint8_t(tag >> 16));
    if (tag > 0xFF) out.push_back(std::uint8_t(tag >> 8));
    out.push_back(std::uint8_t(tag));
    AppendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes MakeTlv(std::uint32_t tag, const Bytes& value) {
    Bytes out;
    AppendTlv(out, tag, value);
    return out;
}

}  // namespace sim
