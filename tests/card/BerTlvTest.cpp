/*
 * Tests for BerTlv, which parses and builds tag-length-value elements. Tlv parses a hex string,
 * and Hex prints an optional child back as hex, or "null" when it is absent. The tests cover tag
 * and length-field sizes, including this card's rule that a length byte of 0x83 or above is itself
 * the length. They also cover tag matching, walking the children of constructed elements, reading
 * one- and two-byte numbers, copying into buffers that must be large enough, and building elements
 * with the shortest length field.
 */
#include <gtest/gtest.h>

#include "card/BerTlv.h"
#include "tests/card/CardFixtures.h"

namespace {

using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::ToHex;

BerTlv Tlv(const std::string& hex) {
    const Bytes b = FromHex(hex);
    return BerTlv(b.data(), static_cast<std::int32_t>(b.size()));
}

// An absent child prints as "null", so a single string comparison covers both "found" and "not
// found".
std::string Hex(const std::unique_ptr<BerTlv>& t) {
    return t ? ToHex(Bytes(t->Bytes(), t->Bytes() + t->Length())) : "null";
}

// All three sizes being 0 means the element was refused.
struct SizeCase {
    const char* hex;
    std::uint32_t tagSize, lengthFieldSize, valueLength;
};

TEST(BerTlv, reads_tag_and_length_fields_by_the_card_rules) {
    // For example, 04 81 01 01 is tag 04, a 2-byte length field 81 01 and one value byte, 4 bytes
    // in total.
    const SizeCase cases[] = {
        {"0401AA", 1, 1, 1},
        {"7F4981860000", 0, 0, 0},                // value of 0x86 bytes runs past the bytes held
        {"9F1F0112", 2, 1, 1},                    // second byte without bit 7: a two-byte tag
        {"9F9F010112", 3, 1, 1},                  // second byte with bit 7: three bytes
        {"9F9F8101FF", 3, 1, 1},                  // the third byte ends the tag whatever its bit 7
        {"04810101", 1, 2, 1},
        {"0482000201", 0, 0, 0},                  // two value bytes announced, one held
        {"048200020102", 1, 3, 2},
        {"0480", 0, 0, 0},                        // 80 is a one-byte length of 0x80: runs past
        {"0400", 1, 1, 0},
        {"", 0, 0, 0},
        {"9F", 0, 0, 0},                          // a tag cut short
        {"0481", 0, 0, 0},                        // a length field cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        BerTlv t = Tlv(c.hex);
        EXPECT_EQ(t.TagSize(), c.tagSize);
        EXPECT_EQ(t.LengthFieldSize(), c.lengthFieldSize);
        EXPECT_EQ(t.ValueLength(), c.valueLength);
        // A refused element reports a total size of 0, matching the sum of its zero parts.
        EXPECT_EQ(t.TotalSize(), c.tagSize + c.lengthFieldSize + c.valueLength);
    }
}

TEST(BerTlv, takes_length_bytes_83_and_above_as_one_byte_lengths) {
    Bytes b = FromHex("0483");
    // The buffer holds exactly 2 + 0x83 bytes, so the 0x83 value bytes fit and the element is
    // accepted.
    b.resize(2 + 0x83, 0x55);
    BerTlv t(b.data(), static_cast<std::int32_t>(b.size()));
    EXPECT_EQ(t.LengthFieldSize(), 1u);
    EXPECT_EQ(t.ValueLength(), 0x83u);
}

TEST(BerTlv, matches_one_and_two_byte_tags_only) {
    Bytes key = FromHex("7F498186");
    key.resize(4 + 0x86, 0x01);
    BerTlv t(key.data(), static_cast<std::int32_t>(key.size()));
    EXPECT_EQ(t.TagSize(), 2u);
    EXPECT_EQ(t.LengthFieldSize(), 2u);
    EXPECT_EQ(t.ValueLength(), 0x86u);
    EXPECT_TRUE(t.HasTag(0x7F49));
    EXPECT_FALSE(t.HasTag(0x7F));
    EXPECT_TRUE(Tlv("8A0105").HasTag(0x8A));
    // A three-byte tag is never matched, even by its first two bytes. An element over null bytes
    // matches no tag, not even 0.
    EXPECT_FALSE(Tlv("9F9F010112").HasTag(0x9F9F));
    EXPECT_FALSE(BerTlv(nullptr, 4).HasTag(0));
}

TEST(BerTlv, walks_the_children_of_constructed_elements) {
    // 30 05 wraps 02 01 05 and 05 00, so there are two children and index 2 is absent.
    BerTlv seq = Tlv("30050201050500");
    EXPECT_FALSE(seq.IsPrimitive());
    EXPECT_EQ(seq.ChildCount(), 2u);
    EXPECT_EQ(Hex(seq.ChildAt(0)), "020105");
    EXPECT_EQ(Hex(seq.ChildAt(1)), "0500");
    EXPECT_EQ(Hex(seq.ChildAt(2)), "null");
    EXPECT_EQ(Hex(seq.FindChild(0x05)), "0500");
    EXPECT_EQ(Hex(seq.FindChild(0x04)), "null");

    // The length 0x106 = 262 is the 3 + 255 bytes of the first child plus the 4 bytes of the
    // second.
    Bytes big = FromHex("30820106");
    big.insert(big.end(), {0x04, 0x81, 0xFF});
    big.resize(big.size() + 0xFF, 0xAB);
    big.insert(big.end(), {0x02, 0x02, 0x12, 0x34});
    BerTlv withLongLength(big.data(), static_cast<std::int32_t>(big.size()));
    EXPECT_EQ(withLongLength.ChildCount(), 2u);
    EXPECT_EQ(Hex(withLongLength.FindChild(0x02)), "02021234");

    BerTlv empty = Tlv("3000");
    EXPECT_EQ(empty.ChildCount(), 0u);
    EXPECT_EQ(Hex(empty.ChildAt(0)), "null");

    BerTlv primitive = Tlv("0403010203");
    EXPECT_TRUE(primitive.IsPrimitive());
    EXPECT_EQ(primitive.ChildCount(), 0u);
    EXPECT_EQ(Hex(primitive.FindChild(0x01)), "null");
}

TEST(BerTlv, a_child_running_past_its_parent_ends_the_walk) {
    // Second child announces 5 value bytes where the parent holds 2 more.
    BerTlv t = Tlv("3007020101040501020304");
    EXPECT_EQ(t.ChildCount(), 1u);
    EXPECT_EQ(Hex(t.ChildAt(1)), "null");
    // Children with multi-byte tags are counted but never found by one byte.
    BerTlv tagged = Tlv("30065F2001AA8000");
    EXPECT_EQ(tagged.ChildCount(), 2u);
    EXPECT_EQ(Hex(tagged.FindChild(0x5F)), "null");
    EXPECT_EQ(Hex(tagged.FindChild(0x80)), "8000");
}

TEST(BerTlv, reads_small_numbers_inside_the_value) {
    std::uint8_t u8 = 0x77;
    std::uint16_t u16 = 0x7777;
    // GetU8 needs a value of exactly one byte and GetU16 exactly two. Both return 0 on success and
    // leave the output untouched on failure, which is why u16 stays 0x7777.
    EXPECT_EQ(Tlv("020105").GetU8(u8), 0u);
    EXPECT_EQ(u8, 0x05);
    EXPECT_EQ(Tlv("02021234").GetU8(u8), BerTlv::kInvalidDataType);
    EXPECT_EQ(Tlv("020105").GetU16(u16), BerTlv::kInvalidDataType);
    EXPECT_EQ(u16, 0x7777);
    EXPECT_EQ(Tlv("02021234").GetU16(u16), 0u);
    EXPECT_EQ(u16, 0x1234);

    BerTlv v = Tlv("0403A1B2C3");
    // Offsets count from the start of the value A1 B2 C3. Offset 2 reads C3, offset 3 is past the
    // end, and a 16-bit read at offset 2 would need one byte too many.
    EXPECT_EQ(v.GetByteAt(2, u8), 0u);
    EXPECT_EQ(u8, 0xC3);
    EXPECT_EQ(v.GetByteAt(3, u8), BerTlv::kInvalidDataType);
    EXPECT_EQ(v.GetU16At(1, u16), 0u);
    EXPECT_EQ(u16, 0xB2C3);
    EXPECT_EQ(v.GetU16At(2, u16), BerTlv::kInvalidDataType);
    EXPECT_EQ(Tlv("0401A1").GetU16At(0, u16), BerTlv::kInvalidDataType);
    // Offset plus 2 wraps around 32 bits here, and the offset must still be refused.
    EXPECT_EQ(Tlv("0400").GetU16At(0xFFFFFFFFu, u16), BerTlv::kInvalidDataType);
    EXPECT_EQ(Tlv("0405A1").GetByteAt(0, u8), BerTlv::kInvalidDataType);  // value runs past
}

TEST(BerTlv, copies_value_and_encoding_only_into_buffers_that_hold_them) {
    // CopyValue refuses a buffer too small for the value by setting length to 0xFFFFFFFF and
    // writing nothing. CopyEncoding needs room for all 6 bytes the element was built over,
    // including the trailing FF.
    BerTlv t = Tlv("0403A1B2C3FF");  // one byte more than the element
    std::uint8_t buffer[8] = {};
    std::uint32_t length = 2;
    t.CopyValue(buffer, length);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    EXPECT_EQ(buffer[0], 0);
    length = 3;
    t.CopyValue(buffer, length);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(ToHex(Bytes(buffer, buffer + 3)), "A1B2C3");
    length = 5;
    t.CopyEncoding(buffer, length);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    length = 6;
    t.CopyEncoding(buffer, length);
    EXPECT_EQ(length, 6u);
    length = 8;
    // An element over null bytes refuses every buffer, even a large one.
    BerTlv(nullptr, 0).CopyValue(buffer, length);
    EXPECT_EQ(length, 0xFFFFFFFFu);
}

TEST(BerTlv, builds_elements_with_the_shortest_length_form_below_255) {
    const struct {
        std::size_t n;
        const char* head;
    } cases[] = {{0, "5300"}, {127, "537F"}, {128, "538180"}, {254, "5381FE"}, {255, "538200FF"}, {300, "5382012C"}};
    // Up to 127 uses one length byte and 128 to 254 use 81 xx. From 255 upward the two-byte form
    // 82 xx xx is used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const Bytes value = cardtest::Pattern(c.n);
        BerTlv t(0x53, value.data(), static_cast<std::int32_t>(c.n));
        EXPECT_EQ(ToHex(Bytes(t.Bytes(), t.Bytes() + t.Length())), ToHex(cardtest::Cat(FromHex(c.head), value)));
        EXPECT_EQ(t.ValueLength(), c.n);
    }
}

}  // namespace
