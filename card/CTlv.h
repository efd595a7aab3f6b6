// A DER element built on the host. The subclasses differ only in how they
// are made; each holds nothing but the encoding.
#pragma once

#include <cstdint>
#include <vector>

class CTlv {
public:
    CTlv() = default;
    // An empty encoding with room for capacity bytes.
    explicit CTlv(std::uint32_t capacity);
    // Bytes that are already encoded; empty for a null pointer or length 0.
    CTlv(const std::uint8_t* bytes, std::uint32_t length);
    CTlv(const CTlv&) = default;
    CTlv& operator=(const CTlv&) = default;
    // The other object's encoding wrapped under tag.
    CTlv(std::uint16_t tag, const CTlv& inner);
    virtual ~CTlv() = default;

    // This encoding followed by the other's.
    CTlv Concat(const CTlv& other) const;

    const std::uint8_t* GetData() const { return encoding_.empty() ? nullptr : encoding_.data(); }
    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(encoding_.size()); }
    const std::vector<std::uint8_t>& Encoding() const { return encoding_; }

    // Replaces the encoding with tag (one byte below 0x100, else two), the
    // minimal DER length of the content, an optional 00 and the value.
    void Encode(std::uint16_t tag, const std::uint8_t* value, std::uint32_t length, bool prependZero);

private:
    std::vector<std::uint8_t> encoding_;
};
