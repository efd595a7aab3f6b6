/*
 * Exercises CKO_KeyCert_Bundle, which groups an optional private key, an optional public key and a
 * bounded list of certificates under one ID. The certificate limit decides whether a new
 * certificate replaces the old one or is refused. AID, key type, key reference and key label fall
 * back from the private key to the public key, and a new ID is pushed to both keys. Certificates
 * and named certificate slots are found by handle or by whole label, and a certificate without a
 * value stays listed but is neither contained nor found by label.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objects/CKO_KeyCert_Bundle.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;

const Bytes kDer = FromHex("3003020101");  // any value: a certificate that has one

// Sets only the certificate limit and the ID; every other field keeps its default.
BundleFields Limit(std::uint32_t limit, const Bytes& id = FromHex("A1")) {
    BundleFields fields;
    fields.certificateLimit = limit;
    fields.id = id;
    return fields;
}

// Every certificate here shares kPorvid and kDer unless a value is given; an empty value makes a
// placeholder certificate.
CKO_Certificate Cert(std::uint16_t fid, const std::string& label, const Bytes& value = kDer) {
    return CKO_Certificate(Certificate(kPorvid, fid, label, value));
}

TEST(KeyBundle, Certificate_limit_1_replaces_and_a_full_bundle_ignores_more) {
    // With a limit of 1 a second certificate is still accepted and replaces the first. The count
    // stays 1 and the survivor is the later one.
    CKO_KeyCert_Bundle one(RsaPrivateKey(kPorvid, 0x81, "k", Bytes{}), nullptr, Limit(1));
    EXPECT_TRUE(one.AddCertificate(Cert(0xC000, "first")));
    EXPECT_TRUE(one.AddCertificate(Cert(0xC001, "second")));
    ASSERT_EQ(one.GetCertificateCount(), 1u);
    EXPECT_EQ(one.Certificates().front()->Label(), "second");

    CKO_KeyCert_Bundle two(RsaPrivateKey(kPorvid, 0x81, "k", Bytes{}), nullptr, Limit(2));
    EXPECT_TRUE(two.AddCertificate(Cert(0xC000, "first")));
    EXPECT_TRUE(two.AddCertificateWithId(Cert(0xC001, "second"), FromHex("77")));
    // With a limit above 1, a full bundle refuses further certificates instead of replacing one.
    EXPECT_FALSE(two.AddCertificate(Cert(0xC002, "third")));
    EXPECT_EQ(two.GetCertificateCount(), 2u);
    // The handle ends with the certificate's file identifier C001. The ID passed to
    // AddCertificateWithId is the one the stored certificate reports.
    EXPECT_EQ(ToHex(two.FindCertificateByHandle(0xDF02C001)->Id()), "77");
    // Both calls return 1, the second after C000 is already gone, so the result does not show
    // whether the handle was found.
    EXPECT_EQ(two.RemoveCertificate(0xDF02C000), 1u);
    EXPECT_EQ(two.RemoveCertificate(0xDF02C000), 1u);
}

TEST(KeyBundle, AID_comes_from_the_private_key_else_the_public_key) {
    // The private key is made under kSigG and the public key under kPorvid, so the expected AIDs
    // show which key the bundle asks first.
    const CKO_KeyCert_Bundle withPrivate(RsaPrivateKey(kSigG, 0x81, "k", Bytes{}),
                                         RsaPublicKey(kPorvid, 0xB000, "p", Bytes{}), Limit(1));
    const CKO_KeyCert_Bundle publicOnly(nullptr, RsaPublicKey(kPorvid, 0xB000, "p", Bytes{}), Limit(1));
    EXPECT_EQ(withPrivate.Aid(), kSigG);
    EXPECT_EQ(publicOnly.Aid(), kPorvid);
    // A missing private key reports handle 0; the public key's handle ends with its file
    // identifier B000.
    EXPECT_EQ(publicOnly.GetPrivateKeyHandle(), 0u);
    EXPECT_EQ(publicOnly.GetPublicKeyHandle(), 0xDF02B000u);
}

TEST(KeyBundle, Key_type_and_key_reference_come_from_the_keys_it_has) {
    PublicKeyFields usage = PublicUsage();
    usage.cardKeyReference = 0x93;
    // The private key is EC and the public key RSA. The expected CKK_EC and 0x85 show that the
    // private key wins for both type and reference.
    const CKO_KeyCert_Bundle both(EcPrivateKey(kPorvid, 0x85, "k", Bytes{}),
                                  RsaPublicKey(kPorvid, 0xB000, "p", Bytes{}), Limit(1));
    // This public key carries cardKeyReference 0x93 in its usage fields, and without a private key
    // the bundle reports that reference.
    const CKO_KeyCert_Bundle publicOnly(nullptr,
                                        std::make_unique<CKO_RSAPublicKey>(Key(CKK_RSA, kPorvid, "p", Bytes{}), usage,
                                                                           SignedModulus(128), FromHex("03")),
                                        Limit(1));
    // A bundle with neither key reports kNoKeyType and reference 0.
    const CKO_KeyCert_Bundle none(nullptr, nullptr, Limit(1));
    const struct {
        const char* what;
        const CKO_KeyCert_Bundle& bundle;
        CK_KEY_TYPE type;
        std::uint8_t reference;
    } cases[] = {
        {"private and public key", both, CKK_EC, 0x85},
        {"public key only: its card public-key reference", publicOnly, CKK_RSA, 0x93},
        {"no keys", none, CKO_KeyCert_Bundle::kNoKeyType, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.bundle.GetKeyType(), c.type);
        EXPECT_EQ(c.bundle.GetKeyReference(), c.reference);
    }
}

TEST(KeyBundle, New_ID_goes_to_both_keys) {
    CKO_KeyCert_Bundle bundle(RsaPrivateKey(kPorvid, 0x81, "k", FromHex("01")),
                              RsaPublicKey(kPorvid, 0xB000, "p", FromHex("01")), Limit(1, FromHex("01")));
    // SetId rewrites the ID of the bundle and of both keys, checked below through each key's Id().
    bundle.SetId(FromHex("C0FFEE"));
    EXPECT_TRUE(bundle.IdEquals(FromHex("C0FFEE").data(), 3));
    // IdEquals needs the whole ID, so the two-byte prefix C0 FF does not match.
    EXPECT_FALSE(bundle.IdEquals(FromHex("C0FF").data(), 2));
    EXPECT_FALSE(bundle.IdEquals(nullptr, 0));
    EXPECT_EQ(ToHex(bundle.GetPrivateKey()->Id()), "C0FFEE");
    EXPECT_EQ(ToHex(bundle.GetPublicKey()->Id()), "C0FFEE");
    // Even with an empty ID, a null pointer of length 0 is no match, so an empty query never
    // matches.
    const CKO_KeyCert_Bundle withoutId(RsaPrivateKey(kPorvid, 0x81, "k", Bytes{}), nullptr, Limit(1, Bytes{}));
    EXPECT_FALSE(withoutId.IdEquals(nullptr, 0));
}

TEST(KeyBundle, Valueless_certificate_is_listed_but_not_contained) {
    CKO_KeyCert_Bundle bundle(RsaPrivateKey(kPorvid, 0x81, "k", Bytes{}), RsaPublicKey(kPorvid, 0xB000, "p", Bytes{}),
                              Limit(3));
    bundle.AddCertificate(Cert(0xC000, "with value"));
    bundle.AddCertificate(Cert(0xC001, "placeholder", Bytes{}));
    // ContainsHandle is true only for the certificate with a value. The placeholder C001 is still
    // known to HasCertificateHandle and still listed, in the order added.
    EXPECT_TRUE(bundle.ContainsHandle(0xDF02C000));
    EXPECT_FALSE(bundle.ContainsHandle(0xDF02C001));
    EXPECT_TRUE(bundle.HasCertificateHandle(0xDF02C001));
    EXPECT_EQ(bundle.ListCertificateHandles(), (std::vector<CK_OBJECT_HANDLE>{0xDF02C000, 0xDF02C001}));
    EXPECT_EQ(bundle.GetCertificateValueLength(0xDF02C000), kDer.size());
    // DF020381 is the private key's handle (reference 0x81). Asking it for a certificate value
    // length gives 0, while ContainsHandle accepts it and the public key's handle too.
    EXPECT_EQ(bundle.GetCertificateValueLength(0xDF020381), 0u);
    EXPECT_TRUE(bundle.ContainsHandle(0xDF020381));
    EXPECT_TRUE(bundle.ContainsHandle(0xDF02B000));
    // Only the private key counts as a private object; the public key and the certificate do not.
    EXPECT_TRUE(bundle.IsPrivateObject(0xDF020381));
    EXPECT_FALSE(bundle.IsPrivateObject(0xDF02B000));
    EXPECT_FALSE(bundle.IsPrivateObject(0xDF02C001));
}

TEST(KeyBundle, Certificate_slots_hold_ten_labels_of_up_to_128_bytes) {
    CKO_KeyCert_Bundle bundle(RsaPrivateKey(kPorvid, 0x81, "k", Bytes{}), nullptr, Limit(1));
    // A new bundle reports no slots until one is stored.
    EXPECT_FALSE(bundle.HasCertificateSlots());
    const std::string longest(CertificateSlot::kMaxLabel, 'x');
    const std::string tooLong(CertificateSlot::kMaxLabel + 72, 'y');
    // A label of exactly kMaxLabel bytes fits a slot; 72 bytes more is refused and nothing is
    // stored.
    EXPECT_TRUE(bundle.StoreCertificateSlot(0xC100, Ptr(longest), longest.size()));
    EXPECT_FALSE(bundle.StoreCertificateSlot(0xC101, Ptr(tooLong), tooLong.size()));
    // Slot 0 is already taken by C100, so this loop fills the rest up to kCertificateSlotCount and
    // the next add is refused.
    for (std::uint16_t i = 1; i < CKO_KeyCert_Bundle::kCertificateSlotCount; ++i)
        EXPECT_TRUE(bundle.AddCertificateSlot(static_cast<std::uint16_t>(0xC100 + i), "slot"));
    EXPECT_FALSE(bundle.AddCertificateSlot(0xC1FF, "eleventh"));
    EXPECT_TRUE(bundle.HasCertificateSlots());
    EXPECT_EQ(bundle.FindCertificateFidByLabel(Ptr(longest), longest.size()), 0xC100);
    // A label that does not fit a slot never finds one by its first bytes.
    const std::string longerThanSlot = longest + "z";
    // A stored label that equals the query's first kMaxLabel bytes is still no match, because the
    // query must fit a slot whole.
    EXPECT_EQ(bundle.FindCertificateFidByLabel(Ptr(longerThanSlot), longerThanSlot.size()), 0xFFFF);
    EXPECT_EQ(bundle.FindCertificateFidByLabel(Ptr(tooLong), tooLong.size()), 0xFFFF);
    // Clearing the slot makes its label unfindable, so cleared slots take no part in the search.
    bundle.CertificateSlots()[0].Clear();
    EXPECT_EQ(bundle.FindCertificateFidByLabel(Ptr(longest), longest.size()), 0xFFFF);
}

TEST(KeyBundle, Certificate_label_is_found_whole_in_a_certificate_or_an_open_slot) {
    CKO_KeyCert_Bundle bundle(RsaPrivateKey(kPorvid, 0x81, "key label", Bytes{}), nullptr, Limit(2));
    // One certificate with a value, one without, and one slot let the cases below tell which kinds
    // a label search reaches.
    bundle.AddCertificate(Cert(0xC000, "EF.C.CH.AUT"));
    bundle.AddCertificate(Cert(0xC001, "EF.C.CH.ENC", Bytes{}));
    bundle.AddCertificateSlot(0xC500, "EF.C.CH.SIG");
    const struct {
        std::string label;
        std::uint16_t fid;
    } cases[] = {
        {"EF.C.CH.AUT", 0xC000},
        {"EF.C.CH.SIG", 0xC500},
        {std::string("EF.C.CH.SIG\0\0", 13), 0xC500},  // read up to its first zero byte
        {"EF.C.CH.SIG2", 0xFFFF},
        {"EF.C.CH.SI", 0xFFFF},
        {"EF.C.CH.ENC", 0xFFFF},  // a certificate without a value
        {"E", 0xFFFF},
        {"", 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // 0xFFFF is the not-found result, and HasCertificateLabel must agree with it in every
        // case.
        EXPECT_EQ(bundle.FindCertificateFidByLabel(Ptr(c.label), c.label.size()), c.fid);
        EXPECT_EQ(bundle.HasCertificateLabel(Ptr(c.label), c.label.size()), c.fid != 0xFFFF);
    }
    const std::string key = "key label";
    // MatchesLabel accepts the key label and also a certificate's label. A three-byte prefix of
    // the key label fails, so the match is on the whole label.
    EXPECT_TRUE(bundle.MatchesLabel(Ptr(key), key.size()));
    EXPECT_TRUE(bundle.MatchesLabel(Ptr(std::string("EF.C.CH.AUT")), 11));
    EXPECT_FALSE(bundle.MatchesLabel(Ptr(key), 3));
}

TEST(KeyBundle, Key_label_is_the_private_key_label_when_there_is_one) {
    // With both keys the key label is the private key's, and the public key's label then matches
    // nothing.
    const CKO_KeyCert_Bundle both(RsaPrivateKey(kPorvid, 0x81, "private", Bytes{}),
                                  RsaPublicKey(kPorvid, 0xB000, "public", Bytes{}), Limit(1));
    const CKO_KeyCert_Bundle publicOnly(nullptr, RsaPublicKey(kPorvid, 0xB000, "public", Bytes{}), Limit(1));
    EXPECT_TRUE(both.MatchesLabel(Ptr(std::string("private")), 7));
    EXPECT_FALSE(both.MatchesLabel(Ptr(std::string("public")), 6));
    EXPECT_TRUE(publicOnly.MatchesLabel(Ptr(std::string("public")), 6));
}

}  // namespace
