/*
 * Reads DER tags and length fields in place by offset, each read bounded by the end of the
 * enclosing element. ReadDerElement reads a one- or two-byte tag and then calls ReadDerLength for
 * the length field; the tagged overload adds only a tag comparison.
 */
#include "objects/DerElement.h"

std::uint32_t ReadDerLength(const std::uint8_t* data, std::uint32_t available, std::uint32_t& length) {
    if (data == nullptr || available == 0) return 0;
    const std::uint8_t first = data[0];
    if (first < 0x80) {
        length = first;
        return 1;
    }
    // A one-byte long form below 80 is accepted here; callers that need DER's shortest form
    // compare the field size themselves.
    if (first == 0x81 && available >= 2) {
        length = data[1];
        return 2;
    }
    if (first == 0x82 && available >= 3) {
        length = static_cast<std::uint32_t>(data[1]) << 8 | data[2];
        return 3;
    }
    return 0;
}

bool ReadDerElement(const std::uint8_t* data, std::uint32_t at, std::uint32_t end, DerElement& element) {
    element = DerElement{};
    if (data == nullptr || at >= end) return false;
    std::uint32_t tagSize = 1;
    std::uint16_t tag = data[at];
    if ((tag & 0x1F) == 0x1F) {
        // Two-byte tags only: a second byte with bit 7 set announces a third.
        if (end - at < 2 || (data[at + 1] & 0x80) != 0) return false;
        tag = static_cast<std::uint16_t>(tag << 8 | data[at + 1]);
        tagSize = 2;
    }
    // At least one byte must follow the tag to hold the length field.
    if (end - at <= tagSize) return false;
    std::uint32_t length = 0;
    const std::uint32_t fieldSize = ReadDerLength(data + at + tagSize, end - at - tagSize, length);
    if (fieldSize == 0) return false;
    const std::uint32_t value = at + tagSize + fieldSize;
    // value cannot pass end, since the length field was bounded by the bytes left, so the
    // subtraction cannot wrap.
    if (end - value < length) return false;
    element.tag = tag;
    element.start = at;
    element.value = value;
    element.length = length;
    return true;
}

bool ReadDerElement(const std::uint8_t* data, std::uint32_t at, std::uint32_t end, std::uint16_t tag,
                    DerElement& element) {
    return ReadDerElement(data, at, end, element) && element.tag == tag;
}

std::uint32_t SkipLeadingZeros(const std::uint8_t* data, std::uint32_t from, std::uint32_t end) {
    while (from < end && data[from] == 0x00) ++from;
    return from;
}
