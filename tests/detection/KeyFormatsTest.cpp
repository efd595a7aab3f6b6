// The forms a public key takes in its key file or record, and the key
// objects each gives: RSA as modulus and exponent records, SEQUENCE { n, e }
// or a 7F49 template, with or without the INTEGER's sign byte; EC as a
// subjectPublicKeyInfo or a 7F49 template, named or with the curve's
// parameters, on every curve the token knows; a curve it does not know
// gives no objects.
#include <functional>

#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "tests/detection/LoadedObjects.h"
#include "tests/support/DerBytes.h"

namespace {

using sim::CardKey;
namespace images = sim::images;

// The application that the rvx-z4 and porvid-z3 places look up by name to reach their key files.
const Bytes kPorvid = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};
// The application of the porvid-z4 places, whose keys sit as records in one file.
const Bytes kMscp = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01};

// Puts a zero byte in front of a modulus, as a DER INTEGER carries one. The RSA test then expects
// CKA_MODULUS without it, so the reader must drop the byte.
Bytes WithSignByte(Bytes b) {
    b.insert(b.begin(), 0x00);
    return b;
}

// A 7F49 template that names the curve: the curve's OID in DER, then the point under tag 86.
// images::EcPublicTemplate gives the form that carries the curve's parameters instead.
Bytes NamedTemplate(const CardKey& k) {
    Bytes inner = k.CurveOidDer();
    sim::AppendTlv(inner, 0x86, k.EcPoint());
    return sim::MakeTlv(0x7F49, inner);
}

// A 7F49 template with the modulus under 81 and the exponent under 82. The modulus is taken as
// given, so a caller can add a sign byte first.
Bytes RsaTemplate(const Bytes& modulus, const Bytes& exponent) {
    Bytes inner = sim::MakeTlv(0x81, modulus);
    sim::AppendTlv(inner, 0x82, exponent);
    return sim::MakeTlv(0x7F49, inner);
}

using testsupport::OctetString;

// Where the key lives: the card kind, the application, the file, the record
// (0: a transparent file), and the handles of the key pair's objects.
struct Place {
    const char* kind;
    // Bound to kPorvid or kMscp, which live at namespace scope, so the reference stays valid in
    // every Place below.
    const Bytes& aid;
    std::uint16_t fid;
    std::uint8_t record;
    // The handles the tests expect the token to give this place's public and private key objects.
    CK_OBJECT_HANDLE publicKey;
    CK_OBJECT_HANDLE privateKey;
};
const Place kPvPlusEc = {"rvx-z4", kPorvid, 0x4531, 0, 0xDF024531, 0xDF020380};
const Place kPvPlusRsa = {"rvx-z4", kPorvid, 0x4572, 0, 0xDF024572, 0xDF020386};
const Place kPorvidRecords = {"porvid-z3", kPorvid, 0x45B2, 0, 0xDF0245B2, 0xDF020383};
// Record numbers count from 1, so record 5 here is records[4] in the Zema 4 EC test. Record 1 in
// kZema4Rsa is records[0].
const Place kZema4Ec = {"porvid-z4", kMscp, 0x4531, 5, 0xDF070205, 0xDF070385};
const Place kZema4Rsa = {"porvid-z4", kMscp, 0x4531, 1, 0xDF070201, 0xDF070381};

class KeyFormatsTest : public LoadedObjectsTest {
protected:
    // The kind's card with the key's file or record replaced.
    void StartWithKeyFile(const Place& place, const std::function<void(sim::File&)>& change) {
        // The image is built, changed and then moved into the card, so the token only ever reads
        // the changed file.
        auto image = sim::MakeImage(place.kind);
        ASSERT_NE(image, nullptr);
        sim::File* df = image->mf->FindByName(place.aid);
        ASSERT_NE(df, nullptr);
        // An ASSERT here returns only from this helper, not from the test that called it; that
        // test goes on without a started token.
        ASSERT_NE(df->Child(place.fid), nullptr);
        change(*df->Child(place.fid));
        // The edition comes from the same kind string that built the image, so card and edition
        // always match.
        StartWith(CardFrom(std::move(image)), testsupport::EditionOf(place.kind));
    }
};

// form builds the file's contents from the key. curveCode is the value GetPublicKeyCurveId must
// give for that curve.
struct EcCase {
    const char* name;
    const char* key;
    std::function<Bytes(const CardKey&)> form;
    std::uint8_t curveCode;
};

TEST_F(KeyFormatsTest, Ec_keys_in_every_form_and_on_every_known_curve_are_read) {
    const auto spki = [](const CardKey& k) { return k.SubjectPublicKeyInfo(); };
    const auto explicitTemplate = [](const CardKey& k) { return images::EcPublicTemplate(k); };
    const EcCase cases[] = {
        {"P-256 subjectPublicKeyInfo", "p256-a", spki, 16},
        {"P-256 template with parameters", "p256-a", explicitTemplate, 16},
        {"P-256 template naming the curve", "p256-a", NamedTemplate, 16},
        {"secp384r1 subjectPublicKeyInfo", "p384-a", spki, 17},
        {"secp384r1 template with parameters", "p384-a", explicitTemplate, 17},
        {"secp256k1 subjectPublicKeyInfo", "derived-ec:secp256k1:format", spki, 18},
        {"secp256k1 template with parameters", "derived-ec:secp256k1:format", explicitTemplate, 18},
        {"brainpoolP256r1 subjectPublicKeyInfo", "bp256-a", spki, 4},
        {"brainpoolP256r1 template with parameters", "bp256-a", explicitTemplate, 4},
        {"brainpoolP384r1 subjectPublicKeyInfo", "derived-ec:brainpoolP384r1:format", spki, 6},
        {"brainpoolP384r1 template with parameters", "derived-ec:brainpoolP384r1:format", explicitTemplate, 6},
        {"brainpoolP512r1 subjectPublicKeyInfo", "derived-ec:brainpoolP512r1:format", spki, 7},
        {"brainpoolP512r1 template with parameters", "derived-ec:brainpoolP512r1:format", explicitTemplate, 7},
    };
    // Each case clears the readers first and finalizes last, so every case starts the token afresh
    // on its own card.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Readers().Clear();
        const CardKey& key = images::Key(c.key);
        StartWithKeyFile(kPvPlusEc, [&](sim::File& f) { f.data = c.form(key); });
        const CK_SESSION_HANDLE h = Open();
        // Login comes before the search because the loop checks the private key too. The Zema 4
        // test checks only the public key and skips it.
        LogIn();
        Find(h);
        for (const CK_OBJECT_HANDLE object : {kPvPlusEc.publicKey, kPvPlusEc.privateKey}) {
            EXPECT_EQ(Number(h, object, CKA_KEY_TYPE), CKK_EC);
            // Both objects must carry the curve's OID even when the file held the curve's
            // parameters, so the reader must map the parameters to a named curve.
            EXPECT_EQ(Attribute(h, object, CKA_EC_PARAMS), key.CurveOidDer());
            // CKA_EC_POINT is the bare point wrapped in an OCTET STRING.
            EXPECT_EQ(Attribute(h, object, CKA_EC_POINT), OctetString(key.EcPoint()));
            // The key length is the field size in bytes, for example 32 on P-256.
            EXPECT_EQ(Slot().Objects().GetKeyLength(object), key.FieldBytes());
        }
        EXPECT_EQ(Slot().Objects().GetPublicKeyCurveId(kPvPlusEc.publicKey), c.curveCode);
        // ASSERT rather than EXPECT, so a failed finalize stops the loop before the next case
        // starts on a token that is still up.
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(KeyFormatsTest, Ec_key_on_a_curve_the_token_does_not_know_gives_no_objects) {
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"secp521r1 subjectPublicKeyInfo", images::Key("derived-ec:secp521r1:format").SubjectPublicKeyInfo()},
        {"brainpoolP320r1 template with parameters", images::EcPublicTemplate(images::Key("derived-ec:brainpoolP320r1:format"))},
        {"brainpoolP224r1 template with parameters", images::EcPublicTemplate(images::Key("derived-ec:brainpoolP224r1:format"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Readers().Clear();
        StartWithKeyFile(kPvPlusEc, [&](sim::File& f) { f.data = c.file; });
        const CK_SESSION_HANDLE h = Open();
        LogIn();
        const Handles all = Find(h);
        // The rejected key's file gives neither half of the pair.
        EXPECT_EQ(std::count(all.begin(), all.end(), kPvPlusEc.publicKey), 0);
        EXPECT_EQ(std::count(all.begin(), all.end(), kPvPlusEc.privateKey), 0);
        // Nor does its certificate belong to a key pair.
        EXPECT_EQ(std::count(all.begin(), all.end(), CK_OBJECT_HANDLE{0xDF02C000}), 0);
        // The other keys are there.
        EXPECT_EQ(std::count(all.begin(), all.end(), kPvPlusRsa.publicKey), 1);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(KeyFormatsTest, Rsa_keys_in_every_form_keep_their_modulus_without_the_sign_byte) {
    const CardKey& key2048 = images::Key("rsa2048-a");
    const CardKey& key1024 = images::Key("rsa1024-a");
    const struct {
        const char* name;
        const Place& place;
        const CardKey& key;
        // For the record file, record 1 is the modulus and record 2 the exponent. The Zema 4 case
        // replaces only record 1 and leaves the other records as built.
        std::function<void(sim::File&)> change;
    } cases[] = {
        {"SEQUENCE { n, e }, n with its sign byte", kPvPlusRsa, key2048,
            [&](sim::File& f) { f.data = images::RsaPublicDer(key2048); }},
        {"template", kPvPlusRsa, key2048,
            [&](sim::File& f) { f.data = RsaTemplate(key2048.Modulus(), key2048.Exponent()); }},
        {"template, n with a sign byte", kPvPlusRsa, key2048,
            [&](sim::File& f) { f.data = RsaTemplate(WithSignByte(key2048.Modulus()), key2048.Exponent()); }},
        {"modulus and exponent records", kPorvidRecords, key1024,
            [&](sim::File& f) { f.records = {key1024.Modulus(), key1024.Exponent()}; }},
        {"modulus record with a sign byte", kPorvidRecords, key1024,
            [&](sim::File& f) { f.records = {WithSignByte(key1024.Modulus()), key1024.Exponent()}; }},
        {"ZEMA 4.0 record, SEQUENCE { n, e }", kZema4Rsa, key2048,
            [&](sim::File& f) { f.records[0] = images::RsaPublicDer(key2048); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Readers().Clear();
        StartWithKeyFile(c.place, c.change);
        const CK_SESSION_HANDLE h = Open();
        LogIn();
        Find(h);
        // Worked example: a 256-byte modulus gives 2048 bits, and GetKeyLength must give 256 bytes
        // back.
        const CK_ULONG bits = c.key.ModulusBytes() * 8;
        // The expected modulus has no sign byte, so cases that wrote one check that it was
        // stripped.
        EXPECT_EQ(Attribute(h, c.place.publicKey, CKA_MODULUS), c.key.Modulus());
        EXPECT_EQ(Number(h, c.place.publicKey, CKA_MODULUS_BITS), bits);
        EXPECT_EQ(Attribute(h, c.place.publicKey, CKA_PUBLIC_EXPONENT), c.key.Exponent());
        // The private key object carries the same modulus as the public key.
        EXPECT_EQ(Attribute(h, c.place.privateKey, CKA_MODULUS), c.key.Modulus());
        EXPECT_EQ(Slot().Objects().GetKeyLength(c.place.publicKey), bits / 8);
        EXPECT_EQ(Slot().Objects().GetKeyLength(c.place.privateKey), bits / 8);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(KeyFormatsTest, Zema4_ec_record_is_a_subject_public_key_info) {
    const CardKey& key = images::Key("derived-ec:brainpoolP512r1:format");
    // records[4] is record 5, the record kZema4Ec names. No login is needed, since only the public
    // key is checked.
    StartWithKeyFile(kZema4Ec, [&](sim::File& f) { f.records[4] = key.SubjectPublicKeyInfo(); });
    const CK_SESSION_HANDLE h = Open();
    Find(h);
    EXPECT_EQ(Attribute(h, kZema4Ec.publicKey, CKA_EC_PARAMS), key.CurveOidDer());
    EXPECT_EQ(Attribute(h, kZema4Ec.publicKey, CKA_EC_POINT), OctetString(key.EcPoint()));
    // 7 is the code the first test's table gives brainpoolP512r1, so the Zema 4 record must be
    // read to the same curve.
    EXPECT_EQ(Slot().Objects().GetPublicKeyCurveId(kZema4Ec.publicKey), 7);
}

}  // namespace
