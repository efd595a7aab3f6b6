/*
 * These tests drive ApplicationStore, which holds the objects of one card application: CA
 * certificate entries, stand-alone certificates, data objects, and bundles of a private key, a
 * public key and their certificates. The store is built from the application's AID and a 16-bit
 * prefix, and object handles carry that prefix in their top half, so certificate 0xC100 under
 * prefix 0xDF02 is handle 0xDF02C100. The tests expect private key reference 0x81 under handle
 * 0xDF020381. Objects are found by ID, label, handle or public key. Queries on handles that match
 * no key answer false, zero or the default padding.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/ApplicationStore.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;

// Each bundle here gets its ID and a certificate limit, which is 1 unless the caller gives one.
BundleFields Fields(const Bytes& id, std::uint32_t limit = 1) {
    BundleFields fields;
    fields.id = id;
    fields.certificateLimit = limit;
    return fields;
}

class ApplicationStoreTest : public ::testing::Test {
protected:
    // Every test starts from an empty store for the kPorvid application under handle prefix
    // 0xDF02.
    ApplicationStore store{kPorvid.data(), kPorvid.size(), 0xDF02};
};

// A label matches only at its full length: prefixes, longer labels, the empty label and a 65-byte
// label all fail.
TEST_F(ApplicationStoreTest, CA_entry_matches_only_its_whole_label) {
    EXPECT_TRUE(store.AddCaCertificateEntry(CertEntry("EF.C.CSP.RCA1", kPorvid, 0xC100, 0xFF)));
    EXPECT_TRUE(store.AddCaCertificateEntry(CertEntry("AB", kPorvid, 0xC101, 0xFF)));
    const struct {
        std::string label;
        bool found;
    } cases[] = {
        {"EF.C.CSP.RCA1", true},
        {"E", false},
        {"EF.C.CSP.RCA", false},
        {"EF.C.CSP.RCA12", false},
        {"AB", true},
        {"A", false},
        {"", false},
        {std::string(65, 'A'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(store.HasCaCertificateEntry(Ptr(c.label), c.label.size()), c.found);
    }
    const auto entry = store.FindCaCertificateEntry(Ptr(std::string("EF.C.CSP.RCA1")), 13);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->fid, 0xC100);
    EXPECT_EQ(entry->aid, kPorvid);
    // A null label is not found, even with a nonzero length.
    EXPECT_FALSE(store.HasCaCertificateEntry(nullptr, 2));
}

TEST_F(ApplicationStoreTest, Eight_CA_entries_at_most_and_labels_are_cut_to_64_bytes) {
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(store.AddCaCertificateEntry(CertEntry("CA" + std::to_string(i), kPorvid, 0xC100, 0xFF)));
    // The ninth entry is refused and leaves no trace, so eight is the limit.
    EXPECT_FALSE(store.AddCaCertificateEntry(CertEntry("CA8", kPorvid, 0xC108, 0xFF)));
    EXPECT_FALSE(store.HasCaCertificateEntry(Ptr(std::string("CA8")), 3));

    ApplicationStore other(kPorvid.data(), kPorvid.size(), 0xDF02);
    const std::string label64(64, 'L');
    // The label of 68 bytes is stored cut to 64, so a 64-byte query matches it; the 30-byte AID is
    // cut to CertEntry::kMaxAid.
    other.AddCaCertificateEntry(CertEntry(label64 + "MORE", Bytes(30, 0xAA), 0xC100, 0xFF));
    EXPECT_TRUE(other.HasCaCertificateEntry(Ptr(label64), 64));
    EXPECT_EQ(other.CaCertificateEntries()[0].aid.size(), CertEntry::kMaxAid);
    // A default entry is marked not present, with fid 0xFFFF and record number 0xFF.
    const CertEntry empty;
    EXPECT_FALSE(empty.present);
    EXPECT_EQ(empty.fid, 0xFFFF);
    EXPECT_EQ(empty.recordNumber, 0xFF);
}

TEST_F(ApplicationStoreTest, CA_certificate_is_unloaded_until_a_certificate_carries_its_label) {
    store.AddCaCertificateEntry(CertEntry("EF.C.CSP.RCA1", kPorvid, 0xC100, 0xFF));
    const std::string label = "EF.C.CSP.RCA1";
    // An entry with no certificate yet counts as unloaded; adding a certificate with the same
    // label ends that.
    EXPECT_TRUE(store.HasUnloadedCaCertificate(Ptr(label), label.size()));
    const CKO_Certificate ca(Certificate(kPorvid, 0xC100, label, certtest::ReadCertificate("rsa1024")));
    store.AddCertificate(&ca);
    // A null certificate is ignored, so the count stays at one.
    store.AddCertificate(nullptr);
    EXPECT_EQ(store.Certificates().size(), 1u);
    EXPECT_FALSE(store.HasUnloadedCaCertificate(Ptr(label), label.size()));
    EXPECT_EQ(store.FindCertificateByLabel(Ptr(label), label.size())->GetHandle(), 0xDF02C100u);
}

TEST_F(ApplicationStoreTest, Stand_alone_certificate_is_replaced_and_removed_by_handle) {
    const CKO_Certificate ca(Certificate(kPorvid, 0xC100, "old", certtest::ReadCertificate("rsa1024")));
    const CKO_Certificate newer(Certificate(kPorvid, 0xC100, "new", certtest::ReadCertificate("rsa2048")));
    const CKO_Certificate elsewhere(Certificate(kPorvid, 0xC200, "x", certtest::ReadCertificate("rsa2048")));
    store.AddCertificate(&ca);
    // Replacing goes by file id: the certificate at 0xC100 is replaced, while one at 0xC200 finds
    // nothing to replace and returns false.
    EXPECT_TRUE(store.ReplaceCertificate(newer));
    EXPECT_FALSE(store.ReplaceCertificate(elsewhere));
    EXPECT_EQ(store.FindCertificateByHandle(0xDF02C100)->Label(), "new");
    store.RemoveCertificate(0xDF02C100);
    EXPECT_FALSE(store.HasCertificateHandle(0xDF02C100));
}

TEST_F(ApplicationStoreTest, Private_data_object_is_private_also_without_bundles) {
    ApplicationStore data(kDataApp.data(), kDataApp.size(), 0xDF44);
    data.AddDataObject(Data(kDataApp, 0x4401, "secret", true));
    data.AddDataObject(Data(kDataApp, 0x4402, "open", false));
    // Privacy comes from each data object's own flag, with no bundle involved; an unknown handle
    // is not private.
    EXPECT_TRUE(data.IsPrivateObject(0xDF444401));
    EXPECT_FALSE(data.IsPrivateObject(0xDF444402));
    EXPECT_FALSE(data.IsPrivateObject(0xDF444403));
    EXPECT_EQ(data.GetObjectSize(0xDF444401), 2u);
    data.RemoveDataObject(0xDF444401);
    EXPECT_EQ(data.FindDataObject(0xDF444401), nullptr);
    EXPECT_NE(data.FindDataObject(0xDF444402), nullptr);
}

TEST_F(ApplicationStoreTest, Bundles_are_found_by_ID_label_certificate_label_and_handle) {
    // The first bundle has private key 0x81 and public key 0xB001; the second has private key 0x82
    // and no public key.
    CKO_KeyCert_Bundle* first =
        store.AddBundle(RsaPrivateKey(kPorvid, 0x81, "auth key", FromHex("01")),
                        RsaPublicKey(kPorvid, 0xB001, "auth key", FromHex("01")), Fields(FromHex("01")));
    CKO_KeyCert_Bundle* second =
        store.AddBundle(RsaPrivateKey(kPorvid, 0x82, "sign key", FromHex("02")), nullptr, Fields(FromHex("02")));
    second->AddCertificate(CKO_Certificate(Certificate(kPorvid, 0xC002, "EF.C.CH.SIG", FromHex("3000"))));
    // A certificate slot holds only a file id and a label, with no certificate in it, yet its
    // label is still found below.
    second->AddCertificateSlot(0xC003, "EF.C.CH.SIG2");
    EXPECT_EQ(store.FindBundleById(FromHex("02").data(), 1), second);
    EXPECT_EQ(store.FindBundleById(FromHex("03").data(), 1), nullptr);
    EXPECT_EQ(store.FindBundleById(nullptr, 0), nullptr);
    EXPECT_EQ(store.FindBundleByLabel(Ptr(std::string("auth key")), 8), first);
    // FindBundleByLabel matches a key label or the label of a loaded certificate in the bundle; a
    // zero length matches nothing.
    EXPECT_EQ(store.FindBundleByLabel(Ptr(std::string("EF.C.CH.SIG")), 11), second);
    EXPECT_EQ(store.FindBundleByLabel(Ptr(std::string("x")), 0), nullptr);
    // FindBundleByCertificateLabel also matches a slot's label, but never a key label.
    EXPECT_EQ(store.FindBundleByCertificateLabel(Ptr(std::string("EF.C.CH.SIG2")), 12), second);
    EXPECT_EQ(store.FindBundleByCertificateLabel(Ptr(std::string("auth key")), 8), nullptr);
    // Each of a bundle's handles leads to it: private key 0x82 as 0xDF020382, public key 0xB001,
    // and certificate 0xC002.
    EXPECT_EQ(store.FindBundleByHandle(0xDF020382), second);
    EXPECT_EQ(store.FindBundleByHandle(0xDF02B001), first);
    EXPECT_EQ(store.FindBundleByHandle(0xDF02C002), second);
    EXPECT_EQ(store.FindBundleByHandle(0xDF02B002), nullptr);
    EXPECT_TRUE(store.IsBundleCertificateHandle(0xDF02C002));
    // A certificate inside a bundle counts as a bundle certificate, not as a stand-alone
    // certificate.
    EXPECT_FALSE(store.HasCertificateHandle(0xDF02C002));  // not stand-alone
    EXPECT_EQ(store.GetObjectSize(0xDF02C002), 2u);
    // The second bundle's private key handle reports size 0.
    EXPECT_EQ(store.GetObjectSize(0xDF020381), 0u);
}

TEST_F(ApplicationStoreTest, Key_queries_answer_for_the_key_with_the_handle) {
    PrivateKeyFields usage = PrivateUsage(0x81);
    usage.signRecover = true;
    usage.alwaysAuthenticate = true;
    usage.signaturePadding = kCardTakesDataAsIs;
    KeyFields key = Key(CKK_RSA, kPorvid, "k", FromHex("01"));
    key.derive = true;
    // The first bundle pairs an RSA private key with a 256-byte modulus and an EC public key at
    // 0xB001.
    store.AddBundle(std::make_unique<CKO_RSAPrivateKey>(key, usage, SignedModulus(256), FromHex("010001")),
                    EcPublicKey(kPorvid, 0xB001, "p", FromHex("01")), Fields(FromHex("01")));
    store.AddBundle(RsaPrivateKey(kPorvid, 0x82, "k2", FromHex("02"), SignedModulus(128)), nullptr,
                    Fields(FromHex("02")));
    // none uses the key prefix with a reference no bundle holds.
    const CK_OBJECT_HANDLE priv = 0xDF020381, pub = 0xDF02B001, priv2 = 0xDF020382, none = 0xDF020399;
    const struct {
        const char* what;
        bool answer;
        bool expected;
    } flags[] = {
        {"sign", store.PrivateKeyCanSign(priv), true},
        {"sign recover", store.PrivateKeyCanSignRecover(priv), true},
        {"sign recover, second key", store.PrivateKeyCanSignRecover(priv2), false},
        {"decrypt", store.PrivateKeyCanDecrypt(priv), true},
        {"decipher key", store.IsDecipherPrivateKey(priv), true},
        {"derive", store.PrivateKeyCanDerive(priv), true},
        {"derive, second key", store.PrivateKeyCanDerive(priv2), false},
        {"sign with a public key handle", store.PrivateKeyCanSign(pub), false},
        {"sign, no key", store.PrivateKeyCanSign(none), false},
        {"verify", store.PublicKeyCanVerify(pub), true},
        {"verify recover", store.PublicKeyCanVerifyRecover(pub), true},
        {"encrypt", store.PublicKeyCanEncrypt(pub), true},
        {"verify with a private key handle", store.PublicKeyCanVerify(priv), false},
        {"private key handle", store.IsPrivateKeyHandle(priv2), true},
        {"public key handle", store.IsPublicKeyHandle(pub), true},
        {"public key handle of a private key", store.IsPublicKeyHandle(priv), false},
        {"mechanism of the private key", store.KeyAllowsMechanism(priv, CKM_SHA256_RSA_PKCS), true},
        {"mechanism not allowed", store.KeyAllowsMechanism(priv, CKM_ECDSA), false},
        {"always authenticate", store.HasAlwaysAuthenticateKey(), true},
    };
    for (const auto& c : flags) {
        SCOPED_TRACE(c.what);
        // Each answer is taken when the table is built, so a failed case is named by its trace.
        EXPECT_EQ(c.answer, c.expected);
    }
    EXPECT_EQ(store.GetKeySize(priv), 256u);
    EXPECT_EQ(store.GetKeySize(priv2), 128u);
    // The EC public key reports a size of 32.
    EXPECT_EQ(store.GetKeySize(pub), 32u);
    EXPECT_EQ(store.GetKeySize(none), 0u);
    EXPECT_EQ(store.GetSignaturePadding(priv), kCardTakesDataAsIs);
    // A key that sets no padding, and a handle with no key, both give kHostPadsSignature.
    EXPECT_EQ(store.GetSignaturePadding(priv2), kHostPadsSignature);
    EXPECT_EQ(store.GetSignaturePadding(none), kHostPadsSignature);
    EXPECT_EQ(store.GetPublicKeyCurve(pub), 16);
    EXPECT_EQ(store.GetPublicKeyReference(pub), 0x91);
    // Asking a private key handle for a curve gives 0.
    EXPECT_EQ(store.GetPublicKeyCurve(priv), 0);
}

TEST_F(ApplicationStoreTest, RSA_public_key_is_found_at_offsets_0_to_24_of_the_data) {
    const Bytes rsaPublicKey = certtest::ReadDataFile("rsa2048.rsapublickey.der");
    const Bytes modulus = FromHex(certtest::ReadExpected("rsa2048").at("modulus"));
    // The 257 bytes from offset 8 of the DER are given as the key's modulus, and the key reports
    // 256 bytes.
    const Bytes modulusInteger = Bytes(rsaPublicKey.begin() + 8, rsaPublicKey.begin() + 8 + 257);
    CKO_KeyCert_Bundle* bundle = store.AddBundle(
        nullptr, RsaPublicKey(kPorvid, 0xB001, "p", FromHex("01"), modulusInteger), Fields(FromHex("01")));
    ASSERT_EQ(bundle->GetPublicKey()->GetKeySize(), 256u);
    // at(offset, cut) puts offset filler bytes before the modulus and drops cut bytes from its
    // end, so at(24) is 24 + 256 = 280 bytes.
    const auto at = [&modulus](std::size_t offset, std::size_t cut = 0) {
        Bytes data(offset, 0xEE);
        data.insert(data.end(), modulus.begin(), modulus.end() - static_cast<std::ptrdiff_t>(cut));
        return data;
    };
    Bytes otherModulus = modulus;
    // A single flipped bit at byte 100 is enough to miss.
    otherModulus[100] ^= 0x01;
    const struct {
        const char* what;
        Bytes data;
        bool found;
    } cases[] = {
        {"RSAPublicKey DER", rsaPublicKey, true},
        {"offset 0", at(0), true},
        {"offset 24", at(24), true},
        {"offset 25", at(25), false},
        {"modulus cut short", at(3, 1), false},
        {"other modulus", otherModulus, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The modulus is found at offsets 0 to 24 and not at 25; the DER itself is found because
        // its modulus lies within that range.
        EXPECT_EQ(store.FindBundleByPublicKey(c.data.data(), c.data.size(), false) != nullptr, c.found);
    }
    EXPECT_EQ(store.FindBundleByPublicKey(nullptr, 10, false), nullptr);
    // Only bundles that wait for a certificate, when asked so.
    EXPECT_EQ(store.FindBundleByPublicKey(modulus.data(), modulus.size(), true), nullptr);
    bundle->AddCertificateSlot(0xC001, "slot");
    EXPECT_EQ(store.FindBundleByPublicKey(modulus.data(), modulus.size(), true), bundle);
}

TEST_F(ApplicationStoreTest, EC_public_key_is_found_by_its_whole_raw_point) {
    const Bytes point = Point(32);
    store.AddBundle(nullptr, RsaPublicKey(kPorvid, 0xB000, "rsa", FromHex("00")), Fields(FromHex("00")));
    CKO_KeyCert_Bundle* ec =
        store.AddBundle(nullptr, EcPublicKey(kPorvid, 0xB001, "p", FromHex("01"), point), Fields(FromHex("01")));
    // Point(32) is matched only as the whole raw point; one byte short fails.
    EXPECT_EQ(store.FindBundleByPublicKey(point.data(), point.size(), false), ec);
    EXPECT_EQ(store.FindBundleByPublicKey(point.data(), point.size() - 1, false), nullptr);
    const Bytes der = certtest::Cat({FromHex("0441"), point});
    // Prefixing the point with 0441 hides it, because EC points are not searched at an offset.
    EXPECT_EQ(store.FindBundleByPublicKey(der.data(), der.size(), false), nullptr);
}

TEST_F(ApplicationStoreTest, EC_point_splits_only_as_04_X_Y_with_equal_halves) {
    const struct {
        const char* what;
        Bytes raw;
        bool split;
        std::size_t half;
    } cases[] = {
        {"P-256", Point(32), true, 32},
        {"P-384", Point(48), true, 48},
        {"brainpoolP512r1", Point(64), true, 64},
        {"coordinates of 33 bytes", Point(33), true, 33},
        {"odd length after 04", certtest::Cat({FromHex("04"), Counting(65)}), false, 0},
        {"compressed point", certtest::Cat({FromHex("02"), Counting(64)}), false, 0},
        {"04 alone", Bytes{0x04}, false, 0},
    };
    // Each case gets its own file id from 0xB101 on, so its handle 0xDF020000 | fid reaches only
    // that case's key.
    std::uint16_t fid = 0xB100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++fid;
        store.AddBundle(nullptr, EcPublicKey(kPorvid, fid, "p", Bytes{}, c.raw), Fields(Bytes{}));
        Bytes x, y;
        // On a failed split both x and y stay empty, so their sizes are checked against 0 too.
        EXPECT_EQ(store.GetPublicKeyComponents(0xDF020000 | fid, x, y), c.split);
        EXPECT_EQ(x.size(), c.half);
        EXPECT_EQ(y.size(), c.half);
        if (c.split) {
            EXPECT_EQ(x, Bytes(c.raw.begin() + 1, c.raw.begin() + 1 + c.half));
            EXPECT_EQ(y, Bytes(c.raw.end() - c.half, c.raw.end()));
        }
    }
}

TEST_F(ApplicationStoreTest, RSA_components_are_modulus_and_exponent) {
    store.AddBundle(RsaPrivateKey(kPorvid, 0x81, "k", Bytes{}), RsaPublicKey(kPorvid, 0xB001, "p", Bytes{}),
                    Fields(Bytes{}));
    Bytes modulus, exponent;
    // For an RSA public key, the first output gets the 256-byte modulus and the second gets the
    // exponent.
    EXPECT_TRUE(store.GetPublicKeyComponents(0xDF02B001, modulus, exponent));
    EXPECT_EQ(modulus.size(), 256u);
    EXPECT_EQ(ToHex(exponent), "010001");
    // A private key handle gives false and clears the modulus filled by the call before.
    EXPECT_FALSE(store.GetPublicKeyComponents(0xDF020381, modulus, exponent));
    EXPECT_TRUE(modulus.empty());
}

TEST_F(ApplicationStoreTest, Listings_hold_every_object_however_many) {
    ApplicationStore data(kDataApp.data(), kDataApp.size(), 0xDF44);
    for (int i = 0; i < 300; ++i)
        data.AddDataObject(Data(kDataApp, static_cast<std::uint16_t>(0x4400 + i), "d", i % 2 == 1));
    EXPECT_EQ(data.ListAllHandles().size(), 300u);
    EXPECT_EQ(data.ListPublicHandles().size(), 150u);
    std::vector<CK_OBJECT_HANDLE> found;
    const CK_ATTRIBUTE byClass = ClassIs(kDataClass);
    EXPECT_EQ(data.FindHandles(&byClass, 1, true, found), CKR_OK);
    EXPECT_EQ(found.size(), 300u);
    // The last object added comes last, with fid 0x4400 + 299 = 0x452B, giving handle 0xDF44452B.
    EXPECT_EQ(found.back(), 0xDF440000u | (0x4400 + 299));
}

}  // namespace
