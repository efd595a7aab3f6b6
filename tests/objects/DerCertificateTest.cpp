// The certificate shape check that object creation and loading rely on: the
// certificates openssl made (v1 and v3, RSA and EC, UTCTime and
// GeneralizedTime) are certificates; a certificate cut anywhere, with a
// byte in front, or with a part of the wrong kind, a part left out or
// added, or a length in a longer form than DER allows, is none; what
// follows a certificate (a file's zero padding) does not count.
#include <gtest/gtest.h>

#include "objects/DerCertificate.h"
#include "tests/objects/CertificateData.h"

namespace {

using namespace certtest;

TEST(DerCertificate, Every_certificate_of_the_test_data_is_one_and_no_cut_of_it_is) {
    for (const char* name : kCertificates) {
        SCOPED_TRACE(name);
        const Bytes der = ReadCertificate(name);
        ASSERT_FALSE(der.empty());
        EXPECT_TRUE(IsOneDerCertificate(der.data(), der.size()));
        EXPECT_EQ(DerCertificateLength(der.data(), der.size()), der.size());
        // Cut at every length: what a write stopped part-way leaves.
        for (std::size_t n = 0; n < der.size(); ++n)
            ASSERT_EQ(DerCertificateLength(der.data(), n), 0u) << "cut to " << n << " bytes";
        // Zero padding after it, as a file or record larger than the
        // certificate holds it: the certificate is found, though the whole
        // is not one.
        Bytes padded = der;
        padded.resize(der.size() + 300, 0x00);
        EXPECT_EQ(DerCertificateLength(padded.data(), padded.size()), der.size());
        EXPECT_FALSE(IsOneDerCertificate(padded.data(), padded.size()));
        // Its first byte not yet written.
        Bytes torn = der;
        torn[0] = 0x00;
        EXPECT_EQ(DerCertificateLength(torn.data(), torn.size()), 0u);
    }
}

TEST(DerCertificate, A_part_of_the_wrong_kind_or_one_missing_or_added_makes_no_certificate) {
    const CertificateParts good;
    ASSERT_TRUE(IsOneDerCertificate(good.Assemble().data(), good.Assemble().size()));
    const struct {
        const char* what;
        void (*change)(CertificateParts&);
        bool certificate;
    } cases[] = {
        {"no version (v1)", [](CertificateParts& p) { p.version.clear(); p.extensions.clear(); }, true},
        {"unique identifiers", [](CertificateParts& p) { p.uniqueIds = FromHex("8102FF00 8202FF00"); }, true},
        {"no extensions", [](CertificateParts& p) { p.extensions.clear(); }, true},
        {"a critical extension",
         [](CertificateParts& p) {
             p.extensions = Der(0xA3, Der(0x30, Der(0x30, FromHex("0603551D0E 0101FF 040604040A0B0C0D"))));
         },
         true},
        {"GeneralizedTime",
         [](CertificateParts& p) { p.validity = FromHex("3020180F32303530303130313030303030305A170D3330303130313030303030305A"); },
         true},
        {"no serial number", [](CertificateParts& p) { p.serial.clear(); }, false},
        {"an empty serial number", [](CertificateParts& p) { p.serial = FromHex("0200"); }, false},
        {"the serial number as an OCTET STRING", [](CertificateParts& p) { p.serial = FromHex("040105"); }, false},
        {"an algorithm without its OID", [](CertificateParts& p) { p.signature = FromHex("30020500"); }, false},
        {"a validity of one time", [](CertificateParts& p) { p.validity = FromHex("300F170D3236303130313030303030305A"); }, false},
        {"a validity of three times",
         [](CertificateParts& p) {
             p.validity = Der(0x30, Cat({FromHex("170D3236303130313030303030305A"), FromHex("170D3236303130313030303030305A"),
                                         FromHex("170D3236303130313030303030305A")}));
         },
         false},
        {"no subject", [](CertificateParts& p) { p.subject.clear(); }, false},
        {"a key without its BIT STRING", [](CertificateParts& p) { p.spki = FromHex("300F300D06092A864886F70D0101010500"); }, false},
        {"a byte after the extensions", [](CertificateParts& p) { p.extensions.push_back(0x00); }, false},
        {"an extension without its value",
         [](CertificateParts& p) { p.extensions = Der(0xA3, Der(0x30, Der(0x30, FromHex("0603551D0E")))); },
         false},
        {"a version holding no INTEGER", [](CertificateParts& p) { p.version = FromHex("A003040102"); }, false},
        {"a length in a longer form", [](CertificateParts& p) { p.serial = FromHex("02810105"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertificateParts parts;
        c.change(parts);
        const Bytes der = parts.Assemble();
        EXPECT_EQ(IsOneDerCertificate(der.data(), der.size()), c.certificate);
    }

    // The outer parts: the signature algorithm and value, and nothing else.
    const Bytes tbs = good.Tbs();
    const Bytes whole = good.Assemble();
    ASSERT_EQ(whole[1], 0x81);  // one length byte after 81
    const Bytes content(whole.begin() + 3, whole.end());
    const struct {
        const char* what;
        Bytes der;
    } outer[] = {
        {"no signature", Der(0x30, Cat({tbs, good.signature}))},
        {"no signature algorithm", Der(0x30, Cat({tbs, FromHex("030200FF")}))},
        {"an empty signature", Der(0x30, Cat({tbs, good.signature, FromHex("0300")}))},
        {"a fourth part", Der(0x30, Cat({tbs, good.signature, FromHex("030200FF"), FromHex("0500")}))},
        {"the signed part alone", tbs},
        {"a byte in front", Cat({Bytes{0x00}, good.Assemble()})},
        {"two certificates", Cat({good.Assemble(), good.Assemble()})},
        {"an outer length in a longer form", Cat({FromHex("308200"), Bytes{static_cast<std::uint8_t>(content.size())}, content})},
        {"nothing", {}},
    };
    for (const auto& c : outer) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsOneDerCertificate(c.der.data(), c.der.size()));
    }
    EXPECT_EQ(DerCertificateLength(nullptr, 10), 0u);
}

}  // namespace
