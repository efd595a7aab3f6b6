/*
 * Tests search, attribute reads and writes, and object sizes through TokenObjects over one token.
 * The token has two application stores: DF02 holds a key–certificate bundle, a CA certificate and
 * a private data object, and DF44 holds a public and a private data object. It also has a vendor
 * object and one derived secret key. Objects() builds a new TokenObjects view over the fixture's
 * lists on each call, and a change written through one view is read back through the next, so
 * cases that run in sequence see each other's effects. Handle lists are compared in order, so the
 * order of results is part of what is tested.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "objects/TokenObjects.h"
#include "tests/objects/CertificateData.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;
using Handles = std::vector<CK_OBJECT_HANDLE>;

// The objects of one token.
constexpr CK_OBJECT_HANDLE kPublicKey = 0xDF02B001;
// The layout follows ObjectHandleTest: 0xDF020381 is key reference 0x81 in DF02, and 0xDF020201 is
// the derived key numbered 1.
constexpr CK_OBJECT_HANDLE kPrivateKey = 0xDF020381;
constexpr CK_OBJECT_HANDLE kCertificate = 0xDF02C001;
constexpr CK_OBJECT_HANDLE kPlaceholder = 0xDF02C002;  // a bundle certificate without a value
constexpr CK_OBJECT_HANDLE kCaCertificate = 0xDF02C100;
// This private data object belongs to the DF02 store, the one that holds the bundle, not to the
// data application.
constexpr CK_OBJECT_HANDLE kPrivateDataWithBundles = 0xDF024403;
constexpr CK_OBJECT_HANDLE kPublicData = 0xDF444401;
constexpr CK_OBJECT_HANDLE kPrivateData = 0xDF444402;
constexpr CK_OBJECT_HANDLE kVendor = 0xDF000815;
constexpr CK_OBJECT_HANDLE kDerivedKey = 0xDF020201;

class ObjectSearchTest : public ::testing::Test {
protected:
    ObjectSearchTest() {
        auto porvid = std::make_unique<ApplicationStore>(kPorvid.data(), kPorvid.size(), 0xDF02);
        BundleFields fields;
        fields.certificateLimit = 2;
        // The bundle gets ID 01, the same ID that both of its certificates are added under below.
        fields.id = FromHex("01");
        CKO_KeyCert_Bundle* bundle = porvid->AddBundle(RsaPrivateKey(kPorvid, 0x81, "auth", FromHex("01")),
                                                       RsaPublicKey(kPorvid, 0xB001, "auth", FromHex("01")), fields);
        // Certificates as loaders read them from a card's files: modifiable;
        // the keys as the card keeps them fixed.
        CertificateFields read = Certificate(kPorvid, 0xC001, "EF.C.CH.AUT", certtest::ReadCertificate("rsa2048"));
        read.modifiable = true;
        bundle->AddCertificateWithId(CKO_Certificate(read), FromHex("01"));
        // This second certificate has an empty value, so it stays a placeholder. An empty template
        // finds it, class searches leave it out, and the attribute calls refuse its handle as
        // invalid.
        bundle->AddCertificateWithId(CKO_Certificate(Certificate(kPorvid, 0xC002, "EF.C.CH.ENC", Bytes{})),
                                     FromHex("01"));
        CertificateFields caFields = Certificate(kPorvid, 0xC100, "EF.C.CSP.RCA1", certtest::ReadCertificate("rsa1024"));
        caFields.modifiable = true;
        // ca lives only until the constructor returns, yet later tests read kCaCertificate through
        // the store.
        const CKO_Certificate ca(caFields);
        porvid->AddCertificate(&ca);
        porvid->AddDataObject(Data(kPorvid, 0x4403, "pin notes", true));
        stores_.push_back(std::move(porvid));

        auto data = std::make_unique<ApplicationStore>(kDataApp.data(), kDataApp.size(), 0xDF44);
        data->AddDataObject(Data(kDataApp, 0x4401, "public notes", false, FromHex("010203")));
        data->AddDataObject(Data(kDataApp, 0x4402, "private notes", true));
        stores_.push_back(std::move(data));

        vendors_.push_back(Vendor());
        // Number 1 gives the handle kDerivedKey, and this 16-byte value is what the derived-key
        // read test gets back.
        secretKeys_.push_back(DerivedKey(kPorvid, 1, FromHex("00112233445566778899AABBCCDDEEFF")));
    }

    // Returns a new view on each call over the same lists; the state lives in stores_, vendors_
    // and secretKeys_.
    TokenObjects Objects() const { return TokenObjects(stores_, vendors_, secretKeys_); }

    ApplicationStoreList stores_;
    VendorObjectList vendors_;
    SecretKeyList secretKeys_;
};

const std::uint8_t kId[] = {0x01};
const CK_BBOOL kFalse = CK_FALSE;
// This is the longest label a set accepts; one more byte is refused.
constexpr CK_ULONG kMaxLabelBytes = 255;
const char kAuth[] = "auth";

// Holds the expected handles for a template, once without and once with a logged-in user, in the
// order the search returns them.
struct SearchCase {
    const char* what;
    std::vector<CK_ATTRIBUTE> entries;
    Handles notLoggedIn;
    Handles loggedIn;
};

TEST_F(ObjectSearchTest, Search_finds_what_the_session_may_see) {
    // Without a login, the private key, the private data and the derived key are left out. The
    // valueless kPlaceholder shows only for the empty template. CKA_TOKEN matches only when given
    // as one byte, the size of a CK_BBOOL, and a type no object has matches nothing.
    const SearchCase cases[] = {
        {"empty template",
         {},
         {kPublicKey, kCertificate, kPlaceholder, kCaCertificate, kPublicData, kVendor},
         {kPublicKey, kPrivateKey, kCertificate, kPlaceholder, kCaCertificate, kPrivateDataWithBundles, kPublicData,
          kPrivateData, kVendor, kDerivedKey}},
        {"data objects", {ClassIs(kDataClass)}, {kPublicData}, {kPrivateDataWithBundles, kPublicData, kPrivateData}},
        {"secret keys", {ClassIs(kSecretKeyClass)}, {}, {kDerivedKey}},
        {"private keys", {ClassIs(kPrivateKeyClass)}, {}, {kPrivateKey}},
        {"certificates, valueless ones left out",
         {ClassIs(kCertificateClass)},
         {kCaCertificate, kCertificate},
         {kCaCertificate, kCertificate}},
        {"certificates with an ID",
         {ClassIs(kCertificateClass), Entry(CKA_ID, kId, 1)},
         {kCertificate},
         {kCertificate}},
        {"vendor object", {ClassIs(kVendorClass)}, {kVendor}, {kVendor}},
        {"CKA_TOKEN as a CK_ULONG", {Entry(CKA_TOKEN, &kTrueAsUlong, sizeof kTrueAsUlong)}, {}, {}},
        {"CKA_TOKEN as one byte",
         {Entry(CKA_TOKEN, &kTrue, 1)},
         {kCaCertificate, kPublicKey, kCertificate, kPublicData, kVendor},
         {kCaCertificate, kPrivateDataWithBundles, kPublicKey, kPrivateKey, kCertificate, kPublicData, kPrivateData,
          kVendor}},
        {"label", {Entry(CKA_LABEL, kAuth, 4)}, {kPublicKey}, {kPublicKey, kPrivateKey}},
        {"type no class knows", {Entry(CKA_START_DATE, kId, 1)}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool loggedIn : {false, true}) {
            SCOPED_TRACE(loggedIn ? "logged in" : "not logged in");
            // found is seeded with a stray entry, so the exact comparison below shows that the
            // call replaces the contents rather than appending.
            Handles found{0xBAD};
            ASSERT_EQ(Objects().CollectObjectHandles(c.entries.data(), static_cast<CK_ULONG>(c.entries.size()),
                                                     loggedIn, found),
                      CKR_OK);
            EXPECT_EQ(found, loggedIn ? c.loggedIn : c.notLoggedIn);
        }
    }
}

TEST_F(ObjectSearchTest, Unreadable_class_or_template_starts_no_search) {
    // A CKA_CLASS with a null value, or with one byte where a CK_OBJECT_CLASS is needed, is an
    // invalid value. A null template with a nonzero count is CKR_ARGUMENTS_BAD.
    const CK_ATTRIBUTE nullClass[] = {Entry(CKA_CLASS, nullptr, sizeof(CK_OBJECT_CLASS))};
    const std::uint8_t one = 0;
    const CK_ATTRIBUTE shortClass[] = {Entry(CKA_LABEL, kAuth, 4), Entry(CKA_CLASS, &one, 1)};
    Handles found{0xBAD};
    EXPECT_EQ(Objects().CollectObjectHandles(nullClass, 1, true, found), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(Objects().CollectObjectHandles(shortClass, 2, false, found), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(Objects().CollectObjectHandles(nullptr, 2, true, found), CKR_ARGUMENTS_BAD);
    // None of the failures touched found, while the empty-template search below replaced it with
    // the six objects visible without a login.
    EXPECT_EQ(found, Handles{0xBAD});
    EXPECT_EQ(Objects().CollectObjectHandles(nullptr, 0, false, found), CKR_OK);
    EXPECT_EQ(found.size(), 6u);
}

TEST_F(ObjectSearchTest, Search_returns_every_match_however_many) {
    // Adds 200 public data objects to each store, in files 0x5000 to 0x50C7, which makes 400 in
    // all.
    for (auto& store : stores_)
        for (int i = 0; i < 200; ++i)
            store->AddDataObject(Data(store->Aid(), static_cast<std::uint16_t>(0x5000 + i), "bulk", false));
    Handles found;
    const CK_ATTRIBUTE byClass[] = {ClassIs(kDataClass)};
    ASSERT_EQ(Objects().CollectObjectHandles(byClass, 1, false, found), CKR_OK);
    // The 400 bulk objects plus kPublicData are found; the private data objects need a login.
    EXPECT_EQ(found.size(), 401u);
    ASSERT_EQ(Objects().CollectObjectHandles(nullptr, 0, true, found), CKR_OK);
    // The ten fixture objects plus 400 bulk ones give 410, not 411 added to the earlier result,
    // and the derived key is still last.
    EXPECT_EQ(found.size(), 410u);
    EXPECT_EQ(found.back(), kDerivedKey);
}

struct AccessCase {
    CK_OBJECT_HANDLE handle;
    bool loggedIn;
    CK_RV get;   // GetAttributeValue of CKA_LABEL
    CK_RV set;   // SetAttributeValue of CKA_LABEL
    CK_RV size;  // GetObjectSize
};

// A private object answers CKR_USER_NOT_LOGGED_IN without a logged-in user,
// whichever call asks; every handle that names an object is valid for every
// call, and only one that names none is CKR_OBJECT_HANDLE_INVALID.
const AccessCase kAccessCases[] = {
    {kPrivateKey, false, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
    {kPrivateKey, true, CKR_OK, CKR_OK, CKR_OK},
    {kPublicKey, false, CKR_OK, CKR_OK, CKR_OK},
    {kCertificate, false, CKR_OK, CKR_OK, CKR_OK},
    {kCaCertificate, false, CKR_OK, CKR_OK, CKR_OK},
    {kPlaceholder, true, CKR_OBJECT_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID},
    {kPublicData, false, CKR_OK, CKR_OK, CKR_OK},
    {kPrivateData, false, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
    {kPrivateDataWithBundles, false, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
    {kPrivateData, true, CKR_OK, CKR_OK, CKR_OK},
    {kVendor, false, CKR_OK, CKR_OK, CKR_OK},
    {kDerivedKey, false, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
    {kDerivedKey, true, CKR_OK, CKR_OK, CKR_OK},
    {0xDF020399, true, CKR_OBJECT_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID},
};

TEST_F(ObjectSearchTest, Attribute_calls_check_the_login_for_private_objects) {
    for (const auto& c : kAccessCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.handle << (c.loggedIn ? " logged in" : " not logged in"));
        // A null pValue asks only for the length, so the label read needs no buffer.
        CK_ATTRIBUTE read[] = {Entry(CKA_LABEL, nullptr, 0)};
        EXPECT_EQ(Objects().GetAttributeValue(c.handle, read, 1, c.loggedIn), c.get);
        // The label it has: a change every object takes.
        const CKO_Object* object = Objects().FindObject(c.handle);
        const std::string label = object != nullptr ? object->Label() : "x";
        const CK_ATTRIBUTE write[] = {Entry(CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size()))};
        EXPECT_EQ(Objects().SetAttributeValue(c.handle, write, 1, c.loggedIn), c.set);
        CK_ULONG size = 0xBAD;
        EXPECT_EQ(Objects().GetObjectSize(c.handle, &size, c.loggedIn), c.size);
        // On a refusal the output size must be left as it was.
        if (c.size != CKR_OK) {
            EXPECT_EQ(size, 0xBADu);
        }
    }
}

TEST_F(ObjectSearchTest, Object_size_is_the_value_length_and_0_for_keys) {
    const struct {
        CK_OBJECT_HANDLE handle;
        CK_ULONG size;
    } cases[] = {{kPrivateKey, 0},
                 {kPublicKey, 0},
                 {kCertificate, certtest::ReadCertificate("rsa2048").size()},
                 {kCaCertificate, certtest::ReadCertificate("rsa1024").size()},
                 {kPublicData, 3},
                 {kVendor, 4},        // the flag word
                 {kDerivedKey, 16}};  // found by a search, so sized too
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        CK_ULONG size = 0xBAD;
        EXPECT_EQ(Objects().GetObjectSize(c.handle, &size, true), CKR_OK);
        EXPECT_EQ(size, c.size);
    }
    // A null size pointer is CKR_ARGUMENTS_BAD even for a readable object.
    EXPECT_EQ(Objects().GetObjectSize(kPublicData, nullptr, true), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectSearchTest, Derived_key_value_is_read_by_a_logged_in_user) {
    std::uint8_t value[16] = {};
    CK_ATTRIBUTE read[] = {Entry(CKA_VALUE, value, sizeof value)};
    EXPECT_EQ(Objects().GetAttributeValue(kDerivedKey, read, 1, false), CKR_USER_NOT_LOGGED_IN);
    // The refused read wrote nothing: byte 1 would be 0x11 if the value had been copied.
    EXPECT_EQ(value[1], 0);
    EXPECT_EQ(Objects().GetAttributeValue(kDerivedKey, read, 1, true), CKR_OK);
    EXPECT_EQ(ToHex(Bytes(value, value + 16)), "00112233445566778899AABBCCDDEEFF");
}

TEST_F(ObjectSearchTest, Label_change_takes_the_whole_new_label_up_to_255_bytes) {
    // One label after the other on the same object, each read back whole.
    const std::string longest(kMaxLabelBytes, 'L'), tooLong(kMaxLabelBytes + 1, 'T');
    const struct {
        const char* what;
        const char* label;
        CK_ULONG length;
        CK_RV rv;
        std::string expected;
    } steps[] = {
        {"shorter", "abc", 3, CKR_OK, "abc"},
        {"longer than the one before", "a much longer label", 19, CKR_OK, "a much longer label"},
        {"emptied", "", 0, CKR_OK, ""},
        {"set again once empty", "again", 5, CKR_OK, "again"},
        {"null value, no length", nullptr, 0, CKR_OK, ""},
        {"as long as an object keeps", longest.c_str(), kMaxLabelBytes, CKR_OK, longest},
        // It would not read back as given: refused, the label as it was.
        {"longer than an object keeps", tooLong.c_str(), kMaxLabelBytes + 1, CKR_ATTRIBUTE_VALUE_INVALID, longest},
    };
    // Only the two modifiable objects, the read certificate and the derived key, are used. The
    // steps run in order on each one, so the last, refused step must leave the 255-byte label from
    // the step before.
    for (const CK_OBJECT_HANDLE handle : {kCertificate, kDerivedKey}) {
        for (const auto& step : steps) {
            SCOPED_TRACE(::testing::Message() << std::hex << handle << ": " << step.what);
            const CK_ATTRIBUTE write[] = {Entry(CKA_LABEL, step.label, step.length)};
            ASSERT_EQ(Objects().SetAttributeValue(handle, write, 1, true), step.rv);
            EXPECT_EQ(Objects().FindObject(handle)->Label(), step.expected);
        }
    }
    // A null template with a count of 1 is CKR_ARGUMENTS_BAD.
    EXPECT_EQ(Objects().SetAttributeValue(kCertificate, nullptr, 1, true), CKR_ARGUMENTS_BAD);
}

// The value of each attribute of an object, or none when it is unreadable.
std::map<CK_ATTRIBUTE_TYPE, std::optional<Bytes>> Snapshot(const CKO_Object& object,
                                                           const std::vector<CK_ATTRIBUTE_TYPE>& types) {
    std::map<CK_ATTRIBUTE_TYPE, std::optional<Bytes>> values;
    for (const CK_ATTRIBUTE_TYPE type : types) {
        // Each read gets a fresh 4096-byte buffer, trimmed to the length ReadAttribute reports.
        // Any failure, a short buffer included, records nullopt.
        Bytes buffer(4096);
        CK_ATTRIBUTE entry = Entry(type, buffer.data(), static_cast<CK_ULONG>(buffer.size()));
        if (object.ReadAttribute(entry) != CKR_OK) {
            values[type] = std::nullopt;
            continue;
        }
        buffer.resize(entry.ulValueLen);
        values[type] = buffer;
    }
    return values;
}

// (object, template) -> answer. CKR_OK only when the object shows every value
// asked for afterwards; any refusal changes nothing of the whole template.
TEST_F(ObjectSearchTest, Attribute_change_answers_ok_only_for_what_the_object_then_shows) {
    const Bytes certificate = certtest::ReadCertificate("rsa2048");
    const Bytes otherValue = FromHex("0102"), dataValue = FromHex("010203"), otherId = FromHex("02"),
                itsId = FromHex("01"), derivedValue = FromHex("00112233445566778899AABBCCDDEEFF");
    const std::string newLabel = "new label", tooLong(kMaxLabelBytes + 1, 'T');
    const auto label = [](const std::string& text) {
        return Entry(CKA_LABEL, text.data(), static_cast<CK_ULONG>(text.size()));
    };
    const auto bytes = [](CK_ATTRIBUTE_TYPE type, const Bytes& value) {
        return Entry(type, value.data(), static_cast<CK_ULONG>(value.size()));
    };
    // vendorLabel is read from the object itself, so the vendor's unchanged label can be written
    // back.
    const std::string auth = kAuth, ca = "EF.C.CSP.RCA1", vendorLabel = Objects().FindObject(kVendor)->Label();
    // The cases run in order on shared objects. The certificate's label goes to "new label" and
    // then to "auth", and the derived key is made unextractable before its unchanged value is
    // refused, so reordering the cases changes the answers.
    const struct {
        const char* what;
        CK_OBJECT_HANDLE handle;
        std::vector<CK_ATTRIBUTE> entries;
        CK_RV rv;
    } cases[] = {
        {"a certificate's label beside another ID", kCertificate, {label(newLabel), bytes(CKA_ID, otherId)},
         CKR_ATTRIBUTE_READ_ONLY},
        {"a type no class knows", kCertificate, {label(newLabel), Entry(0x80001234, kId, 1)},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"a certificate's label", kCertificate, {label(newLabel)}, CKR_OK},
        {"a certificate's label and the ID it has", kCertificate, {label(auth), bytes(CKA_ID, itsId)},
         CKR_OK},
        {"a certificate's value as it is", kCertificate, {bytes(CKA_VALUE, certificate)}, CKR_OK},
        {"a certificate's value", kCertificate, {bytes(CKA_VALUE, otherValue)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a certificate's CKA_TOKEN", kCertificate, {Entry(CKA_TOKEN, &kFalse, 1)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a certificate's subject emptied", kCertificate, {Entry(CKA_SUBJECT, nullptr, 0)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a label longer than an object keeps", kCertificate, {label(tooLong)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a type a public key does not have", kPublicKey, {Entry(CKA_SENSITIVE, &kTrue, 1)},
         CKR_ATTRIBUTE_TYPE_INVALID},
        // A key the card keeps fixed (CKA_MODIFIABLE false) takes nothing.
        {"a fixed key's label", kPrivateKey, {label(newLabel)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a fixed key's label as it is", kPrivateKey, {label(auth)}, CKR_OK},
        {"a fixed key's ID", kPrivateKey, {bytes(CKA_ID, otherId)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a fixed key's sensitive flag", kPrivateKey, {Entry(CKA_SENSITIVE, &kFalse, 1)}, CKR_ATTRIBUTE_READ_ONLY},
        // Data objects are not modifiable either.
        {"a data object's label", kPublicData, {label(newLabel)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a data object's value", kPublicData, {bytes(CKA_VALUE, otherValue)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a data object's value as it is", kPublicData, {bytes(CKA_VALUE, dataValue)}, CKR_OK},
        {"a data object made private", kPublicData, {Entry(CKA_PRIVATE, &kTrue, 1)}, CKR_ATTRIBUTE_READ_ONLY},
        // The label of a CA certificate names its place; the vendor object's
        // the module.
        {"a CA certificate's label", kCaCertificate, {label(newLabel)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a CA certificate's label as it is", kCaCertificate, {label(ca)}, CKR_OK},
        {"the vendor object's label", kVendor, {label(newLabel)}, CKR_ATTRIBUTE_READ_ONLY},
        {"the vendor object's label as it is", kVendor, {label(vendorLabel)}, CKR_OK},
        // A derived key takes a label and its one-way changes, nothing else;
        // its value, once sensitive, is never compared.
        {"a derived key's label", kDerivedKey, {label(newLabel)}, CKR_OK},
        {"a derived key's value", kDerivedKey, {bytes(CKA_VALUE, otherValue)}, CKR_ATTRIBUTE_READ_ONLY},
        {"a derived key's CKA_ALWAYS_SENSITIVE", kDerivedKey, {Entry(CKA_ALWAYS_SENSITIVE, &kTrue, 1)},
         CKR_ATTRIBUTE_READ_ONLY},
        {"a derived key made unextractable", kDerivedKey, {Entry(CKA_EXTRACTABLE, &kFalse, 1)}, CKR_OK},
        {"a derived key's value once unextractable", kDerivedKey,
         {bytes(CKA_VALUE, derivedValue)}, CKR_ATTRIBUTE_READ_ONLY},
    };
    // These attributes are compared before and after each set; those an object lacks read as
    // nullopt both times.
    const std::vector<CK_ATTRIBUTE_TYPE> watched = {CKA_LABEL,       CKA_ID,      CKA_VALUE,       CKA_TOKEN,
                                                    CKA_PRIVATE,     CKA_SUBJECT, CKA_SENSITIVE,   CKA_EXTRACTABLE,
                                                    CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CKO_Object& object = *Objects().FindObject(c.handle);
        const auto before = Snapshot(object, watched);
        EXPECT_EQ(Objects().SetAttributeValue(c.handle, c.entries.data(), static_cast<CK_ULONG>(c.entries.size()), true),
                  c.rv);
        auto expected = before;
        // Only a CKR_OK set changes the expectation, and then to exactly the bytes given. A
        // refusal expects every watched value unchanged, including entries that alone would have
        // been accepted.
        if (c.rv == CKR_OK)
            for (const CK_ATTRIBUTE& entry : c.entries) {
                // Turning extractable off hides the value. The assignment below then still records
                // the new CKA_EXTRACTABLE byte itself.
                if (entry.type == CKA_EXTRACTABLE) expected[CKA_VALUE] = std::nullopt;  // no longer handed out
                const auto* value = static_cast<const std::uint8_t*>(entry.pValue);
                expected[entry.type] = Bytes(value, value + entry.ulValueLen);
            }
        EXPECT_EQ(Snapshot(object, watched), expected);
    }
}

TEST_F(ObjectSearchTest, Attribute_read_reports_unknown_types_and_short_buffers) {
    std::uint8_t shortBuffer[4];
    CK_ATTRIBUTE read[] = {Entry(CKA_LABEL, nullptr, 0), Entry(CKA_MODULUS, shortBuffer, sizeof shortBuffer),
                           Entry(CKA_VALUE, nullptr, 0)};
    // The template has one buffer too short and one type the key lacks. The call answers
    // CKR_ATTRIBUTE_TYPE_INVALID, yet it still fills in every entry it can.
    EXPECT_EQ(Objects().GetAttributeValue(kPrivateKey, read, 3, true), CKR_ATTRIBUTE_TYPE_INVALID);
    // The label "auth" is 4 bytes long, and its length is reported even though pValue was null.
    EXPECT_EQ(read[0].ulValueLen, 4u);
    // Both failed entries get CK_UNAVAILABLE_INFORMATION: the modulus, which needs more than 4
    // bytes, and CKA_VALUE, which an RSA private key does not have.
    EXPECT_EQ(read[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(read[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(Objects().GetAttributeValue(kPrivateKey, nullptr, 1, true), CKR_ARGUMENTS_BAD);
}

}  // namespace
