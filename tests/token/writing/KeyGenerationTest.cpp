// Key-pair generation through the Cryptoki interface: a free pair handed out
// without a card command on a card of the first key generation; on the
// ZEMA 4.0 card of the second generation a pair generated anew, whose public
// key (read through the module) verifies what the card signs with the new
// private key, also after a new detection; templates refused before any
// card command; a pair generated once not generated again; and a failed
// write of the new public key leaving the token as the card is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/engine/KeyRecords.h"
#include "sim/engine/Keys.h"
#include "sim/SimReaders.h"
#include "sim/images/Builder.h"
#include "tests/support/Template.h"
#include "tests/token/operations/SignTestSupport.h"

namespace {

using namespace signtest;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kMessage = sim::FromHex("5468652071756963");
const Bytes kMscp = sim::FromHex("D2760000030C01");
const Bytes kP256 = sim::FromHex("06082A8648CE3D030107");
const Bytes kSecp384r1 = sim::FromHex("06052B81040022");

// The pairs that wait for enrolment on the generation card: RSA in place 3,
// P-256 in place 8.
constexpr CK_OBJECT_HANDLE kRsaPublic = 0xDF070203, kRsaPrivate = 0xDF070383;
constexpr CK_OBJECT_HANDLE kEcPublic = 0xDF070208, kEcPrivate = 0xDF070388;

using testsupport::Template;

// What pkcs11-tool asks for with --keypairgen --key-type rsa:2048, and with
// EC and its curve.
Template RsaPublicTemplate() {
    return Template()
        .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
        .Bool(CKA_TOKEN, true)
        .Ulong(CKA_MODULUS_BITS, 2048)
        .Add(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01})
        .Bool(CKA_VERIFY, true)
        .Bool(CKA_ENCRYPT, true)
        .Ulong(CKA_KEY_TYPE, CKK_RSA)
        .Bool(CKA_PRIVATE, false);
}
Template RsaPrivateTemplate() {
    return Template()
        .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .Bool(CKA_TOKEN, true)
        .Bool(CKA_PRIVATE, true)
        .Bool(CKA_SENSITIVE, true)
        .Bool(CKA_SIGN, true)
        .Bool(CKA_DECRYPT, true)
        .Ulong(CKA_KEY_TYPE, CKK_RSA);
}
Template EcPublicTemplate(const Bytes& curve) {
    return Template()
        .Ulong(CKA_CLASS, CKO_PUBLIC_KEY)
        .Bool(CKA_TOKEN, true)
        .Bool(CKA_VERIFY, true)
        .Bool(CKA_DERIVE, true)
        .Add(CKA_EC_PARAMS, curve)
        .Ulong(CKA_KEY_TYPE, CKK_EC)
        .Bool(CKA_PRIVATE, false);
}
Template EcPrivateTemplate() {
    return Template()
        .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .Bool(CKA_TOKEN, true)
        .Bool(CKA_PRIVATE, true)
        .Bool(CKA_SENSITIVE, true)
        .Bool(CKA_SIGN, true)
        .Bool(CKA_DERIVE, true)
        .Ulong(CKA_KEY_TYPE, CKK_EC);
}

class KeyGenerationTest : public SignFixture {
protected:
    // The kind's card, logged in, every object loaded, the trace cleared.
    void Begin(const std::string& kind) {
        StartLoggedIn(kind);
        FindAll();
        Readers().ClearTrace(kReader);
    }
    std::vector<CK_OBJECT_HANDLE> FindAll() {
        EXPECT_EQ(C_FindObjectsInit(session_, nullptr, 0), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(128);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }
    bool Shows(CK_OBJECT_HANDLE object) {
        const auto all = FindAll();
        return std::find(all.begin(), all.end(), object) != all.end();
    }
    CK_RV Generate(CK_MECHANISM_TYPE type, Template publicTemplate, Template privateTemplate,
                   CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        publicKey = privateKey = 0xFFFF;
        return C_GenerateKeyPair(session_, &mechanism, publicTemplate.Entries(), publicTemplate.Count(),
                                 privateTemplate.Entries(), privateTemplate.Count(), &publicKey, &privateKey);
    }
    // The commands sent since the trace was cleared, by their INS byte.
    std::vector<std::string> Instructions() {
        std::vector<std::string> out;
        for (const std::string& command : Sent()) out.push_back(command.substr(2, 2));
        return out;
    }
    // Whether the card was told to generate (GENERATE ASYMMETRIC KEY PAIR with
    // P1 82; its reading form, P1 81, only reads a key).
    bool Generated() {
        const auto sent = Sent();
        return std::any_of(sent.begin(), sent.end(),
                           [](const std::string& c) { return c.size() >= 6 && c.substr(2, 4) == "4782"; });
    }
    // The public key as the token shows it, as a key Crypto++ verifies with.
    sim::CardKey PublicKeyOf(CK_OBJECT_HANDLE object) {
        if (Attribute(object, CKA_KEY_TYPE) == Bytes(sizeof(CK_KEY_TYPE), 0))
            return sim::CardKey::RsaPublic(Attribute(object, CKA_MODULUS), Attribute(object, CKA_PUBLIC_EXPONENT));
        const Bytes der = Attribute(object, CKA_EC_POINT);
        const Bytes point(der.end() - static_cast<long>(der[1] == 0x81 ? der[2] : der[1]), der.end());
        return *sim::CardKey::EcPublic(Attribute(object, CKA_EC_PARAMS), point);
    }
    // Whether a signature the card makes with the private key verifies with
    // the public key.
    bool SignsFor(CK_OBJECT_HANDLE privateKey, const sim::CardKey& publicKey) {
        const CK_MECHANISM_TYPE type =
            publicKey.type() == sim::CardKey::Type::Rsa ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256;
        CK_MECHANISM mechanism = {type, nullptr, 0};
        Bytes signature;
        return SignOnce(mechanism, privateKey, kMessage, signature) == CKR_OK &&
               VerifiedIndependently(publicKey, type, kMessage, signature);
    }
    // The card's own key under the reference, from the MSCP application.
    sim::CardKey CardKey(std::uint8_t reference) {
        return sim::KeyFromRecords(*Card().Mf().FindByName(kMscp), reference)->key;
    }
    sim::File& PublicKeyFile() { return *Card().Mf().FindByName(kMscp)->Child(0x4531); }
    // A new token in the reader: the same card taken out and put back.
    void Redetect() {
        Readers().RemoveCard(kReader);
        Readers().InsertCard(kReader, card_);
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, UserPin(), 6), CKR_OK);
        FindAll();
    }
};

TEST_F(KeyGenerationTest, First_generation_hands_out_the_free_pair_and_sends_no_card_command) {
    // The MSCP application's second key has no certificate.
    Begin("porvid-z3-full");
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ASSERT_EQ(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, Template().Bool(CKA_TOKEN, true), Template().Bool(CKA_TOKEN, true),
                           pub, priv),
                  CKR_OK);
        EXPECT_EQ(pub, 0xDF074E04u);
        EXPECT_EQ(priv, 0xDF070385u);
        EXPECT_TRUE(Sent().empty());
    }
    EXPECT_TRUE(SignsFor(priv, PublicKeyOf(pub)));

    // Every pair of the Porvid card holds a certificate.
    Begin("porvid-z3");
    EXPECT_EQ(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, Template(), Template(), pub, priv), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(pub, 0u);
    EXPECT_EQ(priv, 0u);
    EXPECT_TRUE(Sent().empty());
}

// (kind, mechanism, templates) -> result; none of them has the card generate
// a key, and both handles stay 0.
TEST_F(KeyGenerationTest, Templates_are_refused_before_the_card_generates) {
    const Bytes bareP256 = sim::FromHex("2A8648CE3D030107");
    const Bytes secp521r1 = sim::FromHex("06052B81040023");
    const struct {
        const char* what;
        const char* kind;
        CK_MECHANISM_TYPE mechanism;
        Template publicTemplate, privateTemplate;
        CK_RV expected;
    } cases[] = {
        {"CKA_LOCAL", "porvid-z3-full", CKM_RSA_PKCS_KEY_PAIR_GEN, Template(), Template().Bool(CKA_LOCAL, true),
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"CKA_KEY_GEN_MECHANISM", "porvid-z4", CKM_RSA_PKCS_KEY_PAIR_GEN,
         Template().Ulong(CKA_KEY_GEN_MECHANISM, CKM_RSA_PKCS_KEY_PAIR_GEN), Template(), CKR_ATTRIBUTE_TYPE_INVALID},
        {"an RSA key type for EC", "porvid-z4", CKM_EC_KEY_PAIR_GEN, Template().Ulong(CKA_KEY_TYPE, CKK_RSA),
         Template(), CKR_TEMPLATE_INCONSISTENT},
        {"a key type of one byte", "porvid-z4", CKM_RSA_PKCS_KEY_PAIR_GEN, Template().Add(CKA_KEY_TYPE, {0x00}),
         Template(), CKR_ATTRIBUTE_VALUE_INVALID},
        {"a key type without value", "porvid-z3-full", CKM_RSA_PKCS_KEY_PAIR_GEN, Template(),
         Template().Null(CKA_KEY_TYPE, sizeof(CK_KEY_TYPE)), CKR_ATTRIBUTE_VALUE_INVALID},
        {"EC parameters without value", "porvid-z4", CKM_EC_KEY_PAIR_GEN,
         Template().Null(CKA_EC_PARAMS, kP256.size()), Template(), CKR_ATTRIBUTE_VALUE_INVALID},
        {"an identifier without tag and length", "porvid-z4", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(bareP256),
         EcPrivateTemplate(), CKR_ATTRIBUTE_VALUE_INVALID},
        {"a length byte that is not the identifier's", "porvid-z4", CKM_EC_KEY_PAIR_GEN,
         EcPublicTemplate(sim::FromHex("06092A8648CE3D030107")), EcPrivateTemplate(), CKR_ATTRIBUTE_VALUE_INVALID},
        {"parameters of 300 bytes", "porvid-z4", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(Bytes(300, 0x06)),
         EcPrivateTemplate(), CKR_ATTRIBUTE_VALUE_INVALID},
        {"EC parameters for RSA", "porvid-z4", CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate().Add(CKA_EC_PARAMS, kP256),
         RsaPrivateTemplate(), CKR_TEMPLATE_INCONSISTENT},
        {"an exponent the card does not use", "porvid-z4", CKM_RSA_PKCS_KEY_PAIR_GEN,
         RsaPublicTemplate().Replace(CKA_PUBLIC_EXPONENT, {0x03}), RsaPrivateTemplate(), CKR_ATTRIBUTE_VALUE_INVALID},
        {"a modulus asked of the card", "porvid-z4", CKM_RSA_PKCS_KEY_PAIR_GEN,
         RsaPublicTemplate().Add(CKA_MODULUS, Bytes(256, 0xC3)), RsaPrivateTemplate(), CKR_ATTRIBUTE_TYPE_INVALID},
        {"two curves", "porvid-z4", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(kP256),
         EcPrivateTemplate().Add(CKA_EC_PARAMS, kSecp384r1), CKR_TEMPLATE_INCONSISTENT},
        {"a curve the card lacks", "porvid-z4", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(secp521r1), EcPrivateTemplate(),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a key size no free pair has", "porvid-z4", CKM_RSA_PKCS_KEY_PAIR_GEN,
         Template().Ulong(CKA_MODULUS_BITS, 3072), Template(), CKR_ATTRIBUTE_VALUE_INVALID},
        {"EC on a card of the first generation", "porvid-z3-full", CKM_EC_KEY_PAIR_GEN, Template(), Template(),
         CKR_MECHANISM_INVALID},
        {"a card whose generation file is missing", "mavik-z4", CKM_RSA_PKCS_KEY_PAIR_GEN, Template(), Template(),
         CKR_FUNCTION_NOT_SUPPORTED},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        Begin(c.kind);
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        EXPECT_EQ(Generate(c.mechanism, c.publicTemplate, c.privateTemplate, pub, priv), c.expected);
        EXPECT_EQ(pub, 0u);
        EXPECT_EQ(priv, 0u);
        EXPECT_FALSE(Generated());
    }
}

TEST_F(KeyGenerationTest, Session_and_arguments_come_first) {
    Begin("porvid-z4");
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    EXPECT_EQ(C_GenerateKeyPair(session_, &mechanism, nullptr, 0, nullptr, 0, nullptr, &priv), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_GenerateKeyPair(session_, &mechanism, nullptr, 2, nullptr, 0, &pub, &priv), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_GenerateKeyPair(session_, nullptr, nullptr, 0, nullptr, 0, &pub, &priv), CKR_MECHANISM_INVALID);
    mechanism.mechanism = CKM_DSA_KEY_PAIR_GEN;
    EXPECT_EQ(C_GenerateKeyPair(session_, &mechanism, nullptr, 0, nullptr, 0, &pub, &priv), CKR_MECHANISM_INVALID);
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    EXPECT_EQ(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), pub, priv),
              CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(C_Login(session_, CKU_SO, Pin("12345678"), 8), CKR_OK);
    EXPECT_EQ(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), pub, priv),
              CKR_USER_NOT_LOGGED_IN);
    EXPECT_FALSE(Generated());
}

// Key-pair generation writes to the card (or hands out a pair as if it
// had), so a read-only session, and a token the "ReadOnly" setting
// protects, are refused as every other write is: after the login, the
// setting first, before any command, on cards of either generation.
TEST_F(KeyGenerationTest, Read_only_session_and_protected_token_are_refused_before_any_command) {
    const struct {
        const char* kind;
        const char* values;  // registry values
        CK_FLAGS flags;      // of the session that asks
        CK_RV expected;
    } cases[] = {
        {"porvid-z4", "", kRo, CKR_SESSION_READ_ONLY},
        {"porvid-z3-full", "", kRo, CKR_SESSION_READ_ONLY},
        {"porvid-z4", "\"ReadOnly\"=\"true\"\r\n", kRw, CKR_TOKEN_WRITE_PROTECTED},
        {"porvid-z4", "\"ReadOnly\"=\"true\"\r\n", kRo, CKR_TOKEN_WRITE_PROTECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.values + (c.flags == kRo ? " read-only" : " read-write"));
        StartLoggedIn(c.kind, c.values);
        FindAll();
        const Bytes before = Attribute(kRsaPublic, CKA_MODULUS);
        const CK_SESSION_HANDLE asking = Open(c.flags);  // logged in with the application
        Readers().ClearTrace(kReader);
        CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        Template publicTemplate = RsaPublicTemplate(), privateTemplate = RsaPrivateTemplate();
        CK_OBJECT_HANDLE pub = 0xFFFF, priv = 0xFFFF;
        EXPECT_EQ(C_GenerateKeyPair(asking, &mechanism, publicTemplate.Entries(), publicTemplate.Count(),
                                    privateTemplate.Entries(), privateTemplate.Count(), &pub, &priv),
                  c.expected);
        EXPECT_EQ(pub, 0u);
        EXPECT_EQ(priv, 0u);
        EXPECT_EQ(Sent(), std::vector<std::string>());
        // A new process shows the card's pair as it was.
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, UserPin(), 6), CKR_OK);
        FindAll();
        EXPECT_EQ(Attribute(kRsaPublic, CKA_MODULUS), before);
    }
}

// (what is asked) -> the pair, the command data, the new key's size; then
// the new public key read through the module verifies the card's
// signatures with the new private key, the card's public-key record holds
// it, the old key is gone, and a new detection shows the same key.
TEST_F(KeyGenerationTest, Second_generation_makes_the_card_generate_and_shows_the_new_pair) {
    const struct {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        Template publicTemplate, privateTemplate;
        CK_OBJECT_HANDLE publicKey, privateKey;
        std::string command;  // GENERATE ASYMMETRIC KEY PAIR
        std::string oldKey;
        CK_ULONG size;        // RSA modulus bits, or point bytes
        std::string record;   // of the public key, in hex
    } cases[] = {
        {"RSA 2048", CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), kRsaPublic, kRsaPrivate,
         "00478200000006B80484028003" "0000", "rsa2048-d", 2048, "03"},
        {"P-256", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(kP256), EcPrivateTemplate(), kEcPublic, kEcPrivate,
         "00478200000013B80484028008" "7F490A06082A8648CE3D030107" "0000", "p256-c", 65, "08"},
        // No free pair on that curve: the P-256 pair, generated anew on it.
        {"secp384r1", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(kSecp384r1), EcPrivateTemplate(), kEcPublic, kEcPrivate,
         "00478200000010B80484028008" "7F490706052B81040022" "0000", "p256-c", 97, "08"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        Begin("porvid-z4");
        const sim::CardKey old = sim::TestKey(c.oldKey);
        ASSERT_TRUE(SignsFor(c.privateKey, PublicKeyOf(c.publicKey)));
        const Bytes labels = Attribute(c.publicKey, CKA_LABEL) + Attribute(c.privateKey, CKA_LABEL);
        Readers().ClearTrace(kReader);
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        ASSERT_EQ(Generate(c.mechanism, c.publicTemplate, c.privateTemplate, pub, priv), CKR_OK);
        EXPECT_EQ(pub, c.publicKey);
        EXPECT_EQ(priv, c.privateKey);
        // The MSCP application selected, the pair's certificate record read
        // (it holds none), its public-key record read and emptied, then the
        // command.
        const std::vector<std::string> sent = Sent();
        const auto select = std::find(sent.begin(), sent.end(), "00A4040C07D2760000030C01");
        const auto generate = std::find(sent.begin(), sent.end(), c.command);
        ASSERT_TRUE(select != sent.end() && generate != sent.end() && generate - select >= 6);
        EXPECT_EQ(select[1], "00A4020C02C000");
        EXPECT_EQ(select[2].substr(0, 8), "00B3" + c.record + "04");
        EXPECT_EQ(select[3], "00A4020C024531");
        EXPECT_EQ(select[4].substr(0, 8), "00B3" + c.record + "04");
        EXPECT_EQ(generate[-1], "00DC" + c.record + "040100");

        const sim::CardKey shown = PublicKeyOf(pub);
        const sim::CardKey held = CardKey(static_cast<std::uint8_t>(priv & 0xFF));
        EXPECT_EQ(shown.SubjectPublicKeyInfo(), held.SubjectPublicKeyInfo());
        EXPECT_NE(shown.SubjectPublicKeyInfo(), old.SubjectPublicKeyInfo());
        EXPECT_EQ(c.mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN ? 8 * shown.ModulusBytes() : 2 * shown.FieldBytes() + 1,
                  c.size);
        EXPECT_TRUE(SignsFor(priv, shown));
        EXPECT_FALSE(SignsFor(priv, old));
        EXPECT_EQ(Attribute(priv, CKA_LOCAL), Bytes{CK_TRUE});
        EXPECT_EQ(Attribute(pub, CKA_LABEL) + Attribute(priv, CKA_LABEL), labels);
        EXPECT_EQ(Attribute(pub, CKA_ID), Attribute(priv, CKA_ID));

        Redetect();
        EXPECT_EQ(PublicKeyOf(pub).SubjectPublicKeyInfo(), shown.SubjectPublicKeyInfo());
        EXPECT_TRUE(SignsFor(priv, PublicKeyOf(pub)));
    }
}

// A pair the card generated waits for its certificate: asked again, the
// token does not generate it anew (which would take away the key just
// handed out) but answers that it has no room, until a new detection.
// A pair the token shows waiting for enrolment whose certificate place
// holds a certificate on the card (enrolled by another application since the
// token loaded it, or a certificate the loading did not read) waits for
// none: it is not generated anew, and its key stays the one the certificate
// certifies. No other RSA pair waits: the call fails.
TEST_F(KeyGenerationTest, A_pair_whose_certificate_the_card_holds_is_not_generated_anew) {
    Begin("porvid-z4");
    const sim::CardKey key = sim::TestKey("rsa2048-d");
    const Bytes certificate = sim::images::Certificate("Enrolled elsewhere", key, 4711, false);
    Card().Mf().FindByName(kMscp)->Child(0xC000)->records[2] = certificate;
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    EXPECT_NE(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), pub, priv), CKR_OK);
    EXPECT_FALSE(Generated());

    Redetect();
    EXPECT_EQ(PublicKeyOf(kRsaPublic).SubjectPublicKeyInfo(), key.SubjectPublicKeyInfo());
    EXPECT_TRUE(SignsFor(kRsaPrivate, key));
}

TEST_F(KeyGenerationTest, A_generated_pair_is_not_generated_again_while_the_token_lives) {
    Begin("porvid-z4");
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), pub, priv), CKR_OK);
    const sim::CardKey first = PublicKeyOf(pub);
    Readers().ClearTrace(kReader);
    CK_OBJECT_HANDLE again = 0, againPrivate = 0;
    EXPECT_EQ(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), again, againPrivate),
              CKR_DEVICE_MEMORY);
    EXPECT_FALSE(Generated());
    EXPECT_TRUE(SignsFor(priv, first));
    // The EC pair is still free.
    EXPECT_EQ(Generate(CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(kP256), EcPrivateTemplate(), again, againPrivate), CKR_OK);

    Redetect();
    Readers().ClearTrace(kReader);
    ASSERT_EQ(Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), again, againPrivate),
              CKR_OK);
    EXPECT_EQ(againPrivate, priv);
    EXPECT_TRUE(Generated());
}

// The card generated the new pair but refused its public key's record: the
// call fails, and the token shows what the card holds, the new private key
// without a public key, now and after a new detection; the card's record no
// longer holds the old public key, which the token never shows again.
TEST_F(KeyGenerationTest, A_failed_write_leaves_the_token_as_the_card_is) {
    const struct {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        Template publicTemplate, privateTemplate;
        CK_OBJECT_HANDLE publicKey, privateKey;
        std::size_t record;
        sim::InjectedFault fault;  // the write of the public key
        CK_RV expected;
    } cases[] = {
        // The RSA key goes in pieces (odd UPDATE RECORD); the record is full.
        {"RSA, no room", CKM_RSA_PKCS_KEY_PAIR_GEN, RsaPublicTemplate(), RsaPrivateTemplate(), kRsaPublic,
         kRsaPrivate, 2, {0xDD, -1, -1, 1, 0x6A84, 0}, CKR_DEVICE_MEMORY},
        // (The first UPDATE RECORD empties the record before the card
        // generates; the second writes the new key.)
        {"EC, refused", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(kP256), EcPrivateTemplate(), kEcPublic, kEcPrivate, 7,
         {0xDC, -1, -1, 2, 0x6982, 0}, CKR_FUNCTION_FAILED},
        {"EC, the reader fails", CKM_EC_KEY_PAIR_GEN, EcPublicTemplate(kP256), EcPrivateTemplate(), kEcPublic,
         kEcPrivate, 7, {0xDC, -1, -1, 2, 0, plat::SCARD_E_COMM_DATA_LOST}, CKR_FUNCTION_FAILED},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        Begin("porvid-z4");
        const Bytes oldPublicKey = Attribute(c.publicKey, c.mechanism == CKM_EC_KEY_PAIR_GEN ? CKA_EC_POINT : CKA_MODULUS);
        Readers().InjectFault(kReader, c.fault);
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        EXPECT_EQ(Generate(c.mechanism, c.publicTemplate, c.privateTemplate, pub, priv), c.expected);
        EXPECT_EQ(pub, 0u);
        EXPECT_TRUE(Generated());

        const sim::CardKey held = CardKey(static_cast<std::uint8_t>(c.privateKey & 0xFF));
        const Bytes heldPublic = held.type() == sim::CardKey::Type::Rsa ? held.Modulus() : Bytes{};
        EXPECT_EQ(PublicKeyFile().records[c.record], Bytes{0x00});
        for (int detection = 0; detection < 2; ++detection) {
            SCOPED_TRACE(detection == 0 ? "at once" : "after a new detection");
            EXPECT_FALSE(Shows(c.publicKey));
            EXPECT_TRUE(Shows(c.privateKey));
            for (CK_OBJECT_HANDLE object : FindAll()) {
                EXPECT_NE(Attribute(object, CKA_MODULUS), oldPublicKey);
                EXPECT_NE(Attribute(object, CKA_EC_POINT), oldPublicKey);
            }
            if (detection == 0 && !heldPublic.empty()) {
                EXPECT_EQ(Attribute(c.privateKey, CKA_MODULUS), heldPublic);
            }
            if (detection == 0) Redetect();
        }
    }
}

}  // namespace
