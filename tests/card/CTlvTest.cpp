/*
 * Tests the DER encodings built by CTlv and its subclasses. These include minimal positive
 * integers, bit strings, sequences, tagged wrappers and the choice of the shortest length field.
 * Each result is compared as hex from Encoding().
 */
#include <gtest/gtest.h>

#include "card/CTlv.h"
#include "card/CTlvBitString.h"
#include "card/CTlvEncoded.h"
#include "card/CTlvInteger.h"
#include "card/CTlvSeq.h"
#include "tests/card/CardFixtures.h"

namespace {

using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::ToHex;

std::string Hex(const CTlv& t) { return ToHex(t.Encoding()); }

TEST(CTlvInteger, encodes_unsigned_numbers_as_positive_minimal_integers) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"00008001", "0203008001"}, {"7F", "02017F"}, {"0000", "020100"}, {"80", "02020080"},
        {"0001", "020101"},         {"", ""},
    };
    // Leading zeros are dropped, and 00 is added back when the top bit is set. So 00 00 80 01
    // becomes 02 03 00 80 01, and 00 00 becomes 02 01 00. Empty input gives an empty encoding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Bytes in = FromHex(c.in);
        EXPECT_EQ(Hex(CTlvInteger(in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()))), c.out);
    }
}

TEST(CTlvInteger, a_256_byte_modulus_gets_a_three_byte_length) {
    Bytes modulus(256, 0xC3);
    const std::string hex = Hex(CTlvInteger(modulus.data(), 256));
    // 0xC3 has its top bit set, so 00 is prepended. That gives 257 content bytes, written with the
    // length field 82 01 01.
    EXPECT_EQ(hex.substr(0, 10), "0282010100");
    EXPECT_EQ(hex.size(), (5u + 256u) * 2);
}

TEST(CTlv, encodes_bit_strings_sequences_and_tagged_wrappers) {
    const Bytes point = FromHex("04AB");
    // The 00 after the length 03 is the unused-bits byte that comes before the two data bytes.
    EXPECT_EQ(Hex(CTlvBitString(point.data(), 2)), "03030004AB");
    EXPECT_EQ(Hex(CTlvBitString(nullptr, 0)), "");
    EXPECT_EQ(Hex(CTlvSeq(CTlv())), "3000");

    const Bytes n = FromHex("C1"), e = FromHex("010001");
    CTlvInteger modulus(n.data(), 1), exponent(e.data(), 3);
    // C1 has its top bit set, so the modulus becomes 02 02 00 C1 and the sequence content is 4 + 5
    // = 9 bytes.
    EXPECT_EQ(Hex(CTlvSeq(modulus.Concat(exponent))), "30090202" "00C1" "0203" "010001");
    EXPECT_EQ(Hex(CTlv(0x7F49, CTlvEncoded(point.data(), 2))), "7F490204AB");
    EXPECT_EQ(Hex(CTlvEncoded(nullptr, 3)), "");
}

TEST(CTlv, chooses_the_minimal_der_length_field) {
    const struct {
        std::uint16_t tag;
        std::uint32_t content;
        bool prependZero;
        const char* head;
    } cases[] = {
        {0x04, 0x7F, false, "047F"},         {0x04, 0x7F, true, "04818000"},   {0x7F49, 200, false, "7F4981C8"},
        {0x30, 0xFF, false, "3081FF"},       {0x30, 0x100, false, "30820100"}, {0x30, 0xFFFF, false, "3082FFFF"},
        {0x30, 0x10000, false, "3083010000"},
    };
    // prependZero adds one content byte, so 0x7F becomes 0x80 and needs 81 80. The expected head
    // strings include that 00, which is why GetSize equals the head bytes plus content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const Bytes value(c.content, 0x5A);
        CTlv t;
        t.Encode(c.tag, value.data(), c.content, c.prependZero);
        const std::string hex = Hex(t);
        EXPECT_EQ(hex.substr(0, std::string(c.head).size()), c.head);
        EXPECT_EQ(t.GetSize(), std::string(c.head).size() / 2 + c.content);
    }
}

}  // namespace
