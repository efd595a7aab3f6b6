/*
 * Tests the extractors that pull an EC point, EC parameters, or an RSA modulus and exponent out of
 * encoded keys. The inputs are a subjectPublicKeyInfo, a 7F49 card template, or an RSAPublicKey
 * SEQUENCE. Data files and the template builders supply valid inputs, with expected parts taken
 * from the certificate of the same key or from the published curve parameters; hand-built byte
 * strings probe the structural rules. Extract and Rsa wrap each call to catch stale output or a
 * result flag that disagrees with the output. The generic ExtractEcPoint and ExtractEcParams must
 * accept both SPKI and template input.
 */
#include <gtest/gtest.h>

#include "objects/EcKeyTemplates.h"
#include "objects/KeyPartExtraction.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/PublishedCurves.h"

namespace {

using namespace certtest;

using Extractor = bool (*)(const std::uint8_t*, std::uint32_t, std::vector<std::uint8_t>&);

// The extractor's answer in hex, or "" when it finds nothing (its result
// must agree with what it hands out).
std::string Extract(Extractor extract, const Bytes& data) {
    // out starts with EE, so a refusal that leaves old bytes, or a success that writes nothing,
    // breaks the check below.
    std::vector<std::uint8_t> out{0xEE};
    // Empty data is passed as a null pointer, which the extractors must treat as nothing to find.
    const bool found = extract(data.empty() ? nullptr : data.data(), static_cast<std::uint32_t>(data.size()), out);
    EXPECT_EQ(found, !out.empty());
    return found ? ToHex(out) : "";
}

TEST(KeyPartExtraction, Point_and_parameters_of_each_curve_from_its_subjectPublicKeyInfo) {
    for (const char* curve : kSpkiCurves) {
        SCOPED_TRACE(curve);
        const Bytes spki = ReadDataFile(std::string(curve) + ".spki.der");
        const auto expected = ReadExpected(curve);  // the certificate of the same key
        EXPECT_EQ(Extract(ExtractEcPointFromSpki, spki), expected.at("ecpoint"));
        // The generic extractors must reach the same answer as the SPKI-specific ones from the
        // same input.
        EXPECT_EQ(Extract(ExtractEcPoint, spki), expected.at("ecpoint"));
        EXPECT_EQ(Extract(ExtractEcParamsFromSpki, spki), expected.at("ecparams"));
        EXPECT_EQ(Extract(ExtractEcParams, spki), expected.at("ecparams"));
    }
}

TEST(KeyPartExtraction, Spki_parameters_are_the_second_element_of_the_AlgorithmIdentifier_as_it_stands) {
    // The AlgorithmIdentifier holds an OID and then the SEQUENCE 30 03 02 01 01, and that second
    // element comes back whole whatever it is. The BIT STRING 03 03 00 04 01 yields 04 01, with
    // its leading unused-bits byte dropped.
    const Bytes spki = Der(0x30, Cat({Der(0x30, FromHex("06072A8648CE3D0201 3003 020101")), FromHex("0303 00 0401")}));
    EXPECT_EQ(Extract(ExtractEcParamsFromSpki, spki), "3003020101");
    EXPECT_EQ(Extract(ExtractEcPointFromSpki, spki), "0401");
    // An AlgorithmIdentifier holding only the OID gives no parameters.
    EXPECT_EQ(Extract(ExtractEcParamsFromSpki, FromHex("3009 3007 06052B81040022")), "");
    // Without a BIT STRING after the AlgorithmIdentifier there is no point.
    EXPECT_EQ(Extract(ExtractEcPointFromSpki, FromHex("3005 3003 060100")), "");
    // The outer element must be a SEQUENCE; tag 31 is rejected.
    EXPECT_EQ(Extract(ExtractEcPointFromSpki, FromHex("3103 030100")), "");
}

TEST(KeyPartExtraction, Explicit_template_of_each_curve_gives_its_point_and_the_curve_named_by_its_prime) {
    for (const TemplateCurve& c : kTemplateCurves) {
        SCOPED_TRACE(c.name);
        const PublishedCurve published = Published(c.oid);
        const Bytes point = TestPoint(published.p.size());
        const Bytes keyTemplate = BuildPublicTemplate(c, point);
        // The point comes back raw, without the 86 header. The parameters come back as the
        // named-curve OID element of the curve whose prime the template carries, not as the
        // explicit parameters.
        EXPECT_EQ(Extract(ExtractEcPointFromTemplate, keyTemplate), ToHex(point));
        EXPECT_EQ(Extract(ExtractEcPoint, keyTemplate), ToHex(point));
        EXPECT_EQ(Extract(ExtractEcParamsFromTemplate, keyTemplate), ToHex(published.oid));
        EXPECT_EQ(Extract(ExtractEcParams, keyTemplate), ToHex(published.oid));
    }
}

// 7F49, DER length, content.
Bytes Template(const Bytes& content) {
    // The outer length uses EncodeDerLength, so these templates follow DER rather than the card's
    // length rule.
    return Cat({FromHex("7F49"), EncodeDerLength(static_cast<std::uint32_t>(content.size())), content});
}

// A template { oid, 81 p, 82 .. 85 (placeholders), 86 point, 87 01 01 }.
Bytes ExplicitTemplate(const Bytes& oid, const Bytes& prime, const Bytes& point) {
    // Only the OID, p and the point matter to these extractors, so 82 to 85 are one-byte
    // placeholders and 87 holds 01.
    return Template(
        Cat({oid, Der(0x81, prime), FromHex("820101 830102 840103 850104"), Der(0x86, point), FromHex("870101")}));
}

TEST(KeyPartExtraction, Template_curve_is_named_from_the_prime_after_a_key_format_identifier) {
    const Bytes p256 = Published(CryptoPP::ASN1::secp256r1()).p;
    const Bytes bp256 = Published(CryptoPP::ASN1::brainpoolP256r1()).p;
    const Bytes bp320 = Published(CryptoPP::ASN1::brainpoolP320r1()).p;
    const Bytes bp384 = Published(CryptoPP::ASN1::brainpoolP384r1()).p;
    const char keyFormat[] = "060A04007F00070101020201";
    struct Case {
        const char* what;
        Bytes oid, prime;
        const char* params;
    };
    const Case cases[] = {
        {"ECDSA-SHA256 identifier, brainpoolP256r1 prime", FromHex("060A04007F00070202020203"), bp256,
         "06092B2403030208010107"},
        {"short identifier 04 00 7F", FromHex("060904007F000702020202"), p256, "06082A8648CE3D030107"},
        {"brainpoolP320r1 prime", FromHex(keyFormat), bp320, "06092B2403030208010109"},
        {"brainpoolP384r1 prime", FromHex(keyFormat), bp384, "06092B240303020801010B"},
        {"unknown prime of 32 bytes", FromHex(keyFormat), Bytes(32, 0x11), ""},
        {"unknown prime of 40 bytes", FromHex(keyFormat), Bytes(40, 0xD3), ""},
        {"prime of 31 bytes", FromHex(keyFormat), Bytes(p256.begin(), p256.end() - 1), ""},
        {"prime of 21 bytes", FromHex(keyFormat), Bytes(21, 0xFF), ""},
        {"empty prime", FromHex(keyFormat), Bytes{}, ""},
        {"ten-byte OID not under 0.4", FromHex("060A05007F00070101020201"), p256, "060A05007F00070101020201"},
        {"nine-byte OID not under 0.4.0.127", FromHex("060904007E000702020202"), bp256, "060904007E000702020202"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Extract(ExtractEcParamsFromTemplate, ExplicitTemplate(c.oid, c.prime, TestPoint(32))), c.params);
    }
    // Without the prime after a key-format identifier nothing names the curve.
    EXPECT_EQ(
        Extract(ExtractEcParamsFromTemplate, Template(Cat({FromHex(keyFormat), FromHex("8641 04"), Bytes(64, 1)}))),
        "");
}

TEST(KeyPartExtraction, Template_with_a_named_curve_gives_that_OID_unchanged) {
    const Bytes point = TestPoint(48);
    // A named-curve template carries only an OID and the point; the OID is returned unchanged and
    // the point is still found after it.
    const Bytes keyTemplate = Template(Cat({FromHex("06052B81040022"), Der(0x86, point)}));
    EXPECT_EQ(Extract(ExtractEcParamsFromTemplate, keyTemplate), "06052B81040022");
    EXPECT_EQ(Extract(ExtractEcPointFromTemplate, keyTemplate), ToHex(point));
}

TEST(KeyPartExtraction, Template_point_follows_the_OID_and_all_five_domain_parameters_or_none) {
    const Bytes oid = FromHex("06082A8648CE3D030107");
    const Bytes point = FromHex("86 03 040102");
    struct Case {
        const char* what;
        Bytes keyTemplate;
        const char* point;
    };
    // The point is found only when the OID is followed by nothing or by all of 81 to 85 in that
    // order before 86; a gap, a swap or 82 alone fails. The outer tag must be 7F49, the point must
    // lie inside it and be non-empty, and lengths written in the 80, 83 or 84 forms are refused.
    const Case cases[] = {
        {"OID and point", Template(Cat({oid, point})), "040102"},
        {"all parameters", Template(Cat({oid, FromHex("810101 820101 830101 840101 850101"), point})), "040102"},
        {"83 missing", Template(Cat({oid, FromHex("810101 820101 840101 850101"), point})), ""},
        {"parameters out of order", Template(Cat({oid, FromHex("810101 830101 820101 840101 850101"), point})), ""},
        {"82 without 81", Template(Cat({oid, FromHex("820101"), point})), ""},
        {"no OID", Template(point), ""},
        {"no point", Template(Cat({oid, FromHex("870101")})), ""},
        {"empty point", Template(Cat({oid, FromHex("8600")})), ""},
        {"private-key template", Cat({FromHex("7F48"), EncodeDerLength(15), oid, point}), ""},
        {"point outside the template", Cat({Template(oid), point}), ""},
        {"length 80", Cat({FromHex("7F4980"), oid, point}), ""},
        {"point length 83", Template(Cat({oid, FromHex("8683 040102")})), ""},
        {"template length 84", Cat({FromHex("7F4984 0000000F"), oid, point}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Extract(ExtractEcPointFromTemplate, c.keyTemplate), c.point);
    }
}

TEST(KeyPartExtraction, Truncated_templates_and_key_structures_give_nothing) {
    // Index 5 is taken to be brainpoolP512r1, which the 548-byte size confirms.
    const Bytes bp512Template = BuildPublicTemplate(kTemplateCurves[5], TestPoint(64));
    ASSERT_EQ(bp512Template.size(), 548u);
    // A public template, a real SPKI, a real RSAPublicKey and an RSA template mean every extractor
    // sees cut-off versions of every structure.
    const Bytes inputs[] = {bp512Template, ReadDataFile("prime256v1.spki.der"),
                            ReadDataFile("rsa2048.rsapublickey.der"),
                            Template(Cat({FromHex("810300C1C2 8203010001")}))};
    for (const Bytes& whole : inputs) {
        SCOPED_TRACE(ToHex(Bytes(whole.begin(), whole.begin() + 4)));
        // Every proper prefix, from 0 bytes to one byte short, must give nothing from all six EC
        // extractors and from ExtractRsaPublicKey, and both RSA outputs must be left empty.
        for (std::size_t n = 0; n < whole.size(); ++n) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            for (Extractor extract : {ExtractEcPoint, ExtractEcParams, ExtractEcPointFromTemplate,
                                      ExtractEcParamsFromTemplate, ExtractEcPointFromSpki, ExtractEcParamsFromSpki})
                ASSERT_EQ(Extract(extract, prefix), "") << n << " bytes";
            std::vector<std::uint8_t> modulus, exponent;
            ASSERT_FALSE(ExtractRsaPublicKey(prefix.empty() ? nullptr : prefix.data(), static_cast<std::uint32_t>(n),
                                             modulus, exponent));
            ASSERT_TRUE(modulus.empty() && exponent.empty());
        }
    }
}

struct RsaParts {
    bool found;
    std::string modulus, exponent;
};

RsaParts Rsa(const Bytes& data) {
    // Both outputs start with one byte, so a failure that does not clear them shows up in the
    // comparison.
    std::vector<std::uint8_t> modulus{1}, exponent{1};
    const bool found = ExtractRsaPublicKey(data.empty() ? nullptr : data.data(),
                                           static_cast<std::uint32_t>(data.size()), modulus, exponent);
    return {found, ToHex(modulus), ToHex(exponent)};
}

TEST(KeyPartExtraction, Rsa_key_from_an_RSAPublicKey_has_the_modulus_in_the_size_of_the_key) {
    const RsaParts parts = Rsa(ReadDataFile("rsa2048.rsapublickey.der"));
    const auto expected = ReadExpected("rsa2048");
    EXPECT_TRUE(parts.found);
    // 512 hex characters are 256 bytes, so the DER sign byte in front of the 2048-bit modulus is
    // not kept.
    EXPECT_EQ(parts.modulus.size(), 2u * 256);
    EXPECT_EQ(parts.modulus, expected.at("modulus"));
    EXPECT_EQ(parts.exponent, "010001");
}

TEST(KeyPartExtraction, Rsa_key_parts_are_found_by_the_structure_that_holds_them) {
    struct Case {
        const char* what;
        const char* data;
        bool found;
        const char* modulus;
        const char* exponent;
    };
    // In a template, 81 holds the modulus and 82 the exponent in either order, and the modulus
    // loses its leading zero bytes. A missing exponent still succeeds with an empty exponent,
    // while a missing modulus fails. In a SEQUENCE the first INTEGER is the modulus without its
    // leading zero, one INTEGER alone gives an empty exponent, a modulus of only zero bytes fails,
    // and tag 31 fails.
    const Case cases[] = {
        {"template", "7F49 0A 8103 C1C2C3 8203 010001", true, "C1C2C3", "010001"},
        {"template, exponent first", "7F49 0A 8203 010001 8103 C1C2C3", true, "C1C2C3", "010001"},
        {"template, modulus with zero bytes", "7F49 0B 8104 0000C1C2 8203 010001", true, "C1C2", "010001"},
        {"template without exponent", "7F49 05 8103 C1C2C3", true, "C1C2C3", ""},
        {"template without modulus", "7F49 05 8203 010001", false, "", ""},
        {"SEQUENCE", "3009 0203 00C1C2 0202 0101", true, "C1C2", "0101"},
        {"SEQUENCE of one INTEGER", "3004 0202 00C1", true, "C1", ""},
        {"modulus of zeros only", "3007 0201 00 0202 0101", false, "", ""},
        {"other tag", "3109 0203 00C1C2 0202 0101", false, "", ""},
        {"empty", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RsaParts parts = Rsa(FromHex(c.data));
        EXPECT_EQ(parts.found, c.found);
        EXPECT_EQ(parts.modulus, c.modulus);
        EXPECT_EQ(parts.exponent, c.exponent);
    }
}

TEST(KeyPartExtraction, Null_or_empty_input_gives_nothing) {
    for (Extractor extract : {ExtractEcPoint, ExtractEcParams, ExtractEcPointFromTemplate, ExtractEcParamsFromTemplate,
                              ExtractEcPointFromSpki, ExtractEcParamsFromSpki}) {
        std::vector<std::uint8_t> out{1};
        // A null pointer with a non-zero length is refused and clears the output; a valid pointer
        // with length 0 is refused too.
        EXPECT_FALSE(extract(nullptr, 10, out));
        EXPECT_TRUE(out.empty());
        const std::uint8_t byte = 0x30;
        EXPECT_FALSE(extract(&byte, 0, out));
    }
}

}  // namespace
