// DER elements read in place, for the walks over certificates and card
// public-key templates. A read is bounded by the end of the enclosing
// element: a tag, length field or value that runs past it is not read.
#pragma once

#include <cstdint>

// Universal ASN.1 tags the walks meet.
constexpr std::uint8_t kTagBoolean = 0x01;
constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagUtcTime = 0x17;
constexpr std::uint8_t kTagGeneralizedTime = 0x18;
constexpr std::uint8_t kTagSequence = 0x30;

// Tags of a certificate's own elements in its signed part.
constexpr std::uint8_t kTagVersion = 0xA0;
constexpr std::uint8_t kTagIssuerUniqueId = 0x81;
constexpr std::uint8_t kTagSubjectUniqueId = 0x82;
constexpr std::uint8_t kTagExtensions = 0xA3;

// Reads a length field of at most available bytes: a byte below 80 is the
// length itself, 81 xx and 82 xx xx carry it in the next one or two bytes.
// Returns the size of the field (1 to 3), or 0 when the field runs past the
// available bytes or starts with 80 (indefinite) or 83 and above (lengths
// of three bytes or more, which nothing the reader handles needs).
std::uint32_t ReadDerLength(const std::uint8_t* data, std::uint32_t available, std::uint32_t& length);

// One element: offsets into the bytes it was read from.
struct DerElement {
    std::uint16_t tag = 0;     // one byte, or two for a tag whose first byte has the low five bits set
    std::uint32_t start = 0;   // offset of the tag
    std::uint32_t value = 0;   // offset of the value
    std::uint32_t length = 0;  // value length
    std::uint32_t End() const { return value + length; }
    std::uint32_t Size() const { return End() - start; }
};

// Reads the element at offset at of data, inside [at, end). False when it
// does not lie wholly inside, or when its tag or length field is not one
// the reader takes.
bool ReadDerElement(const std::uint8_t* data, std::uint32_t at, std::uint32_t end, DerElement& element);

// Reads the element at offset at and checks its tag.
bool ReadDerElement(const std::uint8_t* data, std::uint32_t at, std::uint32_t end, std::uint16_t tag,
                    DerElement& element);

// The offset of the first non-zero byte in [from, end), or end: where an
// unsigned number starts once an INTEGER's sign byte and any other leading
// zero are dropped.
std::uint32_t SkipLeadingZeros(const std::uint8_t* data, std::uint32_t from, std::uint32_t end);
