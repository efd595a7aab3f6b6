#include <gtest/gtest.h>

#include <memory>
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
constexpr CK_OBJECT_HANDLE kPrivateKey = 0xDF020381;
constexpr CK_OBJECT_HANDLE kCertificate = 0xDF02C001;
constexpr CK_OBJECT_HANDLE kPlaceholder = 0xDF02C002;  // a bundle certificate without a value
constexpr CK_OBJECT_HANDLE kCaCertificate = 0xDF02C100;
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
        fields.id = FromHex("01");
        CKO_KeyCert_Bundle* bundle = porvid->AddBundle(RsaPrivateKey(kPorvid, 0x81, "auth", FromHex("01")),
                                                       RsaPublicKey(kPorvid, 0xB001, "auth", FromHex("01")), fields);
        bundle->AddCertificateWithId(
            CKO_Certificate(Certificate(kPorvid, 0xC001, "EF.C.CH.AUT", certtest::ReadCertificate("rsa2048"))),
            FromHex("01"));
        bundle->AddCertificateWithId(CKO_Certificate(Certificate(kPorvid, 0xC002, "EF.C.CH.ENC", Bytes{})),
                                     FromHex("01"));
        const CKO_Certificate ca(Certificate(kPorvid, 0xC100, "EF.C.CSP.RCA1", certtest::ReadCertificate("rsa1024")));
        porvid->AddCertificate(&ca);
        porvid->AddDataObject(Data(kPorvid, 0x4403, "pin notes", true));
        stores_.push_back(std::move(porvid));

        auto data = std::make_unique<ApplicationStore>(kDataApp.data(), kDataApp.size(), 0xDF44);
        data->AddDataObject(Data(kDataApp, 0x4401, "public notes", false, FromHex("010203")));
        data->AddDataObject(Data(kDataApp, 0x4402, "private notes", true));
        stores_.push_back(std::move(data));

        vendors_.push_back(Vendor());
        secretKeys_.push_back(DerivedKey(kPorvid, 1, FromHex("00112233445566778899AABBCCDDEEFF")));
    }

    TokenObjects Objects() const { return TokenObjects(stores_, vendors_, secretKeys_); }

    ApplicationStoreList stores_;
    VendorObjectList vendors_;
    SecretKeyList secretKeys_;
};

const std::uint8_t kId[] = {0x01};
const char kAuth[] = "auth";

struct SearchCase {
    const char* what;
    std::vector<CK_ATTRIBUTE> entries;
    Handles notLoggedIn;
    Handles loggedIn;
};

TEST_F(ObjectSearchTest, Search_finds_what_the_session_may_see) {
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
            Handles found{0xBAD};
            ASSERT_EQ(Objects().CollectObjectHandles(c.entries.data(), static_cast<CK_ULONG>(c.entries.size()),
                                                     loggedIn, found),
                      CKR_OK);
            EXPECT_EQ(found, loggedIn ? c.loggedIn : c.notLoggedIn);
        }
    }
}

TEST_F(ObjectSearchTest, Unreadable_class_or_template_starts_no_search) {
    const CK_ATTRIBUTE nullClass[] = {Entry(CKA_CLASS, nullptr, sizeof(CK_OBJECT_CLASS))};
    const std::uint8_t one = 0;
    const CK_ATTRIBUTE shortClass[] = {Entry(CKA_LABEL, kAuth, 4), Entry(CKA_CLASS, &one, 1)};
    Handles found{0xBAD};
    EXPECT_EQ(Objects().CollectObjectHandles(nullClass, 1, true, found), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(Objects().CollectObjectHandles(shortClass, 2, false, found), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(Objects().CollectObjectHandles(nullptr, 2, true, found), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(found, Handles{0xBAD});
    EXPECT_EQ(Objects().CollectObjectHandles(nullptr, 0, false, found), CKR_OK);
    EXPECT_EQ(found.size(), 6u);
}

TEST_F(ObjectSearchTest, Search_returns_every_match_however_many) {
    for (auto& store : stores_)
        for (int i = 0; i < 200; ++i)
            store->AddDataObject(Data(store->Aid(), static_cast<std::uint16_t>(0x5000 + i), "bulk", false));
    Handles found;
    const CK_ATTRIBUTE byClass[] = {ClassIs(kDataClass)};
    ASSERT_EQ(Objects().CollectObjectHandles(byClass, 1, false, found), CKR_OK);
    EXPECT_EQ(found.size(), 401u);
    ASSERT_EQ(Objects().CollectObjectHandles(nullptr, 0, true, found), CKR_OK);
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
        CK_ATTRIBUTE read[] = {Entry(CKA_LABEL, nullptr, 0)};
        EXPECT_EQ(Objects().GetAttributeValue(c.handle, read, 1, c.loggedIn), c.get);
        const CK_ATTRIBUTE write[] = {Entry(CKA_LABEL, "x", 1)};
        EXPECT_EQ(Objects().SetAttributeValue(c.handle, write, 1, c.loggedIn), c.set);
        CK_ULONG size = 0xBAD;
        EXPECT_EQ(Objects().GetObjectSize(c.handle, &size, c.loggedIn), c.size);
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
    EXPECT_EQ(Objects().GetObjectSize(kPublicData, nullptr, true), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectSearchTest, Derived_key_value_is_read_by_a_logged_in_user) {
    std::uint8_t value[16] = {};
    CK_ATTRIBUTE read[] = {Entry(CKA_VALUE, value, sizeof value)};
    EXPECT_EQ(Objects().GetAttributeValue(kDerivedKey, read, 1, false), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(value[1], 0);
    EXPECT_EQ(Objects().GetAttributeValue(kDerivedKey, read, 1, true), CKR_OK);
    EXPECT_EQ(ToHex(Bytes(value, value + 16)), "00112233445566778899AABBCCDDEEFF");
}

TEST_F(ObjectSearchTest, Label_change_takes_the_whole_new_label_up_to_255_bytes) {
    // One label after the other on the same object, each read back whole.
    const std::string longest(300, 'L');
    const struct {
        const char* what;
        const char* label;
        CK_ULONG length;
        std::string expected;
    } steps[] = {
        {"shorter", "abc", 3, "abc"},
        {"longer than the one before", "a much longer label", 19, "a much longer label"},
        {"emptied", "", 0, ""},
        {"set again once empty", "again", 5, "again"},
        {"null value, no length", nullptr, 0, ""},
        {"longer than an object keeps", longest.c_str(), 300, std::string(255, 'L')},
    };
    for (const CK_OBJECT_HANDLE handle : {kPublicData, kPrivateKey, kCertificate, kDerivedKey}) {
        for (const auto& step : steps) {
            SCOPED_TRACE(::testing::Message() << std::hex << handle << ": " << step.what);
            const CK_ATTRIBUTE write[] = {Entry(CKA_LABEL, step.label, step.length)};
            ASSERT_EQ(Objects().SetAttributeValue(handle, write, 1, true), CKR_OK);
            EXPECT_EQ(Objects().FindObject(handle)->Label(), step.expected);
        }
    }
    EXPECT_EQ(Objects().SetAttributeValue(kPrivateKey, nullptr, 1, true), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectSearchTest, Attribute_change_leaves_what_it_cannot_change_and_answers_ok) {
    // Only labels change; every other attribute, and the labels of a CA
    // certificate (its place) and of the vendor object (the module), stay.
    const std::vector<std::pair<CK_OBJECT_HANDLE, CK_ATTRIBUTE_TYPE>> unchanged = {
        {kPrivateKey, CKA_ID}, {kPublicData, CKA_VALUE}, {kPublicData, CKA_PRIVATE}, {kPrivateKey, 0x80001234},
        {kCaCertificate, CKA_LABEL}, {kVendor, CKA_LABEL}, {kDerivedKey, CKA_VALUE}};
    for (const auto& [handle, type] : unchanged) {
        SCOPED_TRACE(::testing::Message() << std::hex << handle << " " << type);
        std::uint8_t before[64] = {};
        CK_ATTRIBUTE read[] = {Entry(type, before, sizeof before)};
        const CK_RV known = Objects().GetAttributeValue(handle, read, 1, true);
        const CK_ATTRIBUTE write[] = {Entry(type, "\x01", 1)};
        EXPECT_EQ(Objects().SetAttributeValue(handle, write, 1, true), CKR_OK);
        std::uint8_t after[64] = {};
        CK_ATTRIBUTE again[] = {Entry(type, after, sizeof after)};
        EXPECT_EQ(Objects().GetAttributeValue(handle, again, 1, true), known);
        EXPECT_EQ(again[0].ulValueLen, read[0].ulValueLen);
        EXPECT_EQ(Bytes(after, after + sizeof after), Bytes(before, before + sizeof before));
    }
}

TEST_F(ObjectSearchTest, Attribute_read_reports_unknown_types_and_short_buffers) {
    std::uint8_t shortBuffer[4];
    CK_ATTRIBUTE read[] = {Entry(CKA_LABEL, nullptr, 0), Entry(CKA_MODULUS, shortBuffer, sizeof shortBuffer),
                           Entry(CKA_VALUE, nullptr, 0)};
    EXPECT_EQ(Objects().GetAttributeValue(kPrivateKey, read, 3, true), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(read[0].ulValueLen, 4u);
    EXPECT_EQ(read[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(read[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(Objects().GetAttributeValue(kPrivateKey, nullptr, 1, true), CKR_ARGUMENTS_BAD);
}

}  // namespace
