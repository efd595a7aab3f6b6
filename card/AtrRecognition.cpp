/*
 * Recognises kinds of card from an answer-to-reset by comparing fixed positions of its historical
 * bytes, and reads version bytes from those positions. Historical::Find locates the historical
 * bytes and bounds how many may be read. Long, the frame checks and Is then read through the
 * pointer that Find sets, so each caller runs Find or Long first and relies on && to stop before
 * any read. The fixed 13-byte ATR is compared whole instead.
 */
#include "card/AtrRecognition.h"

#include <cstring>
#include <initializer_list>

namespace {

// Length bounds in bytes: the short-form minimum, the long-form minimum and the most any test
// accepts.
constexpr std::uint32_t kMinShort = 11;
constexpr std::uint32_t kMinLong = 17;
constexpr std::uint32_t kMaxAtr = 33;

// The historical bytes of an ATR, when the first `needed` of them lie inside
// it (after TS and T0) and inside the K that T0 announces.
struct Historical {
    // Points into the caller's ATR, not a copy; it is set only when Find succeeds.
    const std::uint8_t* h = nullptr;

    bool Find(const std::uint8_t* atr, std::uint32_t n, std::uint32_t needed) {
        if (atr == nullptr || n < kMinShort || n > kMaxAtr) return false;
        const int k = atr[1] & 0x0F;
        // The historical bytes end just before a trailing check byte when the second-to-last byte
        // is 00, and otherwise at the end. Example: n = 20, K = 15 and atr[18] = 00 give start 4
        // (H0 to H14 at bytes 4 to 18); with atr[18] nonzero, start is 5.
        const int start = atr[n - 2] == 0x00 ? static_cast<int>(n) - k - 1 : static_cast<int>(n) - k;
        // Start is at least n - K - 1 and needed is at most K, so the first needed bytes from
        // start never pass byte n - 1.
        if (start < 2 || static_cast<int>(needed) > k) return false;
        h = atr + start;
        return true;
    }
    bool Long(const std::uint8_t* atr, std::uint32_t n) {
        // K is checked before Find, so that the 15 bytes LongFrame reads, up to H14, are all
        // historical bytes.
        return n >= kMinLong && (atr[1] & 0x0F) == 15 && Find(atr, n, 15);
    }
    bool Is(int index, std::initializer_list<std::uint8_t> allowed) const {
        for (auto v : allowed)
            if (h[index] == v) return true;
        return false;
    }
    // The bytes that every long form shares: H0 00, H1 64, H6 31, H8 73,
    // H10 01, H12 00, H13 90, H14 00.
    bool LongFrame() const {
        return h[0] == 0x00 && h[1] == 0x64 && h[6] == 0x31 && h[8] == 0x73 && h[10] == 0x01 &&
               h[12] == 0x00 && h[13] == 0x90 && h[14] == 0x00;
    }
    // H0 00, H1 64, H6 00, H7 90, H8 00.
    bool ShortFrame() const {
        return h[0] == 0x00 && h[1] == 0x64 && h[6] == 0x00 && h[7] == 0x90 && h[8] == 0x00;
    }
};

// Compared byte for byte rather than through Find, so K and the check-byte rule play no part.
bool IsFixedAtr(const std::uint8_t* atr, std::uint32_t n) {
    static const std::uint8_t kPrefix[] = {0x3B, 0x88, 0x80, 0x01};
    static const std::uint8_t kBody[] = {0x30, 0x4C, 0x47, 0x12, 0x77, 0x83};
    if (atr == nullptr || n != 13 || std::memcmp(atr, kPrefix, sizeof kPrefix) != 0) return false;
    return std::memcmp(atr + 4, kBody, sizeof kBody) == 0 || std::memcmp(atr + 5, kBody, sizeof kBody) == 0;
}

// Nine bytes cover H0 to H8, the highest that ShortFrame reads.
bool ShortWithOs(const std::uint8_t* atr, std::uint32_t n, std::uint8_t os) {
    Historical x;
    return x.Find(atr, n, 9) && x.h[4] == os && x.ShortFrame();
}

// Also returns 0 when the byte cannot be read, so a stored 00 looks the same as a missing one.
std::uint8_t VersionByte(const std::uint8_t* atr, std::uint32_t n, int index) {
    Historical x;
    return x.Find(atr, n, static_cast<std::uint32_t>(index) + 1) ? x.h[index] : 0;
}

}  // namespace

bool MatchZema3HistoricalBytes(const std::uint8_t* atr, std::uint32_t n) {
    Historical x;
    // An H5 of C2 passes in place of an H4 of 03 or 01, whatever H4 holds.
    return x.Long(atr, n) && (x.Is(4, {0x03, 0x01}) || x.h[5] == 0xC2) && x.LongFrame() &&
           x.Is(7, {0xC0, 0xF8}) && x.Is(9, {0xF7, 0xB7, 0xF4});
}

bool MatchZema4HistoricalBytes(const std::uint8_t* atr, std::uint32_t n) {
    Historical x;
    return x.Long(atr, n) && x.h[4] == 0x04 && x.LongFrame() && x.h[7] == 0xC0 && x.Is(9, {0xF7, 0xB7});
}

bool IsKeyDirectoryCardAtr(const std::uint8_t* atr, std::uint32_t n) {
    Historical x;
    return x.Long(atr, n) && x.h[4] == 0x03 && x.LongFrame() && x.h[7] == 0xC0 && x.h[9] == 0xB7;
}

bool MatchZema3ShortAtr(const std::uint8_t* atr, std::uint32_t n) {
    // The fixed ATR passes here and in the ZEMA 4 short test, so IsZema3Atr and IsZema4Atr both
    // accept it.
    return IsFixedAtr(atr, n) || ShortWithOs(atr, n, 0x03);
}

bool MatchZema4ShortAtr(const std::uint8_t* atr, std::uint32_t n) {
    return IsFixedAtr(atr, n) || ShortWithOs(atr, n, 0x04);
}

bool IsZema3Atr(const std::uint8_t* atr, std::uint32_t n) {
    return MatchZema3HistoricalBytes(atr, n) || MatchZema3ShortAtr(atr, n);
}

bool IsZema4Atr(const std::uint8_t* atr, std::uint32_t n) {
    return MatchZema4HistoricalBytes(atr, n) || MatchZema4ShortAtr(atr, n);
}

bool MatchEccCardAtr1(const std::uint8_t* atr, std::uint32_t n) {
    if (IsFixedAtr(atr, n)) return true;
    Historical x;
    return x.Long(atr, n) && x.h[4] == 0x01 && x.h[5] == 0xC2 && x.LongFrame() && x.h[7] == 0xF8 &&
           x.h[9] == 0xF4;
}

bool MatchEccCardAtr2(const std::uint8_t* atr, std::uint32_t n) {
    if (IsFixedAtr(atr, n)) return true;
    Historical x;
    return x.Long(atr, n) && x.h[4] == 0x03 && x.h[5] == 0x04 && x.LongFrame() && x.h[7] == 0xC0 &&
           x.h[9] == 0xF7;
}

std::uint8_t GetAtrHardwareMajor(const std::uint8_t* atr, std::uint32_t n) { return VersionByte(atr, n, 2); }
std::uint8_t GetAtrHardwareMinor(const std::uint8_t* atr, std::uint32_t n) { return VersionByte(atr, n, 3); }
std::uint8_t GetAtrFirmwareMajor(const std::uint8_t* atr, std::uint32_t n) { return VersionByte(atr, n, 4); }
std::uint8_t GetAtrFirmwareMinor(const std::uint8_t* atr, std::uint32_t n) { return VersionByte(atr, n, 5); }
