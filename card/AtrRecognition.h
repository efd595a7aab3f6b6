// Tests that tell the kinds of ZEMA card apart by their answer-to-reset, and
// the hardware and firmware versions it carries.
//
// K, the low half-byte of T0, counts the historical bytes H0, H1, ... They end
// with 90 00 and are followed by a check byte when the ATR's second-to-last
// byte is 00; otherwise they end the ATR. Long form: K = 15 and 17 to 33 ATR
// bytes. Short form: any K and 11 to 33 ATR bytes. A test reads only
// historical bytes that lie inside both the ATR and its K historical bytes;
// an ATR whose historical bytes would start before T0 ends matches nothing.
//
// The fixed ATR: 13 bytes, 3B 88 80 01 and then 30 4C 47 12 77 83 at byte 4
// or 5. It passes both short tests and both ECC tests.
#pragma once

#include <cstdint>

bool MatchZema3HistoricalBytes(const std::uint8_t* atr, std::uint32_t length);
bool MatchZema4HistoricalBytes(const std::uint8_t* atr, std::uint32_t length);
bool IsKeyDirectoryCardAtr(const std::uint8_t* atr, std::uint32_t length);
bool MatchZema3ShortAtr(const std::uint8_t* atr, std::uint32_t length);
bool MatchZema4ShortAtr(const std::uint8_t* atr, std::uint32_t length);
bool IsZema3Atr(const std::uint8_t* atr, std::uint32_t length);
bool IsZema4Atr(const std::uint8_t* atr, std::uint32_t length);
bool MatchEccCardAtr1(const std::uint8_t* atr, std::uint32_t length);
bool MatchEccCardAtr2(const std::uint8_t* atr, std::uint32_t length);

// H2, H3, H4 (the card-OS version: 03 or 01 on ZEMA 3.0, 04 on ZEMA 4.0) and
// H5; 0 for a null ATR, a length outside 11 to 33, or a byte outside the
// historical bytes.
std::uint8_t GetAtrHardwareMajor(const std::uint8_t* atr, std::uint32_t length);
std::uint8_t GetAtrHardwareMinor(const std::uint8_t* atr, std::uint32_t length);
std::uint8_t GetAtrFirmwareMajor(const std::uint8_t* atr, std::uint32_t length);
std::uint8_t GetAtrFirmwareMinor(const std::uint8_t* atr, std::uint32_t length);
