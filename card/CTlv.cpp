/*
 * Builds DER elements into one owned byte vector. Encode replaces that vector wholesale, and
 * Concat returns a new object whose vector holds both encodings back to back.
 */
#include "card/CTlv.h"

CTlv::CTlv(std::uint32_t capacity) { encoding_.reserve(static_cast<std::size_t>(capacity) + 1); }

CTlv::CTlv(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes != nullptr && length > 0) encoding_.assign(bytes, bytes + length);
}

CTlv::CTlv(std::uint16_t tag, const CTlv& inner) { Encode(tag, inner.GetData(), inner.GetSize(), false); }

CTlv CTlv::Concat(const CTlv& other) const {
    CTlv joined(*this);
    joined.encoding_.insert(joined.encoding_.end(), other.encoding_.begin(), other.encoding_.end());
    return joined;
}

void CTlv::Encode(std::uint16_t tag, const std::uint8_t* value, std::uint32_t length, bool prependZero) {
    // A null value is taken as empty, which still produces the tag and a length.
    if (value == nullptr) length = 0;
    const std::uint32_t content = length + (prependZero ? 1 : 0);
    std::vector<std::uint8_t> out;
    out.reserve(content + 8);
    if (tag >= 0x100) out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));

    int lengthBytes = 0;
    if (content < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content));
    } else {
        // Example: content 300 gives 82 01 2C, and content 128 gives 81 80.
        lengthBytes = content <= 0xFF ? 1 : content <= 0xFFFF ? 2 : content <= 0xFFFFFF ? 3 : 4;
        out.push_back(static_cast<std::uint8_t>(0x80 + lengthBytes));
        for (int i = lengthBytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(content >> (8 * i)));
    }
    // The 00 sits after the length, which already counts it.
    if (prependZero) out.push_back(0x00);
    if (length > 0) out.insert(out.end(), value, value + length);
    encoding_ = std::move(out);
}
