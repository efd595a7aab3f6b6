/*
 * Tests command-APDU parsing and the TLV reader. A table drives ParseCommand over short and
 * extended cases 1 to 4 and over malformed commands. Two tests cover nested TLV reading, rejection
 * of broken encodings, and the round trip of MakeTlv length fields.
 */
#include <gtest/gtest.h>

#include "sim/engine/Apdu.h"
#include "sim/engine/Tlv.h"

using sim::FromHex;

namespace {

// One row holds the command in hex, grouped by spaces, and whether it parses. The remaining fields
// are checked only for rows that parse.
struct ParseCase {
    const char* bytes;
    bool valid;
    std::size_t dataLength;
    bool hasLe;
    // Expected maximum response length, or 0 when there is no Le.
    std::size_t ne;
    bool extended;
};

TEST(ApduParsing, CasesOneToFourShortAndExtended) {
    const ParseCase cases[] = {
        {"00A40000", true, 0, false, 0, false},                 // case 1
        {"00B0000000", true, 0, true, 256, false},              // case 2, Le 00 = 256
        {"00B0000010", true, 0, true, 16, false},
        {"00A4000C023F00", true, 2, false, 0, false},           // case 3
        {"00A4000402 3F00 00", true, 2, true, 256, false},      // case 4
        {"00B00000 000000", true, 0, true, 65536, true},        // case 2 extended, 0000 = 65536
        {"00B00000 000120", true, 0, true, 0x120, true},
        {"002A9E9A 000003 AABBCC", true, 3, false, 0, true},    // case 3 extended
        {"002A9E9A 000003 AABBCC 0000", true, 3, true, 65536, true},
        {"00A4", false, 0, false, 0, false},                    // too short
        {"00A4000C033F00", false, 0, false, 0, false},          // Lc larger than the data
        {"00A4000C013F00", true, 1, true, 256, false},          // Lc 1 and Le 00
        {"00A4000C023F000000", false, 0, false, 0, false},      // a byte too many
        {"00B00000 0000", false, 0, false, 0, false},           // extended marker, length cut short
        {"002A9E9A 000000 AA", false, 0, false, 0, false},      // extended Lc of zero
        {"002A9E9A 000005 AABBCC", false, 0, false, 0, false},  // extended Lc past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto b = FromHex(c.bytes);
        auto parsed = sim::ParseCommand(b.data(), b.size());
        // A validity mismatch ends the test, and the trace names the row's hex.
        ASSERT_EQ(bool(parsed), c.valid);
        if (!parsed) continue;
        EXPECT_EQ(parsed->data.size(), c.dataLength);
        EXPECT_EQ(parsed->hasLe, c.hasLe);
        EXPECT_EQ(parsed->ne, c.ne);
        EXPECT_EQ(parsed->extended, c.extended);
    }
}

TEST(Tlv, ReadsNestedElementsAndStaysInsideTheBuffer) {
    // 7F49 05 wraps 81 03 010001, then comes 5F20 01 AA. 53 82 0102 takes 0x102 zero bytes from
    // 0x204 zero digits, giving three top-level elements.
    auto b = FromHex("7F4905 8103010001 5F2001AA 53820102" + std::string(0x102 * 2, '0'));
    auto list = sim::ReadTlvList(b);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].tag, 0x7F49u);
    EXPECT_EQ((*list)[1].tag, 0x5F20u);
    EXPECT_EQ((*list)[2].length, 0x102u);
    // Searches only inside the 7F49 value for tag 81.
    auto inner = sim::FindTlv((*list)[0].value, (*list)[0].length, 0x81);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->Value(), FromHex("010001"));

    // The first four run past the buffer. The last two stay in bounds but use a four-byte length
    // field and a four-byte tag, which the reader refuses.
    for (const char* broken : {"8105 0102", "7F", "5F2002AA", "53820200 00", "8184 00000001 00", "9F9F9F01 00"}) {
        SCOPED_TRACE(broken);
        auto x = FromHex(broken);
        EXPECT_FALSE(sim::ReadTlvList(x));
    }
}

TEST(Tlv, LengthFieldsRoundTrip) {
    // These lengths straddle the short form and the one- and two-byte long forms.
    for (std::size_t n : {0u, 1u, 127u, 128u, 255u, 256u, 1000u}) {
        auto t = sim::MakeTlv(0x53, sim::Bytes(n, 0x5A));
        auto r = sim::ReadTlv(t.data(), t.size());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->length, n);
        EXPECT_EQ(r->headerLength + r->length, t.size());
    }
}

}  // namespace
