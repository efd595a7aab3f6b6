// Data objects: the layout of their files, and their loading at token
// loading and again after the PIN was verified, whole and never twice.
#include "card/ZEMA_Card.h"
#include "detection/TokenDetector.h"
#include "profiles/DataObjectFile.h"
#include "sim/images/Builder.h"
#include "tests/support/CardReads.h"
#include "tests/detection/LoadedObjects.h"

namespace {

const Bytes kDataAid = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0E, 0x01};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(DataObjectFile, Fields_are_read_where_they_fit_the_file) {
    const Bytes fifty = [] {
        Bytes b(50, 0x5A);
        b[0] = 0x01;
        b[1] = 200;
        return b;
    }();
    const struct {
        const char* name;
        Bytes file;
        std::string label;
        Bytes application, objectId, value;
    } cases[] = {
        {"flags 00: the value is the rest", {0x00, 1, 2, 3}, "", {}, {}, {1, 2, 3}},
        {"every field", Cat({{0x07, 2}, Text("ab"), {1, 'x'}, {3, 6, 1, 0}, {9, 9}}), "ab", {'x'}, {6, 1, 0}, {9, 9}},
        {"a label length that does not fit: no label, the value from offset 1", fifty, "", {}, {},
            Bytes(fifty.begin() + 1, fifty.end())},
        {"an application length that does not fit: absent, the position stays",
            Cat({{0x03, 1}, Text("L"), {0x05, 'a'}}), "L", {}, {}, {0x05, 'a'}},
        {"a label that fills the file: the value is empty", Cat({{0x01, 2}, Text("ab")}), "ab", {}, {}, {}},
        {"a label one byte too long", Cat({{0x01, 3}, Text("ab")}), "", {}, {}, Cat({{3}, Text("ab")})},
        {"flags only, the label's length byte missing", {0x01}, "", {}, {}, {}},
        {"an object identifier without label and application", Cat({{0x04, 1, 7}, Text("v")}), "", {}, {7},
            Text("v")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataObjectFile f = DataObjectFile::Parse(c.file.data(), c.file.size());
        EXPECT_EQ(f.label, c.label);
        EXPECT_EQ(f.application, c.application);
        EXPECT_EQ(f.objectId, c.objectId);
        EXPECT_EQ(f.value, c.value);
    }
    const DataObjectFile none = DataObjectFile::Parse(nullptr, 0);
    EXPECT_TRUE(none.value.empty());
}

class DataObjectsTest : public LoadedObjectsTest {
protected:
    static void VerifyPin() {
        const std::string pin = sim::images::kUserPin;
        ZEMA_Card& card = *Slot().CardObject();
        ASSERT_TRUE(card.Succeeded(card.Verify(0x00, reinterpret_cast<const std::uint8_t*>(pin.data()),
            static_cast<std::uint32_t>(pin.size()))));
    }
    // The reload that follows a login on a slot with several applications.
    static void ReloadAfterLogin() { TokenDetector(Edition::Porvid).LoadDataObjects(Slot(), true, false); }
    static Handles DataObjects(CK_SESSION_HANDLE h) {
        CK_OBJECT_CLASS data = CKO_DATA;
        return Find(h, {{CKA_CLASS, &data, sizeof data}});
    }
};

TEST_F(DataObjectsTest, Each_file_of_the_application_gives_a_private_data_object) {
    Start("porvid-z3-full");
    const CK_SESSION_HANDLE h = Open();
    EXPECT_EQ(DataObjects(h), Handles{});  // private, whatever the card's access rules
    LogIn();
    // 4401 needs the PIN on the card; 4500 is no data-object file.
    EXPECT_EQ(DataObjects(h), (Handles{0xDF444400, 0xDF444402, 0xDF444403, 0xDF444404}));
    const CK_BBOOL yes = CK_TRUE;
    for (const CK_OBJECT_HANDLE o : DataObjects(h)) {
        EXPECT_EQ(Attribute(h, o, CKA_PRIVATE), Bytes{yes});
        EXPECT_EQ(Attribute(h, o, CKA_TOKEN), Bytes{yes});
    }
    EXPECT_EQ(Text(h, 0xDF444400, CKA_LABEL), "Readme");
    EXPECT_EQ(Text(h, 0xDF444400, CKA_APPLICATION), "sim");
    EXPECT_EQ(Text(h, 0xDF444400, CKA_VALUE), "public data object");
    EXPECT_EQ(Attribute(h, 0xDF444403, CKA_OBJECT_ID), (Bytes{0x06, 0x03, 0x2A, 0x03, 0x04}));
    EXPECT_EQ(Text(h, 0xDF444403, CKA_VALUE), "object with an identifier");
    EXPECT_EQ(Text(h, 0xDF444404, CKA_LABEL), "");
    EXPECT_EQ(Attribute(h, 0xDF444404, CKA_VALUE).size(), 49u);

    // A value near the largest a data object keeps arrives whole.
    const Bytes large = Attribute(h, 0xDF444402, CKA_VALUE);
    ASSERT_EQ(large.size(), 10230u);
    for (std::size_t i = 0; i < large.size(); ++i)
        ASSERT_EQ(large[i], std::uint8_t(i * 7 + 3)) << i;
    CK_ULONG size = 0;
    EXPECT_EQ(C_GetObjectSize(h, 0xDF444402, &size), CKR_OK);
    EXPECT_EQ(size, 10230u);
}

// A file is read in reads as long as the card takes (4094 bytes fill its
// receive buffer), not 256 bytes at a time; a file the PIN guards, refused
// before it, is no sign that the card refuses long reads.
TEST_F(DataObjectsTest, Files_are_read_in_reads_as_long_as_the_card_takes) {
    Start("porvid-z3-full");
    std::vector<std::string> reads;
    std::string selected;
    for (const std::string& line : Readers().Trace(kReader)) {
        if (line.rfind("> 00A40204024402", 0) == 0) selected = "4402";
        else if (line.rfind("> 00A4", 0) == 0) selected.clear();
        if (selected == "4402" && line.rfind("> 00B0", 0) == 0) reads.push_back(line.substr(2));
    }
    // 10233 bytes: two full reads and the rest, which ends at the file's end.
    EXPECT_EQ(reads, (std::vector<std::string>{"00B00000000FFE", "00B00FFE000FFE", "00B01FFC000FFE"}));
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    EXPECT_EQ(Attribute(h, 0xDF444402, CKA_VALUE).size(), 10230u);
}

TEST_F(DataObjectsTest, A_value_beyond_10240_bytes_is_cut_there) {
    auto image = sim::MakeImage("porvid-z3-full");
    Bytes file(12000, 0x11);
    file[0] = 0x00;
    sim::AccessRules open;
    open.Allow({0xB0}, sim::Condition::Always());
    sim::images::AddBinary(*image->mf->FindByName(kDataAid), 0x4405, file, open);
    StartWith(CardFrom(std::move(image)), Edition::Porvid);
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    EXPECT_EQ(Attribute(h, 0xDF444405, CKA_VALUE), Bytes(10240, 0x11));
}

// A file the card still holds as it was made (creation or initialisation
// state, not activated) is a write that did not end: whatever it holds
// (zero bytes, part of a value) is no data object. Activated or deactivated
// files are read as ever.
TEST_F(DataObjectsTest, A_file_that_was_never_activated_is_no_data_object) {
    auto image = sim::MakeImage("porvid-z3-full");
    sim::File& application = *image->mf->FindByName(kDataAid);
    sim::AccessRules open;
    open.Allow({0xB0}, sim::Condition::Always());
    const struct {
        std::uint16_t fid;
        std::uint8_t lifeCycle;
    } kFiles[] = {{0x4405, sim::kLcsCreation}, {0x4406, sim::kLcsInitialisation}, {0x4407, sim::kLcsActivated}};
    for (const auto& f : kFiles)
        sim::images::AddBinary(application, f.fid, Bytes(8, 0x00), open).lcs = f.lifeCycle;
    StartWith(CardFrom(std::move(image)), Edition::Porvid);
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    EXPECT_EQ(Sorted(DataObjects(h)), (Handles{0xDF444400, 0xDF444402, 0xDF444403, 0xDF444404, 0xDF444407}));
    EXPECT_EQ(Attribute(h, 0xDF444407, CKA_VALUE), Bytes(7, 0x00));
}

TEST_F(DataObjectsTest, The_reload_after_login_adds_the_files_the_pin_opens_and_no_object_twice) {
    Start("porvid-z3-full");
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    ASSERT_EQ(DataObjects(h).size(), 4u);
    VerifyPin();
    // A file that cannot be selected ends the scan; the next login goes on.
    sim::InjectedFault fault;
    fault.ins = 0xA4;
    fault.p1 = 0x02;
    fault.sw = 0x6A82;
    Readers().InjectFault(kReader, fault);
    ReloadAfterLogin();
    EXPECT_EQ(DataObjects(h).size(), 4u);

    Readers().ClearTrace(kReader);
    ReloadAfterLogin();
    const std::vector<std::string> reads = cardreads::ReadsIn(Readers().Trace(kReader));
    // Only the file not loaded yet is read.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads.front().find("/4401/"), std::string::npos);
    EXPECT_EQ(Sorted(DataObjects(h)), (Handles{0xDF444400, 0xDF444401, 0xDF444402, 0xDF444403, 0xDF444404}));
    EXPECT_EQ(Text(h, 0xDF444401, CKA_VALUE), "private data object");
    ReloadAfterLogin();
    EXPECT_EQ(DataObjects(h).size(), 5u);
}

// C_Login reads the data objects again where detection found their
// application (the files only the PIN opens), and no search after it reads
// them once more; on a token without it, the login selects nothing more.
TEST_F(DataObjectsTest, A_login_reads_them_again_only_where_the_token_has_their_application) {
    const std::string selectData = "00A4040C07" + sim::ToHex(kDataAid);
    for (const auto& [kind, selections] : {std::pair<const char*, int>{"porvid-z3", 0}, {"porvid-z3-full", 1}}) {
        SCOPED_TRACE(kind);
        Start(kind);
        const CK_SESSION_HANDLE h = Open();
        Readers().ClearTrace(kReader);
        CK_UTF8CHAR pin[] = "123456";
        ASSERT_EQ(C_Login(h, CKU_USER, pin, 6), CKR_OK);
        int selected = 0;
        for (const std::string& line : Readers().Trace(kReader)) selected += line == "> " + selectData;
        EXPECT_EQ(selected, selections);
        // The searches after the login find what it read and read no file
        // of the application again.
        Readers().ClearTrace(kReader);
        EXPECT_EQ(DataObjects(h).size(), selections == 0 ? 0u : 5u);
        Find(h);
        for (const std::string& read : cardreads::ReadsIn(Readers().Trace(kReader)))
            EXPECT_EQ(read.find(sim::ToHex(kDataAid)), std::string::npos) << read;
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(DataObjectsTest, A_reload_on_a_token_without_the_application_adds_nothing) {
    Start("porvid-z3");
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    ReloadAfterLogin();
    EXPECT_EQ(DataObjects(h), Handles{});
    EXPECT_EQ(Slot().Objects().FindApplicationStore(kDataAid.data(), kDataAid.size()), nullptr);
}

}  // namespace
