// The Vemo slot's tokens: the RSA card's signature key pair, certificates
// and root key information, and the ECC card's eSign key, all made at
// detection; the model indicators of both cards. Against the simulated
// readers through the Cryptoki interface; private objects with the
// session's application logged in on the slot, as C_Login leaves it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "objects/CKO_Certificate.h"
#include "profiles/VemoIndicators.h"
#include "sim/engine/Certificates.h"
#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "tests/support/TokenObjectFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Handles = std::vector<CK_OBJECT_HANDLE>;

// Handle of the vendor object. On the RSA card Find lists it last, and on the ECC card
// VendorObjects is empty.
constexpr CK_OBJECT_HANDLE kVendor = 0xDF000815;

// The RSA card's objects, in the signature application (prefix DF01).
constexpr CK_OBJECT_HANDLE kVemoPublicKey = 0xDF010200;  // key number 0
constexpr CK_OBJECT_HANDLE kVemoPrivateKey = 0xDF010381;
// The low half of each certificate handle matches the file it is paired with below: C000 and C008
// here, C001 on the ECC card, and B000 for the root key information.
constexpr CK_OBJECT_HANDLE kVemoCertificate1 = 0xDF01C000;
constexpr CK_OBJECT_HANDLE kVemoCertificate2 = 0xDF01C008;
constexpr CK_OBJECT_HANDLE kRootKeyInfo = 0xDF01B000;
// The ECC card's objects, in the eSign application (no prefix of its own).
constexpr CK_OBJECT_HANDLE kEsignPublicKey = 0xDF004501;
constexpr CK_OBJECT_HANDLE kEsignPrivateKey = 0xDF000384;
constexpr CK_OBJECT_HANDLE kEsignCertificate = 0xDF00C001;

// AID of the signature application. FindByName uses it to locate the application's DF in an image,
// and the store and the slot both report it back.
const Bytes kVemoAid = {0xD2, 0x76, 0x00, 0x00, 0x66, 0x01};
// AID of the eSign application on the ECC card. A failure case also writes it into EF.DIR in place
// of the signature application.
const Bytes kEsignAid = {0xA0, 0x00, 0x00, 0x01, 0x67, 0x45, 0x53, 0x49, 0x47, 0x4E};
// Expected CKA_EC_PARAMS of both eSign keys, compared byte for byte.
const Bytes kBrainpoolP256 = {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};

// Returns the bytes of the text without a terminating zero, the form the tests write into card
// files.
Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An image of the kind changed by edit.
std::unique_ptr<sim::CardImage> Edited(const char* kind, const std::function<void(sim::CardImage&)>& edit) {
    // Builds a fresh image of the kind; an empty edit leaves the image exactly as built.
    std::unique_ptr<sim::CardImage> image = sim::MakeImage(kind);
    if (edit) edit(*image);
    return image;
}
// Dereferences the lookup without a check, so the AID must be present in the image.
sim::File& Application(sim::CardImage& image, const Bytes& aid) { return *image.mf->FindByName(aid); }
// Fails the test when Remove returns false; the fid must name an existing child.
void RemoveFile(sim::File& df, std::uint16_t fid) { ASSERT_TRUE(df.Remove(df.Child(fid))); }

class VemoObjectsTest : public TokenObjectFixture {
protected:
    // Both wrappers fix the Vemo edition. Restart is used inside loops, so each case starts from
    // its own image.
    void Start(std::unique_ptr<sim::CardImage> image) { TokenObjectFixture::Start(std::move(image), Edition::Vemo); }
    void Restart(std::unique_ptr<sim::CardImage> image) {
        TokenObjectFixture::Restart(std::move(image), Edition::Vemo);
    }
    // Returns all 16 characters of the model field, trailing blanks included.
    static std::string Model() {
        CK_TOKEN_INFO info;
        EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        return std::string(reinterpret_cast<const char*>(info.model), sizeof info.model);
    }
};

// ----------------------------------------------------------------------------
// The RSA card

TEST_F(VemoObjectsTest, Rsa_card_shows_its_key_pair_certificates_and_root_key_information) {
    // Before login only the public objects are listed, in handle order. Login adds the private key
    // between the public key and the certificates.
    Start(sim::MakeImage("vemo-rsa"));
    OpenSession();
    EXPECT_EQ(Model(), "ZEMA 3.0 Vemo   ");
    EXPECT_EQ(Find(), (Handles{kVemoPublicKey, kVemoCertificate1, kVemoCertificate2, kRootKeyInfo, kVendor}));
    Login();
    EXPECT_EQ(Find(),
              (Handles{kVemoPublicKey, kVemoPrivateKey, kVemoCertificate1, kVemoCertificate2, kRootKeyInfo, kVendor}));

    // The image's signature key; the expected CKA_ID of the keys and certificates is derived from
    // it.
    const sim::CardKey& key = sim::images::Key("rsa2048-d");
    const Bytes id = sim::KeyIdentifier(key);
    const Bytes subject = Attribute(kVemoCertificate1, CKA_SUBJECT);
    // Guards against an empty or truncated subject before it is compared with the keys' subjects.
    ASSERT_GT(subject.size(), 10u);
    // Twelve mechanisms, shared by the public and the private key, while the slot itself lists 13.
    const std::vector<CK_MECHANISM_TYPE> mechanisms = {
        CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP,   CKM_RSA_9796, CKM_SHA1_RSA_PKCS,   CKM_SHA_1,  CKM_SHA256_RSA_PKCS,
        CKM_SHA256,   CKM_SHA384_RSA_PKCS, CKM_SHA384,   CKM_SHA512_RSA_PKCS, CKM_SHA512, CKM_RIPEMD160_RSA_PKCS};

    EXPECT_EQ(Label(kVemoPublicKey), "Vemo Public Key");
    EXPECT_EQ(Value<CK_KEY_TYPE>(kVemoPublicKey, CKA_KEY_TYPE), CKK_RSA);
    EXPECT_EQ(Attribute(kVemoPublicKey, CKA_ID), id);
    EXPECT_EQ(Attribute(kVemoPublicKey, CKA_SUBJECT), subject);
    EXPECT_EQ(Attribute(kVemoPublicKey, CKA_MODULUS), key.Modulus());
    EXPECT_EQ(Attribute(kVemoPublicKey, CKA_PUBLIC_EXPONENT), key.Exponent());
    EXPECT_EQ(Value<CK_ULONG>(kVemoPublicKey, CKA_MODULUS_BITS), 2048u);
    // CKA_VERIFY_RECOVER is true for this RSA key but false for the ECC key further down.
    ExpectFlags(kVemoPublicKey, {{CKA_VERIFY, true},
                                 {CKA_VERIFY_RECOVER, true},
                                 {CKA_ENCRYPT, false},
                                 {CKA_DERIVE, false},
                                 {CKA_WRAP, false},
                                 {CKA_TRUSTED, false},
                                 {CKA_MODIFIABLE, false}});
    EXPECT_EQ(AllowedMechanisms(kVemoPublicKey), mechanisms);

    EXPECT_EQ(Label(kVemoPrivateKey), "Vemo Private Key");
    EXPECT_EQ(Value<CK_KEY_TYPE>(kVemoPrivateKey, CKA_KEY_TYPE), CKK_RSA);
    EXPECT_EQ(Attribute(kVemoPrivateKey, CKA_ID), id);
    EXPECT_EQ(Attribute(kVemoPrivateKey, CKA_SUBJECT), subject);
    EXPECT_EQ(Attribute(kVemoPrivateKey, CKA_MODULUS), key.Modulus());
    ExpectFlags(kVemoPrivateKey, {{CKA_SIGN, true},
                                  {CKA_SIGN_RECOVER, true},
                                  {CKA_SENSITIVE, true},
                                  {CKA_ALWAYS_SENSITIVE, true},
                                  {CKA_NEVER_EXTRACTABLE, true},
                                  {CKA_ALWAYS_AUTHENTICATE, true},
                                  {CKA_DECRYPT, false},
                                  {CKA_DERIVE, false},
                                  {CKA_UNWRAP, false},
                                  {CKA_EXTRACTABLE, false},
                                  {CKA_WRAP_WITH_TRUSTED, false},
                                  {CKA_MODIFIABLE, false}});
    EXPECT_EQ(AllowedMechanisms(kVemoPrivateKey), mechanisms);

    // A second image of the same kind supplies the file bytes to compare against, because the
    // image the slot's card was built from was moved into Start.
    const std::unique_ptr<sim::CardImage> image = sim::MakeImage("vemo-rsa");
    sim::File& app = Application(*image, kVemoAid);
    for (const auto& [handle, fid, label] : {std::tuple<CK_OBJECT_HANDLE, std::uint16_t, const char*>{
                                                 kVemoCertificate1, 0xC000, "Vemo Signature Certificate 1"},
                                             std::tuple<CK_OBJECT_HANDLE, std::uint16_t, const char*>{
                                                 kVemoCertificate2, 0xC008, "Vemo Signature Certificate 2"}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Label(handle), label);
        EXPECT_EQ(Attribute(handle, CKA_ID), id);
        const Bytes value = Attribute(handle, CKA_VALUE);
        // The certificate is the file's DER element; the file is longer.
        const Bytes& file = app.Child(fid)->data;
        // The file is longer than the certificate, and CKA_VALUE keeps only the leading DER
        // element without the trailing bytes.
        ASSERT_LT(value.size(), file.size());
        EXPECT_EQ(value, Bytes(file.begin(), file.begin() + value.size()));
        EXPECT_EQ(Value<CK_CERTIFICATE_TYPE>(handle, CKA_CERTIFICATE_TYPE), CKC_X_509);
        // The certificates are trusted, while the public key's CKA_TRUSTED is false.
        EXPECT_TRUE(Flag(handle, CKA_TRUSTED));
    }

    EXPECT_EQ(Label(kRootKeyInfo), "Vemo PublicRootKeyInfo");
    EXPECT_EQ(Attribute(kRootKeyInfo, CKA_APPLICATION), Ascii("Vemo PublicRootKeyInfo"));
    EXPECT_EQ(Attribute(kRootKeyInfo, CKA_OBJECT_ID), Bytes{});
    // Fixed bytes from the image; the object is not private, which is why Find lists it before
    // login.
    EXPECT_EQ(Attribute(kRootKeyInfo, CKA_VALUE), sim::FromHex("7F4903810100820103"));
    EXPECT_FALSE(Flag(kRootKeyInfo, CKA_PRIVATE));

    // The third certificate place waits for a certificate; the pair allows three.
    const ApplicationStore& store = *Slot().State().Stores().front();
    // The first store is the signature application, numbered 0xDF01 like the prefix of these
    // handles.
    EXPECT_EQ(store.Aid(), kVemoAid);
    EXPECT_EQ(store.GetApplicationNumber(), 0xDF01);
    const CKO_KeyCert_Bundle* bundle = store.FindBundleByHandle(kVemoPrivateKey);
    ASSERT_NE(bundle, nullptr);
    // The key's entry index is 1 and it lies in no record (record 0). Its description file is
    // 0x5349, the same file the model test edits.
    EXPECT_EQ(bundle->GetKeyEntryIndex(), 1);
    EXPECT_EQ(bundle->GetRecordNumber(), 0);
    EXPECT_EQ(bundle->CopyId(), id);
    EXPECT_EQ(bundle->GetKeyInfoFid(), 0x5349);
    // The key size is given in bytes: 2048 bits / 8 = 256.
    EXPECT_EQ(store.GetKeySize(kVemoPrivateKey), 256u);
    EXPECT_EQ(store.GetSignaturePadding(kVemoPrivateKey), 0x80000000u);
    // The label is passed with its length of 28 characters and no terminating zero; the third
    // certificate place is file 0xC00E.
    EXPECT_EQ(
        bundle->FindCertificateFidByLabel(reinterpret_cast<const std::uint8_t*>("Vemo Signature Certificate 3"), 28),
        0xC00E);
    // The first add takes the free third place, and the second fails because all three places are
    // now filled. The const_cast is needed because the store is reached through a const reference.
    EXPECT_TRUE(const_cast<CKO_KeyCert_Bundle*>(bundle)->AddCertificate(*bundle->Certificates().front()));
    EXPECT_FALSE(const_cast<CKO_KeyCert_Bundle*>(bundle)->AddCertificate(*bundle->Certificates().front()));

    // User PIN reference 0x81 and SO reference 0x00, whereas the ECC card reports 0x81 and 0x82.
    // Only this RSA slot has a secure channel.
    EXPECT_EQ(Slot().GetUserPinRef(), 0x81);
    EXPECT_EQ(Slot().GetSoPinRef(), 0x00);
    EXPECT_EQ(Slot().GetSlotAid(), kVemoAid);
    EXPECT_TRUE(Slot().HasSecureChannel());
    EXPECT_EQ(Slot().State().Mechanisms().size(), 13u);
}

// Where the first certificate cannot be read, the second gives the pair its
// ID and subject; the places not read wait for certificates.
TEST_F(VemoObjectsTest, First_certificate_read_gives_the_pair_its_id) {
    // A key other than the image's own, so the ID and subject can be traced to the second
    // certificate.
    const sim::CardKey& other = sim::images::Key("rsa2048-a");
    Start(Edited("vemo-rsa", [&](sim::CardImage& image) {
        sim::File& app = Application(image, kVemoAid);
        RemoveFile(app, 0xC000);
        // The file for certificate 1 is removed, and certificate 2 is rewritten for the other key.
        app.Child(0xC008)->data = sim::images::Certificate("Vemo second", other, 902, false);
    }));
    OpenSession();
    Login();
    // Only the second certificate is listed.
    EXPECT_EQ(Find(), (Handles{kVemoPublicKey, kVemoPrivateKey, kVemoCertificate2, kRootKeyInfo, kVendor}));
    const Bytes id = sim::KeyIdentifier(other);
    EXPECT_EQ(Attribute(kVemoPrivateKey, CKA_ID), id);
    EXPECT_EQ(Attribute(kVemoPublicKey, CKA_ID), id);
    EXPECT_EQ(Attribute(kVemoPublicKey, CKA_SUBJECT), Attribute(kVemoCertificate2, CKA_SUBJECT));
    const CKO_KeyCert_Bundle* bundle = Slot().State().Stores().front()->FindBundleByHandle(kVemoPublicKey);
    ASSERT_NE(bundle, nullptr);
    // Collects the open, waiting places as fid and label. C008 is filled, so only C000 and C00E
    // remain.
    std::vector<std::pair<std::uint16_t, std::string>> slots;
    for (const CertificateSlot& s : bundle->CertificateSlots())
        if (s.open) slots.emplace_back(s.fid, s.label);
    EXPECT_EQ(slots, (std::vector<std::pair<std::uint16_t, std::string>>{{0xC000, "Vemo Signature Certificate 1"},
                                                                         {0xC00E, "Vemo Signature Certificate 3"}}));
}

TEST_F(VemoObjectsTest, Rsa_card_without_any_certificate_has_a_pair_without_id) {
    Start(Edited("vemo-rsa", [](sim::CardImage& image) {
        sim::File& app = Application(image, kVemoAid);
        RemoveFile(app, 0xC000);
        RemoveFile(app, 0xC008);
    }));
    OpenSession();
    Login();
    EXPECT_EQ(Find(), (Handles{kVemoPublicKey, kVemoPrivateKey, kRootKeyInfo, kVendor}));
    // With no certificate the pair keeps both keys, but its CKA_ID and CKA_SUBJECT are empty.
    EXPECT_EQ(Attribute(kVemoPrivateKey, CKA_ID), Bytes{});
    EXPECT_EQ(Attribute(kVemoPrivateKey, CKA_SUBJECT), Bytes{});
}

// A card whose EF 5349 describes its signature key (7A xx 93 02 00 01 at a
// start position before the last one that fits) is a plain Vemo card, whose
// private key asks for the PIN at every use; any other is a model M card.
TEST_F(VemoObjectsTest, Key_description_decides_the_model_and_the_pin_at_every_use) {
    // Each case has a trace name, an edit of the signature application (null keeps the card's own
    // description) and whether model M is expected.
    struct Case {
        const char* name;
        std::function<void(sim::File&)> edit;
        bool modelM;
    };
    // Replaces every record of EF 5349 with the single record given in hex.
    const auto record = [](const char* hex) {
        return [hex](sim::File& app) { app.Child(0x5349)->records = {sim::FromHex(hex)}; };
    };
    // The search looks at positions below length − 6. An 8-byte record searches positions 0 and 1,
    // so the pattern is found at 1 but not at 2. A record of 6 or 2 bytes leaves no position to
    // search at all.
    const Case cases[] = {
        {"the card's own description", nullptr, false},
        {"another second byte", record("7AFF930200010000"), false},
        {"pattern one before the last position", record("007A0893020001 00"), false},
        {"pattern at the last position that fits", record("00007A0893020001"), true},
        {"record of the pattern alone", record("7A0893020001"), true},
        {"record of two bytes", record("7A08"), true},
        {"another description", record("7A08930200020000"), true},
        {"no key description file", [](sim::File& app) { app.Remove(app.Child(0x5349)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Edited("vemo-rsa", [&](sim::CardImage& image) {
            if (c.edit) c.edit(Application(image, kVemoAid));
        }));
        // The model is checked before any session opens. Model M also turns off
        // CKA_ALWAYS_AUTHENTICATE on the private key.
        EXPECT_EQ(Model(), c.modelM ? "ZEMA 3.0 Vemo M " : "ZEMA 3.0 Vemo   ");
        OpenSession();
        Login();
        EXPECT_EQ(Flag(kVemoPrivateKey, CKA_ALWAYS_AUTHENTICATE), !c.modelM);
    }
}

// What a failing step leaves: the slot state tells, not the objects.
TEST_F(VemoObjectsTest, Rsa_card_failures_show_in_the_slot_state) {
    // Each case has an image edit, the expected C_GetTokenInfo result, whether the vendor object
    // exists, and the bundle and data-object counts summed over all stores.
    struct Case {
        const char* name;
        std::function<void(sim::CardImage&)> edit;
        CK_RV tokenInfo;  // C_GetTokenInfo
        bool vendorObject;
        std::size_t bundles;
        std::size_t dataObjects;
    };
    // Each row shows how far detection got. Without the signature application in EF.DIR, nothing
    // is made and no token is present. Without public-key file 0x4531, or without its last record,
    // the vendor object and one data object exist but no pair, and the token is not recognised.
    // Without file 0xB000, the pair exists but no data object, and no token is present.
    const Case cases[] = {
        {"signature application not in EF.DIR",
         [](sim::CardImage& image) { image.mf->Child(0x2F00)->records = {sim::images::DirRecord(kEsignAid, "X")}; },
         CKR_TOKEN_NOT_PRESENT, false, 0, 0},
        {"public-key file unreadable: the token is not recognised",
         [](sim::CardImage& image) { RemoveFile(Application(image, kVemoAid), 0x4531); }, CKR_TOKEN_NOT_RECOGNIZED,
         true, 0, 1},
        {"exponent record missing: the token is not recognised",
         [](sim::CardImage& image) { Application(image, kVemoAid).Child(0x4531)->records.pop_back(); },
         CKR_TOKEN_NOT_RECOGNIZED, true, 0, 1},
        {"no root key information: no token",
         [](sim::CardImage& image) { RemoveFile(Application(image, kVemoAid), 0xB000); }, CKR_TOKEN_NOT_PRESENT, true,
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Edited("vemo-rsa", c.edit));
        // The objects made before the failing step stay until the next detection.
        const TokenSlot& slot = Slot();
        // The counts are read before C_GetTokenInfo is called.
        EXPECT_EQ(slot.State().VendorObjects().size(), c.vendorObject ? 1u : 0u);
        std::size_t bundles = 0, dataObjects = 0;
        for (const auto& store : slot.State().Stores()) {
            bundles += store->Bundles().size();
            dataObjects += store->DataObjects().size();
        }
        EXPECT_EQ(bundles, c.bundles);
        EXPECT_EQ(dataObjects, c.dataObjects);
        CK_TOKEN_INFO info;
        EXPECT_EQ(C_GetTokenInfo(kSlot, &info), c.tokenInfo);
    }
}

// ----------------------------------------------------------------------------
// The ECC card

TEST_F(VemoObjectsTest, Ecc_card_shows_its_esign_key_and_certificate) {
    Start(sim::MakeImage("vemo-ecc"));
    OpenSession();
    EXPECT_EQ(Model(), "ZEMA 3.0 Vemo   ");
    // Before login the public key and the certificate are listed; login adds the private key
    // between them.
    EXPECT_EQ(Find(), (Handles{kEsignPublicKey, kEsignCertificate}));
    Login();
    EXPECT_EQ(Find(), (Handles{kEsignPublicKey, kEsignPrivateKey, kEsignCertificate}));

    const sim::CardKey& key = sim::images::Key("bp256-a");
    const Bytes id = sim::KeyIdentifier(key);
    // CKA_EC_POINT is expected as the point wrapped in a TLV with tag 0x04.
    const Bytes point = sim::MakeTlv(0x04, key.EcPoint());
    // Three ECDSA mechanisms for both keys, while the slot lists 9.
    const std::vector<CK_MECHANISM_TYPE> mechanisms = {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256};

    EXPECT_EQ(Label(kEsignPublicKey), "Public eSign Signature Key ECC");
    EXPECT_EQ(Value<CK_KEY_TYPE>(kEsignPublicKey, CKA_KEY_TYPE), CKK_EC);
    EXPECT_EQ(Attribute(kEsignPublicKey, CKA_ID), id);
    EXPECT_EQ(Attribute(kEsignPublicKey, CKA_SUBJECT), Attribute(kEsignCertificate, CKA_SUBJECT));
    EXPECT_EQ(Attribute(kEsignPublicKey, CKA_EC_PARAMS), kBrainpoolP256);
    EXPECT_EQ(Attribute(kEsignPublicKey, CKA_EC_POINT), point);
    ExpectFlags(kEsignPublicKey, {{CKA_VERIFY, true},
                                  {CKA_VERIFY_RECOVER, false},
                                  {CKA_ENCRYPT, false},
                                  {CKA_DERIVE, false},
                                  {CKA_MODIFIABLE, false}});
    EXPECT_EQ(AllowedMechanisms(kEsignPublicKey), mechanisms);

    EXPECT_EQ(Label(kEsignPrivateKey), "Private eSign Signature Key ECC");
    EXPECT_EQ(Attribute(kEsignPrivateKey, CKA_ID), id);
    EXPECT_EQ(Attribute(kEsignPrivateKey, CKA_EC_PARAMS), kBrainpoolP256);
    EXPECT_EQ(Attribute(kEsignPrivateKey, CKA_EC_POINT), point);
    ExpectFlags(kEsignPrivateKey, {{CKA_SIGN, true},
                                   {CKA_SIGN_RECOVER, false},
                                   {CKA_DECRYPT, false},
                                   {CKA_DERIVE, false},
                                   {CKA_SENSITIVE, true},
                                   {CKA_ALWAYS_AUTHENTICATE, true},
                                   {CKA_MODIFIABLE, false}});
    EXPECT_EQ(AllowedMechanisms(kEsignPrivateKey), mechanisms);

    EXPECT_EQ(Label(kEsignCertificate), "ECC eSign Signature Certificate");
    EXPECT_EQ(Attribute(kEsignCertificate, CKA_ID), id);
    const Bytes value = Attribute(kEsignCertificate, CKA_VALUE);
    const std::unique_ptr<sim::CardImage> image = sim::MakeImage("vemo-ecc");
    const Bytes& file = Application(*image, kEsignAid).Child(0xC001)->data;
    // The compared length is the shorter of the value and the file, so a certificate that fills
    // the whole file still matches.
    EXPECT_EQ(value, Bytes(file.begin(), file.begin() + std::min(value.size(), file.size())));

    const ApplicationStore& store = *Slot().State().Stores().front();
    EXPECT_EQ(store.Aid(), kEsignAid);
    // This store has the same application number as the RSA store, even though these handles carry
    // DF00 in their upper half.
    EXPECT_EQ(store.GetApplicationNumber(), 0xDF01);
    // brainpoolP256r1 has the code 13 on ECC cards.
    EXPECT_EQ(store.GetPublicKeyCurve(kEsignPublicKey), 13);
    EXPECT_EQ(store.GetPublicKeyReference(kEsignPublicKey), 0x84);
    // 32 bytes, that is 256 bits / 8 for this curve.
    EXPECT_EQ(store.GetKeySize(kEsignPrivateKey), 32u);

    EXPECT_TRUE(Slot().State().VendorObjects().empty());
    EXPECT_EQ(Slot().GetUserPinRef(), 0x81);
    EXPECT_EQ(Slot().GetSoPinRef(), 0x82);
    EXPECT_EQ(Slot().GetSlotAid(), kEsignAid);
    EXPECT_FALSE(Slot().HasSecureChannel());
    // Both ECC flags are set for this card.
    EXPECT_TRUE(Slot().State().Card().eccCard);
    EXPECT_TRUE(Slot().State().Card().eccProfile);
    EXPECT_EQ(Slot().State().Mechanisms().size(), 9u);
}

// "ESIGN-M" in EF 2F00 at a start position before the last one that fits
// makes a model M card, whose eSign key does not ask for the PIN at every use.
TEST_F(VemoObjectsTest, Esign_marker_decides_the_model_and_the_pin_at_every_use) {
    struct Case {
        const char* name;
        std::string directory;
        bool modelM;
    };
    // An empty directory keeps the image's own EF 2F00. The search looks at positions below length
    // − 7: "..ESIGN-M.." (11 bytes) searches positions 0 to 3 and finds the marker at 2.
    // "ESIGN-M." (8 bytes) searches only position 0 and finds it there. "..ESIGN-M" (9 bytes)
    // searches 0 and 1 and misses the marker at 2.
    const Case cases[] = {
        {"the card's own directory", "", false},
        {"marker inside", "..ESIGN-M..", true},
        {"marker one before the last position", "ESIGN-M.", true},
        {"marker as the last seven bytes", "..ESIGN-M", false},
        {"marker alone", "ESIGN-M", false},
        {"three bytes", "ESI", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(Edited("vemo-ecc", [&](sim::CardImage& image) {
            // The marker is written into the file's data, not into its records.
            if (!c.directory.empty()) image.mf->Child(0x2F00)->data = Ascii(c.directory);
        }));
        EXPECT_EQ(Model(), c.modelM ? "ZEMA 3.0 Vemo M " : "ZEMA 3.0 Vemo   ");
        OpenSession();
        Login();
        // As on the RSA card, model M turns off the PIN request at every use.
        EXPECT_EQ(Flag(kEsignPrivateKey, CKA_ALWAYS_AUTHENTICATE), !c.modelM);
    }
}

TEST_F(VemoObjectsTest, Ecc_card_without_its_certificate_has_no_key_objects) {
    Start(Edited("vemo-ecc", [](sim::CardImage& image) { RemoveFile(Application(image, kEsignAid), 0xC001); }));
    OpenSession();
    Login();
    // Without certificate C001 no key object is made at all, yet the store and the 9 mechanisms
    // remain.
    EXPECT_EQ(Find(), Handles{});
    ASSERT_EQ(Slot().State().Stores().size(), 1u);
    EXPECT_EQ(Slot().State().Mechanisms().size(), 9u);
}

// ----------------------------------------------------------------------------
// The model indicator searches

// The searches look at start positions below (length - pattern length).
// Data no longer than the pattern never matches: its positions are not
// counted from a length that would wrap round. Each case gives the search a
// prefix of a longer buffer in which the pattern follows right after, so a
// search that looked past the length given would find it.
TEST(VemoIndicatorsTest, Searches_skip_the_last_position_and_never_look_past_short_data) {
    struct Case {
        const char* name;
        Bytes buffer;
        std::size_t length;
        // Either indicator search; both take a pointer and a length.
        bool (*search)(const std::uint8_t*, std::size_t);
        bool found;
    };
    const Bytes marker = Ascii("ESIGN-M");
    const Bytes description = {0x7A, 0x08, 0x93, 0x02, 0x00, 0x01};
    // Returns a copy of a with b appended.
    const auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // "AB" plus the marker with length 9 searches positions 0 and 1 and misses the marker at 2.
    // With length 10, one byte more, positions 0 to 2 are searched and the marker is found. A
    // description with length 7 is searched at position 0 only.
    const Case cases[] = {
        {"marker after the data", cat(Ascii("AB"), marker), 2, HasEsignModelMarker, false},
        {"data of one byte", marker, 1, HasEsignModelMarker, false},
        {"marker at the last position", cat(Ascii("AB"), marker), 9, HasEsignModelMarker, false},
        {"marker before the last position", cat(Ascii("AB"), cat(marker, {'C'})), 10, HasEsignModelMarker, true},
        {"no data", marker, 0, HasEsignModelMarker, false},
        {"description cut short", cat(description, {0x00}), 5, HasVemoSignatureKeyDescription, false},
        {"description alone", cat(description, {0x00}), 6, HasVemoSignatureKeyDescription, false},
        {"description before the last position", cat(description, {0x00}), 7, HasVemoSignatureKeyDescription, true},
        {"description with any second byte", cat({0x7A, 0x5A, 0x93, 0x02, 0x00, 0x01}, {0x00}), 7,
         HasVemoSignatureKeyDescription, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.search(c.buffer.data(), c.length), c.found);
    }
    // A null pointer gives false even with a nonzero length.
    EXPECT_FALSE(HasEsignModelMarker(nullptr, 20));
    EXPECT_FALSE(HasVemoSignatureKeyDescription(nullptr, 20));
}

}  // namespace
