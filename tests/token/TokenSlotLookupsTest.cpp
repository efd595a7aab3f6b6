// The token slot's lookups over its stores: the first store that answers
// wins; adding goes to the store of the object's application; CA-certificate
// places and the certificates made at them.
#include <gtest/gtest.h>

#include "token/TokenSlot.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;

const Bytes kMscp = FromHex("D276000003 0C01");  // prefix 0xDF07
// Both pairs share the key reference 0x81, so kIdA and kIdB alone tell the bundles apart in the ID
// lookups and certificate adding below.
const Bytes kIdA = FromHex("A1A1"), kIdB = FromHex("B2B2");

class TokenSlotLookupsTest : public ::testing::Test {
protected:
    TokenSlotLookupsTest() : slot_(ProfileOf(Edition::Porvid), 1, "Reader A") {
        // Two applications whose key pairs share a key reference and an ID:
        // the first store answers.
        slot_.AddApplicationStore(kPorvid.data(), kPorvid.size(), 0xDF02);
        // Store order matters: lookups ask the stores in the order they were added, so the Porvid
        // store at 0xDF02 answers before this one at 0xDF07 when both match.
        slot_.AddApplicationStore(kMscp.data(), kMscp.size(), 0xDF07);
        BundleFields rsa;
        rsa.id = kIdA;
        // Only the RSA bundle sets a certificate limit; the EC bundle keeps the default
        // BundleFields.
        rsa.certificateLimit = 2;
        porvid_ = slot_.AddKeyBundle(kPorvid.data(), kPorvid.size(), RsaPrivateKey(kPorvid, 0x81, "Private A", kIdA),
                                     RsaPublicKey(kPorvid, 0x4531, "Public A", kIdA), rsa);
        BundleFields ec;
        ec.id = kIdB;
        mscp_ = slot_.AddKeyBundle(kMscp.data(), kMscp.size(), EcPrivateKey(kMscp, 0x81, "Private B", kIdB),
                                   EcPublicKey(kMscp, 0x4E03, "Public B", kIdB), ec);
        CertEntry place("EF.C.CSP.RCA1", kPorvid, 0xC20E, 0xFF);
        // front() is the Porvid store because it was added first, so the CA place and any
        // certificate made at it carry the 0xDF02 prefix.
        slot_.Stores().front()->AddCaCertificateEntry(place);
    }
    TokenSlot slot_;
    // Raw pointers into bundles that slot_ keeps; they are null if AddKeyBundle found no store for
    // the application.
    CKO_KeyCert_Bundle* porvid_;
    CKO_KeyCert_Bundle* mscp_;
};

TEST_F(TokenSlotLookupsTest, Adding_goes_to_the_store_of_the_application_or_nowhere) {
    ASSERT_NE(porvid_, nullptr);
    ASSERT_NE(mscp_, nullptr);
    const Bytes unknown = FromHex("D276000003 0F01");
    // An application with no store takes nothing, whether key bundle or data object, and the call
    // returns null instead of adding to another store.
    EXPECT_EQ(slot_.AddKeyBundle(unknown.data(), unknown.size(), nullptr, RsaPublicKey(unknown, 1, "x", kIdA), {}),
              nullptr);
    EXPECT_EQ(slot_.AddDataObject(unknown.data(), unknown.size(), Data(unknown, 0x4400, "x", false)), nullptr);
    EXPECT_NE(slot_.AddDataObject(kMscp.data(), kMscp.size(), Data(kMscp, 0x4400, "notes", true)), nullptr);
    // The handle joins the store prefix 0xDF07 with the object reference 0x4400; the data object
    // was added with its private flag true.
    EXPECT_TRUE(slot_.IsPrivateObject(0xDF074400));

    // A certificate goes to the key pair with its ID, with that ID.
    const CKO_Certificate certificate(Certificate(kMscp, 0x4331, "B's", certtest::ReadDataFile("prime256v1.cert.der")));
    EXPECT_TRUE(slot_.AddCertificateToBundle(kMscp.data(), kMscp.size(), certificate, kIdB));
    // The right application but an ID that no bundle there has: nothing is attached.
    EXPECT_FALSE(slot_.AddCertificateToBundle(kMscp.data(), kMscp.size(), certificate, FromHex("C3")));
    // kIdB exists only in the 0xDF07 store, so asking the Porvid store with it fails even though
    // the ID is known to the slot.
    EXPECT_FALSE(slot_.AddCertificateToBundle(kPorvid.data(), kPorvid.size(), certificate, kIdB));
    ASSERT_EQ(mscp_->GetCertificateCount(), 1u);
    EXPECT_EQ(mscp_->Certificates().front()->Id(), kIdB);
    EXPECT_EQ(slot_.FindBundleCertificate(0xDF074331), mscp_->Certificates().front().get());
    EXPECT_TRUE(slot_.IsBundleCertificate(0xDF074331));
    // The label is matched on its given length of 3, and a label no certificate has gives 0xFFFF,
    // not 0.
    EXPECT_EQ(slot_.GetCertificateRefId(Ptr("B's"), 3), 0x4331);
    EXPECT_EQ(slot_.GetCertificateRefId(Ptr("C's"), 3), 0xFFFF);
}

TEST_F(TokenSlotLookupsTest, Key_pairs_are_found_by_id_label_handle_and_public_key) {
    EXPECT_EQ(slot_.FindBundleById(kIdB.data(), kIdB.size()), mscp_);
    // An empty ID matches no bundle instead of the first one.
    EXPECT_EQ(slot_.FindBundleById(nullptr, 0), nullptr);
    EXPECT_EQ(slot_.FindBundleByLabel(Ptr("Private A"), 9), porvid_);
    EXPECT_EQ(slot_.FindBundleByHandle(0xDF074E03), mscp_);
    // Both pairs have a private key with reference 0x81, in their own applications.
    EXPECT_EQ(slot_.FindBundleByHandle(0xDF020381), porvid_);
    // Same reference 0x81 under the 0xDF07 prefix: the prefix chooses the store, and the store
    // chooses the bundle.
    EXPECT_EQ(slot_.FindBundleByHandle(0xDF070381), mscp_);
    const Bytes modulus = SignedModulus(256);
    // DER header: a SEQUENCE of 0x10A bytes, then an INTEGER of 0x101 = 257 bytes, so the lookup
    // must find the modulus inside this encoding.
    Bytes inside = FromHex("3082010A02820101");
    inside.insert(inside.end(), modulus.begin(), modulus.end());
    EXPECT_EQ(slot_.FindBundleByPublicKey(inside.data(), inside.size(), false), porvid_);
    EXPECT_EQ(slot_.FindBundleByPublicKey(inside.data(), inside.size(), true), nullptr);  // no open slot
    const Bytes point = Point(32);
    // A bare EC point of Point(32) matches the EC bundle, so the public-key lookup covers both key
    // types.
    EXPECT_EQ(slot_.FindBundleByPublicKey(point.data(), point.size(), false), mscp_);
}

TEST_F(TokenSlotLookupsTest, Key_capabilities_and_data_come_from_the_store_that_holds_the_key) {
    // Each row's call runs when the array is built, in row order and before any check, so every
    // lookup works against the fixture state alone.
    const struct {
        const char* name;
        bool got;
        bool want;
    } flags[] = {
        {"RSA private key signs", slot_.CanKeySign(0xDF020381), true},
        {"a public key does not sign", slot_.CanKeySign(0xDF024531), false},
        {"private key decrypts", slot_.CanKeyDecrypt(0xDF020381), true},
        {"private key deciphers", slot_.IsDecipherKey(0xDF070381), true},
        {"no sign-recover", slot_.CanKeySignRecover(0xDF020381), false},
        {"no derive", slot_.CanKeyDerive(0xDF070381), false},
        {"public key encrypts", slot_.CanKeyEncrypt(0xDF024531), true},
        {"public key verifies", slot_.CanKeyVerify(0xDF074E03), true},
        {"public key verifies with recovery", slot_.CanKeyVerifyRecover(0xDF074E03), true},
        {"private key", slot_.IsPrivateKey(0xDF070381), true},
        {"public key", slot_.IsPublicKey(0xDF024531), true},
        {"a private key is no public key", slot_.IsPublicKey(0xDF020381), false},
        {"private keys are private", slot_.IsPrivateObject(0xDF020381), true},
        {"public keys are not", slot_.IsPrivateObject(0xDF024531), false},
        {"allowed mechanism", slot_.IsMechanismAllowedForKey(0xDF020381, CKM_RSA_PKCS), true},
        {"other mechanism", slot_.IsMechanismAllowedForKey(0xDF020381, CKM_ECDSA), false},
        {"no always-authenticate key", slot_.HasAlwaysAuthenticateKey(), false},
        {"unknown handle", slot_.CanKeySign(0xDF020399), false},
        {"no session secret key", slot_.IsSessionSecretKey(0xDF020381), false},
    };
    // SCOPED_TRACE names the failing row, since all rows share one EXPECT_EQ.
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.got, f.want);
    }
    // Lengths come in bytes: 256 for the 2048-bit RSA key and 32 for the EC key.
    EXPECT_EQ(slot_.GetKeyLength(0xDF024531), 256u);
    EXPECT_EQ(slot_.GetKeyLength(0xDF074E03), 32u);
    // A handle that no store holds gives a length of 0 rather than failing.
    EXPECT_EQ(slot_.GetKeyLength(0xDF000001), 0u);
    EXPECT_EQ(slot_.GetKeyPaddingMode(0xDF020381), 0x80000000u);
    // An unknown handle gets the same padding mode as the known key, so this value is the default
    // and is not read from the key.
    EXPECT_EQ(slot_.GetKeyPaddingMode(0xDF020399), 0x80000000u);
    EXPECT_EQ(slot_.GetPublicKeyCurveId(0xDF074E03), 16);
    EXPECT_EQ(slot_.GetPublicKeyRef(0xDF074E03), 0x91);
    std::vector<std::uint8_t> x, y;
    EXPECT_TRUE(slot_.GetPublicKeyParts(0xDF074E03, x, y));
    EXPECT_EQ(x.size(), 32u);
    EXPECT_FALSE(slot_.GetPublicKeyParts(0xDF020381, x, y));

    // Session secret keys count for the key length only.
    slot_.AddSessionSecretKey(DerivedKey(kPorvid, 7, Counting(24)));
    // The secret key's handle combines the 0xDF02 prefix of kPorvid with reference 7, giving
    // 0xDF020207; its length is the 24 bytes of Counting(24).
    EXPECT_TRUE(slot_.IsSessionSecretKey(0xDF020207));
    EXPECT_EQ(slot_.GetKeyLength(0xDF020207), 24u);
}

TEST_F(TokenSlotLookupsTest, Certificates_are_made_at_their_ca_places) {
    const std::string label = "EF.C.CSP.RCA1";
    EXPECT_TRUE(slot_.HasCertEntry(Ptr(label), label.size()));
    EXPECT_TRUE(slot_.IsCertEntryFree(Ptr(label), label.size()));
    // Only the place added in the fixture exists; a similar label is not matched.
    EXPECT_FALSE(slot_.HasCertEntry(Ptr("EF.C.CSP.RCA2"), 13));
    ASSERT_TRUE(slot_.FindCertEntry(Ptr(label), label.size(), false).has_value());
    EXPECT_EQ(slot_.FindCertEntry(Ptr(label), label.size(), false)->fid, 0xC20E);

    const Bytes der = certtest::ReadDataFile("rsa2048.cert.der");
    // A place alone makes no certificate: with no DER value, nothing is created.
    EXPECT_EQ(slot_.CreateCertificateObject(nullptr, 0, Ptr(label), label.size()), nullptr);
    EXPECT_EQ(slot_.CreateCertificateObject(der.data(), der.size(), Ptr("EF.C.CSP.RCA2"), 13), nullptr);
    const CKO_Certificate* made = slot_.CreateCertificateObject(der.data(), der.size(), Ptr(label), label.size());
    ASSERT_NE(made, nullptr);
    // The handle joins the store prefix 0xDF02 with the place's file ID 0xC20E.
    EXPECT_EQ(made->GetHandle(), 0xDF02C20Eu);
    EXPECT_EQ(made->Label(), label);
    EXPECT_EQ(made->GetKeyReference(), 0);
    EXPECT_TRUE(made->IsTrusted());
    EXPECT_TRUE(made->IsModifiable());
    EXPECT_EQ(made->Value(), der);
    EXPECT_EQ(slot_.FindCertificateByHandle(0xDF02C20E), made);
    EXPECT_TRUE(slot_.IsStoreCertificate(0xDF02C20E));
    // The place is taken now.
    EXPECT_FALSE(slot_.IsCertEntryFree(Ptr(label), label.size()));
    // With true, only a free place is searched for, so the taken place is not found; with false it
    // was found above.
    EXPECT_FALSE(slot_.FindCertEntry(Ptr(label), label.size(), true).has_value());
    EXPECT_TRUE(slot_.RemoveCertificate(0xDF02C20E));
    // A second removal of the same handle fails because the first one already freed the place.
    EXPECT_FALSE(slot_.RemoveCertificate(0xDF02C20E));
    EXPECT_TRUE(slot_.IsCertEntryFree(Ptr(label), label.size()));
}

}  // namespace
