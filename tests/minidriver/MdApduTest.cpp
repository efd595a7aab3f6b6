// The minidriver command builder's forms and limits, and the file size taken
// from an FCP template.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "minidriver/MdApdu.h"
#include "minidriver/MdResults.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using mdtest::Bytes;
using mdtest::FromHex;
using mdtest::ToHex;

// One call of MdBuildApdu with header 00 B0 01 02, and the bytes expected around the generated
// data. A null head means the builder must fail and set the length to 0.
struct BuildCase {
    const char* what;
    std::uint32_t le;
    bool hasLe;
    std::size_t dataLength;  // data bytes 01 02 03 ...; 0 without data
    bool dataPointer;        // a pointer is passed even when dataLength is 0
    bool force;
    std::uint32_t capacity;
    const char* head;        // expected APDU without the data bytes: the bytes before them
    const char* tail;        // and after them; null head: the builder refuses
};

// Le and Lc above 128 switch to the extended form. For example, Le 300 becomes 00 01 2C and 129
// data bytes take Lc 00 00 81. Case 4 extended ends in two Le bytes, and Le 65,536 is written as
// 00 00. Capacity is checked first against a floor of 1,024. The last row fills it exactly: 4
// header, 3 Lc (0x03F9 = 1017) and 1017 data bytes. With 1020 data bytes the APDU would be 1027
// bytes, over the 1,024 capacity.
const BuildCase kBuild[] = {
    {"case 1", 0, false, 0, false, false, 4096, "00B00102", ""},
    {"case 2, Le 0", 0, true, 0, false, false, 4096, "00B0010200", ""},
    {"case 2, Le 0 forced extended", 0, true, 0, false, true, 4096, "00B00102000000", ""},
    {"case 2, Le 128 stays short", 128, true, 0, false, false, 4096, "00B0010280", ""},
    {"case 2, Le 129 is extended", 129, true, 0, false, false, 4096, "00B00102000081", ""},
    {"case 2, Le 300", 300, true, 0, false, false, 4096, "00B0010200012C", ""},
    {"case 2, Le 65,536 wraps to 00 00", 65536, true, 0, false, false, 4096, "00B00102000000", ""},
    {"case 3, 128 bytes short", 0, false, 128, true, false, 4096, "00B0010280", ""},
    {"case 3, 129 bytes extended", 0, false, 129, true, false, 4096, "00B00102000081", ""},
    {"case 3, 5 bytes forced extended", 0, false, 5, true, true, 4096, "00B00102000005", ""},
    {"case 4, Le 0 ends in 00", 0, true, 2, true, false, 4096, "00B0010202", "00"},
    {"case 4, Le 128 ends in 00", 128, true, 2, true, false, 4096, "00B0010202", "00"},
    {"case 4, Le 200 is extended and ends in 00 00", 200, true, 2, true, false, 4096, "00B00102000002", "0000"},
    {"case 4, 129 bytes extended", 0, true, 129, true, false, 4096, "00B00102000081", "0000"},
    {"a data pointer with Lc 0 is case 1", 0, false, 0, true, false, 4096, "00B00102", ""},
    {"a data pointer with Lc 0 is case 2", 7, true, 0, true, false, 4096, "00B0010207", ""},
    {"capacity 1,024 suffices", 0, false, 0, false, false, 1024, "00B00102", ""},
    {"capacity 1,023 fails even for 4 bytes", 0, false, 0, false, false, 1023, nullptr, nullptr},
    {"a capacity below the APDU fails", 0, false, 1020, true, false, 1024, nullptr, nullptr},
    {"an APDU that fills the capacity", 0, false, 1017, true, false, 1024, "00B00102 0003F9", ""},
};

TEST(MdApdu, builds_each_case_in_its_form_and_refuses_what_does_not_fit) {
    for (const BuildCase& c : kBuild) {
        SCOPED_TRACE(c.what);
        Bytes data(c.dataLength);
        // The data bytes count up from 01. Past 255 the cast wraps them modulo 256.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
        // dummy gives a non-null pointer when there is no data. It shows that a pointer with
        // length 0 is treated as no data.
        static std::uint8_t dummy = 0xEE;
        const std::uint8_t* pointer = c.dataPointer ? (data.empty() ? &dummy : data.data()) : nullptr;
        // The 16 bytes past the capacity stay 0xCC. That lets the check after the APDU see any
        // write beyond the reported length.
        std::vector<std::uint8_t> out(c.capacity + 16, 0xCC);
        // length goes in as the capacity and comes back as the APDU's length, or as 0 when the
        // builder refuses.
        std::uint32_t length = c.capacity;
        const bool built = MdBuildApdu(0x00, 0xB0, 0x01, 0x02, c.le, c.hasLe, pointer,
                                       static_cast<std::uint32_t>(c.dataLength), out.data(), length, c.force);
        if (c.head == nullptr) {
            EXPECT_FALSE(built);
            EXPECT_EQ(length, 0u);
            continue;
        }
        ASSERT_TRUE(built);
        const Bytes expected = mdtest::Cat(mdtest::Cat(FromHex(c.head), data), FromHex(c.tail));
        EXPECT_EQ(ToHex(out.data(), length), ToHex(expected));
        EXPECT_EQ(out[length], 0xCC) << "nothing is written past the APDU";
    }
}

struct Wrapped {
    const char* expected;
    std::function<bool(std::uint8_t*, std::uint32_t&)> build;
};

const std::uint8_t kTwo[] = {0x2F, 0x02};

// Each wrapper fixes the case and the form. Case2Ext with Le 297 writes 00 01 29 (0x129); Case3Ext
// writes its 2-byte Lc as 00 00 02; short case 4 with Le 0 ends in 00. MdBuildApduNoForce with Le
// 0 stays short.
const Wrapped kWrapped[] = {
    {"00E40000", [](std::uint8_t* o, std::uint32_t& n) { return MdBuildCase1Apdu(0, 0xE4, 0, 0, o, n); }},
    {"80AA050000", [](std::uint8_t* o, std::uint32_t& n) { return MdBuildCase2Apdu(0x80, 0xAA, 5, 0, 0, o, n); }},
    {"00B08700000129",
     [](std::uint8_t* o, std::uint32_t& n) { return MdBuildCase2ExtApdu(0, 0xB0, 0x87, 0, 297, o, n); }},
    {"00A4020C022F02",
     [](std::uint8_t* o, std::uint32_t& n) { return MdBuildCase3Apdu(0, 0xA4, 2, 0x0C, kTwo, 2, o, n); }},
    {"00DC01040000022F02",
     [](std::uint8_t* o, std::uint32_t& n) { return MdBuildCase3ExtApdu(0, 0xDC, 1, 4, kTwo, 2, o, n); }},
    {"00A40204022F0200",
     [](std::uint8_t* o, std::uint32_t& n) { return MdBuildCase4Apdu(0, 0xA4, 2, 4, kTwo, 2, 0, o, n); }},
    {"00B0000000",
     [](std::uint8_t* o, std::uint32_t& n) { return MdBuildApduNoForce(0, 0xB0, 0, 0, 0, true, nullptr, 0, o, n); }},
};

TEST(MdApdu, case_wrappers_fix_the_case_and_the_forced_form) {
    for (const Wrapped& w : kWrapped) {
        SCOPED_TRACE(w.expected);
        // 4,096 bytes is above the 1,024 capacity floor that MdBuildApdu requires.
        std::uint8_t out[4096];
        std::uint32_t n = sizeof out;
        ASSERT_TRUE(w.build(out, n));
        EXPECT_EQ(ToHex(out, n), w.expected);
    }
}

// size holds the expected file size. 0xBEEF, the value set before the call, means a failing parse
// leaves size untouched.
struct FcpCase {
    const char* fcp;
    plat::LONG rv;
    std::uint16_t size;
};

// In the first row, template 62 of 4 bytes holds tag 80 of length 2 with value 01 00 = 256. In the
// second, tag 80 comes after other children and gives 0x0800. A size of any length other than two
// bytes, a missing tag 80, a primitive outer element, a length past the data and empty input are
// all refused.
const FcpCase kFcp[] = {
    {"6204 80020100", 0, 256},
    {"620B 820101 8302C000 80020800", 0, 0x0800},
    {"6205 8003000100", kMdErrorInvalidDataType, 0xBEEF},  // three size bytes
    {"6203 800110", kMdErrorInvalidDataType, 0xBEEF},      // one size byte
    {"6203 820101", kMdErrorInvalidDataType, 0xBEEF},      // no size at all
    {"8002 0100", kMdErrorInvalidDataType, 0xBEEF},        // a primitive element has no children
    {"6206 800201", kMdErrorInvalidDataType, 0xBEEF},      // the size runs past the answer
    {"", kMdErrorInvalidDataType, 0xBEEF},
};

TEST(MdApdu, file_size_is_the_two_byte_tag_80_of_the_fcp) {
    for (const FcpCase& c : kFcp) {
        SCOPED_TRACE(c.fcp);
        const Bytes bytes = FromHex(c.fcp);
        const BerTlv fcp(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        std::uint16_t size = 0xBEEF;
        EXPECT_EQ(MdFcpFileSize(fcp, size), c.rv);
        EXPECT_EQ(size, c.size);
    }
}

}  // namespace
