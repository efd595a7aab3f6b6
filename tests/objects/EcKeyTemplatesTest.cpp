/*
 * Checks the builders of EC key templates for the card against byte strings that the test
 * assembles on its own. Tlv and ExplicitContent restate the expected encoding: the length rule,
 * then the key-format OID element followed by elements 81 to 87 in order. Each builder's output
 * can then be compared with a hand-made template for every entry of kTemplateCurves. The tests
 * cover the header forms AppendTlv writes, public and private templates in named and explicit
 * form, their exact sizes, and refusal when the output capacity or a 2048-byte element limit would
 * be passed.
 */
#include <gtest/gtest.h>

#include "objects/EcKeyTemplates.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/PublishedCurves.h"

namespace {

using namespace certtest;

const char kKeyFormatOid[] = "060A 04007F00070101020201";

// The template length rule, written out: below 7F one byte, up to FE 81 xx,
// from FF on 82 xx xx.
Bytes Tlv(const Bytes& tag, const Bytes& value) {
    // Worked cases: 0x7E gives 7E, 0x7F gives 81 7F, 0xFE gives 81 FE and 0xFF gives 82 00 FF.
    // Unlike DER, lengths 0x7F and 0xFF already move to the longer form.
    const std::size_t n = value.size();
    Bytes length;
    if (n < 0x7F)
        length = {static_cast<std::uint8_t>(n)};
    else if (n < 0xFF)
        length = {0x81, static_cast<std::uint8_t>(n)};
    else
        length = {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return Cat({tag, length, value});
}

// The explicit template content for a value, from the published parameters.
Bytes ExplicitContent(const PublishedCurve& c, const Bytes& value) {
    // The elements always come in the order p, a, b, base point, order, key value, cofactor, each
    // behind its one-byte tag 81 to 87. A public template puts the point in 86, a private one the
    // secret value.
    return Cat({FromHex(kKeyFormatOid), Tlv({0x81}, c.p), Tlv({0x82}, c.a), Tlv({0x83}, c.b), Tlv({0x84}, c.basePoint),
                Tlv({0x85}, c.order), Tlv({0x86}, value), Tlv({0x87}, c.cofactor)});
}

// Gives the hex of only the first size bytes when the build succeeded. Otherwise it gives
// "refused", which equals no hex expectation, so a failed build fails the comparison instead of
// reading stale buffer bytes.
std::string Built(bool ok, const std::vector<std::uint8_t>& buffer, std::uint32_t size) {
    return ok ? ToHex(Bytes(buffer.begin(), buffer.begin() + size)) : "refused";
}

TEST(EcKeyTemplates, AppendTlv_writes_81_7F_and_82_00_FF_as_the_card_expects) {
    struct Case {
        std::uint16_t tag;
        std::uint32_t length;
        const char* header;
    };
    // Two-byte tags such as 7F49 are written as two bytes, and the length bytes follow the same
    // rule as Tlv; for example 0x11D becomes 82 01 1D.
    const Case cases[] = {
        {0x86, 0, "8600"},        {0x86, 0x7E, "867E"},       {0x86, 0x7F, "86817F"},
        {0x86, 0xFE, "8681FE"},   {0x86, 0xFF, "868200FF"},   {0x86, 0x100, "86820100"},
        {0x7F49, 0x41, "7F4941"}, {0x7F48, 0x7F, "7F48817F"}, {0x7F49, 0x11D, "7F4982011D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const Bytes value(c.length, 0xA5);
        std::vector<std::uint8_t> out;
        // Capacity 2048 is far above every case, so only the header encoding is under test here.
        ASSERT_TRUE(AppendTlv(c.tag, value.data(), c.length, out, 2048));
        EXPECT_EQ(ToHex(out), ToHex(Cat({FromHex(c.header), value})));
    }
}

TEST(EcKeyTemplates, AppendTlv_needs_room_for_five_header_bytes) {
    const Bytes value(10, 0x11);
    // out starts non-empty to show that a refused call clears it rather than leaving old bytes
    // behind.
    std::vector<std::uint8_t> out = {1, 2, 3};
    // Tag 86, one length byte and 10 value bytes make 12 bytes, yet capacity 14 is refused and 15
    // accepted. The check reserves five header bytes whatever header is actually written.
    EXPECT_FALSE(AppendTlv(0x86, value.data(), 10, out, 14));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(AppendTlv(0x86, value.data(), 10, out, 15));
    EXPECT_EQ(out.size(), 12u);
    // A null value pointer with a non-zero length is refused and again leaves out empty.
    EXPECT_FALSE(AppendTlv(0x86, nullptr, 10, out, 100));
    EXPECT_TRUE(out.empty());
}

TEST(EcKeyTemplates, Public_templates_carry_the_published_parameters_of_each_curve) {
    // Each curve's published parameters come from Published(b.oid), and the test point is sized to
    // the prime. The expected template is therefore 7F49 around explicit content built
    // independently of the code under test.
    for (const TemplateCurve& b : kTemplateCurves) {
        SCOPED_TRACE(b.name);
        const PublishedCurve c = Published(b.oid);
        const Bytes point = TestPoint(c.p.size());
        EXPECT_EQ(ToHex(BuildPublicTemplate(b, point)), ToHex(Tlv({0x7F, 0x49}, ExplicitContent(c, point))));
    }
}

TEST(EcKeyTemplates, Public_templates_of_P256_and_brainpoolP512r1_have_their_sizes) {
    const Bytes p256Point = TestPoint(32);
    std::vector<std::uint8_t> buffer(2048);
    std::uint32_t size = 0;
    // 65 is the uncompressed P-256 point length: a leading byte plus two 32-byte coordinates.
    ASSERT_TRUE(BuildEcPublicKeyTemplateP256(p256Point.data(), 65, buffer.data(), size, 2048));
    // 290 is the five-byte header 7F 49 82 01 1D plus 0x11D = 285 content bytes.
    EXPECT_EQ(size, 290u);
    // The key-format OID element takes 12 bytes after the 5-byte header, so the first 17 bytes are
    // fixed.
    EXPECT_EQ(ToHex(Bytes(buffer.begin(), buffer.begin() + 17)), "7F4982011D" + ToHex(FromHex(kKeyFormatOid)));
    // Offset 220 is 17 plus four 34-byte elements (p, a, b, order) and the 67-byte base-point
    // element. The point element starts there with 86 41 04, and 67 + 3 cofactor bytes bring the
    // total to 290.
    EXPECT_EQ(ToHex(Bytes(buffer.begin() + 220, buffer.begin() + 223)), "864104");

    const Bytes bp512Point = TestPoint(64);
    // 548 is the 5-byte header plus 0x21F = 543 content bytes; the 129-byte point needs the 81 81
    // length form.
    ASSERT_TRUE(BuildEcPublicKeyTemplateBrainpoolP512r1(bp512Point.data(), 129, buffer.data(), size, 2048));
    EXPECT_EQ(size, 548u);
    EXPECT_EQ(ToHex(Bytes(buffer.begin(), buffer.begin() + 5)), "7F4982021F");
    const Bytes pointElement = Cat({FromHex("868181"), bp512Point});
    EXPECT_NE(std::search(buffer.begin(), buffer.begin() + size, pointElement.begin(), pointElement.end()),
              buffer.begin() + size);
}

TEST(EcKeyTemplates, Private_template_of_P256_takes_the_short_form) {
    Bytes value(32);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(0xC0 + i);
    std::vector<std::uint8_t> buffer(2048);
    std::uint32_t size = 0;
    // The final true selects the short form. 0x91 is the key reference and shows up as the fifth
    // byte after B8 03 84 01.
    const bool ok = BuildEcPrivateKeyTemplateP256(0x91, value.data(), 32, buffer.data(), size, 2048, true);
    // 0x2C = 44 is the 10-byte OID element, the two bytes 86 20 and the 32 value bytes. Adding the
    // 5-byte B8 element and the 3-byte 7F48 header gives 52.
    EXPECT_EQ(Built(ok, buffer, size), ToHex(Cat({FromHex("B803840191 7F482C 06082A8648CE3D030107 8620"), value})));
    EXPECT_EQ(size, 52u);
}

TEST(EcKeyTemplates, Private_templates_of_each_curve_in_both_forms) {
    for (const TemplateCurve& b : kTemplateCurves) {
        SCOPED_TRACE(b.name);
        const PublishedCurve c = Published(b.oid);
        const Bytes value(c.p.size(), 0x3C);
        const Bytes head = FromHex("B803840185");
        std::vector<std::uint8_t> buffer(2048);
        std::uint32_t size = 0;
        const auto length = static_cast<std::uint32_t>(value.size());
        // With true the 7F48 content is the curve's OID element and then 86 with the value. With
        // false it is the full explicit content, the same as a public template's except that 86
        // carries the private value.
        bool ok = b.buildPrivate(0x85, value.data(), length, buffer.data(), size, 2048, true);
        EXPECT_EQ(Built(ok, buffer, size), ToHex(Cat({head, Tlv({0x7F, 0x48}, Cat({c.oid, Tlv({0x86}, value)}))})));
        ok = b.buildPrivate(0x85, value.data(), length, buffer.data(), size, 2048, false);
        EXPECT_EQ(Built(ok, buffer, size), ToHex(Cat({head, Tlv({0x7F, 0x48}, ExplicitContent(c, value))})));
    }
}

TEST(EcKeyTemplates, Values_of_127_and_255_bytes_take_the_81_7F_and_82_00_FF_forms) {
    // Both lengths sit on edges of the length rule: 127 takes 81 7F and 255 takes 82 00 FF.
    for (const auto& [length, header] : {std::pair<std::uint32_t, const char*>{127, "86817F"}, {255, "868200FF"}}) {
        SCOPED_TRACE(header);
        const Bytes value(length, 0x42);
        std::vector<std::uint8_t> buffer(2048);
        std::uint32_t size = 0;
        ASSERT_TRUE(BuildEcPrivateKeyTemplateP256(1, value.data(), length, buffer.data(), size, 2048, true));
        const Bytes content = Cat({FromHex("06082A8648CE3D030107"), FromHex(header), value});
        EXPECT_EQ(Built(true, buffer, size), ToHex(Cat({FromHex("B803840101"), Tlv({0x7F, 0x48}, content)})));
    }
}

TEST(EcKeyTemplates, Template_that_does_not_fit_is_refused_and_nothing_written) {
    const Bytes point = TestPoint(32);
    for (const TemplateCurve& b : kTemplateCurves) {
        SCOPED_TRACE(b.name);
        // The buffer is pre-filled with EE and size preset to 77, so the test can see that a
        // refusal resets size to 0 and writes no byte.
        std::vector<std::uint8_t> buffer(2048, 0xEE);
        std::uint32_t size = 77;
        // Capacity 100 is below every curve's public template, even P-256's 290 bytes, so every
        // entry must be refused.
        EXPECT_FALSE(b.buildPublic(point.data(), 65, buffer.data(), size, 100));
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 2048);
    }
    // Exactly the template's size fits; one byte less does not.
    std::vector<std::uint8_t> buffer(290);
    std::uint32_t size = 0;
    EXPECT_TRUE(BuildEcPublicKeyTemplateP256(point.data(), 65, buffer.data(), size, 290));
    EXPECT_FALSE(BuildEcPublicKeyTemplateP256(point.data(), 65, buffer.data(), size, 289));
    // A value whose element would pass 2048 bytes.
    const Bytes huge(2044, 1);
    std::vector<std::uint8_t> big(8192);
    // Trace for 2029: the 86 element is 4 header bytes plus 2029, and the 10-byte OID element
    // makes the 7F48 content 2043. Its 5-byte header brings the 7F48 element to exactly 2048; at
    // 2030 it would be 2049. The 8192-byte buffer holds either, so the refusal comes from that
    // element size and not from capacity.
    EXPECT_FALSE(BuildEcPrivateKeyTemplateP256(1, huge.data(), 2044, big.data(), size, 8192, true));
    EXPECT_TRUE(BuildEcPrivateKeyTemplateP256(1, huge.data(), 2029, big.data(), size, 8192, true));
    EXPECT_FALSE(BuildEcPrivateKeyTemplateP256(1, huge.data(), 2030, big.data(), size, 8192, true));
    EXPECT_FALSE(BuildEcPublicKeyTemplateP256(huge.data(), 1900, big.data(), size, 8192));
}

}  // namespace
