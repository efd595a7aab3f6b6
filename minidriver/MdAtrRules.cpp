/*
 * Recognises card kinds from an answer-to-reset image. Historical finds where the historical bytes
 * start. Long and Short check the fixed bytes of two layouts and return those bytes. LongWith and
 * ShortWith add the test of h[4]. The exported matchers combine these checks with the test for the
 * fixed contactless image.
 */
#include "minidriver/MdAtrRules.h"

#include <cstring>

namespace {

// The exact length of the contactless image.
constexpr std::uint32_t kContactlessLength = 13;
constexpr std::uint32_t kMinLong = 17;
constexpr std::uint32_t kMinShort = 11;
constexpr std::uint32_t kMaxImage = 33;
constexpr std::uint32_t kLongK = 15;
// The last historical byte that each pattern reads.
constexpr std::uint32_t kLongLast = 14;
constexpr std::uint32_t kShortLast = 8;

// Where the historical bytes start, when h[0] to h[last] all lie inside the
// image.
const std::uint8_t* Historical(const std::uint8_t* atr, std::uint32_t length, std::uint32_t last) {
    // atr[1] and atr[length - 2] are read below, so at least two bytes are needed.
    if (atr == nullptr || length < 2) return nullptr;
    const long k = atr[1] & 0x0F;
    // For example, a 20-byte image with K 15 starts at 5, or at 4 when byte 18 is 00; with last
    // 14, 4 + 14 = 18 still lies inside.
    long start = static_cast<long>(length) - k;
    if (atr[length - 2] == 0x00) --start;
    // The arithmetic is signed, so a K larger than the image gives a negative start, which is
    // rejected instead of wrapping around.
    if (start < 0 || start + static_cast<long>(last) >= static_cast<long>(length)) return nullptr;
    return atr + start;
}

bool Contactless(const std::uint8_t* atr, std::uint32_t length) {
    static const std::uint8_t kPrefix[] = {0x3B, 0x88, 0x80, 0x01};
    static const std::uint8_t kBody[] = {0x30, 0x4C, 0x47, 0x12, 0x77, 0x83};
    if (atr == nullptr || length != kContactlessLength || std::memcmp(atr, kPrefix, sizeof kPrefix) != 0)
        return false;
    // At 13 bytes, a body compared at offset 5 ends at byte 10, which is inside the image.
    return std::memcmp(atr + 4, kBody, sizeof kBody) == 0 || std::memcmp(atr + 5, kBody, sizeof kBody) == 0;
}

// The long pattern's historical bytes, or null.
const std::uint8_t* Long(const std::uint8_t* atr, std::uint32_t length) {
    if (atr == nullptr || length < kMinLong || length > kMaxImage || (atr[1] & 0x0F) != kLongK) return nullptr;
    const std::uint8_t* h = Historical(atr, length, kLongLast);
    if (h == nullptr) return nullptr;
    // Historical has already proven that h[0] to h[14] lie inside the image, so these reads stay
    // in bounds.
    const bool frame = h[0] == 0x00 && h[1] == 0x64 && h[6] == 0x31 && h[7] == 0xC0 && h[8] == 0x73 &&
                       h[10] == 0x01 && h[12] == 0x00 && h[13] == 0x90 && h[14] == 0x00;
    return frame ? h : nullptr;
}

// The short pattern's historical bytes, or null.
const std::uint8_t* Short(const std::uint8_t* atr, std::uint32_t length) {
    if (atr == nullptr || length < kMinShort || length > kMaxImage) return nullptr;
    const std::uint8_t* h = Historical(atr, length, kShortLast);
    if (h == nullptr) return nullptr;
    const bool frame = h[0] == 0x00 && h[1] == 0x64 && h[6] == 0x00 && h[7] == 0x90 && h[8] == 0x00;
    return frame ? h : nullptr;
}

bool LongWith(const std::uint8_t* atr, std::uint32_t length, std::uint8_t os) {
    const std::uint8_t* h = Long(atr, length);
    // h[9] lies within the h[14] that Long has proven to be readable.
    return h != nullptr && h[4] == os && (h[9] == 0xF7 || h[9] == 0xB7);
}

bool ShortWith(const std::uint8_t* atr, std::uint32_t length, std::uint8_t os) {
    const std::uint8_t* h = Short(atr, length);
    // h[4] lies within the kShortLast span that Short has checked.
    return h != nullptr && h[4] == os;
}

}  // namespace

bool MdMatchSignatureCard(const std::uint8_t* atr, std::uint32_t length) {
    if (Contactless(atr, length)) return true;
    const std::uint8_t* h = Long(atr, length);
    // Unlike LongWith, this also requires h[5] to be 04 and accepts only F7 in h[9].
    return h != nullptr && h[4] == 0x03 && h[5] == 0x04 && h[9] == 0xF7;
}

bool MdMatchMavik3Atr(const std::uint8_t* atr, std::uint32_t length) { return LongWith(atr, length, 0x03); }

bool MdMatchMavik3Short(const std::uint8_t* atr, std::uint32_t length) {
    return Contactless(atr, length) || ShortWith(atr, length, 0x03);
}

bool MdMatchMavik4Atr(const std::uint8_t* atr, std::uint32_t length) { return LongWith(atr, length, 0x04); }

bool MdMatchMavik4Short(const std::uint8_t* atr, std::uint32_t length) {
    return Contactless(atr, length) || ShortWith(atr, length, 0x04);
}
