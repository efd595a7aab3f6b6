// The lookups over a token's stores: the first store that answers wins;
// adding goes to the store of the object's application; CA-certificate
// places and the certificates made at them.
#include <gtest/gtest.h>

#include "objects/TokenObjects.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;

const Bytes kMscp = FromHex("D276000003 0C01");  // prefix 0xDF07
// kIdA belongs to the Porvid key pair and kIdB to the MSCP one; the lookups by ID and the
// certificate additions below tell the pairs apart by these.
const Bytes kIdA = FromHex("A1A1"), kIdB = FromHex("B2B2");

// Two application stores, Porvid numbered 0xDF02 and MSCP numbered 0xDF07, each with one key pair,
// plus one free CA-certificate place in the Porvid store. Handles used below carry the store
// number in their upper 16 bits, as in 0xDF074E03 for the MSCP public key 0x4E03.
class TokenObjectsLookupsTest : public ::testing::Test {
protected:
    TokenObjectsLookupsTest() {
        // Two applications whose key pairs share a key reference and an ID:
        // the first store answers.
        stores_.push_back(std::make_unique<ApplicationStore>(kPorvid.data(), kPorvid.size(), 0xDF02));
        stores_.push_back(std::make_unique<ApplicationStore>(kMscp.data(), kMscp.size(), 0xDF07));
        BundleFields rsa;
        rsa.id = kIdA;
        rsa.certificateLimit = 2;
        // AddKeyBundle picks the store by the AID passed first, so each pair lands in its own
        // application. The returned pointers are kept to compare lookup results against.
        porvid_ = Objects().AddKeyBundle(kPorvid.data(), kPorvid.size(), RsaPrivateKey(kPorvid, 0x81, "Private A", kIdA),
                                     RsaPublicKey(kPorvid, 0x4531, "Public A", kIdA), rsa);
        BundleFields ec;
        ec.id = kIdB;
        mscp_ = Objects().AddKeyBundle(kMscp.data(), kMscp.size(), EcPrivateKey(kMscp, 0x81, "Private B", kIdB),
                                   EcPublicKey(kMscp, 0x4E03, "Public B", kIdB), ec);
        // A CA-certificate place in the Porvid store, file 0xC20E, which stays free until the last
        // test makes a certificate at it.
        CertEntry place("EF.C.CSP.RCA1", kPorvid, 0xC20E, 0xFF);
        stores_.front()->AddCaCertificateEntry(place);
    }
    // A fresh TokenObjects over the fixture's three lists on each call, so a list changed later
    // (as secretKeys_ is in one test) is seen by the next call.
    TokenObjects Objects() const { return TokenObjects(stores_, vendorObjects_, secretKeys_); }
    ApplicationStoreList stores_;
    VendorObjectList vendorObjects_;
    SecretKeyList secretKeys_;
    CKO_KeyCert_Bundle* porvid_;
    CKO_KeyCert_Bundle* mscp_;
};

TEST_F(TokenObjectsLookupsTest, Adding_goes_to_the_store_of_the_application_or_nowhere) {
    ASSERT_NE(porvid_, nullptr);
    ASSERT_NE(mscp_, nullptr);
    const Bytes unknown = FromHex("D276000003 0F01");
    // An AID that matches no store adds nothing, whatever objects are passed.
    EXPECT_EQ(Objects().AddKeyBundle(unknown.data(), unknown.size(), nullptr, RsaPublicKey(unknown, 1, "x", kIdA), {}),
              nullptr);
    EXPECT_EQ(Objects().AddDataObject(unknown.data(), unknown.size(), Data(unknown, 0x4400, "x", false)), nullptr);
    // The data object added to the MSCP store gets handle 0xDF074400. Because it was added as
    // private, IsPrivateObject answers true for that handle.
    EXPECT_NE(Objects().AddDataObject(kMscp.data(), kMscp.size(), Data(kMscp, 0x4400, "notes", true)), nullptr);
    EXPECT_TRUE(Objects().IsPrivateObject(0xDF074400));

    // A certificate goes to the key pair with its ID, with that ID.
    const CKO_Certificate certificate(Certificate(kMscp, 0x4331, "B's", certtest::ReadDataFile("prime256v1.cert.der")));
    EXPECT_TRUE(Objects().AddCertificateToBundle(kMscp.data(), kMscp.size(), certificate, kIdB));
    // First the right application with an ID no pair has (C3), then the right ID in the Porvid
    // application, which holds only kIdA. Both fail, so the count below is still one.
    EXPECT_FALSE(Objects().AddCertificateToBundle(kMscp.data(), kMscp.size(), certificate, FromHex("C3")));
    EXPECT_FALSE(Objects().AddCertificateToBundle(kPorvid.data(), kPorvid.size(), certificate, kIdB));
    ASSERT_EQ(mscp_->GetCertificateCount(), 1u);
    EXPECT_EQ(mscp_->Certificates().front()->Id(), kIdB);
    // The certificate's handle joins the MSCP store number with its number 0x4331, and the lookup
    // returns the very object the bundle holds.
    EXPECT_EQ(Objects().FindBundleCertificate(0xDF074331), mscp_->Certificates().front().get());
    EXPECT_TRUE(Objects().IsBundleCertificate(0xDF074331));
    // Found by label and length: the known label gives the certificate's number, an unknown one
    // gives 0xFFFF.
    EXPECT_EQ(Objects().GetCertificateRefId(Ptr("B's"), 3), 0x4331);
    EXPECT_EQ(Objects().GetCertificateRefId(Ptr("C's"), 3), 0xFFFF);
}

TEST_F(TokenObjectsLookupsTest, Key_pairs_are_found_by_id_label_handle_and_public_key) {
    EXPECT_EQ(Objects().FindBundleById(kIdB.data(), kIdB.size()), mscp_);
    // An empty ID finds no pair.
    EXPECT_EQ(Objects().FindBundleById(nullptr, 0), nullptr);
    // The private key's label finds the pair too; 9 is the length of "Private A" without a
    // terminator.
    EXPECT_EQ(Objects().FindBundleByLabel(Ptr("Private A"), 9), porvid_);
    EXPECT_EQ(Objects().FindBundleByHandle(0xDF074E03), mscp_);
    // Both pairs have a private key with reference 0x81, in their own applications.
    EXPECT_EQ(Objects().FindBundleByHandle(0xDF020381), porvid_);
    EXPECT_EQ(Objects().FindBundleByHandle(0xDF070381), mscp_);
    const Bytes modulus = SignedModulus(256);
    Bytes inside = FromHex("3082010A02820101");
    inside.insert(inside.end(), modulus.begin(), modulus.end());
    // The modulus sits after an encoding header, so the lookup has to find the public key inside a
    // longer encoding; the EC point below is given bare.
    EXPECT_EQ(Objects().FindBundleByPublicKey(inside.data(), inside.size(), false), porvid_);
    EXPECT_EQ(Objects().FindBundleByPublicKey(inside.data(), inside.size(), true), nullptr);  // no open slot
    const Bytes point = Point(32);
    EXPECT_EQ(Objects().FindBundleByPublicKey(point.data(), point.size(), false), mscp_);
}

TEST_F(TokenObjectsLookupsTest, Key_capabilities_and_data_come_from_the_store_that_holds_the_key) {
    // Every call in this table runs when the array is built, before the loop and before the
    // session key is added further down, so the session-key row sees none. SCOPED_TRACE names the
    // row whose check fails.
    const struct {
        const char* name;
        bool got;
        bool want;
    } flags[] = {
        {"RSA private key signs", Objects().CanKeySign(0xDF020381), true},
        {"a public key does not sign", Objects().CanKeySign(0xDF024531), false},
        {"private key decrypts", Objects().CanKeyDecrypt(0xDF020381), true},
        {"private key deciphers", Objects().IsDecipherKey(0xDF070381), true},
        {"no sign-recover", Objects().CanKeySignRecover(0xDF020381), false},
        {"no derive", Objects().CanKeyDerive(0xDF070381), false},
        {"public key encrypts", Objects().CanKeyEncrypt(0xDF024531), true},
        {"public key verifies", Objects().CanKeyVerify(0xDF074E03), true},
        {"public key verifies with recovery", Objects().CanKeyVerifyRecover(0xDF074E03), true},
        {"private key", Objects().IsPrivateKey(0xDF070381), true},
        {"public key", Objects().IsPublicKey(0xDF024531), true},
        {"a private key is no public key", Objects().IsPublicKey(0xDF020381), false},
        {"private keys are private", Objects().IsPrivateObject(0xDF020381), true},
        {"public keys are not", Objects().IsPrivateObject(0xDF024531), false},
        {"allowed mechanism", Objects().IsMechanismAllowedForKey(0xDF020381, CKM_RSA_PKCS), true},
        {"other mechanism", Objects().IsMechanismAllowedForKey(0xDF020381, CKM_ECDSA), false},
        {"no always-authenticate key", Objects().HasAlwaysAuthenticateKey(), false},
        {"unknown handle", Objects().CanKeySign(0xDF020399), false},
        {"no session secret key", Objects().IsSessionSecretKey(0xDF020381), false},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.got, f.want);
    }
    // 256 for the RSA pair matched by SignedModulus(256) in the previous test, and 32 for the EC
    // pair matched by Point(32).
    EXPECT_EQ(Objects().GetKeyLength(0xDF024531), 256u);
    EXPECT_EQ(Objects().GetKeyLength(0xDF074E03), 32u);
    // A handle whose upper half names no store gives 0.
    EXPECT_EQ(Objects().GetKeyLength(0xDF000001), 0u);
    EXPECT_EQ(Objects().GetKeyPaddingMode(0xDF020381), 0x80000000u);
    EXPECT_EQ(Objects().GetKeyPaddingMode(0xDF020399), 0x80000000u);
    EXPECT_EQ(Objects().GetPublicKeyCurveId(0xDF074E03), 16);
    EXPECT_EQ(Objects().GetPublicKeyRef(0xDF074E03), 0x91);
    std::vector<std::uint8_t> x, y;
    // Only the EC public key yields X and Y, each 32 bytes here; the handle of a private RSA key
    // gives false.
    EXPECT_TRUE(Objects().GetPublicKeyParts(0xDF074E03, x, y));
    EXPECT_EQ(x.size(), 32u);
    EXPECT_FALSE(Objects().GetPublicKeyParts(0xDF020381, x, y));

    // Session secret keys count for the key length only.
    secretKeys_.push_back(DerivedKey(kPorvid, 7, Counting(24)));
    // The derived key numbered 7 in the Porvid application answers to 0xDF020207.
    EXPECT_TRUE(Objects().IsSessionSecretKey(0xDF020207));
    EXPECT_EQ(Objects().GetKeyLength(0xDF020207), 24u);
}

TEST_F(TokenObjectsLookupsTest, Certificates_are_made_at_their_ca_places) {
    const std::string label = "EF.C.CSP.RCA1";
    // The place is found by label and length, and it is present and free before any certificate is
    // made.
    EXPECT_TRUE(Objects().HasCertEntry(Ptr(label), label.size()));
    EXPECT_TRUE(Objects().IsCertEntryFree(Ptr(label), label.size()));
    EXPECT_FALSE(Objects().HasCertEntry(Ptr("EF.C.CSP.RCA2"), 13));
    ASSERT_TRUE(Objects().FindCertEntry(Ptr(label), label.size(), false).has_value());
    EXPECT_EQ(Objects().FindCertEntry(Ptr(label), label.size(), false)->fid, 0xC20E);

    const Bytes der = certtest::ReadDataFile("rsa2048.cert.der");
    // No certificate is made without data, nor at a label that has no place.
    EXPECT_EQ(Objects().CreateCertificateObject(nullptr, 0, Ptr(label), label.size()), nullptr);
    EXPECT_EQ(Objects().CreateCertificateObject(der.data(), der.size(), Ptr("EF.C.CSP.RCA2"), 13), nullptr);
    const CKO_Certificate* made = Objects().CreateCertificateObject(der.data(), der.size(), Ptr(label), label.size());
    ASSERT_NE(made, nullptr);
    // The new certificate's handle joins the store number 0xDF02 with the place's file 0xC20E.
    EXPECT_EQ(made->GetHandle(), 0xDF02C20Eu);
    EXPECT_EQ(made->Label(), label);
    EXPECT_EQ(made->GetKeyReference(), 0);
    EXPECT_TRUE(made->IsTrusted());
    EXPECT_TRUE(made->IsModifiable());
    EXPECT_EQ(made->Value(), der);
    EXPECT_EQ(Objects().FindCertificateByHandle(0xDF02C20E), made);
    EXPECT_TRUE(Objects().IsStoreCertificate(0xDF02C20E));
    // The place is taken now.
    EXPECT_FALSE(Objects().IsCertEntryFree(Ptr(label), label.size()));
    // Asked with true, FindCertEntry gives no place once it is taken, where with false it found
    // the place while it was free.
    EXPECT_FALSE(Objects().FindCertEntry(Ptr(label), label.size(), true).has_value());
    EXPECT_TRUE(Objects().RemoveCertificate(0xDF02C20E));
    // The second removal finds nothing, and the place is free again afterwards.
    EXPECT_FALSE(Objects().RemoveCertificate(0xDF02C20E));
    EXPECT_TRUE(Objects().IsCertEntryFree(Ptr(label), label.size()));
}

}  // namespace

namespace {

using namespace objtest;

// Two objects of a token can have one handle (a derived key and a data
// object of the same application and number): the handle names neither
// alone, which object management must see before it touches the card.
TEST(TokenObjectsHandles, Objects_sharing_a_handle_are_counted) {
    ApplicationStoreList stores;
    VendorObjectList vendorObjects;
    SecretKeyList secretKeys;
    stores.push_back(std::make_unique<ApplicationStore>(kPorvid.data(), kPorvid.size(), 0xDF02));
    const TokenObjects objects(stores, vendorObjects, secretKeys);
    secretKeys.push_back(DerivedKey(kPorvid, 7, Counting(24)));
    // objects was built before this push, and the count still sees the key. The second object with
    // this handle, added to the store below, raises the count to two.
    EXPECT_EQ(objects.CountObjects(0xDF020207), 1u);
    ASSERT_NE(stores.front()->AddDataObject(Data(kPorvid, 0x0207, "same handle", false)), nullptr);
    EXPECT_EQ(objects.CountObjects(0xDF020207), 2u);
    EXPECT_EQ(objects.CountObjects(0xDF020208), 0u);
}

}  // namespace
