/*
 * Table tests for the ATR classifiers and the version getters. Long and Short build ATRs from
 * fixed bytes plus a few chosen historical bytes, so each case changes only the bytes a classifier
 * looks at. The first test checks every classifier against each ATR, and also checks that
 * IsZema3Atr and IsZema4Atr equal the OR of the long and short matches. The second test expects
 * the getters to return the same values with and without a check byte. The third feeds short,
 * oversized or inconsistent ATRs and expects zeros and no short-form match.
 */
#include <gtest/gtest.h>

#include "card/AtrRecognition.h"
#include "tests/card/CardFixtures.h"

namespace {

using cardtest::Bytes;
using cardtest::FromHex;

// A long-form ATR: 3B 8F 80 01, fifteen historical bytes
// 00 64 H2 H3 H4 H5 31 H7 73 H9 01 H11 00 90 00, and a check byte when asked.
Bytes Long(std::uint8_t h4, std::uint8_t h5, std::uint8_t h7, std::uint8_t h9, bool checkByte = true) {
    // T0 = 0x8F has a low nibble of 15, the historical byte count. That makes 4 + 15 = 19 bytes,
    // or 20 with the check byte, as the second test asserts.
    Bytes atr = FromHex("3B8F8001");
    Bytes h = {0x00, 0x64, 0x12, 0x34, h4, h5, 0x31, h7, 0x73, h9, 0x01, 0x55, 0x00, 0x90, 0x00};
    atr.insert(atr.end(), h.begin(), h.end());
    // The check byte is a fixed constant and is not recomputed when h4 to h9 change.
    if (checkByte) atr.push_back(0x6E);
    return atr;
}

// A short-form ATR: nine historical bytes 00 64 H2 H3 H4 H5 00 90 00.
Bytes Short(std::uint8_t h4, bool checkByte = false) {
    // T0 = 0x89 announces 9 historical bytes, so the ATR is 4 + 9 = 13 bytes, the length the
    // second test passes.
    Bytes atr = FromHex("3B898001");
    Bytes h = {0x00, 0x64, 0x21, 0x43, h4, 0x07, 0x00, 0x90, 0x00};
    atr.insert(atr.end(), h.begin(), h.end());
    if (checkByte) atr.push_back(0x5C);
    return atr;
}

// Holds one expected result per classifier, in the column order of the table's header comment.
struct AtrCase {
    const char* what;
    Bytes atr;
    bool zema3Long, zema4Long, keyDirectory, zema3Short, zema4Short, ecc1, ecc2;
};

TEST(AtrRecognition, classifies_the_card_kinds) {
    // Both ATRs hold the same six-byte run 304C47127783, starting at offset 4 and offset 5. The
    // "body elsewhere" case moves it to offset 6 and expects no match.
    const Bytes fixedAt4 = FromHex("3B888001304C47127783AABBCC");
    const Bytes fixedAt5 = FromHex("3B88800111304C47127783AABB");
    // A valid long form cut to 16 bytes, and valid ones padded to 33 and 34
    // bytes with interface bytes before the historical bytes.
    Bytes thirtyThree = Long(0x03, 0x00, 0xC0, 0xF7);
    // These are the first 16 bytes of an ATR that matches ZEMA 3.0 long in full, so only its
    // length can cause the refusal.
    const Bytes sixteen(thirtyThree.begin(), thirtyThree.begin() + 16);
    // Thirteen zeros after the 4-byte prefix make 20 + 13 = 33 bytes, with the historical bytes
    // still at the end. The case table expects 33 bytes to match and one more zero, 34 bytes, to
    // match nothing.
    thirtyThree.insert(thirtyThree.begin() + 4, 13, 0x00);
    ASSERT_EQ(thirtyThree.size(), 33u);
    Bytes thirtyFour = thirtyThree;
    thirtyFour.insert(thirtyFour.begin() + 4, 0x00);

    const AtrCase cases[] = {
        // what                           atr                           3L     4L     KD     3S     4S     E1     E2
        {"ZEMA 3.0 long, check byte", Long(0x03, 0x00, 0xC0, 0xF7), true, false, false, false, false, false, false},
        {"ZEMA 3.0 long, no check byte", Long(0x03, 0x00, 0xC0, 0xF7, false), true, false, false, false, false, false, false},
        {"ZEMA 3.0 long, OS byte 01", Long(0x01, 0x00, 0xF8, 0xF7), true, false, false, false, false, false, false},
        {"ZEMA 3.0 long by H5 C2", Long(0x07, 0xC2, 0xC0, 0xF7), true, false, false, false, false, false, false},
        {"ZEMA 4.0 long", Long(0x04, 0x00, 0xC0, 0xF7), false, true, false, false, false, false, false},
        {"ZEMA 4.0 long, H9 B7", Long(0x04, 0x00, 0xC0, 0xB7), false, true, false, false, false, false, false},
        {"ZEMA 4.0 refuses H7 F8", Long(0x04, 0x00, 0xF8, 0xF7), false, false, false, false, false, false, false},
        {"key directory", Long(0x03, 0x00, 0xC0, 0xB7), true, false, true, false, false, false, false},
        {"ECC 1", Long(0x01, 0xC2, 0xF8, 0xF4), true, false, false, false, false, true, false},
        {"H4 01, H9 F4 but H7 C0", Long(0x01, 0x00, 0xC0, 0xF4), true, false, false, false, false, false, false},
        {"ECC 2", Long(0x03, 0x04, 0xC0, 0xF7), true, false, false, false, false, false, true},
        {"ZEMA 3.0 short", Short(0x03), false, false, false, true, false, false, false},
        {"ZEMA 3.0 short, check byte", Short(0x03, true), false, false, false, true, false, false, false},
        {"ZEMA 4.0 short", Short(0x04), false, false, false, false, true, false, false},
        {"fixed ATR, body at 4", fixedAt4, false, false, false, true, true, true, true},
        {"fixed ATR, body at 5", fixedAt5, false, false, false, true, true, true, true},
        {"fixed prefix, body elsewhere", FromHex("3B88800111AA304C47127783"), false, false, false, false, false, false, false},
        {"16 bytes", sixteen, false, false, false, false, false, false, false},
        {"33 bytes", thirtyThree, true, false, false, false, false, false, false},
        {"34 bytes", thirtyFour, false, false, false, false, false, false, false},
        {"foreign", FromHex("3B8F8001804F0CA000000306030001000000006A"), false, false, false, false, false, false, false},
        // T0 announces 15 historical bytes that would start before the ATR.
        {"K beyond the ATR", FromHex("3B8F00640000030031009000"), false, false, false, false, false, false, false},
        {"long K on 17 bytes with check byte", FromHex("3B8F0064123403003173F701550090006E"), false, false, false,
         false, false, false, false},
        {"empty", Bytes(), false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty ATR is passed as an explicit null pointer with length 0, so every classifier is
        // tested against null input.
        const std::uint8_t* a = c.atr.empty() ? nullptr : c.atr.data();
        const auto n = static_cast<std::uint32_t>(c.atr.size());
        EXPECT_EQ(MatchZema3HistoricalBytes(a, n), c.zema3Long);
        EXPECT_EQ(MatchZema4HistoricalBytes(a, n), c.zema4Long);
        EXPECT_EQ(IsKeyDirectoryCardAtr(a, n), c.keyDirectory);
        EXPECT_EQ(MatchZema3ShortAtr(a, n), c.zema3Short);
        EXPECT_EQ(MatchZema4ShortAtr(a, n), c.zema4Short);
        EXPECT_EQ(MatchEccCardAtr1(a, n), c.ecc1);
        EXPECT_EQ(MatchEccCardAtr2(a, n), c.ecc2);
        // The combined checks must agree with the long and short results, including the fixed ATRs
        // that match both ZEMA 3.0 and ZEMA 4.0.
        EXPECT_EQ(IsZema3Atr(a, n), c.zema3Long || c.zema3Short);
        EXPECT_EQ(IsZema4Atr(a, n), c.zema4Long || c.zema4Short);
    }
}

TEST(AtrRecognition, finds_the_historical_bytes_with_and_without_check_byte) {
    const Bytes withCheck = Long(0x03, 0x00, 0xC0, 0xF7, true);
    const Bytes without = Long(0x03, 0x00, 0xC0, 0xF7, false);
    ASSERT_EQ(withCheck.size(), 20u);
    ASSERT_EQ(without.size(), 19u);
    for (const Bytes* atr : {&withCheck, &without}) {
        const auto n = static_cast<std::uint32_t>(atr->size());
        // In Long, H2 and H3 are fixed at 12 and 34, and H4 and H5 are the first two arguments,
        // here 03 and 00.
        EXPECT_EQ(GetAtrHardwareMajor(atr->data(), n), 0x12);
        EXPECT_EQ(GetAtrHardwareMinor(atr->data(), n), 0x34);
        EXPECT_EQ(GetAtrFirmwareMajor(atr->data(), n), 0x03);
        EXPECT_EQ(GetAtrFirmwareMinor(atr->data(), n), 0x00);
    }
    const Bytes s = Short(0x04);
    // In Short, H2, H3 and H5 are fixed at 21, 43 and 07, and H4 is 04. All four values are read
    // from a 13-byte ATR.
    EXPECT_EQ(GetAtrHardwareMajor(s.data(), 13), 0x21);
    EXPECT_EQ(GetAtrHardwareMinor(s.data(), 13), 0x43);
    EXPECT_EQ(GetAtrFirmwareMajor(s.data(), 13), 0x04);
    EXPECT_EQ(GetAtrFirmwareMinor(s.data(), 13), 0x07);
}

TEST(AtrRecognition, version_getters_stay_inside_the_atr_and_its_historical_bytes) {
    const Bytes longAtr = Long(0x03, 0x00, 0xC0, 0xF7);
    // Each ATR here is too short, too long, or announces more historical bytes than it holds.
    const struct {
        const char* what;
        Bytes atr;
    } cases[] = {
        {"null", Bytes()},
        {"10 bytes", Bytes(longAtr.begin(), longAtr.begin() + 10)},
        {"34 bytes", Bytes(34, 0x11)},
        // 11 bytes with T0 asking for 15 historical bytes: they would start before the ATR.
        {"K 15 on 11 bytes", FromHex("3B8F123456789A0BCD9000")},
        // Two historical bytes: H2 and above lie outside them.
        {"K 2", FromHex("3B8211223344556677889000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint8_t* a = c.atr.empty() ? nullptr : c.atr.data();
        const auto n = static_cast<std::uint32_t>(c.atr.size());
        // Zero is the getters' result when the byte cannot be found.
        EXPECT_EQ(GetAtrHardwareMajor(a, n), 0);
        EXPECT_EQ(GetAtrHardwareMinor(a, n), 0);
        EXPECT_EQ(GetAtrFirmwareMajor(a, n), 0);
        EXPECT_EQ(GetAtrFirmwareMinor(a, n), 0);
        EXPECT_FALSE(MatchZema3ShortAtr(a, n));
        EXPECT_FALSE(MatchZema4ShortAtr(a, n));
    }
}

}  // namespace
