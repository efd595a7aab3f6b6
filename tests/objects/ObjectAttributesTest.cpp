/*
 * Checks the attribute tables of every object class: which types each class answers and with what
 * value, which are read-only, and how long values are cut. It also covers how RSA and EC key data
 * and certificate fields are derived. EveryClass builds one object per class through the fixtures,
 * and ByName picks one by the name used in the case tables, so one table covers all classes.
 * Values are compared as hex through ValueHex, where "<unknown>" marks a type the class does not
 * answer and "<empty>" a known type of length 0. The CertificateObject tests cover real DER
 * certificates, placeholders without a value, and what copies keep.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/ObjectTemplate.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;

// One object of every class, as the loaders make them.
struct EveryClass {
    CKO_Data data{Data(kDataApp, 0x4401, "notes", true, FromHex("0102030405"))};
    CKO_Certificate certificate{Certificate(kPorvid, 0xC000, "EF.C.CH.AUT", certtest::ReadCertificate("rsa2048"))};
    std::unique_ptr<CKO_RSAPublicKey> rsaPublic = RsaPublicKey(kPorvid, 0xB000, "pub", FromHex("A1"));
    std::unique_ptr<CKO_ECPublicKey> ecPublic = EcPublicKey(kPorvid, 0xB100, "ecpub", FromHex("A2"));
    // The derived secret key gets a 16-byte value, which the table expects back unchanged as
    // CKA_VALUE.
    std::unique_ptr<CKO_SecretKey> secret = DerivedKey(kPorvid, 1, FromHex("00112233445566778899AABBCCDDEEFF"));
    std::unique_ptr<CKO_RSAPrivateKey> rsaPrivate = RsaPrivateKey(kPorvid, 0x84, "priv", FromHex("A1"));
    std::unique_ptr<CKO_ECPrivateKey> ecPrivate = EcPrivateKey(kPorvid, 0x85, "ecpriv", FromHex("A2"));
    std::unique_ptr<CKO_Vendor> vendor = Vendor();
};

struct AttributeCase {
    const char* object;
    CK_ATTRIBUTE_TYPE type;
    std::string expected;  // the value in hex, "<unknown>" or "<empty>"
};

std::string Hex(const Bytes& bytes) { return ToHex(bytes); }

// Any name not listed falls through to the vendor object, so a misspelt name in a table silently
// tests the vendor object.
const CKO_Object& ByName(const EveryClass& all, const std::string& name) {
    if (name == "data") return all.data;
    if (name == "certificate") return all.certificate;
    if (name == "rsa public") return *all.rsaPublic;
    if (name == "ec public") return *all.ecPublic;
    if (name == "secret") return *all.secret;
    if (name == "rsa private") return *all.rsaPrivate;
    if (name == "ec private") return *all.ecPrivate;
    return *all.vendor;
}

TEST(ObjectAttributes, Every_class_answers_the_types_of_its_table_and_no_other) {
    const EveryClass all;
    const auto expect = certtest::ReadExpected("rsa2048");
    // Point(32) is 65 bytes, so its DER OCTET STRING form starts 04 41.
    const std::string pointDer = "0441" + Hex(Point(32));
    const Bytes signedModulus = SignedModulus(256);
    // CKA_MODULUS is expected without the first byte of SignedModulus, so the key must drop that
    // byte.
    const std::string modulus = Hex(Bytes(signedModulus.begin() + 1, signedModulus.end()));
    // Allowed mechanisms are read as an array of CK_ULONG values, two entries in this order.
    const std::string mechanisms = Hex(Ulong(CKM_RSA_PKCS)) + Hex(Ulong(CKM_SHA256_RSA_PKCS));
    const std::string t = Hex(Bool(true));
    const std::string f = Hex(Bool(false));
    // Each class is checked on the types it answers and on a few it must not. The data object does
    // not answer CKA_ID, and only the secret key is a session object. The private RSA key answers
    // CKA_ENCRYPT and CKA_VERIFY as false but does not answer CKA_MODULUS_BITS, CKA_WRAP or
    // CKA_VERIFY_RECOVER.
    const std::vector<AttributeCase> cases = {
        {"data", CKA_CLASS, Hex(Ulong(CKO_DATA))},
        {"data", CKA_TOKEN, t},
        {"data", CKA_PRIVATE, t},
        {"data", CKA_MODIFIABLE, f},
        {"data", CKA_LABEL, Hex(Text("notes"))},
        {"data", CKA_APPLICATION, Hex(Text("app"))},
        {"data", CKA_VALUE, "0102030405"},
        {"data", CKA_OBJECT_ID, "0603550403"},
        {"data", CKA_ID, "<unknown>"},
        {"certificate", CKA_CLASS, Hex(Ulong(CKO_CERTIFICATE))},
        {"certificate", CKA_PRIVATE, f},
        {"certificate", CKA_CERTIFICATE_TYPE, Hex(Ulong(CKC_X_509))},
        {"certificate", CKA_TRUSTED, f},
        {"certificate", CKA_SUBJECT, expect.at("subject")},
        {"certificate", CKA_ISSUER, expect.at("issuer")},
        {"certificate", CKA_SERIAL_NUMBER, expect.at("serial")},
        {"certificate", CKA_ID, expect.at("id")},
        {"certificate", CKA_VALUE, Hex(certtest::ReadCertificate("rsa2048"))},
        {"certificate", CKA_KEY_TYPE, "<unknown>"},
        {"rsa public", CKA_CLASS, Hex(Ulong(CKO_PUBLIC_KEY))},
        {"rsa public", CKA_TOKEN, t},
        {"rsa public", CKA_PRIVATE, f},
        {"rsa public", CKA_KEY_TYPE, Hex(Ulong(CKK_RSA))},
        {"rsa public", CKA_ID, "A1"},
        {"rsa public", CKA_SUBJECT, "<empty>"},
        {"rsa public", CKA_LOCAL, t},
        {"rsa public", CKA_DERIVE, f},
        {"rsa public", CKA_ALLOWED_MECHANISMS, mechanisms},
        {"rsa public", CKA_ENCRYPT, t},
        {"rsa public", CKA_VERIFY, t},
        {"rsa public", CKA_VERIFY_RECOVER, t},
        {"rsa public", CKA_WRAP, f},
        {"rsa public", CKA_TRUSTED, f},
        {"rsa public", CKA_MODULUS, modulus},
        {"rsa public", CKA_MODULUS_BITS, Hex(Ulong(2048))},
        {"rsa public", CKA_PUBLIC_EXPONENT, "010001"},
        {"rsa public", CKA_SENSITIVE, "<unknown>"},
        {"rsa public", CKA_START_DATE, "<unknown>"},
        {"rsa public", CKA_KEY_GEN_MECHANISM, "<unknown>"},
        {"ec public", CKA_KEY_TYPE, Hex(Ulong(CKK_EC))},
        {"ec public", CKA_EC_PARAMS, Hex(kP256Params)},
        {"ec public", CKA_EC_POINT, pointDer},
        {"ec public", CKA_LOCAL, t},
        {"ec public", CKA_MODULUS, "<unknown>"},
        {"secret", CKA_CLASS, Hex(Ulong(CKO_SECRET_KEY))},
        {"secret", CKA_TOKEN, f},
        {"secret", CKA_PRIVATE, t},
        {"secret", CKA_VALUE, "00112233445566778899AABBCCDDEEFF"},
        {"secret", CKA_ENCRYPT, t},
        {"secret", CKA_VERIFY, t},
        {"secret", CKA_VERIFY_RECOVER, t},
        {"secret", CKA_WRAP, f},
        {"secret", CKA_TRUSTED, f},
        {"secret", CKA_LOCAL, t},
        {"secret", CKA_ALLOWED_MECHANISMS, "<empty>"},
        {"rsa private", CKA_CLASS, Hex(Ulong(CKO_PRIVATE_KEY))},
        {"rsa private", CKA_TOKEN, t},
        {"rsa private", CKA_PRIVATE, t},
        {"rsa private", CKA_SENSITIVE, t},
        {"rsa private", CKA_ALWAYS_SENSITIVE, t},
        {"rsa private", CKA_NEVER_EXTRACTABLE, t},
        {"rsa private", CKA_EXTRACTABLE, f},
        {"rsa private", CKA_SIGN, t},
        {"rsa private", CKA_DECRYPT, t},
        {"rsa private", CKA_SIGN_RECOVER, f},
        {"rsa private", CKA_UNWRAP, f},
        {"rsa private", CKA_ALWAYS_AUTHENTICATE, f},
        {"rsa private", CKA_WRAP_WITH_TRUSTED, f},
        {"rsa private", CKA_ENCRYPT, f},
        {"rsa private", CKA_VERIFY, f},
        {"rsa private", CKA_LOCAL, t},
        {"rsa private", CKA_MODULUS, modulus},
        {"rsa private", CKA_PUBLIC_EXPONENT, "010001"},
        {"rsa private", CKA_MODULUS_BITS, "<unknown>"},
        {"rsa private", CKA_WRAP, "<unknown>"},
        {"rsa private", CKA_VERIFY_RECOVER, "<unknown>"},
        {"rsa private", CKA_VALUE, "<unknown>"},
        {"rsa private", CKA_PRIVATE_EXPONENT, "<unknown>"},
        {"ec private", CKA_KEY_TYPE, Hex(Ulong(CKK_EC))},
        {"ec private", CKA_EC_PARAMS, Hex(kP256Params)},
        {"ec private", CKA_EC_POINT, pointDer},
        {"ec private", CKA_ENCRYPT, f},
        {"ec private", CKA_VERIFY, f},
        {"ec private", CKA_LOCAL, t},
        {"vendor", CKA_CLASS, Hex(Ulong(CKO_VENDOR_DEFINED))},
        {"vendor", CKA_VALUE, "20000000"},
        {"vendor", CKA_SUBJECT, Hex(Text("1.19.0.0"))},
        {"vendor", CKA_ID, Hex(Text("Veltrix_Vendor_Info"))},
        {"vendor", CKA_KEY_TYPE, "<unknown>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.object) + " attribute " + std::to_string(c.type));
        // The trace names the object and the numeric attribute type, so a failing row can be found
        // in the table.
        EXPECT_EQ(ValueHex(ByName(all, c.object), c.type), c.expected);
    }
}

TEST(ObjectAttributes, Only_the_label_is_writable_in_every_class) {
    const EveryClass all;
    for (const char* name :
         {"data", "certificate", "rsa public", "ec public", "secret", "rsa private", "ec private", "vendor"}) {
        SCOPED_TRACE(name);
        const CKO_Object& object = ByName(all, name);
        // CKA_LABEL is the one type tested as writable. Every listed type must be read-only in
        // every class, even one the class does not answer, such as CKA_MODULUS on a data object.
        EXPECT_FALSE(object.IsAttributeReadOnly(CKA_LABEL));
        for (CK_ATTRIBUTE_TYPE type :
             {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_ID, CKA_VALUE, CKA_MODULUS, CKA_START_DATE})
            EXPECT_TRUE(object.IsAttributeReadOnly(type)) << type;
    }
}

TEST(ObjectAttributes, Derived_secret_key_is_a_private_session_object) {
    const auto key = DerivedKey(kPorvid, 2, Counting(24));
    // The derived key is not a token object yet is private, and its CKA_TOKEN and CKA_PRIVATE
    // values agree with IsToken and IsPrivate.
    EXPECT_FALSE(key->IsToken());
    EXPECT_TRUE(key->IsPrivate());
    EXPECT_EQ(ValueHex(*key, CKA_TOKEN), Hex(Bool(false)));
    EXPECT_EQ(ValueHex(*key, CKA_PRIVATE), Hex(Bool(true)));
}

TEST(ObjectAttributes, Empty_label_and_ID_are_known_and_read_with_length_0) {
    // An empty label and an empty ID are still answered with length 0, not treated as unknown
    // types.
    const auto key = RsaPrivateKey(kPorvid, 0x81, "", Bytes{});
    EXPECT_EQ(ValueHex(*key, CKA_LABEL), "<empty>");
    EXPECT_EQ(ValueHex(*key, CKA_ID), "<empty>");
    std::uint8_t buffer[8];
    // One entry has a buffer and one has none; both come back with length 0 under CKR_OK, so an
    // empty value needs no buffer.
    CK_ATTRIBUTE entries[] = {{CKA_LABEL, buffer, sizeof buffer}, {CKA_ID, nullptr, 0}};
    EXPECT_EQ(GetAttributeValues(*key, entries, 2), CKR_OK);
    EXPECT_EQ(entries[0].ulValueLen, 0u);
    EXPECT_EQ(entries[1].ulValueLen, 0u);
}

TEST(ObjectAttributes, Values_longer_than_their_field_are_cut) {
    const std::string label(300, 'L');
    // The label, application and object ID are 300 bytes each and the value is 12000 bytes, all
    // longer than their fields.
    DataObjectFields fields = Data(kDataApp, 0x4401, label, false, Bytes(12000, 0x5A));
    fields.application = Bytes(300, 'A');
    fields.objectId = Bytes(300, 'O');
    const CKO_Data data(fields);
    const Bytes identification(600, 'I');
    // The vendor object gets a 600-byte identification and the same over-long label.
    const CKO_Vendor vendor(identification.data(), identification.size(), label.c_str(), "1", 0, 0x0815, false);
    KeyFields key = Key(CKK_RSA, kPorvid, label, Bytes{});
    // 120 mechanisms are given, 20 more than the key keeps.
    key.allowedMechanisms.assign(120, CKM_RSA_PKCS);
    const CKO_RSAPublicKey publicKey(key, PublicUsage(), SignedModulus(128), FromHex("03"));

    const struct {
        const char* what;
        const CKO_Object& object;
        CK_ATTRIBUTE_TYPE type;
        CK_ULONG length;
    } cases[] = {
        {"data label", data, CKA_LABEL, 255},
        {"application", data, CKA_APPLICATION, 255},
        {"object identifier", data, CKA_OBJECT_ID, 255},
        {"data value", data, CKA_VALUE, 10240},
        {"vendor identification", vendor, CKA_ID, 512},
        {"vendor label", vendor, CKA_LABEL, 255},
        {"key label", publicKey, CKA_LABEL, 255},
        {"allowed mechanisms", publicKey, CKA_ALLOWED_MECHANISMS, 100 * sizeof(CK_MECHANISM_TYPE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const void* value = nullptr;
        CK_ULONG length = 0;
        ASSERT_TRUE(c.object.GetAttribute(c.type, &value, &length));
        EXPECT_EQ(length, c.length);
    }
    // The kept mechanism count is 100 as well, so the attribute and the count agree.
    EXPECT_EQ(publicKey.GetAllowedMechanismCount(), 100u);
}

TEST(ObjectAttributes, RSA_sizes_are_the_real_key_size_without_the_DER_sign_byte) {
    for (std::size_t bytes : {128u, 256u, 384u}) {
        SCOPED_TRACE(bytes);
        const auto publicKey = RsaPublicKey(kPorvid, 0xB000, "p", Bytes{}, SignedModulus(bytes));
        const auto privateKey = RsaPrivateKey(kPorvid, 0x81, "k", Bytes{}, SignedModulus(bytes));
        // CKA_MODULUS_BITS is bytes times 8, e.g. 256 gives 2048, counted without the sign byte.
        // GetModulusLength and GetKeySize give the byte count on both public and private keys.
        EXPECT_EQ(ValueHex(*publicKey, CKA_MODULUS_BITS), ToHex(Ulong(bytes * 8)));
        EXPECT_EQ(publicKey->GetModulusLength(), bytes);
        EXPECT_EQ(publicKey->GetKeySize(), bytes);
        EXPECT_EQ(privateKey->GetModulusLength(), bytes);
        EXPECT_EQ(privateKey->GetKeySize(), bytes);
        // The copied modulus begins with C1 rather than the extra first byte of SignedModulus.
        EXPECT_EQ(publicKey->CopyModulus().front(), 0xC1);
    }
}

TEST(ObjectAttributes, EC_point_is_answered_as_a_DER_octet_string) {
    const struct {
        std::size_t rawLength;
        const char* header;
    } cases[] = {{65, "0441"}, {97, "0461"}, {129, "048181"}, {133, "048185"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rawLength);
        const Bytes raw = Point((c.rawLength - 1) / 2);
        const auto publicKey = EcPublicKey(kPorvid, 0xB100, "p", Bytes{}, raw);
        const auto privateKey = EcPrivateKey(kPorvid, 0x85, "k", Bytes{}, raw);
        EXPECT_EQ(ValueHex(*publicKey, CKA_EC_POINT), c.header + ToHex(raw));
        EXPECT_EQ(ValueHex(*privateKey, CKA_EC_POINT), c.header + ToHex(raw));
        // The true argument gives the raw point. GetPointLength(false) adds the OCTET STRING
        // header: 2 bytes for 65, 3 for 129.
        EXPECT_EQ(publicKey->CopyPoint(true), raw);
        EXPECT_EQ(publicKey->GetPointLength(true), c.rawLength);
        EXPECT_EQ(publicKey->GetPointLength(false), c.rawLength + std::string(c.header).size() / 2);
    }
}

TEST(ObjectAttributes, EC_private_key_always_has_the_module_pad) {
    PrivateKeyFields usage = PrivateUsage(0x85);
    // Both keys are given kCardTakesDataAsIs. The EC key reports kHostPadsSignature regardless,
    // while the RSA key keeps what it was given.
    usage.signaturePadding = kCardTakesDataAsIs;
    const CKO_ECPrivateKey ec(Key(CKK_EC, kPorvid, "k", Bytes{}), usage, kP256Params, Point(32));
    const CKO_RSAPrivateKey rsa(Key(CKK_RSA, kPorvid, "k", Bytes{}), usage, SignedModulus(128), FromHex("03"));
    EXPECT_EQ(ec.GetSignaturePadding(), kHostPadsSignature);
    EXPECT_EQ(rsa.GetSignaturePadding(), kCardTakesDataAsIs);
}

TEST(CertificateObject, Fields_come_from_the_DER_value) {
    // Two RSA and two EC certificates each have a file of expected fields, and a "modulus" entry
    // there decides which key fields must be filled.
    for (const char* name : {"rsa2048", "rsa2048-v1", "prime256v1", "brainpoolP384r1"}) {
        SCOPED_TRACE(name);
        const auto expect = certtest::ReadExpected(name);
        const CKO_Certificate certificate(Certificate(kPorvid, 0xC000, "c", certtest::ReadCertificate(name)));
        EXPECT_EQ(ValueHex(certificate, CKA_SUBJECT), expect.at("subject"));
        EXPECT_EQ(ValueHex(certificate, CKA_ISSUER), expect.at("issuer"));
        EXPECT_EQ(ValueHex(certificate, CKA_SERIAL_NUMBER), expect.at("serial"));
        // The key identifier, or the serial number element without one.
        EXPECT_EQ(ValueHex(certificate, CKA_ID), expect.count("id") ? expect.at("id") : expect.at("serial"));
        if (expect.count("modulus")) {
            EXPECT_EQ(ToHex(certificate.GetRsaModulus()), expect.at("modulus"));
            EXPECT_EQ(ToHex(certificate.GetRsaExponent()), expect.at("exponent"));
            EXPECT_TRUE(certificate.GetEcPoint().empty());
        } else {
            EXPECT_EQ(ToHex(certificate.GetEcParams()), expect.at("ecparams"));
            EXPECT_EQ(ToHex(certificate.GetEcPoint()), expect.at("ecpoint"));
            EXPECT_TRUE(certificate.GetRsaModulus().empty());
        }
    }
}

TEST(CertificateObject, Without_a_value_every_field_is_empty) {
    const CKO_Certificate certificate(Certificate(kPorvid, 0xC001, "c", Bytes{}));
    // Without a value the certificate reports itself empty, and value, subject, issuer, serial and
    // ID are answered with length 0 rather than as unknown.
    EXPECT_TRUE(certificate.IsValueEmpty());
    for (CK_ATTRIBUTE_TYPE type : {CKA_VALUE, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_ID}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ValueHex(certificate, type), "<empty>");
    }
}

TEST(CertificateObject, Copies_keep_the_handle_and_take_a_given_ID) {
    // This certificate's handle, DF020104, must survive both kinds of copy checked below.
    CKO_Certificate source(Certificate(kPorvid, 0xC000, "c", certtest::ReadCertificate("rsa2048"), 4));
    // The label changes before copying, so the copy must take the current label, not the one from
    // the fields.
    source.SetLabel(std::string("changed"));
    const CKO_Certificate copy(source);
    const CKO_Certificate withId(source, FromHex("0102"));
    EXPECT_EQ(copy.GetHandle(), 0xDF020104u);
    EXPECT_EQ(withId.GetHandle(), 0xDF020104u);
    EXPECT_EQ(copy.Label(), "changed");
    // A plain copy takes its ID from the certificate value and matches the expected key
    // identifier; withId uses the ID passed in instead.
    EXPECT_EQ(ToHex(copy.Id()), certtest::ReadExpected("rsa2048").at("id"));
    EXPECT_EQ(ToHex(withId.Id()), "0102");
    EXPECT_EQ(copy.Value(), source.Value());

    // A certificate whose value yields no ID keeps the one it was given.
    const CKO_Certificate placeholder(CKO_Certificate(Certificate(kPorvid, 0xC001, "p", Bytes{})), FromHex("AA"));
    // Copying the placeholder again keeps AA, because its empty value yields no ID to replace it.
    EXPECT_EQ(ToHex(CKO_Certificate(placeholder).Id()), "AA");
}

}  // namespace
