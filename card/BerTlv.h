// One BER-TLV element as the card sends it (a response template, a record, a
// public-key template, a certificate), read in place. The object may hold
// more bytes than the element; every read parses the element at its start and
// stays inside the bytes held: a tag, length field or value that would run
// past them reads as absent.
//
// Reading rules: the tag is one byte, or two when the low five bits of the
// first are all set, or three when the second also has bit 7 set. The length
// field is 81 xx, 82 xx xx, or one byte taken as the length (00 to FF; 80 and
// 83 to FF included).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class BerTlv {
public:
    // Result of the value readers when the value has another length or the
    // index lies outside it (ERROR_INVALID_DATATYPE).
    static constexpr std::uint32_t kInvalidDataType = 1804;

    // Holds a copy of length bytes; nothing for a null pointer or length <= 0.
    BerTlv(const std::uint8_t* bytes, std::int32_t length);
    // One element from a one-byte tag and a value: length below 128 in one
    // byte, 128 to 254 as 81 xx, 255 and above as 82 xx xx. A value longer
    // than 65,535 bytes cannot be encoded: the object holds nothing.
    BerTlv(std::uint8_t tag, const std::uint8_t* value, std::int32_t length);

    std::uint32_t TagSize() const;
    std::uint32_t LengthFieldSize() const;
    std::uint32_t ValueLength() const;
    // The element's own size: tag, length field and value.
    std::uint32_t TotalSize() const;
    // The number of bytes held.
    std::int32_t Length() const { return static_cast<std::int32_t>(bytes_.size()); }
    const std::uint8_t* Bytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }

    // A one-byte tag equal to tag, or a two-byte tag whose big-endian value is
    // tag; a three-byte tag never matches.
    bool HasTag(std::uint16_t tag) const;
    bool IsPrimitive() const;

    std::uint32_t ChildCount() const;
    // A copy of the child's encoding; null when there is no such child.
    std::unique_ptr<BerTlv> ChildAt(std::uint32_t index) const;
    // The first child whose tag is the single byte tag.
    std::unique_ptr<BerTlv> FindChild(std::uint8_t tag) const;

    // 0 on success, kInvalidDataType otherwise (the output is then untouched).
    std::uint32_t GetU8(std::uint8_t& out) const;
    std::uint32_t GetU16(std::uint16_t& out) const;
    std::uint32_t GetByteAt(std::uint32_t index, std::uint8_t& out) const;
    std::uint32_t GetU16At(std::uint32_t index, std::uint16_t& out) const;

    // Copy the value (or every byte held) when the buffer length suffices and
    // set the length to the bytes copied; otherwise copy nothing and set the
    // length to 0xFFFFFFFF.
    void CopyValue(std::uint8_t* buffer, std::uint32_t& length) const;
    void CopyEncoding(std::uint8_t* buffer, std::uint32_t& length) const;

    // The sizes of the element at offset, inside limit bytes of data.
    struct Header {
        std::uint32_t tagSize = 0;
        std::uint32_t lengthFieldSize = 0;
        std::uint32_t valueLength = 0;
        std::uint32_t Total() const { return tagSize + lengthFieldSize + valueLength; }
    };
    // False when the tag, the length field or the value runs past limit.
    static bool ReadHeader(const std::uint8_t* data, std::size_t limit, Header& header);

private:
    // The element's header when the whole element lies inside the bytes held.
    bool Element(Header& header) const;
    // Walks the children; f(offset, header) returns false to stop.
    template <class F>
    void ForEachChild(F&& f) const;
    std::unique_ptr<BerTlv> Sub(std::size_t offset, std::size_t size) const;

    std::vector<std::uint8_t> bytes_;
};
