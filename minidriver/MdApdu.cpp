/*
 * Builds command APDUs in the caller's buffer and reads the FCP template that SELECT answers.
 * Every case-named builder forwards to MdBuildApdu and differs only in whether it passes data, an
 * Le and the forced extended form. MdBuildApdu picks the short or extended form, works out the
 * exact length it needs, and writes only after both checks pass, so a refused call writes no byte.
 * MdFcpFileSize runs MdReadFcp on a BerTlv's bytes and accepts only a two-byte size element.
 */
#include "minidriver/MdApdu.h"

#include <cstring>

#include "minidriver/MdResults.h"

namespace {

// Below this capacity the builder writes nothing.
constexpr std::uint32_t kMinimumCapacity = 1024;
// Above this length a data field or an Le takes the extended form.
constexpr std::uint32_t kShortLimit = 128;
// The most data an extended Lc field can announce.
constexpr std::uint32_t kMaxLc = 0xFFFF;

// The FCP template and the tags read in it: the file size and identifier.
constexpr std::uint8_t kFcpTag = 0x62;
constexpr std::uint8_t kSizeTag = 0x80;
constexpr std::uint8_t kFidTag = 0x83;

std::uint8_t High(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

}  // namespace

bool MdBuildApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                 bool hasLe, const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out,
                 std::uint32_t& length, bool forceExtended) {
    // The capacity is read before length is cleared, so every early return below leaves length 0.
    const std::uint32_t capacity = length;
    length = 0;
    // A non-null pointer with lc 0 counts as no data: no Lc field is written and nothing is
    // copied.
    const bool withData = data != nullptr && lc > 0;
    // An lc above 0xFFFF cannot fit the two-byte extended Lc, so such a call is refused.
    if (out == nullptr || capacity < kMinimumCapacity || (withData && lc > kMaxLc)) return false;

    // For example, lc 200 gives extended; lc 100 with Le 256 gives extended because of the Le; lc
    // 100 without Le stays short.
    bool extended;
    if (withData)
        extended = forceExtended || lc > kShortLimit || (hasLe && le > kShortLimit);
    else
        extended = forceExtended || (hasLe && le > kShortLimit);

    // The four header bytes, then the fields. Extended case 4 with lc 300 needs 4 + 3 + 300 + 2 =
    // 309 bytes; extended case 2 needs 4 + 3 = 7.
    std::uint32_t needed = 4;
    if (withData) needed += (extended ? 3 : 1) + lc;
    // With data, an extended Le takes two bytes because the leading 00 already opened the Lc
    // field; without data it takes three bytes, 00 and then two.
    if (hasLe) needed += withData ? (extended ? 2 : 1) : (extended ? 3 : 1);
    if (capacity < needed) return false;

    std::uint32_t at = 0;
    out[at++] = cla;
    out[at++] = ins;
    out[at++] = p1;
    out[at++] = p2;
    if (withData) {
        if (extended) {
            out[at++] = 0x00;
            out[at++] = High(lc);
            out[at++] = Low(lc);
        } else {
            out[at++] = Low(lc);
        }
        // data is non-null here because withData requires it, and the capacity check above covers
        // the lc bytes.
        std::memcpy(out + at, data, lc);
        at += lc;
        if (hasLe) {
            // With data the card is always asked for the most it may send.
            out[at++] = 0x00;
            if (extended) out[at++] = 0x00;
        }
    } else if (hasLe) {
        if (extended) {
            out[at++] = 0x00;
            out[at++] = High(le);
            out[at++] = Low(le);
        } else {
            // In the short form Le 256 cannot occur unforced, because any Le above 128 already
            // chose the extended form, for example 00 01 00.
            out[at++] = Low(le);
        }
    }
    length = at;
    return true;
}

bool MdBuildCase1Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint8_t* out,
                      std::uint32_t& length) {
    return MdBuildApdu(cla, ins, p1, p2, 0, false, nullptr, 0, out, length, false);
}

bool MdBuildCase2Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                      std::uint8_t* out, std::uint32_t& length) {
    return MdBuildApdu(cla, ins, p1, p2, le, true, nullptr, 0, out, length, false);
}

bool MdBuildCase2ExtApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                         std::uint8_t* out, std::uint32_t& length) {
    return MdBuildApdu(cla, ins, p1, p2, le, true, nullptr, 0, out, length, true);
}

bool MdBuildCase3Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                      const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out, std::uint32_t& length) {
    return MdBuildApdu(cla, ins, p1, p2, 0, false, data, lc, out, length, false);
}

bool MdBuildCase3ExtApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                         const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out, std::uint32_t& length) {
    return MdBuildApdu(cla, ins, p1, p2, 0, false, data, lc, out, length, true);
}

bool MdBuildCase4Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                      const std::uint8_t* data, std::uint32_t lc, std::uint32_t le, std::uint8_t* out,
                      std::uint32_t& length) {
    return MdBuildApdu(cla, ins, p1, p2, le, true, data, lc, out, length, false);
}

bool MdBuildApduNoForce(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                        bool hasLe, const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out,
                        std::uint32_t& length) {
    return MdBuildApdu(cla, ins, p1, p2, le, hasLe, data, lc, out, length, false);
}

bool MdReadFcp(const std::uint8_t* bytes, std::size_t length, MdFcpFields& fields) {
    // The fields are reset first, so a refused template leaves the defaults.
    fields = MdFcpFields();
    if (bytes == nullptr || length < 2 || bytes[0] != kFcpTag) return false;
    std::size_t at = 2, end = 0;
    // Long form 81 xx: for example 62 81 90 puts the end at 3 + 0x90 = 147, with the content
    // starting at byte 3.
    if (bytes[1] == 0x81) {
        if (length < 3) return false;
        end = 3 + bytes[2];
        at = 3;
    } else if (bytes[1] < 0x80) {
        end = 2 + bytes[1];
    } else {
        return false;
    }
    // The template must fill the input exactly: both trailing bytes and a short input are refused.
    if (end != length) return false;
    while (at < end) {
        if (at + 2 > end) return false;
        const std::uint8_t tag = bytes[at], n = bytes[at + 1];
        // Element lengths of 0x80 or more are refused, so long-form lengths inside the template
        // are never parsed.
        if (n >= 0x80 || at + 2 + n > end) return false;
        const std::uint8_t* value = bytes + at + 2;
        // Only the first tag 80 is read; a later one is skipped without a check of its length.
        if (tag == kSizeTag && fields.sizeLength == 0) {
            if (n != 1 && n != 2) return false;
            // Two bytes are taken high byte first: 80 02 01 2C gives a size of 300.
            fields.size = n == 1 ? value[0] : static_cast<std::uint16_t>(value[0] << 8 | value[1]);
            fields.sizeLength = n;
        } else if (tag == kFidTag) {
            if (n != 2) return false;
            fields.hasFid = true;
            fields.fid = static_cast<std::uint16_t>(value[0] << 8 | value[1]);
        }
        at += 2 + n;
    }
    return true;
}

plat::LONG MdFcpFileSize(const BerTlv& fcp, std::uint16_t& size) {
    MdFcpFields fields;
    // A non-positive Length is rejected before the cast to size_t.
    if (fcp.Length() <= 0 || !MdReadFcp(fcp.Bytes(), static_cast<std::size_t>(fcp.Length()), fields) ||
        fields.sizeLength != 2)
        return kMdErrorInvalidDataType;
    size = fields.size;
    return 0;
}
