// The answer-to-reset rules of the minidriver stack's card recognition.
//
// K, the low half-byte of the image's second byte, counts the historical
// bytes h[0], h[1], ... They start K bytes before the end, one byte earlier
// when the byte before the last is 00 (the last byte is then a check byte).
// A rule reads h[i] only when it lies inside the image: a start before the
// image's first byte, or an h[i] at or past its end, matches nothing.
//
// The contactless image: 13 bytes, 3B 88 80 01, then 30 4C 47 12 77 83 at
// byte 4 or at byte 5.
// The long pattern: 17 to 33 bytes, K = 15, h[0] 00, h[1] 64, h[6] 31,
// h[7] C0, h[8] 73, h[10] 01, h[12] 00, h[13] 90, h[14] 00.
// The short pattern: 11 to 33 bytes (K not tested), h[0] 00, h[1] 64, h[6] 00,
// h[7] 90, h[8] 00.
#pragma once

#include <cstdint>

// The contactless image; or the long pattern with h[4] 03, h[5] 04, h[9] F7.
bool MdMatchSignatureCard(const std::uint8_t* atr, std::uint32_t length);
// The long pattern with h[4] 03 and h[9] F7 or B7.
bool MdMatchMavik3Atr(const std::uint8_t* atr, std::uint32_t length);
// The contactless image; or the short pattern with h[4] 03.
bool MdMatchMavik3Short(const std::uint8_t* atr, std::uint32_t length);
// The long pattern with h[4] 04 and h[9] F7 or B7.
bool MdMatchMavik4Atr(const std::uint8_t* atr, std::uint32_t length);
// The contactless image; or the short pattern with h[4] 04.
bool MdMatchMavik4Short(const std::uint8_t* atr, std::uint32_t length);
