// Key import through C_CreateObject: key pairs written into the positions of
// the card's applications, which the card then signs with, which a new
// detection shows again, and the table of where each kind of template goes
// or why it is refused.
#include <cryptopp/eccrypto.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <functional>

#include "sim/images/Builder.h"
#include "tests/token/writing/KeyImportFixture.h"
#include "token/writing/TokenWriter.h"

namespace keyimport {
namespace {

const Bytes kMessage = sim::FromHex("4B6579732066726F6D206F757473696465");

Bytes Sha(const Bytes& data, std::size_t bits) {
    Bytes digest;
    if (bits == 384) {
        CryptoPP::SHA384 sha;
        digest.resize(sha.DigestSize());
        sha.CalculateDigest(digest.data(), data.data(), data.size());
    } else {
        CryptoPP::SHA256 sha;
        digest.resize(sha.DigestSize());
        sha.CalculateDigest(digest.data(), data.data(), data.size());
    }
    return digest;
}

// Checked with the key's own public half, apart from the module's code.
bool RsaSignatureVerifies(const sim::CardKey& key, const Bytes& signature) {
    CryptoPP::RSA::PublicKey publicKey;
    publicKey.Initialize(key.rsa().GetModulus(), key.rsa().GetPublicExponent());
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(publicKey);
    return verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size());
}

class KeyImportTest : public KeyImportFixture {
protected:
    Bytes Sign(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        EXPECT_EQ(C_SignInit(session_, &mechanism, key), CKR_OK);
        Bytes signature(1024);
        CK_ULONG length = static_cast<CK_ULONG>(signature.size());
        EXPECT_EQ(C_Sign(session_, const_cast<std::uint8_t*>(kMessage.data()), static_cast<CK_ULONG>(kMessage.size()),
                         signature.data(), &length),
                  CKR_OK);
        signature.resize(length);
        return signature;
    }
    CK_RV Verify(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, Bytes signature) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        EXPECT_EQ(C_VerifyInit(session_, &mechanism, key), CKR_OK);
        return C_Verify(session_, const_cast<std::uint8_t*>(kMessage.data()), static_cast<CK_ULONG>(kMessage.size()),
                        signature.data(), static_cast<CK_ULONG>(signature.size()));
    }
};

// A key pair imported (private half, then public half with the same
// CKA_ID) lands in the expected position; the card signs with the private
// key, and the signature verifies with the key's own public half and with
// the imported public key; a new detection shows the pair again, once, and
// the card still signs with it.
TEST_F(KeyImportTest, Imported_pairs_sign_on_the_card_and_show_again_after_a_new_detection) {
    const struct {
        const char* kind;
        const char* key;
        bool rsa;
        CK_MECHANISM_TYPE mechanism;
        std::size_t hashBits;
        const char* privateLabel;
        const char* publicLabel;
    } kCases[] = {
        {"porvid-z4", "rsa2048-d", true, CKM_SHA256_RSA_PKCS, 256, "PrK.ICC.EX4.RSA", "PuK.ICC.EX4.RSA"},
        // A 3072-bit key the card does not hold (its own is rsa3072-a).
        {"porvid-z4", "derived-rsa3072:imported", true, CKM_SHA256_RSA_PKCS, 256, "PrK.ICC.EX4.RSA",
         "PuK.ICC.EX4.RSA"},
        {"porvid-z3-ext", "rsa2048-d", true, CKM_SHA256_RSA_PKCS, 256, "Ext. Private Encryption Key 6",
         "Ext. Public Encryption Key 6"},
        {"porvid-z4", "p256-c", false, CKM_ECDSA_SHA256, 256, "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC"},
        {"porvid-z4", "bp256-a", false, CKM_ECDSA_SHA256, 256, "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC"},
        {"porvid-z4", "p384-a", false, CKM_ECDSA_SHA384, 384, "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.key);
        StartKind(c.kind);
        const sim::CardKey key =
            std::string(c.key).rfind("derived-", 0) == 0 ? sim::images::Key(c.key) : sim::TestKey(c.key);
        const Bytes id = sim::FromHex("1D0001");
        Template privateHalf = c.rsa ? RsaTemplate(key, true, id) : EcTemplate(key, true, id);
        Template publicHalf = c.rsa ? RsaTemplate(key, false, id) : EcTemplate(key, false, id);
        const CK_OBJECT_HANDLE privateKey = Import(privateHalf);
        const CK_OBJECT_HANDLE publicKey = Import(publicHalf);
        EXPECT_EQ(Label(privateKey), c.privateLabel);
        EXPECT_EQ(Label(publicKey), c.publicLabel);

        const auto signsAndVerifies = [&](CK_OBJECT_HANDLE signer, CK_OBJECT_HANDLE verifier) {
            const Bytes signature = Sign(signer, c.mechanism);
            if (c.rsa)
                EXPECT_TRUE(RsaSignatureVerifies(key, signature));
            else
                EXPECT_TRUE(key.EcdsaVerify(Sha(kMessage, c.hashBits), signature));
            EXPECT_EQ(Verify(verifier, c.mechanism, signature), CKR_OK);
        };
        signsAndVerifies(privateKey, publicKey);

        // The card keeps no CKA_ID for the pair: a new detection finds it by
        // its position's labels, under the same handles.
        Redetect();
        ASSERT_EQ(FindByLabel(c.privateLabel), std::vector<CK_OBJECT_HANDLE>{privateKey});
        ASSERT_EQ(FindByLabel(c.publicLabel), std::vector<CK_OBJECT_HANDLE>{publicKey});
        signsAndVerifies(privateKey, publicKey);
    }
}

// An ECC card takes an EC key into its fourth key: the private value by the
// key-import command, in the short template on cards of the first ATR
// pattern and the explicit one otherwise; the public point as a 7F49
// template in the key's public-key file. A new detection shows the pair.
TEST_F(KeyImportTest, ECC_cards_take_EC_keys_into_their_fourth_key) {
    const Bytes kKeyFormatOid = sim::FromHex("060A04007F00070101020201");
    const struct {
        const char* kind;
        const char* curve;
        bool shortForm;
    } kCases[] = {
        {"porvid-ecc", "brainpoolP256r1", true},
        {"porvid-ecc", "secp256r1", true},
        {"porvid-ecc2", "brainpoolP256r1", false},
        {"porvid-ecc2", "secp384r1", false},
        {"porvid-ecc2", "brainpoolP512r1", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.curve);
        StartImage(EccCardWithFreeFourthKey(c.kind));
        const sim::CardKey key = *sim::CardKey::GenerateEc(sim::CurveOid(c.curve));
        const Bytes id = sim::FromHex("ECC4");
        Template privateHalf = EcTemplate(key, true, id);
        Template publicHalf = EcTemplate(key, false, id);
        LoadAll();
        ClearSent();
        const CK_OBJECT_HANDLE privateKey = Import(privateHalf);
        const std::vector<std::string> sent = Sent();
        const auto putKey = std::find_if(sent.begin(), sent.end(), [](const std::string& command) {
            return command.rfind("8054", 0) == 0;
        });
        ASSERT_NE(putKey, sent.end());
        const bool explicitForm = putKey->find(sim::ToHex(kKeyFormatOid)) != std::string::npos;
        EXPECT_EQ(explicitForm, !c.shortForm);
        const CK_OBJECT_HANDLE publicKey = Import(publicHalf);
        EXPECT_EQ(Label(privateKey), "Private External Key ECC");
        EXPECT_EQ(Label(publicKey), "Public External Key ECC");

        sim::File* app = Card().Mf().FindByName(sim::FromHex("D27600000301 02"));
        ASSERT_NE(app->keys.count(0x85), 0u);
        EXPECT_EQ(app->keys.at(0x85).key.EcPoint(), key.EcPoint());
        EXPECT_EQ(Bytes(app->Child(0x45B2)->data.begin(), app->Child(0x45B2)->data.begin() + 2), sim::FromHex("7F49"));

        Redetect();
        ASSERT_EQ(FindByLabel("Public External Key ECC"), std::vector<CK_OBJECT_HANDLE>{publicKey});
        ASSERT_EQ(FindByLabel("Private External Key ECC"), std::vector<CK_OBJECT_HANDLE>{privateKey});
        EXPECT_EQ(Attribute(publicKey, CKA_EC_POINT), OctetString(key.EcPoint()));
    }
}

// The import's card commands run in the one transaction C_CreateObject
// holds: the import's own, begun inside it, reaches the service neither at
// its beginning nor at its end, so the call's stays held to its end.
TEST_F(KeyImportTest, An_EC_key_import_to_an_ECC_card_runs_in_the_calls_one_transaction) {
    StartImage(EccCardWithFreeFourthKey("porvid-ecc"));
    const sim::CardKey key = *sim::CardKey::GenerateEc(sim::CurveOid("brainpoolP256r1"));
    Template privateHalf = EcTemplate(key, true, sim::FromHex("ECC4"));
    Template publicHalf = EcTemplate(key, false, sim::FromHex("ECC4"));
    LoadAll();
    for (Template* half : {&privateHalf, &publicHalf}) {
        const sim::ReaderCounters before = Readers().Counters(kReader);
        Import(*half);
        const sim::ReaderCounters after = Readers().Counters(kReader);
        EXPECT_EQ(after.beginTransactions - before.beginTransactions, 1);
        EXPECT_EQ(after.endTransactions - before.endTransactions, 1);
        EXPECT_EQ(Readers().OpenTransactions(kReader), 0);
    }
}

// A card whose token shows no Ext. application sends an RSA key to the
// key-recovery application, which the import makes on the card with its
// security-environment and key-information files; the card signs with the
// key there, and a new detection shows the pair.
TEST_F(KeyImportTest, A_card_without_the_ext_application_sends_RSA_keys_to_a_new_key_recovery_application) {
    StartKind("porvid-z3");
    LoadAll();
    ASSERT_EQ(Card().Mf().FindByName(sim::FromHex("D27600010500 02")), nullptr);
    const sim::CardKey key = sim::TestKey("rsa2048-d");
    const Bytes id = sim::FromHex("4101");
    Template privateHalf = RsaTemplate(key, true, id);
    Template publicHalf = RsaTemplate(key, false, id);
    const CK_OBJECT_HANDLE privateKey = Import(privateHalf);
    const CK_OBJECT_HANDLE publicKey = Import(publicHalf);
    EXPECT_EQ(Label(privateKey), "Porvid Private Recovery Key 1");
    EXPECT_EQ(Label(publicKey), "Porvid Public Recovery Key 1");

    sim::File* recovery = Card().Mf().FindByName(sim::FromHex("D27600010500 02"));
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(recovery->fid, 0x4101);
    for (std::uint16_t fid : {0x5345, 0x5183, 0x5103, 0x4E03}) EXPECT_NE(recovery->Child(fid), nullptr) << fid;

    EXPECT_TRUE(RsaSignatureVerifies(key, Sign(privateKey, CKM_SHA256_RSA_PKCS)));
    Redetect();
    ASSERT_EQ(FindByLabel("Porvid Private Recovery Key 1"), std::vector<CK_OBJECT_HANDLE>{privateKey});
    ASSERT_EQ(FindByLabel("Porvid Public Recovery Key 1"), std::vector<CK_OBJECT_HANDLE>{publicKey});
    EXPECT_TRUE(RsaSignatureVerifies(key, Sign(privateKey, CKM_SHA256_RSA_PKCS)));
}

TEST(SetRsaKeyMechanisms, Gives_the_eighteen_RSA_mechanisms_in_order) {
    KeyEntry entry;
    entry.mechanisms = {CKM_ECDSA, CKM_ECDH1_DERIVE};
    TokenWriter::SetRsaKeyMechanisms(entry);
    const std::vector<CK_MECHANISM_TYPE> kExpected = {
        CKM_RSA_PKCS,           CKM_RSA_PKCS_OAEP,       CKM_RSA_9796,        CKM_SHA1_RSA_PKCS_PSS,
        CKM_SHA1_RSA_PKCS,      CKM_SHA_1,               CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS,
        CKM_SHA256,             CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS, CKM_SHA384,
        CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS,    CKM_SHA512,          CKM_RIPEMD160_RSA_PKCS,
        CKM_RIPEMD160,          CKM_RSA_X_509};
    EXPECT_EQ(entry.mechanisms, kExpected);
}

// ---- Where each template goes ----

// A card for a case: a kind, or an ECC card whose fourth key is free.
std::shared_ptr<sim::Card> CardFor(const std::string& card) {
    if (card == "ecc, 4th key free") return std::make_shared<sim::Card>(std::move(*EccCardWithFreeFourthKey()));
    return std::shared_ptr<sim::Card>(sim::MakeCard(card));
}

const Bytes kId = sim::FromHex("CA5E01");

Template RsaPrivate(const std::string& label = "") { return RsaTemplate(sim::TestKey("rsa2048-d"), true, kId, label); }
Template RsaPublic(const std::string& label = "") { return RsaTemplate(sim::TestKey("rsa2048-d"), false, kId, label); }
Template EcPrivate(const std::string& label = "") { return EcTemplate(sim::TestKey("p256-c"), true, kId, label); }
Template EcPublic(const std::string& label = "") { return EcTemplate(sim::TestKey("p256-c"), false, kId, label); }

// An RSA private template of a 200-byte modulus, its parts of matching sizes.
Template Rsa1600Private() {
    Template t;
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Add(CKA_ID, kId);
    t.Add(CKA_MODULUS, Bytes(200, 0xC5)).Add(CKA_PUBLIC_EXPONENT, sim::FromHex("010001"));
    for (CK_ATTRIBUTE_TYPE part : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        t.Add(part, Bytes(100, 0x5A));
    return t;
}

// (edition, card, template) -> the answer, and the label of the object made
// (which names the position it took). A refused import sends no write.
TEST_F(KeyImportTest, Import_cases_go_to_their_position_or_are_refused) {
    const struct {
        Edition edition;
        const char* card;
        const char* what;
        std::function<Template()> make;
        CK_RV rv;
        const char* label;
    } kCases[] = {
        // RSA on ZEMA 4.0: the Ext. application, positions 1 to 16.
        {Edition::Porvid, "porvid-z4", "private", [] { return RsaPrivate(); }, CKR_OK, "PrK.ICC.EX4.RSA"},
        {Edition::Porvid, "porvid-z4", "public", [] { return RsaPublic(); }, CKR_OK, "PuK.ICC.EX4.RSA"},
        {Edition::Porvid, "porvid-z4", "private, named", [] { return RsaPrivate("PrK.ICC.EX9.RSA"); }, CKR_OK,
         "PrK.ICC.EX9.RSA"},
        {Edition::Porvid, "porvid-z4", "private, named by the public label",
         [] { return RsaPrivate("PuK.ICC.EX16.RSA"); }, CKR_OK, "PrK.ICC.EX16.RSA"},
        {Edition::Porvid, "porvid-z4", "private, a position the card's key holds",
         [] { return RsaPrivate("PrK.ICC.EX3.RSA"); }, CKR_TOKEN_WRITE_PROTECTED, nullptr},
        {Edition::Porvid, "porvid-z4", "private, beyond the RSA positions",
         [] { return RsaPrivate("PrK.ICC.EX17.RSA"); }, CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "private, an EC label", [] { return RsaPrivate("PrK.ICC.EX5.ECC"); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "private, a label of no form", [] { return RsaPrivate("My key"); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "private, 1600 bits", [] { return Rsa1600Private(); }, CKR_KEY_SIZE_RANGE,
         nullptr},
        // RSA on ZEMA 3.0: the Ext. application's own key files.
        {Edition::Porvid, "porvid-z3-ext", "private", [] { return RsaPrivate(); }, CKR_OK,
         "Ext. Private Encryption Key 6"},
        {Edition::Porvid, "porvid-z3-ext", "public", [] { return RsaPublic(); }, CKR_OK,
         "Ext. Public Encryption Key 6"},
        {Edition::Porvid, "porvid-z3-ext", "private, named",
         [] { return RsaPrivate("Ext. Private Encryption Key 8"); }, CKR_OK, "Ext. Private Encryption Key 8"},
        {Edition::Porvid, "porvid-z3-ext", "private, a position the card's key holds",
         [] { return RsaPrivate("Ext. Private Encryption Key 2"); }, CKR_TOKEN_WRITE_PROTECTED, nullptr},
        {Edition::Porvid, "porvid-z3-ext", "private, beyond the positions",
         [] { return RsaPrivate("Ext. Private Encryption Key 11"); }, CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z3-ext", "private, 3072 bits",
         [] { return RsaTemplate(sim::TestKey("rsa3072-a"), true, kId); }, CKR_KEY_SIZE_RANGE, nullptr},
        {Edition::Porvid, "porvid-z3-ext", "private, 1600 bits", [] { return Rsa1600Private(); }, CKR_KEY_SIZE_RANGE,
         nullptr},
        {Edition::Porvid, "porvid-z3-ext", "private, 1024 bits",
         [] { return RsaTemplate(sim::TestKey("rsa1024-b"), true, kId); }, CKR_OK, "Ext. Private Encryption Key 6"},
        // The Porvid application keeps no free key position: the key-recovery
        // application takes RSA keys, made on a card without one; a public
        // key without its private key has no place there. ECC cards hold
        // no RSA keys.
        {Edition::Porvid, "porvid-z3", "private", [] { return RsaPrivate(); }, CKR_OK,
         "Porvid Private Recovery Key 1"},
        {Edition::Porvid, "porvid-z3-full", "private", [] { return RsaPrivate(); }, CKR_OK,
         "Porvid Private Recovery Key 3"},
        {Edition::Porvid, "porvid-z3", "public", [] { return RsaPublic(); }, CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-ecc", "RSA private", [] { return RsaPrivate(); }, CKR_FUNCTION_FAILED, nullptr},
        // The template's parts.
        {Edition::Porvid, "porvid-z4", "private without CKA_ID", [] { return RsaPrivate().Remove(CKA_ID); },
         CKR_TEMPLATE_INCOMPLETE, nullptr},
        {Edition::Porvid, "porvid-z4", "private without its second prime",
         [] { return RsaPrivate().Remove(CKA_PRIME_2); }, CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "private, a prime one byte short",
         [] { return RsaPrivate().Replace(CKA_PRIME_1, Bytes(127, 0xE1)); }, CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "private, an exponent longer than a prime",
         [] { return RsaPrivate().Replace(CKA_EXPONENT_1, Bytes(129, 0x01)); }, CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "public without modulus", [] { return RsaPublic().Remove(CKA_MODULUS); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        // The editions: Vemo refuses RSA keys; RVX slots know no Ext. application.
        {Edition::Vemo, "vemo-rsa", "private", [] { return RsaPrivate(); }, CKR_TOKEN_WRITE_PROTECTED, nullptr},
        {Edition::RVX, "rvx-z4", "private", [] { return RsaPrivate(); }, CKR_FUNCTION_FAILED, nullptr},

        // EC on ZEMA 4.0: the Ext. application, positions 17 to 32.
        {Edition::Porvid, "porvid-z4", "EC private", [] { return EcPrivate(); }, CKR_OK, "PrK.ICC.EX18.ECC"},
        {Edition::Porvid, "porvid-z4", "EC public", [] { return EcPublic(); }, CKR_OK, "PuK.ICC.EX18.ECC"},
        {Edition::Porvid, "porvid-z4", "EC private, named", [] { return EcPrivate("PrK.ICC.EX20.ECC"); }, CKR_OK,
         "PrK.ICC.EX20.ECC"},
        {Edition::Porvid, "porvid-z4", "EC private, a position the card's key holds",
         [] { return EcPrivate("PrK.ICC.EX17.ECC"); }, CKR_TOKEN_WRITE_PROTECTED, nullptr},
        {Edition::Porvid, "porvid-z4", "EC private, beyond the positions", [] { return EcPrivate("PrK.ICC.EX33.ECC"); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "EC private, an RSA position", [] { return EcPrivate("PrK.ICC.EX5.ECC"); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "EC private, a curve the card does not know",
         [] { return EcPrivate().Replace(CKA_EC_PARAMS, sim::FromHex("06032A0304")); }, CKR_ATTRIBUTE_VALUE_INVALID,
         nullptr},
        {Edition::Porvid, "porvid-z4", "EC private, a piece of a curve's identifier",
         [] { return EcPrivate().Replace(CKA_EC_PARAMS, sim::FromHex("2B24")); }, CKR_ATTRIBUTE_VALUE_INVALID,
         nullptr},
        {Edition::Porvid, "porvid-z4", "EC public without its point", [] { return EcPublic().Remove(CKA_EC_POINT); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-z4", "EC public, a compressed point",
         [] { return EcPublic().Replace(CKA_EC_POINT, OctetString(Bytes(33, 0x02))); }, CKR_TEMPLATE_INCONSISTENT,
         nullptr},
        {Edition::Porvid, "porvid-z4", "key type 2 (no EC key)",
         [] { return EcPrivate().Remove(CKA_KEY_TYPE).Ulong(CKA_KEY_TYPE, 2); }, CKR_TOKEN_WRITE_PROTECTED,
         nullptr},
        {Edition::RVX, "rvx-z4", "EC private", [] { return EcPrivate(); }, CKR_FUNCTION_FAILED, nullptr},
        // EC on ECC cards: always the fourth key.
        {Edition::Porvid, "ecc, 4th key free", "EC private", [] { return EcPrivate(); }, CKR_OK,
         "Private External Key ECC"},
        {Edition::Porvid, "ecc, 4th key free", "EC public", [] { return EcPublic(); }, CKR_OK,
         "Public External Key ECC"},
        {Edition::Porvid, "porvid-ecc", "EC private, the fourth key held", [] { return EcPrivate(); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        {Edition::Porvid, "porvid-ecc", "EC public, the fourth key held", [] { return EcPublic(); },
         CKR_TEMPLATE_INCONSISTENT, nullptr},
        // EC keys where the card keeps none.
        {Edition::Porvid, "porvid-z3-ext", "EC private", [] { return EcPrivate(); }, CKR_TEMPLATE_INCONSISTENT,
         nullptr},
        {Edition::Porvid, "porvid-z3-ext", "EC public", [] { return EcPublic(); }, CKR_TOKEN_WRITE_PROTECTED, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.card << ", " << c.what << ", edition " << int(c.edition));
        StartWith(CardFor(c.card), c.edition);
        Template t = c.make();
        ClearSent();
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, &made), c.rv);
        if (c.rv == CKR_OK) {
            EXPECT_EQ(Label(made), c.label);
        } else {
            EXPECT_FALSE(SentAnyWrite());
        }
    }
}

}  // namespace
}  // namespace keyimport
