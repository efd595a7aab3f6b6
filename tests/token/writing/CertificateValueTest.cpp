// A certificate's CKA_VALUE is one DER X.509 certificate and nothing else:
// PEM text, other bytes, a certificate with bytes before or after it, two
// certificates, a cut one or another DER structure is refused with
// CKR_ATTRIBUTE_VALUE_INVALID before any card command, on every route a
// certificate takes (a held label, a free place found by the key, a CA
// place), and the card keeps what it held.
#include <gtest/gtest.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "sim/images/Images.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

std::string Pem(const Bytes& der) {
    std::string body;
    CryptoPP::StringSource(der.data(), der.size(), true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(body), true, 64));
    return "-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n";
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CertificateValueTest : public ObjectWriteFixture {};

TEST_F(CertificateValueTest, A_value_that_is_not_exactly_one_der_certificate_is_refused_before_any_card_command) {
    const struct Route {
        const char* what;
        const char* kind;
        const char* publicKey;    // the key the certificate is issued for
        const char* label;        // the template's CKA_LABEL, or none
        const char* placeLabel;   // what the card holds there before and after
    } routes[] = {
        {"a held label", "porvid-z3-full", "Porvid Public Signature Key", "Porvid Signature Certificate 1",
         "Porvid Signature Certificate 1"},
        {"a free place found by the key", "porvid-z3-full", "Porvid Public Signature Key", "",
         "Porvid Signature Certificate 3"},
        {"a CA place", "porvid-ecc", nullptr, "EF.C.CSP.RCA1", "EF.C.CSP.RCA1"},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.what);
        StartLoggedIn(route.kind);
        const Bytes der = route.publicKey != nullptr ? IssueFor(FindLabelled(CKO_PUBLIC_KEY, route.publicKey))
                                                     : sim::TestCaCertificate();
        ASSERT_FALSE(der.empty());
        const CK_OBJECT_HANDLE held = FindLabelled(CKO_CERTIFICATE, route.placeLabel);
        const Bytes before = held != 0 ? Attribute(held, CKA_VALUE) : Bytes{};
        const std::string text(240, 'A'), pem = Pem(der);
        const Bytes cut(der.begin(), der.end() - 1);
        // The certificate's first element alone: a DER SEQUENCE, no certificate.
        const Bytes tbs(der.begin() + 4, der.begin() + 4 + 4 + (der[6] << 8 | der[7]));
        const struct {
            const char* what;
            Bytes value;
        } values[] = {
            {"PEM text", Bytes(pem.begin(), pem.end())},
            {"240 bytes of text", Bytes(text.begin(), text.end())},
            {"a byte appended", Joined(der, {0x00})},
            {"text appended", Joined(der, Bytes(text.begin(), text.end()))},
            {"two certificates", Joined(der, der)},
            {"a byte before it", Joined({0x00}, der)},
            {"the last byte cut", cut},
            {"the signed part alone", tbs},
            {"an empty SEQUENCE", {0x30, 0x00}},
        };
        for (const auto& v : values) {
            SCOPED_TRACE(v.what);
            Readers().ClearTrace(kReader);
            Template t = Certificate(v.value, route.label);
            CK_OBJECT_HANDLE made = 0;
            EXPECT_EQ(Create(t, made), CKR_ATTRIBUTE_VALUE_INVALID);
            EXPECT_EQ(made, 0u);
            EXPECT_EQ(Sent(), std::vector<std::string>{});
        }
        Redetect();
        const CK_OBJECT_HANDLE after = FindLabelled(CKO_CERTIFICATE, route.placeLabel);
        EXPECT_EQ(after != 0 ? Attribute(after, CKA_VALUE) : Bytes{}, before);
    }
}

}  // namespace
