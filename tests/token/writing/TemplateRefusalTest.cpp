// Templates that every call making or changing an object refuses whole,
// before any card command and with the token as it was: a null value with
// a length, a CK_ULONG or CK_BBOOL of another size, a type given twice with
// different values, an empty template, an EC private key with another
// key's point, an object for the card (a key pair handed out included)
// asked for as a session object, an attribute change the object would not
// show, a derived key asked for as a token object, a key-pair mechanism
// with a null parameter of some length, and a certificate longer than any
// place of the card holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/engine/Certificates.h"
#include "tests/support/KeyUseFixture.h"

namespace {

using namespace keyuse;

// The call a template goes to.
enum class Call {
    Create,          // C_CreateObject
    Copy,            // C_CopyObject of a certificate whose pair has a free place
    SetAttribute,    // C_SetAttributeValue of a private key
    Derive,          // C_DeriveKey (ECDH, CKD_NULL) with a key that derives
    GeneratePublic,  // C_GenerateKeyPair: the template is the public one
    GeneratePrivate, // C_GenerateKeyPair: the template is the private one
    GenerateNullParameter,  // C_GenerateKeyPair with pParameter null, length 8
};

struct Row {
    const char* what;
    const char* kind;
    Call call;
    Template templ;
    CK_RV expected;
};

class TemplateRefusalTest : public KeyUseFixture {
protected:
    CK_OBJECT_HANDLE First(Template t) {
        const std::vector<CK_OBJECT_HANDLE> found = Find(t);
        return found.empty() ? CK_INVALID_HANDLE : found.front();
    }

    // A copy would be written: the pair of the certificate it copies has a
    // free place (porvid-z3).
    void Prepare(Call call) {
        if (call == Call::Copy)
            ASSERT_EQ(Destroy(FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2")), CKR_OK);
    }

    CK_RV Run(Call call, Template& t) {
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE, second = CK_INVALID_HANDLE;
        CK_RV rv = CKR_GENERAL_ERROR;
        Template rsaPublic = Template().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
        Template rsaPrivate = Template().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
        CK_MECHANISM generation = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        switch (call) {
            case Call::Create:
                rv = C_CreateObject(session_, t.Count() == 0 ? nullptr : t.Entries(), t.Count(), &made);
                break;
            case Call::Copy: {
                const CK_OBJECT_HANDLE certificate = FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 1");
                EXPECT_NE(certificate, CK_INVALID_HANDLE);
                rv = C_CopyObject(session_, certificate, t.Entries(), t.Count(), &made);
                break;
            }
            case Call::SetAttribute: {
                const CK_OBJECT_HANDLE key = First(Template().Ulong(CKA_CLASS, CKO_PRIVATE_KEY));
                EXPECT_NE(key, CK_INVALID_HANDLE);
                rv = C_SetAttributeValue(session_, key, t.Entries(), t.Count());
                break;
            }
            case Call::Derive: {
                const CK_OBJECT_HANDLE base =
                    First(Template().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_DERIVE, true));
                EXPECT_NE(base, CK_INVALID_HANDLE);
                // The template is looked at before the peer's point.
                Bytes point(65, 0x04);
                CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(point.size()),
                                                 point.data()};
                CK_MECHANISM mechanism = {CKM_ECDH1_DERIVE, &params, sizeof params};
                rv = C_DeriveKey(session_, &mechanism, base, t.Entries(), t.Count(), &made);
                break;
            }
            case Call::GeneratePublic:
                rv = C_GenerateKeyPair(session_, &generation, t.Entries(), t.Count(), rsaPrivate.Entries(),
                                       rsaPrivate.Count(), &made, &second);
                break;
            case Call::GeneratePrivate:
                rv = C_GenerateKeyPair(session_, &generation, rsaPublic.Entries(), rsaPublic.Count(), t.Entries(),
                                       t.Count(), &made, &second);
                break;
            case Call::GenerateNullParameter:
                generation.ulParameterLen = 8;
                rv = C_GenerateKeyPair(session_, &generation, t.Entries(), t.Count(), rsaPrivate.Entries(),
                                       rsaPrivate.Count(), &made, &second);
                break;
        }
        EXPECT_EQ(made, CK_INVALID_HANDLE);
        EXPECT_EQ(second, CK_INVALID_HANDLE);
        return rv;
    }
};

Template DataObject() { return Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "notes").Text(CKA_VALUE, "v"); }

// A certificate of the length for the place with the label, which holds one.
Template CertificateFor(const std::string& label, std::size_t length) {
    const Bytes der = testsupport::CertificateOfLength(sim::TestKey("rsa2048-d"), length);
    EXPECT_EQ(der.size(), length);
    return Template().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, label).Add(CKA_VALUE, der);
}

TEST_F(TemplateRefusalTest, Templates_a_write_cannot_take_are_refused_before_any_command) {
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    const sim::CardKey p256 = sim::TestKey("p256-c");
    const sim::CardKey otherP256 = sim::TestKey("p256-a");
    const Bytes id = {0x42};
    const Bytes p384 = sim::FromHex("06052B81040022");
    Row rows[] = {
        // A null value with a length: the field is not left out, nor the
        // key part.
        {"a data object's application without value", "porvid-z3-full", Call::Create,
         DataObject().Null(CKA_APPLICATION, 5), CKR_ATTRIBUTE_VALUE_INVALID},
        {"an RSA private exponent without value", "porvid-z4", Call::Create,
         KeyTemplate(rsa, true, id).Remove(CKA_PRIVATE_EXPONENT).Null(CKA_PRIVATE_EXPONENT, 256),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a label without value to change", "porvid-z4", Call::SetAttribute, Template().Null(CKA_LABEL, 4),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a private key's label without value", "porvid-z3-full", Call::GeneratePrivate,
         Template().Null(CKA_LABEL, 3), CKR_ATTRIBUTE_VALUE_INVALID},
        // A CK_ULONG or CK_BBOOL of another size.
        {"a copy's class of one byte", "porvid-z3", Call::Copy, Template().Add(CKA_CLASS, {CKO_CERTIFICATE}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a derived key's class of one byte", "porvid-z4", Call::Derive, Template().Add(CKA_CLASS, {CKO_SECRET_KEY}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a certificate's CKA_TOKEN as a CK_ULONG", "porvid-z3", Call::Create,
         Template().Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_TOKEN, CK_TRUE).Add(CKA_VALUE, sim::TestCaCertificate()),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a key size of two bytes", "porvid-z3-full", Call::GeneratePublic, Template().Add(CKA_MODULUS_BITS, {0x04, 0x00}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        // A type given twice with different values.
        {"a data object with two labels", "porvid-z3-full", Call::Create, DataObject().Text(CKA_LABEL, "other"),
         CKR_TEMPLATE_INCONSISTENT},
        {"an EC key on two curves", "porvid-z4", Call::Create, KeyTemplate(p256, true, id).Add(CKA_EC_PARAMS, p384),
         CKR_TEMPLATE_INCONSISTENT},
        {"two labels to change to", "porvid-z4", Call::SetAttribute,
         Template().Text(CKA_LABEL, "one").Text(CKA_LABEL, "two"), CKR_TEMPLATE_INCONSISTENT},
        {"two key sizes", "porvid-z3-full", Call::GeneratePublic,
         Template().Ulong(CKA_MODULUS_BITS, 1024).Ulong(CKA_MODULUS_BITS, 2048), CKR_TEMPLATE_INCONSISTENT},
        {"a copy both trusted and not", "porvid-z3", Call::Copy,
         Template().Bool(CKA_TRUSTED, true).Bool(CKA_TRUSTED, false), CKR_TEMPLATE_INCONSISTENT},
        // Nothing to make.
        {"an empty template", "porvid-z3-full", Call::Create, Template(), CKR_TEMPLATE_INCOMPLETE},
        // An EC private key whose point is not its private value's.
        {"an EC private key with another key's point", "porvid-z4", Call::Create,
         KeyTemplate(p256, true, id).Add(CKA_EC_POINT, OctetString(otherP256.EcPoint())), CKR_TEMPLATE_INCONSISTENT},
        {"an EC private key with a point that is none", "porvid-z4", Call::Create,
         KeyTemplate(p256, true, id).Add(CKA_EC_POINT, {0x04, 0x01, 0x02}), CKR_TEMPLATE_INCONSISTENT},
        // What is written to the card is a token object: a session object
        // is refused, not written for good.
        {"a data object asked for as a session object", "porvid-z3-full", Call::Create,
         DataObject().Bool(CKA_TOKEN, false), CKR_TEMPLATE_INCONSISTENT},
        {"a key asked for as a session object", "porvid-z4", Call::Create,
         KeyTemplate(rsa, true, id).Replace(CKA_TOKEN, {CK_FALSE}), CKR_TEMPLATE_INCONSISTENT},
        {"a certificate asked for as a session object", "porvid-z3", Call::Create,
         CertificateFor("Porvid Signature Certificate 2", 1000).Bool(CKA_TOKEN, false), CKR_TEMPLATE_INCONSISTENT},
        {"a copy asked for as a session object", "porvid-z3", Call::Copy, Template().Bool(CKA_TOKEN, false),
         CKR_TEMPLATE_INCONSISTENT},
        // The pair C_GenerateKeyPair hands out is the card's, on either
        // generation of card (on porvid-z4 not even its generation is read).
        {"a public key asked for as a session object", "porvid-z3-full", Call::GeneratePublic,
         Template().Bool(CKA_TOKEN, false), CKR_TEMPLATE_INCONSISTENT},
        {"a private key asked for as a session object", "porvid-z3-full", Call::GeneratePrivate,
         Template().Bool(CKA_TOKEN, false), CKR_TEMPLATE_INCONSISTENT},
        {"a generated public key asked for as a session object", "porvid-z4", Call::GeneratePublic,
         Template().Bool(CKA_TOKEN, false), CKR_TEMPLATE_INCONSISTENT},
        {"a generated private key asked for as a session object", "porvid-z4", Call::GeneratePrivate,
         Template().Bool(CKA_TOKEN, false), CKR_TEMPLATE_INCONSISTENT},
        // What the object would not show afterwards: refused whole, the copy
        // not written.
        {"another ID to set", "porvid-z4", Call::SetAttribute, Template().Text(CKA_LABEL, "mine").Add(CKA_ID, {0x42}),
         CKR_ATTRIBUTE_READ_ONLY},
        {"a copy with another ID", "porvid-z3", Call::Copy, Template().Add(CKA_ID, {0x42}), CKR_ATTRIBUTE_READ_ONLY},
        {"a copy with another value", "porvid-z3", Call::Copy, Template().Add(CKA_VALUE, {0x30, 0x00}),
         CKR_ATTRIBUTE_READ_ONLY},
        // A derived key lives with the token's session objects.
        {"a derived key asked for as a token object", "porvid-z4", Call::Derive, Template().Bool(CKA_TOKEN, true),
         CKR_TEMPLATE_INCONSISTENT},
        // Key-pair generation takes no parameter.
        {"a null parameter of 8 bytes", "porvid-z3-full", Call::GenerateNullParameter, Template(),
         CKR_MECHANISM_PARAM_INVALID},
        // No place holds more than the card object writes and reads back.
        {"a certificate of 65,390 bytes for a file", "porvid-z3", Call::Create,
         CertificateFor("Porvid Signature Certificate 2", 65390), CKR_DEVICE_MEMORY},
        {"a certificate one byte longer than a record holds", "porvid-z4", Call::Create,
         CertificateFor("EF.C.ICC.EX1.RSA", 20481), CKR_DEVICE_MEMORY},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartKind(row.kind);
        Prepare(row.call);
        const std::set<Listed> before = Objects();
        Readers().ClearTrace(kReader);
        EXPECT_EQ(Run(row.call, row.templ), row.expected);
        EXPECT_EQ(Sent(), std::vector<std::string>());
        EXPECT_EQ(Objects(), before);
    }
}

}  // namespace
