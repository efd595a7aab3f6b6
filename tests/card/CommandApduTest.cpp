/*
 * Checks BuildCommandApdu and its two wrappers by comparing each built APDU, in hex, with a
 * hand-laid expected byte string. A table covers the short and extended forms of cases 1 to 4
 * under one header. The table test also checks the total length and that the caller's data is left
 * unchanged. Separate tests cover a null pointer given with a length, the 65535-byte data limit
 * and which Le case each wrapper picks.
 */
#include <gtest/gtest.h>

#include "card/CommandApdu.h"
#include "tests/card/CardFixtures.h"

namespace {

using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::Pattern;
using cardtest::ToHex;

// Each row expects header + head + data + tail, so total is 4 + head + dataLength + tail bytes;
// for "case 4 extended by le 200" that is 4 + 3 + 10 + 2 = 19.
struct ApduCase {
    const char* what;
    // Holds the number of pattern bytes sent as data.
    std::size_t dataLength;  // pattern bytes 01 08 0F ...; 0 with nullData: no data
    bool nullData;
    std::uint32_t le;
    bool hasLe;
    bool forceExtended;
    const char* head;        // expected bytes before the data (after the header)
    const char* tail;        // expected bytes after the data
    std::size_t total;
};

// Header 00 B0 12 34 throughout.
const ApduCase kCases[] = {
    {"case 1", 0, true, 0, false, false, "", "", 4},
    {"case 1 with data pointer but length 0", 0, false, 0, false, false, "", "", 4},
    {"case 1 ignores forceExtended", 0, true, 0, false, true, "", "", 4},
    {"case 2 le 8", 0, true, 8, true, false, "08", "", 5},
    {"case 2 le 0 asks for 256", 0, true, 0, true, false, "00", "", 5},
    {"case 2 le 256", 0, true, 256, true, false, "00", "", 5},
    {"case 2 le 200 stays short", 0, true, 200, true, false, "C8", "", 5},
    {"case 2 le above 256 goes extended", 0, true, 0x1234, true, false, "001234", "", 7},
    {"case 3 short, 1 byte", 1, false, 0, false, false, "01", "", 6},
    {"case 3 short, 128 bytes", 128, false, 0, false, false, "80", "", 133},
    {"case 3 extended, 129 bytes", 129, false, 0, false, false, "000081", "", 136},
    {"case 3 extended, 255 bytes", 255, false, 0, false, false, "0000FF", "", 262},
    {"case 3 forced extended", 10, false, 0, false, true, "00000A", "", 17},
    {"case 3 extended by le without Le field", 10, false, 200, false, false, "00000A", "", 17},
    {"case 4 short, le 16", 10, false, 16, true, false, "0A", "00", 16},
    {"case 4 short, le 128", 10, false, 128, true, false, "0A", "00", 16},
    {"case 4 extended by le 200", 10, false, 200, true, false, "00000A", "0000", 19},
    {"case 4 extended by le 288", 4, false, 288, true, false, "000004", "0000", 13},
    {"case 4 extended by data", 300, false, 0, true, false, "00012C", "0000", 309},
    {"case 4 forced extended", 3, false, 0, true, true, "000003", "0000", 12},
    {"le taken as 16 bits", 10, false, 0x10010, true, false, "0A", "00", 16},
};

// The table expects le 200 to stay short in case 2 but to go extended once data is present, even
// when hasLe is false. The row "le taken as 16 bits" expects le 0x10010 to be cut to 0x0010,
// giving a short Le of 10 after Lc 0A.
TEST(BuildCommandApdu, lays_out_short_and_extended_forms_of_cases_1_to_4) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const Bytes data = Pattern(c.dataLength);
        const Bytes before = data;
        const std::uint8_t dummy = 0xEE;
        // A zero-length row with nullData false passes a pointer to dummy, so the test checks that
        // a non-null pointer with length 0 still yields case 1.
        const std::uint8_t* pointer = c.nullData ? nullptr : (data.empty() ? &dummy : data.data());
        Bytes apdu = BuildCommandApdu(0x00, 0xB0, 0x12, 0x34, c.le, pointer, static_cast<std::uint32_t>(c.dataLength),
                                      c.hasLe, c.forceExtended);
        const Bytes expected = cardtest::Cat(cardtest::Cat(cardtest::Cat(FromHex("00B01234"), FromHex(c.head)), data),
                                             FromHex(c.tail));
        EXPECT_EQ(ToHex(apdu), ToHex(expected));
        EXPECT_EQ(apdu.size(), c.total);
        EXPECT_EQ(data, before);  // the caller's data is left as it was
    }
}

// The length 5 is dropped when the pointer is null: no Lc and no data go out.
TEST(BuildCommandApdu, a_length_with_a_null_pointer_has_no_data) {
    EXPECT_EQ(ToHex(BuildCommandApdu(0x00, 0xA4, 0x00, 0x0C, 0, nullptr, 5, false, false)), "00A4000C");
    EXPECT_EQ(ToHex(BuildCommandApdu(0x00, 0x84, 0x00, 0x00, 8, nullptr, 5, true, false)), "0084000008");
}

// 65535 bytes fit the 2-byte extended Lc and give 4 + 3 + 65535 bytes. 65536 bytes do not fit, and
// the builder returns an empty vector.
TEST(BuildCommandApdu, refuses_data_beyond_the_extended_length) {
    const Bytes data(65536, 0x11);
    EXPECT_TRUE(BuildCommandApdu(0x00, 0xD6, 0, 0, 0, data.data(), 65536, false, false).empty());
    EXPECT_EQ(BuildCommandApdu(0x00, 0xD6, 0, 0, 0, data.data(), 65535, false, false).size(), 65535u + 7);
}

TEST(BuildCommandApdu, wrappers_choose_the_le_cases) {
    const Bytes data = FromHex("3F00");
    EXPECT_EQ(ToHex(BuildCommandApduNoLe(0x01, 0xA4, 0x02, 0x0C, data.data(), 2)), "01A4020C023F00");
    EXPECT_EQ(ToHex(BuildCommandApduNoLe(0x00, 0xE4, 0x00, 0x00, nullptr, 0)), "00E40000");
    EXPECT_EQ(ToHex(BuildCommandApduWithLe(0x00, 0xB0, 0x00, 0x00, 0, nullptr, 0)), "00B0000000");
    // Le 0 with 2 data bytes gives short case 4: Lc 02, 3F00, then Le 00.
    EXPECT_EQ(ToHex(BuildCommandApduWithLe(0x00, 0xA2, 0x00, 0x00, 0, data.data(), 2)), "00A20000023F0000");
}

}  // namespace
