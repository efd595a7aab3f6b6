// Card recognition from an answer-to-reset image, the type names, and what
// the card information keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "minidriver/MdAtrRules.h"
#include "minidriver/MdCardInfo.h"
#include "minidriver/MdCardType.h"
#include "minidriver/MdPcscCalls.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using mdtest::Bytes;
using mdtest::FromHex;
using mdtest::ToHex;

// The image's bytes in a heap block of exactly their size, so that a read
// past either end is caught under AddressSanitizer.
MdCardType TypeOf(const Bytes& image) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[image.size() ? image.size() : 1]);
    if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
    return MdCardTypeFromAtr(image.empty() ? nullptr : exact.get(), static_cast<std::uint32_t>(image.size()));
}

// The 23-byte ZEMA 4.0 Mavik image with one byte changed.
Bytes Mavik4With(std::initializer_list<std::pair<int, std::uint8_t>> changes) {
    Bytes b(kMdFixedAtr, kMdFixedAtr + kMdFixedAtrLength);
    for (const auto& c : changes) b[static_cast<std::size_t>(c.first)] = c.second;
    return b;
}

struct AtrCase {
    const char* what;
    Bytes image;
    MdCardType type;
};

// Byte 11 of the 23-byte image is h[4], byte 12 h[5], byte 16 h[9].
const AtrCase kAtrs[] = {
    {"the fixed image", Mavik4With({}), MdCardZema4Mavik16},
    {"h[4] 03", Mavik4With({{11, 0x03}}), MdCardZema3Mavik},
    {"h[4] 03, h[5] 04", Mavik4With({{11, 0x03}, {12, 0x04}}), MdCardZema3Signature},
    {"h[4] 03, h[5] 04, h[9] B7", Mavik4With({{11, 0x03}, {12, 0x04}, {16, 0xB7}}), MdCardZema3Mavik},
    {"h[4] 04, h[9] B7", Mavik4With({{16, 0xB7}}), MdCardZema4Mavik16},
    {"h[9] F4", Mavik4With({{16, 0xF4}}), MdCardUnknown},
    {"h[7] F8", Mavik4With({{14, 0xF8}}), MdCardUnknown},
    {"h[4] 01", Mavik4With({{11, 0x01}}), MdCardUnknown},
    {"K 14", Mavik4With({{1, 0x9E}}), MdCardUnknown},
    {"without the check byte", FromHex("3B9F968031FE45 00640100040031C073F7010000 9000"), MdCardZema4Mavik16},
    {"the simulated ZEMA 3.0 card", FromHex("3B9F968031FE45 00640100030231C073F7010000 9000 83"), MdCardZema3Mavik},
    {"contactless, body at 4", FromHex("3B888001 304C47127783 AABBCC"), MdCardZema3Signature},
    {"contactless, body at 5", FromHex("3B888001 AA 304C47127783 BBCC"), MdCardZema3Signature},
    {"contactless, 12 bytes", FromHex("3B888001 304C47127783 AABB"), MdCardUnknown},
    {"contactless, 14 bytes", FromHex("3B888001 304C47127783 AABBCCDD"), MdCardUnknown},
    {"short, K 9, no check byte", FromHex("3B89 0064 0000 04 00 00 9000"), MdCardZema4Mavik16},
    {"short, K 9, seventh byte 03", FromHex("3B89 0064 0000 03 00 00 9000"), MdCardZema3Mavik},
    {"short, h[4] 05", FromHex("3B89 0064 0000 05 00 00 9000"), MdCardUnknown},
    {"11 bytes, K 15", FromHex("3B8F 0064 0000 04 00 00 9000"), MdCardUnknown},
    {"11 bytes, K 2", FromHex("3B82 0064 0000 04 00 00 9000"), MdCardUnknown},
    {"11 bytes, K 3, h[0] h[1] at the end", FromHex("3B83 0000 0000 00 00 00 6400"), MdCardUnknown},
    {"10 bytes", FromHex("3B89 0064 0000 04 00 00 90"), MdCardUnknown},
    {"16 bytes, long pattern cut", FromHex("3B8F 00640100040031C073F7010000 90"), MdCardUnknown},
    {"34 zero bytes", Bytes(34, 0x00), MdCardUnknown},
    {"one byte", FromHex("3B"), MdCardUnknown},
    {"nothing", Bytes(), MdCardUnknown},
};

TEST(MdCardType, recognises_the_card_from_its_image) {
    for (const AtrCase& c : kAtrs) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TypeOf(c.image), c.type) << ToHex(c.image);
    }
}

// A long pattern that would match but for its length: 16 and 34 bytes never
// match, whatever they hold.
TEST(MdCardType, the_long_pattern_needs_17_to_33_bytes) {
    Bytes image = Mavik4With({});
    Bytes longer(11, 0x00);
    longer[0] = 0x3B;
    longer[1] = 0x9F;
    longer.insert(longer.end(), image.begin() + 2, image.end());  // ending as the image
    ASSERT_EQ(longer.size(), 32u);
    EXPECT_EQ(TypeOf(longer), MdCardZema4Mavik16) << "32 bytes still match";
    longer.insert(longer.begin() + 2, 2, 0x00);
    ASSERT_EQ(longer.size(), 34u);
    EXPECT_EQ(TypeOf(longer), MdCardUnknown);
}

// Every K on an 11-byte image whose would-be h[0] h[1] are 00 64: the rules
// stay inside the image (checked under AddressSanitizer) and match nothing.
TEST(MdCardType, short_images_are_read_only_inside_their_bytes) {
    for (int k = 0; k < 16; ++k) {
        for (const bool checkByte : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "K " << k << (checkByte ? " with check byte" : ""));
            Bytes image(11, 0x00);
            image[0] = 0x3B;
            image[1] = static_cast<std::uint8_t>(0x80 | k);
            image[9] = checkByte ? 0x00 : 0x90;
            const long start = 11 - k - (checkByte ? 1 : 0);
            if (start >= 2 && start + 1 < 11) {
                image[static_cast<std::size_t>(start)] = 0x00;
                image[static_cast<std::size_t>(start + 1)] = 0x64;
            }
            EXPECT_EQ(TypeOf(image), MdCardUnknown);
            EXPECT_FALSE(MdMatchMavik3Short(image.data(), 11));
            EXPECT_FALSE(MdMatchMavik4Short(image.data(), 11));
        }
    }
}

// The lengths each pattern takes, at both ends: images of 17 and 33 bytes
// (long pattern) and of 11 and 33 bytes (short pattern) with the pattern in
// their last bytes are recognised; the same with one filler byte more is not.
TEST(MdCardType, each_pattern_takes_its_shortest_and_longest_image) {
    const Bytes longPattern = FromHex("0064 01 00 04 00 31C073 F7 01 00 00 9000");  // h[0] to h[14], K 15
    const Bytes shortPattern = FromHex("0064 01 00 04 00 00 9000");               // h[0] to h[8], K 9
    const struct {
        const char* what;
        std::uint8_t t0;
        const Bytes& pattern;
        std::size_t length;
        MdCardType type;
    } cases[] = {
        {"long, 17 bytes", 0x8F, longPattern, 17, MdCardZema4Mavik16},
        {"long, 33 bytes", 0x8F, longPattern, 33, MdCardZema4Mavik16},
        {"long, 34 bytes", 0x8F, longPattern, 34, MdCardUnknown},
        {"short, 11 bytes", 0x89, shortPattern, 11, MdCardZema4Mavik16},
        {"short, 33 bytes", 0x89, shortPattern, 33, MdCardZema4Mavik16},
        {"short, 34 bytes", 0x89, shortPattern, 34, MdCardUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image{0x3B, c.t0};
        image.resize(c.length - c.pattern.size(), 0x11);
        image.insert(image.end(), c.pattern.begin(), c.pattern.end());
        ASSERT_EQ(image.size(), c.length);
        EXPECT_EQ(TypeOf(image), c.type);
    }
}

// The short pattern reads h[0] to h[8]. An 11-byte image whose historical
// bytes end at h[7] (K 7 and a check byte) does not match even when the byte
// just past its end, in the caller's buffer, is the h[8] the pattern wants:
// the rules read only the bytes they are given. (No sanitizer needed: a rule
// that read one byte too far would recognise the card.)
TEST(MdCardType, the_short_pattern_stops_at_the_images_last_byte) {
    // 3B 87, a filler byte, h[0] to h[7] (h[6] 00 makes h[7] the check
    // byte's place), then, outside the image, h[8] 00.
    const Bytes buffer = FromHex("3B87 11 0064 0100 04 00 00 90  00");
    ASSERT_EQ(buffer.size(), 12u);
    for (auto rule : {MdMatchMavik4Short, MdMatchMavik3Short}) EXPECT_FALSE(rule(buffer.data(), 11));
    EXPECT_EQ(MdCardTypeFromAtr(buffer.data(), 11), MdCardUnknown);
}

TEST(MdCardType, names_each_type_and_cuts_to_the_buffer) {
    const struct {
        std::uint32_t type;
        const char* name;
    } names[] = {
        {0, "Unknown Card"},
        {2, "ZEMA 3.0 Mavik Card"},
        {3, "ZEMA 3.0 Signature Card"},
        {4, "ZEMA 4.0 MAVIK Card (10)"},
        {5, "ZEMA 4.0 MAVIK Card VS_NFD (10)"},
        {6, "ZEMA 4.0 MAVIK Card (16)"},
        {7, "ZEMA 4.0 MAVIK Card VS_NFD (16)"},
        {1, "Unknown Card"},
        {9, "Unknown Card"},
    };
    for (const auto& n : names) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        MdCardTypeName(n.type, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, n.name);
    }
    char small[9];
    std::memset(small, 'x', sizeof small);
    MdCardTypeName(2, small, 8);
    EXPECT_STREQ(small, "ZEMA 3.");
    EXPECT_EQ(small[8], 'x');
}

TEST(MdCardInfo, fill_keeps_each_part_up_to_its_size_and_works_out_the_type) {
    MdCardInfo info;
    EXPECT_EQ(info.valid, 0u);
    Bytes atr(300, 0xAB);
    std::copy(kMdFixedAtr, kMdFixedAtr + kMdFixedAtrLength, atr.begin());
    const Bytes serial = mdtest::Pattern(70);
    const Bytes list = FromHex("5A454D41");
    info.Fill(atr.data(), 300, serial.data(), 70, 147456, 1000, nullptr, 0, list.data(), 4);
    EXPECT_EQ(info.valid, 1u);
    EXPECT_EQ(info.atrRecordLength, 256u);
    EXPECT_EQ(info.serialFileLength, 64u);
    EXPECT_EQ(ToHex(info.serialFile, 64), ToHex(serial.data(), 64));
    EXPECT_EQ(info.fci4753Length, 0u);
    EXPECT_EQ(info.listAnswer06Length, 4u);
    EXPECT_EQ(info.totalMemory, 147456u);
    EXPECT_EQ(info.freeMemory, 1000u);
    // 256 bytes are no image the rules know.
    EXPECT_EQ(info.cardType, static_cast<std::uint32_t>(MdCardUnknown));
    EXPECT_STREQ(info.name, "Unknown Card");

    // An empty part leaves what was there; a shorter one clears the rest.
    info.Fill(kMdFixedAtr, kMdFixedAtrLength, nullptr, 0, 1, 2, nullptr, 0, list.data(), 2);
    EXPECT_EQ(info.atrRecordLength, kMdFixedAtrLength);
    EXPECT_EQ(info.atrRecord[kMdFixedAtrLength], 0x00);
    EXPECT_EQ(info.serialFileLength, 64u);
    EXPECT_EQ(info.listAnswer06Length, 2u);
    EXPECT_EQ(info.listAnswer06[2], 0x00);
    EXPECT_EQ(info.cardType, static_cast<std::uint32_t>(MdCardZema4Mavik16));
    EXPECT_STREQ(info.name, "ZEMA 4.0 MAVIK Card (16)");
}

}  // namespace
