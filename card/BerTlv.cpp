/*
 * Parses a single BER-TLV element at the start of a byte vector on every call, keeping no parsed
 * state. ReadHeader bounds each tag, length field and value by the bytes available. Element
 * applies it to the whole vector. ForEachChild applies it to successive children inside a
 * constructed element's value and hands each offset and header to a callback, which ChildCount,
 * ChildAt and FindChild use to count, pick by index or pick by tag. The value readers and the
 * copies build on the same header and check lengths before touching bytes.
 */
#include "card/BerTlv.h"

#include <cstring>

BerTlv::BerTlv(const std::uint8_t* bytes, std::int32_t length) {
    if (bytes != nullptr && length > 0) bytes_.assign(bytes, bytes + length);
}

BerTlv::BerTlv(std::uint8_t tag, const std::uint8_t* value, std::int32_t length) {
    // A null value is allowed only with length 0, which encodes the tag, a length of 00 and no
    // value.
    if (length < 0 || (value == nullptr && length > 0) || length > 0xFFFF) return;
    const auto n = static_cast<std::uint32_t>(length);
    bytes_.push_back(tag);
    // Example: length 200 gives 81 C8, 254 still gives 81 FE, and 255 gives 82 00 FF.
    if (n < 0x80) {
        bytes_.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0xFF) {
        bytes_.push_back(0x81);
        bytes_.push_back(static_cast<std::uint8_t>(n));
    } else {
        bytes_.push_back(0x82);
        bytes_.push_back(static_cast<std::uint8_t>(n >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(n));
    }
    if (n > 0) bytes_.insert(bytes_.end(), value, value + n);
}

bool BerTlv::ReadHeader(const std::uint8_t* data, std::size_t limit, Header& header) {
    // Cleared first, so a failed read leaves all three sizes 0.
    header = Header{};
    if (data == nullptr || limit == 0) return false;
    std::uint32_t tagSize = 1;
    if ((data[0] & 0x1F) == 0x1F) {
        if (limit < 2) return false;
        // Bit 7 of the second tag byte makes the tag three bytes; the third byte itself is not
        // inspected.
        tagSize = (data[1] & 0x80) ? 3 : 2;
    }
    if (limit < tagSize + 1) return false;
    const std::uint8_t first = data[tagSize];
    std::uint32_t lengthFieldSize = 1;
    // Any other first byte, 80 and 83 to FF among them, is the length itself.
    std::uint32_t valueLength = first;
    if (first == 0x81) {
        lengthFieldSize = 2;
        if (limit < tagSize + lengthFieldSize) return false;
        valueLength = data[tagSize + 1];
    } else if (first == 0x82) {
        lengthFieldSize = 3;
        if (limit < tagSize + lengthFieldSize) return false;
        valueLength = static_cast<std::uint32_t>(data[tagSize + 1]) << 8 | data[tagSize + 2];
    }
    // The earlier checks keep limit at least tagSize + lengthFieldSize, so this subtraction cannot
    // wrap. Example: limit 10, a one-byte tag and length 81 08 leave 7 bytes, fewer than 8, so the
    // read fails.
    if (limit - tagSize - lengthFieldSize < valueLength) return false;
    header.tagSize = tagSize;
    header.lengthFieldSize = lengthFieldSize;
    header.valueLength = valueLength;
    return true;
}

// Bytes held after the element are ignored here.
bool BerTlv::Element(Header& header) const { return ReadHeader(bytes_.data(), bytes_.size(), header); }

std::uint32_t BerTlv::TagSize() const {
    Header h;
    return Element(h) ? h.tagSize : 0;
}

std::uint32_t BerTlv::LengthFieldSize() const {
    Header h;
    return Element(h) ? h.lengthFieldSize : 0;
}

std::uint32_t BerTlv::ValueLength() const {
    Header h;
    return Element(h) ? h.valueLength : 0;
}

std::uint32_t BerTlv::TotalSize() const {
    Header h;
    return Element(h) ? h.Total() : 0;
}

bool BerTlv::HasTag(std::uint16_t tag) const {
    Header h;
    if (!Element(h)) return false;
    if (h.tagSize == 1) return bytes_[0] == tag;
    // Example: the bytes 5F 20 match tag 0x5F20.
    if (h.tagSize == 2) return (static_cast<std::uint16_t>(bytes_[0] << 8 | bytes_[1])) == tag;
    return false;
}

bool BerTlv::IsPrimitive() const {
    Header h;
    // Bit 0x20 of the first tag byte marks a constructed element.
    return Element(h) && (bytes_[0] & 0x20) == 0;
}

template <class F>
void BerTlv::ForEachChild(F&& f) const {
    Header h;
    // A primitive element or an unreadable one has no children, so the callback never runs.
    if (!Element(h) || (bytes_[0] & 0x20) == 0) return;
    const std::size_t start = h.tagSize + h.lengthFieldSize;
    const std::size_t end = start + h.valueLength;
    std::size_t pos = start;
    // Children are read only within the parent's value, not up to the end of the held bytes.
    while (pos < end) {
        Header child;
        // A child that runs past its parent's value ends the walk.
        if (!ReadHeader(bytes_.data() + pos, end - pos, child)) return;
        if (!f(pos, child)) return;
        pos += child.Total();
    }
}

std::unique_ptr<BerTlv> BerTlv::Sub(std::size_t offset, std::size_t size) const {
    return std::make_unique<BerTlv>(bytes_.data() + offset, static_cast<std::int32_t>(size));
}

std::uint32_t BerTlv::ChildCount() const {
    std::uint32_t count = 0;
    ForEachChild([&](std::size_t, const Header&) {
        ++count;
        return true;
    });
    return count;
}

std::unique_ptr<BerTlv> BerTlv::ChildAt(std::uint32_t index) const {
    std::unique_ptr<BerTlv> found;
    std::uint32_t i = 0;
    ForEachChild([&](std::size_t pos, const Header& child) {
        // Counts every child, so index 0 is the first child whatever its tag.
        if (i++ != index) return true;
        found = Sub(pos, child.Total());
        return false;
    });
    return found;
}

std::unique_ptr<BerTlv> BerTlv::FindChild(std::uint8_t tag) const {
    std::unique_ptr<BerTlv> found;
    ForEachChild([&](std::size_t pos, const Header& child) {
        // Multi-byte tags are skipped, so a tag whose first byte equals tag does not match.
        if (child.tagSize != 1 || bytes_[pos] != tag) return true;
        found = Sub(pos, child.Total());
        return false;
    });
    return found;
}

std::uint32_t BerTlv::GetU8(std::uint8_t& out) const {
    Header h;
    if (!Element(h) || h.valueLength != 1) return kInvalidDataType;
    out = bytes_[h.tagSize + h.lengthFieldSize];
    return 0;
}

std::uint32_t BerTlv::GetU16(std::uint16_t& out) const {
    Header h;
    if (!Element(h) || h.valueLength != 2) return kInvalidDataType;
    const std::size_t v = h.tagSize + h.lengthFieldSize;
    out = static_cast<std::uint16_t>(bytes_[v] << 8 | bytes_[v + 1]);
    return 0;
}

std::uint32_t BerTlv::GetByteAt(std::uint32_t index, std::uint8_t& out) const {
    Header h;
    if (!Element(h) || index >= h.valueLength) return kInvalidDataType;
    out = bytes_[h.tagSize + h.lengthFieldSize + index];
    return 0;
}

std::uint32_t BerTlv::GetU16At(std::uint32_t index, std::uint16_t& out) const {
    Header h;
    // valueLength is checked first so that valueLength - 2 cannot wrap. Example: a value length of
    // 4 accepts index 0 to 2.
    if (!Element(h) || h.valueLength < 2 || index > h.valueLength - 2) return kInvalidDataType;
    const std::size_t v = h.tagSize + h.lengthFieldSize + index;
    out = static_cast<std::uint16_t>(bytes_[v] << 8 | bytes_[v + 1]);
    return 0;
}

void BerTlv::CopyValue(std::uint8_t* buffer, std::uint32_t& length) const {
    Header h;
    // A zero-length value needs no buffer and reports length 0.
    if (bytes_.empty() || !Element(h) || length < h.valueLength || (buffer == nullptr && h.valueLength > 0)) {
        length = 0xFFFFFFFFu;
        return;
    }
    if (h.valueLength > 0) std::memcpy(buffer, bytes_.data() + h.tagSize + h.lengthFieldSize, h.valueLength);
    length = h.valueLength;
}

void BerTlv::CopyEncoding(std::uint8_t* buffer, std::uint32_t& length) const {
    // Copies every byte held, including any after the element.
    if (bytes_.empty() || buffer == nullptr || length < bytes_.size()) {
        length = 0xFFFFFFFFu;
        return;
    }
    std::memcpy(buffer, bytes_.data(), bytes_.size());
    length = static_cast<std::uint32_t>(bytes_.size());
}
