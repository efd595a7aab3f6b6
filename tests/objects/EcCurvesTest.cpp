/*
 * Checks the curve table and curve lookups against the parameters that PublishedCurves gives for
 * each CryptoPP OID. Each KnownCurve ties a table entry to its OID, its own IsCurve test and the
 * codes ClassifyCurve and GetEcAlgorithmCode must return. Parameters may come as the whole OID
 * element with tag and length, or as just its value. Anything longer, shorter, cut, from another
 * curve, null or empty names no curve.
 */
#include <gtest/gtest.h>

#include "objects/EcCurves.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/PublishedCurves.h"

namespace {

using namespace certtest;

using CurveTest = bool (*)(const std::uint8_t*, std::uint32_t);

// alternateCode differs from code only for brainpoolP256r1 (13 against 4). The brainpool flag is
// expected to be the negation of sec.
struct KnownCurve {
    const EcCurve* curve;
    CryptoPP::OID oid;
    CurveTest isCurve;
    std::uint8_t code;           // ClassifyCurve, GetEcAlgorithmCode
    std::uint8_t alternateCode;  // GetEcAlgorithmCode on key-directory cards
    bool sec;                    // family flags of GetEcAlgorithmCode
};

// The six curves: their card codes and families.
const KnownCurve kKnownCurves[] = {
    {&kCurveP256, CryptoPP::ASN1::secp256r1(), IsCurveP256, 16, 16, true},
    {&kCurveSecp384r1, CryptoPP::ASN1::secp384r1(), IsCurveSecp384r1, 17, 17, true},
    {&kCurveSecp256k1, CryptoPP::ASN1::secp256k1(), IsCurveSecp256k1, 18, 18, true},
    {&kCurveBrainpoolP256r1, CryptoPP::ASN1::brainpoolP256r1(), IsCurveBrainpoolP256r1, 4, 13, false},
    {&kCurveBrainpoolP384r1, CryptoPP::ASN1::brainpoolP384r1(), IsCurveBrainpoolP384r1, 6, 6, false},
    {&kCurveBrainpoolP512r1, CryptoPP::ASN1::brainpoolP512r1(), IsCurveBrainpoolP512r1, 7, 7, false},
};

// Copies a table run into a vector so it can be compared and sliced.
Bytes Of(const CurveBytes& run) { return Bytes(run.data, run.data + run.size); }

// tag, the length as the templates write it, value.
Bytes Element(std::uint8_t tag, const Bytes& value) {
    // Values of 0x7F bytes or more get 81 and one length byte, e.g. a 129-byte point becomes 84 81
    // 81 ...; shorter values get one length byte.
    Bytes out = {tag};
    if (value.size() >= 0x7F) out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    return Cat({out, value});
}

TEST(EcCurves, Curve_table_holds_the_published_domain_parameters) {
    for (const KnownCurve& k : kKnownCurves) {
        SCOPED_TRACE(k.curve->name);
        const PublishedCurve published = Published(k.oid);
        // The table's OID is the whole element, header included.
        EXPECT_EQ(ToHex(Of(k.curve->oid)), ToHex(published.oid));
        // Each domain parameter is stored as a context-tagged element, 81 through 85 and then 87
        // for the cofactor.
        EXPECT_EQ(ToHex(Of(k.curve->prime)), ToHex(Element(0x81, published.p)));
        EXPECT_EQ(ToHex(Of(k.curve->a)), ToHex(Element(0x82, published.a)));
        EXPECT_EQ(ToHex(Of(k.curve->b)), ToHex(Element(0x83, published.b)));
        EXPECT_EQ(ToHex(Of(k.curve->basePoint)), ToHex(Element(0x84, published.basePoint)));
        EXPECT_EQ(ToHex(Of(k.curve->order)), ToHex(Element(0x85, published.order)));
        EXPECT_EQ(ToHex(Of(k.curve->cofactor)), ToHex(Element(0x87, published.cofactor)));
        // The table's family must agree with the sec flag above.
        EXPECT_EQ(k.curve->family == EcFamily::Sec, k.sec);
    }
}

TEST(EcCurves, Curve_tests_match_the_whole_OID_element_or_its_bare_value) {
    for (const KnownCurve& k : kKnownCurves) {
        SCOPED_TRACE(k.curve->name);
        const Bytes element = Of(k.curve->oid);
        // Strips the tag and one length byte; these OID elements are short enough for a single
        // length byte.
        const Bytes value(element.begin() + 2, element.end());
        const auto test = [&](const Bytes& b) { return k.isCurve(b.data(), static_cast<std::uint32_t>(b.size())); };
        EXPECT_TRUE(test(element));
        EXPECT_TRUE(test(value));
        // Rejected: a trailing byte, a cut last byte in either form, and a missing first value
        // byte.
        EXPECT_FALSE(test(Cat({element, Bytes{0x00}})));
        EXPECT_FALSE(test(Bytes(element.begin(), element.end() - 1)));
        EXPECT_FALSE(test(Bytes(value.begin(), value.end() - 1)));
        EXPECT_FALSE(test(Bytes(value.begin() + 1, value.end())));
        // A null pointer is refused even with a plausible length, and so is a zero length.
        EXPECT_FALSE(k.isCurve(nullptr, static_cast<std::uint32_t>(element.size())));
        EXPECT_FALSE(k.isCurve(element.data(), 0));
        // Only its own OID.
        for (const KnownCurve& other : kKnownCurves) {
            if (other.curve == k.curve) continue;
            EXPECT_FALSE(test(Of(other.curve->oid))) << other.curve->name;
        }
    }
    // A bare secp384r1 value of 5 bytes is accepted; its element with an extra 00 (8 bytes) is
    // not.
    EXPECT_TRUE(IsCurveSecp384r1(FromHex("2B81040022").data(), 5));
    EXPECT_FALSE(IsCurveSecp384r1(FromHex("06052B8104002200").data(), 8));
}

TEST(EcCurves, ClassifyCurve_and_GetEcAlgorithmCode_give_the_card_curve_codes) {
    for (const KnownCurve& k : kKnownCurves) {
        SCOPED_TRACE(k.curve->name);
        const Bytes element = Of(k.curve->oid);
        // Both the element and its bare value must give the same codes and families.
        for (const Bytes& params : {element, Bytes(element.begin() + 2, element.end())}) {
            const auto length = static_cast<std::uint32_t>(params.size());
            EXPECT_EQ(ClassifyCurve(params.data(), length), k.code);
            const EcAlgorithmCode plain = GetEcAlgorithmCode(params.data(), length, false);
            EXPECT_EQ(plain.code, k.code);
            EXPECT_EQ(plain.secFamily, k.sec);
            EXPECT_EQ(plain.brainpoolFamily, !k.sec);
            // On key-directory cards only the code may differ; the SEC flag must stay the same.
            const EcAlgorithmCode alternate = GetEcAlgorithmCode(params.data(), length, true);
            EXPECT_EQ(alternate.code, k.alternateCode);
            EXPECT_EQ(alternate.secFamily, k.sec);
        }
    }
}

TEST(EcCurves, GetEcAlgorithmCode_examples) {
    struct Case {
        const char* params;
        bool alternate;
        std::uint8_t code;
        bool sec, brainpool;
    };
    // Fixed examples mixing full elements and bare values; the same brainpool element gives 13
    // with alternate set and 4 without.
    const Case cases[] = {
        {"06082A8648CE3D030107", false, 16, true, false},  {"2B240303020801010D", false, 7, false, true},
        {"06092B2403030208010107", true, 13, false, true}, {"06092B2403030208010107", false, 4, false, true},
        {"06052B81040022", true, 17, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const Bytes params = FromHex(c.params);
        const EcAlgorithmCode found =
            GetEcAlgorithmCode(params.data(), static_cast<std::uint32_t>(params.size()), c.alternate);
        EXPECT_EQ(found.code, c.code);
        EXPECT_EQ(found.secFamily, c.sec);
        EXPECT_EQ(found.brainpoolFamily, c.brainpool);
    }
}

TEST(EcCurves, No_fragment_of_an_OID_and_no_other_parameters_name_a_curve) {
    // Pieces of the curves' OIDs, other OIDs, and explicit parameters longer
    // than every OID element.
    const char* const unknown[] = {
        "06",
        "0107",
        "030107",
        "2A8648CE3D0301",
        "8648CE3D030107",
        "2B810400",
        "0603 2B2403",
        "2B24030302080101",
        "06082A8648CE3D030108",                    // another curve
        "06072A8648CE3D0201",                      // id-ecPublicKey
        "06092B2403030208010109",                  // brainpoolP320r1: not a card curve
        "308201 06082A8648CE3D030107 0000000000",  // explicit parameters
        "",
    };
    for (const char* hex : unknown) {
        SCOPED_TRACE(hex);
        const Bytes params = FromHex(hex);
        // The empty case passes a null pointer, so the null path is covered too.
        const std::uint8_t* data = params.empty() ? nullptr : params.data();
        const auto length = static_cast<std::uint32_t>(params.size());
        EXPECT_EQ(ClassifyCurve(data, length), kCurveCodeUnknown);
        const EcAlgorithmCode plain = GetEcAlgorithmCode(data, length, false);
        EXPECT_EQ(plain.code, kCurveCodeUnknown);
        // An unknown curve must leave both family flags false, not just return the unknown code.
        EXPECT_FALSE(plain.secFamily);
        EXPECT_FALSE(plain.brainpoolFamily);
        EXPECT_EQ(GetEcAlgorithmCode(data, length, true).code, kCurveCodeUnknown);
    }
}

}  // namespace
