// Two applications on one card and the keys that can change between them:
// the exported module ("A", which loads the token first) and a module object
// of its own beside it ("B", AnotherProcess.h) on the same simulated card.
// A key another application destroyed and imported again, or had the card
// generate anew, is not the key A's old handle stood for: A neither uses it
// nor destroys it, also where A's token shows no public value of the key;
// and A's key-pair generation takes no pair away from a certificate B wrote
// for it. A new process on the card (NewProcess) shows what it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/engine/Certificates.h"
#include "sim/images/Builder.h"
#include "tests/support/AnotherProcess.h"
#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

using testsupport::AnotherProcess;

const Bytes kMessage = sim::FromHex("4F6E65206B65792C206E6F7420616E6F74686572");

// Whether a command of the list uses a private key of the card: PERFORM
// SECURITY OPERATION (a signature, a decipherment, a derivation).
bool UsesAKey(const std::vector<std::string>& commands) {
    for (const std::string& command : commands)
        if (command.substr(2, 2) == "2A") return true;
    return false;
}

// What pkcs11-tool asks for with --keypairgen --key-type rsa:2048, or
// EC:prime256v1.
void GenerationTemplates(bool rsa, Template& publicKey, Template& privateKey) {
    publicKey.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Bool(CKA_VERIFY, true);
    privateKey.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Bool(CKA_SIGN, true);
    if (rsa)
        publicKey.Ulong(CKA_MODULUS_BITS, 2048).Add(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01});
    else
        publicKey.Add(CKA_EC_PARAMS, sim::CurveOid("secp256r1"));
}

class AnotherApplicationKeysTest : public KeyUseFixture {
protected:
    AnotherProcess Other() { return AnotherProcess(Edition::Porvid, kSlot); }

    CK_RV Derive(CK_OBJECT_HANDLE base) {
        Bytes point = sim::TestKey("p256-a").EcPoint();
        CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(point.size()), point.data()};
        CK_MECHANISM mechanism = {CKM_ECDH1_DERIVE, &params, sizeof params};
        CK_OBJECT_HANDLE key = 0;
        return C_DeriveKey(session_, &mechanism, base, nullptr, 0, &key);
    }
    // The key of a public-key object.
    std::optional<sim::CardKey> PublicKeyOf(CK_OBJECT_HANDLE publicKey) {
        const Bytes point = Attribute(publicKey, CKA_EC_POINT);
        if (point.size() < 3)
            return sim::CardKey::RsaPublic(Attribute(publicKey, CKA_MODULUS), Attribute(publicKey, CKA_PUBLIC_EXPONENT));
        return sim::CardKey::EcPublic(Attribute(publicKey, CKA_EC_PARAMS),
                                      Bytes(point.begin() + (point[1] == 0x81 ? 3 : 2), point.end()));
    }
    // The subjectPublicKeyInfo of the key the card holds under the private
    // key's reference, in hex.
    std::string CardKeyInfo(CK_OBJECT_HANDLE privateKey) {
        const std::optional<sim::CardKey> held = CardKeyOf(privateKey);
        return held ? sim::ToHex(held->SubjectPublicKeyInfo()) : std::string();
    }
};

// Case: a private key A's token shows without a public value (the card's own
// Ext. key 4 of porvid-z3-ext, shown alone; an imported key whose public key
// was destroyed, so that a new process shows its private key alone). B
// destroys it, and another run of B's imports another key into its place
// (and so under its handle). A's old handle, confirmed by the public key the
// card gave for the key when A's token took it in, signs nothing and
// destroys nothing; B's key stays whole and signs.
TEST_F(AnotherApplicationKeysTest, A_key_shown_without_a_public_value_that_another_application_replaced_is_not_used) {
    const struct {
        const char* kind;
        const char* privateLabel;  // the key A shows alone
        const char* imported;      // A's key imported with its public key first, which A destroys; none: the card's
        const char* theirs;        // the key B imports into the place under the same label
    } cases[] = {
        {"porvid-z3-ext", "Ext. Private Encryption Key 4", nullptr, "derived-rsa1024:replacing Ext. key 4"},
        {"porvid-z3-ext", "Ext. Private Encryption Key 6", "derived-rsa1024:shown alone, Ext. 6",
         "derived-rsa1024:replacing Ext. key 6"},
        {"porvid-z4", "PrK.ICC.EX4.RSA", "derived-rsa2048:shown alone, EX4", "derived-rsa2048:replacing EX4"},
        {"porvid-z4", "PrK.ICC.EX18.ECC", "derived-ec:secp256r1:shown alone, EX18",
         "derived-ec:secp256r1:replacing EX18"},
    };
    for (const auto& c : cases) {
        const sim::CardKey& theirs = sim::images::Key(c.theirs);
        for (const bool signs : {true, false}) {
            SCOPED_TRACE(std::string(c.kind) + " " + c.privateLabel + (signs ? ", signing" : ", destroying"));
            StartKind(c.kind);
            if (c.imported != nullptr) {
                const sim::CardKey& mine = sim::images::Key(c.imported);
                CK_OBJECT_HANDLE publicKey = 0;
                ASSERT_EQ(Create(KeyTemplate(mine, true, {0x0A}, c.privateLabel)), CKR_OK);
                ASSERT_EQ(Create(KeyTemplate(mine, false, {0x0A}), &publicKey), CKR_OK);
                ASSERT_EQ(Destroy(publicKey), CKR_OK);
                NewProcess();
            }
            const CK_OBJECT_HANDLE stale = FindLabelled(CKO_PRIVATE_KEY, c.privateLabel);
            ASSERT_NE(stale, 0u);
            ASSERT_EQ(FindClass(CKO_PUBLIC_KEY, Attribute(stale, CKA_ID)), std::vector<CK_OBJECT_HANDLE>{});
            const std::string before = CardKeyInfo(stale);
            {
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                ASSERT_EQ(b.Destroy(b.Labelled(CKO_PRIVATE_KEY, c.privateLabel)), CKR_OK);
            }
            {
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                Template t = KeyTemplate(theirs, true, {0x0B}, c.privateLabel);
                CK_OBJECT_HANDLE made = 0;
                ASSERT_EQ(b.Create(t, &made), CKR_OK);
                ASSERT_EQ(made, stale);
            }
            ASSERT_NE(CardKeyInfo(stale), before);
            Readers().ClearTrace(kReader);
            if (signs) {
                CK_RV rv = CKR_OK;
                EXPECT_EQ(Sign(stale, kMessage, &rv), Bytes{});
                EXPECT_EQ(rv, CKR_KEY_HANDLE_INVALID);
                EXPECT_FALSE(UsesAKey(Sent()));
            } else {
                EXPECT_EQ(Destroy(stale), CKR_OBJECT_HANDLE_INVALID);
                EXPECT_EQ(Writes(), std::vector<std::string>{});
            }

            NewProcess();
            EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, c.privateLabel), stale);
            EXPECT_EQ(CardKeyInfo(stale), sim::ToHex(theirs.SubjectPublicKeyInfo()));
            ExpectEveryListedKeyWorks(stale >> 16);
        }
    }
}

// Case: porvid-z4 regenerates the pairs that wait for enrolment (the MSCP
// application's RSA pair in place 3 and P-256 pair in place 8), though
// their keys show CKA_MODIFIABLE false. A loads the token; B has the card
// generate the pair anew. A's old private-key handle signs nothing and
// derives nothing with B's key; B's pair works.
TEST_F(AnotherApplicationKeysTest, A_pair_another_application_generated_anew_is_not_used_through_a_stale_handle) {
    const struct {
        const char* what;
        bool rsa;
        const char* privateLabel;
        bool derives;  // else signs
    } cases[] = {
        {"RSA, signing", true, "PrK.ICC.WQ3.RSA", false},
        {"EC, signing", false, "PrK.ICC.WQ8.ECC", false},
        {"EC, deriving", false, "PrK.ICC.WQ8.ECC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartKind("porvid-z4");
        const CK_OBJECT_HANDLE stale = FindLabelled(CKO_PRIVATE_KEY, c.privateLabel);
        ASSERT_NE(stale, 0u);
        EXPECT_EQ(Attribute(stale, CKA_MODIFIABLE), Bytes{CK_FALSE});
        const std::string before = CardKeyInfo(stale);
        {
            AnotherProcess b = Other();
            ASSERT_TRUE(b.Ready());
            Template publicKey, privateKey;
            GenerationTemplates(c.rsa, publicKey, privateKey);
            CK_OBJECT_HANDLE made = 0;
            ASSERT_EQ(b.GenerateKeyPair(c.rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, publicKey, privateKey,
                                        nullptr, &made),
                      CKR_OK);
            ASSERT_EQ(made, stale);
        }
        ASSERT_NE(CardKeyInfo(stale), before);
        Readers().ClearTrace(kReader);
        if (c.derives) {
            EXPECT_EQ(Derive(stale), CKR_KEY_HANDLE_INVALID);
        } else {
            CK_RV rv = CKR_OK;
            EXPECT_EQ(Sign(stale, kMessage, &rv), Bytes{});
            EXPECT_EQ(rv, CKR_KEY_HANDLE_INVALID);
        }
        EXPECT_FALSE(UsesAKey(Sent()));

        NewProcess();
        EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, c.privateLabel), stale);
        EXPECT_NE(CardKeyInfo(stale), before);
        ExpectEveryListedKeyWorks(0xDF07);
    }
}

// Case: porvid-z4; A loads the token; B writes a certificate for a pair that
// waits for enrolment. A's key-pair generation finds the pair's certificate
// place taken on the card and passes over the pair: the card generates
// nothing there, and B's certificate stays beside the key it certifies. No
// other pair of the kind is free.
TEST_F(AnotherApplicationKeysTest, Generation_passes_over_a_pair_another_application_wrote_a_certificate_for) {
    const struct {
        const char* what;
        bool rsa;
        const char* publicLabel;
    } cases[] = {
        {"RSA", true, "PuK.ICC.WQ3.RSA"},
        {"EC", false, "PuK.ICC.WQ8.ECC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartKind("porvid-z4");
        const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, c.publicLabel);
        ASSERT_NE(publicKey, 0u);
        const Bytes keyInfo = PublicKeyInfoOf(publicKey);
        const std::optional<sim::CardKey> key = PublicKeyOf(publicKey);
        ASSERT_TRUE(key.has_value());
        sim::CertificateRequest request;
        request.subjectCommonName = "B's enrolment";
        request.subjectKey = &*key;
        request.serial = 4040;
        const Bytes theirs = sim::IssueCertificate(request);
        {
            AnotherProcess b = Other();
            ASSERT_TRUE(b.Ready());
            Template t;
            t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Add(CKA_VALUE, theirs);
            ASSERT_EQ(b.Create(t), CKR_OK);
        }
        Readers().ClearTrace(kReader);
        Template publicTemplate, privateTemplate;
        GenerationTemplates(c.rsa, publicTemplate, privateTemplate);
        CK_MECHANISM mechanism = {c.rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE made[2] = {0, 0};
        EXPECT_EQ(C_GenerateKeyPair(session_, &mechanism, publicTemplate.Entries(), publicTemplate.Count(),
                                    privateTemplate.Entries(), privateTemplate.Count(), &made[0], &made[1]),
                  CKR_ATTRIBUTE_VALUE_INVALID);
        EXPECT_EQ(Writes(), std::vector<std::string>{});

        NewProcess();
        const CK_OBJECT_HANDLE shown = FindLabelled(CKO_PUBLIC_KEY, c.publicLabel);
        ASSERT_NE(shown, 0u);
        EXPECT_EQ(PublicKeyInfoOf(shown), keyInfo);
        std::vector<Bytes> certificates;
        for (CK_OBJECT_HANDLE h : FindClass(CKO_CERTIFICATE, Attribute(shown, CKA_ID)))
            certificates.push_back(Attribute(h, CKA_VALUE));
        EXPECT_EQ(certificates, std::vector<Bytes>{theirs});
        ExpectEveryListedKeyWorks(0xDF07);
    }
}

}  // namespace
}  // namespace keyuse
