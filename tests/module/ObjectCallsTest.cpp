// The object calls through the Cryptoki interface on a recognised token:
// search with the session's cursor, attribute access and label changes, with
// the login state of the session's application deciding what is visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "module/ModuleState.h"
#include "objects/CKO_Data.h"
#include "objects/CKO_Vendor.h"
#include "sim/images/Images.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/ModuleFixture.h"

namespace {

constexpr CK_SLOT_ID kSlot = 4096;
constexpr CK_OBJECT_HANDLE kVendor = 0xDF000815;
const std::vector<std::uint8_t> kDataAid = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0E, 0x01};
constexpr CK_OBJECT_HANDLE kPublicData = 0xDF444401;
constexpr CK_OBJECT_HANDLE kPrivateData = 0xDF444402;

using Handles = std::vector<CK_OBJECT_HANDLE>;

class ObjectCallsTest : public ModuleFixture {
protected:
    void Start(const char* kind, Edition edition = Edition::Porvid) {
        SetTestEdition(edition);
        Readers().AddReader("Reader A");
        Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    TokenSlot& Slot() { return *State().module.load()->FindSlotById(kSlot); }
    // Two data objects of the data-object application, as the loader would
    // put them into the token.
    void AddDataObjects() {
        ApplicationStore& store = Slot().State().AddApplicationStore(kDataAid.data(), kDataAid.size(), 0xDF44);
        for (const auto& [fid, label, isPrivate] :
             {std::tuple<std::uint16_t, const char*, bool>{0x4401, "public notes", false},
              std::tuple<std::uint16_t, const char*, bool>{0x4402, "private notes", true}}) {
            DataObjectFields fields;
            fields.label = label;
            fields.aid = kDataAid;
            fields.fid = fid;
            fields.value = {1, 2, 3};
            fields.isPrivate = isPrivate;
            store.AddDataObject(fields);
        }
    }
    static CK_SESSION_HANDLE Open(CK_FLAGS flags = CKF_SERIAL_SESSION) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(C_OpenSession(kSlot, flags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    static Handles Find(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ = {}) {
        EXPECT_EQ(C_FindObjectsInit(h, templ.empty() ? nullptr : templ.data(), templ.size()), CKR_OK);
        Handles found;
        for (;;) {
            CK_OBJECT_HANDLE piece[2];
            CK_ULONG count = 0;
            EXPECT_EQ(C_FindObjects(h, piece, 2, &count), CKR_OK);
            if (count == 0) break;
            found.insert(found.end(), piece, piece + count);
        }
        EXPECT_EQ(C_FindObjectsFinal(h), CKR_OK);
        return found;
    }
    static std::string Text(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeText(h, o, type);
    }
};

TEST_F(ObjectCallsTest, Vendor_object_is_found_and_read_through_the_interface) {
    Start("porvid-ecc13");
    const CK_SESSION_HANDLE h = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    // After the objects of the card's applications.
    const Handles all = Find(h);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), kVendor);
    CK_OBJECT_CLASS vendorClass = CKO_VENDOR_DEFINED, dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    EXPECT_EQ(Find(h, {{CKA_CLASS, &vendorClass, sizeof vendorClass}}), Handles{kVendor});
    EXPECT_EQ(Find(h, {{CKA_CLASS, &dataClass, sizeof dataClass}}), Handles{});
    // Every object a session without login sees is a token object.
    Handles tokenObjects = Find(h, {{CKA_TOKEN, &yes, sizeof yes}}), sorted = all;
    std::sort(tokenObjects.begin(), tokenObjects.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(tokenObjects, sorted);

    EXPECT_EQ(Text(h, kVendor, CKA_LABEL), ModuleFileName(Edition::Porvid));
    EXPECT_EQ(Text(h, kVendor, CKA_ID), "Veltrix_Vendor_Info");
    EXPECT_EQ(Text(h, kVendor, CKA_SUBJECT), "1.19.0.0");
    const std::uint32_t flags = 0x28;  // short ZEMA 3.0 answer-to-reset, ECC card
    EXPECT_EQ(Text(h, kVendor, CKA_VALUE), std::string(reinterpret_cast<const char*>(&flags), 4));

    // One unknown type among known ones: each known one is answered, the
    // unknown one is marked, and the call says so.
    CK_OBJECT_CLASS cls = 0;
    CK_BYTE modulus[8];
    CK_ATTRIBUTE mixed[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_MODULUS, modulus, sizeof modulus}};
    EXPECT_EQ(C_GetAttributeValue(h, kVendor, mixed, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(cls, static_cast<CK_OBJECT_CLASS>(CKO_VENDOR_DEFINED));
    EXPECT_EQ(mixed[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    CK_ULONG size = 0;
    EXPECT_EQ(C_GetObjectSize(h, kVendor, &size), CKR_OK);
    EXPECT_EQ(size, 4u);
    CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char*>("x"), 1};
    // A valid handle; the vendor object keeps the module's name.
    EXPECT_EQ(C_SetAttributeValue(h, kVendor, &label, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(Text(h, kVendor, CKA_LABEL), ModuleFileName(Edition::Porvid));
    EXPECT_EQ(C_GetAttributeValue(h, 0xDF000816, mixed, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ObjectCallsTest, What_a_session_sees_follows_the_login_of_its_application) {
    Start("porvid-z3");
    AddDataObjects();
    const CK_SESSION_HANDLE h = Open();
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    const std::vector<CK_ATTRIBUTE> data = {{CKA_CLASS, &dataClass, sizeof dataClass}};
    EXPECT_EQ(Find(h, data), (Handles{kPublicData}));
    char buffer[16];
    CK_ATTRIBUTE value = {CKA_VALUE, buffer, sizeof buffer};
    EXPECT_EQ(C_GetAttributeValue(h, kPrivateData, &value, 1), CKR_USER_NOT_LOGGED_IN);
    CK_ULONG size = 0;
    EXPECT_EQ(C_GetObjectSize(h, kPrivateData, &size), CKR_USER_NOT_LOGGED_IN);

    Slot().Sessions().LoginApplication(nullptr, CKU_USER);  // as C_Login does for the session's application
    EXPECT_EQ(Find(h, data), (Handles{kPublicData, kPrivateData}));
    EXPECT_EQ(C_GetAttributeValue(h, kPrivateData, &value, 1), CKR_OK);
    EXPECT_EQ(value.ulValueLen, 3u);
    EXPECT_EQ(C_GetObjectSize(h, kPrivateData, &size), CKR_OK);
    EXPECT_EQ(size, 3u);
    // Another application's sessions stay public.
    int other = 0;
    CK_SESSION_HANDLE h2 = 0;
    ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, &other, nullptr, &h2), CKR_OK);
    EXPECT_EQ(Find(h2, data), (Handles{kPublicData}));
}

TEST_F(ObjectCallsTest, Search_cursor_follows_the_session) {
    Start("porvid-z3");
    AddDataObjects();
    const CK_SESSION_HANDLE h = Open();
    CK_OBJECT_HANDLE piece[4];
    CK_ULONG count = 9;
    EXPECT_EQ(C_FindObjects(h, piece, 4, &count), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    EXPECT_EQ(C_FindObjects(h, piece, 0, &count), CKR_OK);  // a maximum of 0 moves nothing
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(C_FindObjects(h, piece, 4, nullptr), CKR_ARGUMENTS_BAD);
    // A new search replaces the one under way.
    CK_OBJECT_CLASS vendorClass = CKO_VENDOR_DEFINED;
    CK_ATTRIBUTE byClass = {CKA_CLASS, &vendorClass, sizeof vendorClass};
    ASSERT_EQ(C_FindObjectsInit(h, &byClass, 1), CKR_OK);
    ASSERT_EQ(C_FindObjects(h, piece, 4, &count), CKR_OK);
    EXPECT_EQ(Handles(piece, piece + count), Handles{kVendor});
    EXPECT_EQ(C_FindObjectsInit(h, nullptr, 1), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(C_CloseSession(h), CKR_OK);
    EXPECT_EQ(C_FindObjects(h, piece, 4, &count), CKR_SESSION_CLOSED);
    EXPECT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_SESSION_CLOSED);
}

// A label changes in memory, in a read-write session of a writable token;
// nothing goes to the card, and what an object does not take (another
// attribute, anything of a data object, which is not modifiable) is
// refused whole.
TEST_F(ObjectCallsTest, Labels_change_in_memory_on_read_write_sessions_of_a_writable_token) {
    Start("porvid-z3");
    AddDataObjects();
    char label[] = "mine";
    CK_ATTRIBUTE entry = {CKA_LABEL, label, 4};
    const CK_SESSION_HANDLE ro = Open();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    const Handles certificates = Find(ro, {{CKA_CLASS, &certificateClass, sizeof certificateClass}});
    ASSERT_FALSE(certificates.empty());
    const CK_OBJECT_HANDLE certificate = certificates.front();
    EXPECT_EQ(C_SetAttributeValue(ro, certificate, &entry, 1), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(C_SetAttributeValue(ro, certificate, &entry, 0), CKR_OK);  // nothing to change
    const CK_SESSION_HANDLE rw = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(C_SetAttributeValue(rw, kPrivateData, &entry, 1), CKR_USER_NOT_LOGGED_IN);
    const int sent = Readers().Counters("Reader A").transmits;
    ASSERT_EQ(C_SetAttributeValue(rw, certificate, &entry, 1), CKR_OK);
    EXPECT_EQ(Text(rw, certificate, CKA_LABEL), "mine");
    EXPECT_EQ(C_SetAttributeValue(rw, certificate, &entry, 1), CKR_OK);

    // Refused, and the label stays as it was with the rest of the template.
    char other[] = "other";
    std::uint8_t id[] = {0x99};
    CK_ATTRIBUTE labelAndId[] = {{CKA_LABEL, other, 5}, {CKA_ID, id, sizeof id}};
    EXPECT_EQ(C_SetAttributeValue(rw, certificate, labelAndId, 2), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(Text(rw, certificate, CKA_LABEL), "mine");
    EXPECT_EQ(C_SetAttributeValue(rw, kPublicData, &entry, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(Text(rw, kPublicData, CKA_LABEL), "public notes");
    std::uint8_t value[] = {1, 2, 3};
    CK_ATTRIBUTE sameValue = {CKA_VALUE, value, sizeof value};
    EXPECT_EQ(C_SetAttributeValue(rw, kPublicData, &sameValue, 1), CKR_OK);
    EXPECT_EQ(Readers().Counters("Reader A").transmits, sent);  // nothing goes to the card

    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    RegistryFile file = RegistryFile::WithValues("\"ReadOnly\"=\"true\"\r\n");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE again = Open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(Find(again, {{CKA_CLASS, &certificateClass, sizeof certificateClass}}), certificates);
    EXPECT_EQ(C_SetAttributeValue(again, certificate, &entry, 1), CKR_TOKEN_WRITE_PROTECTED);
}

}  // namespace
