// Object creation: the route a template takes (or the answer it gets) by
// class, key type, card and edition, with nothing written to the card for a
// refused template; the checks before it; and data objects written in the
// layout that loading reads back, judged on every card answer.
#include <gtest/gtest.h>

#include "sim/images/Builder.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

class ObjectCreationTest : public ObjectWriteFixture {};

constexpr const char* kDataAid = "D276000003 0E01";

TEST_F(ObjectCreationTest, Templates_take_the_route_of_their_class_key_type_card_and_edition) {
    const Bytes curve = sim::CurveOid("secp256r1");
    struct Case {
        const char* what;
        const char* kind;
        Edition edition;
        Template templ;
        CK_RV expected;
    };
    Case cases[] = {
        {"no class", "porvid-z3", Edition::Porvid, Template().Text(CKA_LABEL, "x"), CKR_TOKEN_WRITE_PROTECTED},
        {"a secret key", "porvid-z3", Edition::Porvid, Template().Ulong(CKA_CLASS, CKO_SECRET_KEY),
         CKR_TOKEN_WRITE_PROTECTED},
        {"a certificate without a value", "porvid-z3", Edition::Porvid,
         Template().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, "Porvid Signature Certificate 1"),
         CKR_TOKEN_WRITE_PROTECTED},
        {"an RSA key in the Vemo edition", "vemo-rsa", Edition::Vemo,
         Template().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA), CKR_TOKEN_WRITE_PROTECTED},
        {"an EC private key for a card without EC keys", "porvid-z3", Edition::Porvid,
         Template().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_EC).Add(CKA_EC_PARAMS, curve),
         CKR_TEMPLATE_INCONSISTENT},
        {"a DH key is no EC key", "porvid-ecc", Edition::Porvid,
         Template().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_DH).Add(CKA_EC_PARAMS, curve),
         CKR_TOKEN_WRITE_PROTECTED},
        {"a data object on an ECC token", "porvid-ecc", Edition::Porvid,
         Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "v"), CKR_TOKEN_WRITE_PROTECTED},
        // The RVX slot shows no object of a ZEMA 3.0 card: no later process
        // would show the data object.
        {"a data object on a ZEMA 3.0 card in an RVX slot", "rvx-z3", Edition::RVX,
         Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "v"), CKR_FUNCTION_NOT_SUPPORTED},
        // A class given twice is one class.
        {"the same class twice", "porvid-z3", Edition::Porvid,
         Template().Ulong(CKA_CLASS, CKO_SECRET_KEY).Ulong(CKA_CLASS, CKO_SECRET_KEY).Text(CKA_VALUE, "v"),
         CKR_TOKEN_WRITE_PROTECTED},
        {"a class of the wrong size", "porvid-z3", Edition::Porvid,
         Template().Add(CKA_CLASS, Bytes{0x01}).Text(CKA_VALUE, "v"), CKR_ATTRIBUTE_VALUE_INVALID},
        {"a certificate for no key pair", "porvid-z3", Edition::Porvid,
         Certificate(sim::TestCaCertificate(), "No such place"), CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn(c.kind, c.edition);
        Readers().ClearTrace(kReader);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(c.templ, made), c.expected);
        EXPECT_EQ(made, 0u);
        EXPECT_TRUE(Writes().empty());
    }
}

TEST_F(ObjectCreationTest, Session_login_setting_and_read_write_session_are_checked_in_that_order) {
    Template data = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "v");
    CK_OBJECT_HANDLE made = 0;
    StartLoggedIn("porvid-z3-full");
    EXPECT_EQ(C_CreateObject(session_ + 1000, data.Entries(), data.Count(), &made), CKR_SESSION_HANDLE_INVALID);

    Start("porvid-z3-full", Edition::Porvid);
    const CK_SESSION_HANDLE readOnly = Open(kRo);
    EXPECT_EQ(C_CreateObject(readOnly, data.Entries(), data.Count(), &made), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(C_Login(readOnly, CKU_USER, Pin(sim::images::kUserPin), 6), CKR_OK);
    EXPECT_EQ(C_CreateObject(readOnly, data.Entries(), data.Count(), &made), CKR_SESSION_READ_ONLY);

    Start("porvid-z3-full", Edition::Porvid, {}, "\"ReadOnly\"=\"true\"\r\n");
    const CK_SESSION_HANDLE writeProtected = Open(kRo);
    ASSERT_EQ(C_Login(writeProtected, CKU_USER, Pin(sim::images::kUserPin), 6), CKR_OK);
    EXPECT_EQ(C_CreateObject(writeProtected, data.Entries(), data.Count(), &made), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_EQ(made, 0u);
}

// ---- Data objects ----------------------------------------------------------------

TEST_F(ObjectCreationTest, First_data_object_makes_the_application_and_reads_back_as_written) {
    StartLoggedIn("porvid-z3");
    ASSERT_EQ(Card().Mf().FindByName(sim::FromHex(kDataAid)), nullptr);
    const std::string longLabel(300, 'L');
    Template t = Template()
                     .Ulong(CKA_CLASS, CKO_DATA)
                     .Text(CKA_LABEL, longLabel)
                     .Text(CKA_APPLICATION, "notes")
                     .Add(CKA_OBJECT_ID, sim::FromHex("06032A0304"))
                     .Text(CKA_VALUE, "the value")
                     .Bool(CKA_PRIVATE, false);
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(t, made), CKR_OK);
    EXPECT_EQ(made, 0xDF444400u);

    // Flags 07, each field with its length byte (the label cut to 255
    // bytes), then the value.
    const sim::File* file = CardFile(kDataAid, 0x4400);
    ASSERT_NE(file, nullptr);
    Bytes expected = {0x07, 0xFF};
    expected.insert(expected.end(), 255, 'L');
    expected.insert(expected.end(), {0x05, 'n', 'o', 't', 'e', 's', 0x05, 0x06, 0x03, 0x2A, 0x03, 0x04});
    const std::string value = "the value";
    expected.insert(expected.end(), value.begin(), value.end());
    EXPECT_EQ(file->data, expected);

    // What the module shows now is what the card shows after a new detection.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as created" : "detected anew");
        const std::vector<CK_OBJECT_HANDLE> found = FindClass(CKO_DATA);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], 0xDF444400u);
        EXPECT_EQ(Label(found[0]), std::string(255, 'L'));
        EXPECT_EQ(Attribute(found[0], CKA_VALUE), Bytes(value.begin(), value.end()));
        EXPECT_EQ(Attribute(found[0], CKA_APPLICATION), (Bytes{'n', 'o', 't', 'e', 's'}));
        EXPECT_EQ(Attribute(found[0], CKA_PRIVATE), Bytes{CK_TRUE});  // private, whatever the template said
        if (pass == 0) Redetect();
    }
}

TEST_F(ObjectCreationTest, Data_object_takes_the_lowest_free_file_and_never_an_existing_one) {
    StartLoggedIn("porvid-z3-full");  // files 4400 to 4404 and 4500
    Template value = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "v");
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(value, made), CKR_OK);
    EXPECT_EQ(made, 0xDF444405u);
    // The flags byte alone for a value alone.
    ASSERT_NE(CardFile(kDataAid, 0x4405), nullptr);
    EXPECT_EQ(CardFile(kDataAid, 0x4405)->data, (Bytes{0x00, 'v'}));

    ASSERT_EQ(Destroy(0xDF444403), CKR_OK);
    EXPECT_EQ(CardFile(kDataAid, 0x4403), nullptr);
    ASSERT_EQ(Create(value, made), CKR_OK);
    EXPECT_EQ(made, 0xDF444403u);

    // A file neither the listing nor the token shows (another application
    // made it since the token was loaded) is not written over: the card
    // keeps the file and the creation is refused. The token's own objects
    // are never taken for free files, whatever the listing says.
    sim::File* application = Card().Mf().FindByName(sim::FromHex(kDataAid));
    ASSERT_NE(application, nullptr);
    sim::AccessRules open;
    open.Allow({0xB0, 0xD6, 0xE4}, sim::Condition::Always());
    sim::images::AddBinary(*application, 0x4406, Bytes{0x00, 'x'}, open);
    Readers().InjectFault(kReader, {0xAA, 0x02, 0x00, 1, 0x9000, 0});  // an empty listing
    EXPECT_EQ(Create(value, made), CKR_TOKEN_WRITE_PROTECTED);
    for (const auto& [fid, first] : {std::pair<std::uint16_t, std::uint8_t>{0x4400, 0x03}, {0x4406, 0x00}}) {
        const sim::File* file = CardFile(kDataAid, fid);
        ASSERT_NE(file, nullptr);
        ASSERT_FALSE(file->data.empty());
        EXPECT_EQ(file->data[0], first);  // the files as they were
    }
}

TEST_F(ObjectCreationTest, Data_object_that_loading_could_not_read_back_whole_is_refused) {
    StartLoggedIn("porvid-z3-full");
    CK_OBJECT_HANDLE made = 0;
    // Flags byte, a 3-byte label with its length byte: five bytes before the value.
    Template fits = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "big").Add(CKA_VALUE, Bytes(10235, 0x42));
    Template over = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "big").Add(CKA_VALUE, Bytes(10236, 0x42));
    EXPECT_EQ(Create(over, made), CKR_ATTRIBUTE_VALUE_INVALID);
    ASSERT_EQ(Create(fits, made), CKR_OK);
    Redetect();
    EXPECT_EQ(Attribute(FindLabelled(CKO_DATA, "big"), CKA_VALUE).size(), 10235u);
    Template empty = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "no value");
    EXPECT_EQ(Create(empty, made), CKR_TEMPLATE_INCOMPLETE);
    Template zema4 = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "v");
    StartLoggedIn("porvid-z4");
    EXPECT_EQ(Create(zema4, made), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(ObjectCreationTest, Data_object_refused_at_any_step_leaves_no_object_on_card_or_token) {
    // Each command of the creation refused once, in turn.
    const struct {
        const char* what;
        sim::InjectedFault fault;
        CK_RV expected;
    } cases[] = {
        {"listing", {0xAA, 0x02, -1, 1, 0x6A82, 0}, CKR_DEVICE_ERROR},
        {"CREATE FILE", {0xE0, -1, -1, 1, 0x6A84, 0}, CKR_FUNCTION_FAILED},
        {"UPDATE BINARY", {0xD6, -1, -1, 1, 0x6581, 0}, CKR_FUNCTION_FAILED},
        {"ACTIVATE", {0x44, -1, -1, 1, 0x6985, 0}, CKR_FUNCTION_FAILED},
        {"transport", {0xD6, -1, -1, 1, 0, plat::SCARD_E_NOT_TRANSACTED}, CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn("porvid-z3-full");
        const std::size_t before = FindClass(CKO_DATA).size();
        Readers().InjectFault(kReader, c.fault);
        Template t = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, "fails").Text(CKA_VALUE, "v");
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(t, made), c.expected);
        EXPECT_EQ(FindLabelled(CKO_DATA, "fails"), 0u);
        Redetect();
        EXPECT_EQ(FindLabelled(CKO_DATA, "fails"), 0u);
        EXPECT_EQ(FindClass(CKO_DATA).size(), before);
    }
}

}  // namespace
