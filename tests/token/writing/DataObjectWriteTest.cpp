// Data objects where writing them used to go wrong: a card whose token never
// shows them, card answers the module cannot use, a card pulled at any
// command of the write, and the last of the 256 files. After each, a new
// detection shows exactly the objects the calls reported: every one reads
// back whole, none that a failed call left half written.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "sim/images/Builder.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;
using sim::CommandFault;
using sim::CommandFaultKind;

constexpr const char* kDataAid = "D276000003 0E01";

class DataObjectWriteTest : public ObjectWriteFixture {
protected:
    static Template DataObject(const std::string& label, const std::string& value = "the value") {
        return Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, label).Text(CKA_VALUE, value);
    }
    // Every data object the token shows, by label, with its value.
    std::map<std::string, Bytes> DataObjects() {
        std::map<std::string, Bytes> objects;
        Template all = Template().Ulong(CKA_CLASS, CKO_DATA);
        EXPECT_EQ(C_FindObjectsInit(session_, all.Entries(), all.Count()), CKR_OK);
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG count = 0;
        while (C_FindObjects(session_, &handle, 1, &count) == CKR_OK && count == 1) {
            const Bytes label = Attribute(handle, CKA_LABEL);
            objects[std::string(label.begin(), label.end()) + "@" + std::to_string(handle)] =
                Attribute(handle, CKA_VALUE);
        }
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        return objects;
    }
    // The data-object files of the card.
    std::vector<std::uint16_t> CardFiles() {
        std::vector<std::uint16_t> files;
        sim::File* application = Card().Mf().FindByName(sim::FromHex(kDataAid));
        if (application == nullptr) return files;
        for (const auto& file : application->children) files.push_back(file->fid);
        return files;
    }
};

// The key-directory card's token shows only the card's own key records, so
// a data object written there would be gone in the next process: the call
// is refused before any command, every time, and the card stays as it was.
TEST_F(DataObjectWriteTest, Key_directory_card_refuses_data_objects_before_any_command) {
    StartLoggedIn("keydir");
    EXPECT_TRUE(FindClass(CKO_DATA).empty());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Readers().ClearTrace(kReader);
        Template t = DataObject("note");
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(t, made), CKR_FUNCTION_NOT_SUPPORTED);
        EXPECT_EQ(made, 0u);
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(FindClass(CKO_DATA).empty());
    }
    EXPECT_EQ(Card().Mf().FindByName(sim::FromHex(kDataAid)), nullptr);
    Redetect();
    EXPECT_TRUE(FindClass(CKO_DATA).empty());
}

// Each answer of the creation is judged. The listing only proposes a file:
// one it misses is not taken for free when the token shows an object there,
// and the card's own answer to selecting the chosen file decides; an answer
// that cannot be read as either "there" or "not there" is a device error
// before any write. A write step the card answered without doing it fails
// the call and leaves no file; the other objects stay as they were.
TEST_F(DataObjectWriteTest, Answers_the_module_cannot_use_leave_no_object) {
    // The creation's commands once the token is loaded: 1 SELECT of the
    // application, 2 the listing, 3 SELECT of the chosen file, 4 CREATE FILE,
    // 5 SELECT, 6 UPDATE BINARY, 7 ACTIVATE.
    const auto wrong = [](int at, const char* answer = "DEADBEEF 9000") {
        return CommandFault::AnsweredWith(at, sim::FromHex(answer));
    };
    CommandFault lost;
    lost.kind = CommandFaultKind::AnswerLost;
    lost.at = 7;
    // A second fault right after the first (the take-back's first command)
    // fails the take-back: the call answers for what the card holds.
    const struct {
        const char* what;
        CommandFault fault;
        CK_RV rv;
        std::uint16_t file;  // the file the object is in; 0: none is made
        std::optional<CommandFault> then = std::nullopt;
    } kCases[] = {
        {"the application's selection answered with data", wrong(1), CKR_DEVICE_ERROR, 0},
        {"a listing that names none of the files", wrong(2), CKR_OK, 0x4405},
        {"a listing of an odd length", wrong(2, "440044 9000"), CKR_DEVICE_ERROR, 0},
        {"the chosen file's selection answered with data", wrong(3), CKR_DEVICE_ERROR, 0},
        {"the chosen file's selection answered 6581", CommandFault::RefusedWith(3, 0x6581), CKR_DEVICE_ERROR, 0},
        {"CREATE FILE answered with data, not done", wrong(4), CKR_FUNCTION_FAILED, 0},
        {"UPDATE BINARY answered with data, not done", wrong(6), CKR_FUNCTION_FAILED, 0},
        {"ACTIVATE answered with data, not done", wrong(7), CKR_FUNCTION_FAILED, 0},
        {"ACTIVATE done, its answer lost", lost, CKR_FUNCTION_FAILED, 0},
        {"ACTIVATE done, its answer lost, the take-back refused", lost, CKR_OK, 0x4405,
         CommandFault::RefusedWith(8, 0x6581)},
        {"ACTIVATE done, its answer lost, the take-back answered with data", lost, CKR_OK, 0x4405, wrong(8)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn("porvid-z3-full");  // files 4400 to 4404 and 4500
        const std::map<std::string, Bytes> before = DataObjects();
        ASSERT_EQ(before.size(), 5u);
        const std::vector<std::uint16_t> filesBefore = CardFiles();
        Readers().ClearTrace(kReader);
        Readers().InjectFault(kReader, c.fault);
        if (c.then) Readers().InjectFault(kReader, *c.then);
        Template t = DataObject("note");
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(t, made), c.rv);
        if (c.file == 0) {
            EXPECT_EQ(made, 0u);
            EXPECT_EQ(CardFiles(), filesBefore);
            if (c.rv == CKR_DEVICE_ERROR) {
                EXPECT_TRUE(Writes().empty());
            }
        } else {
            EXPECT_EQ(made, 0xDF440000u | c.file);
            const sim::File* file = CardFile(kDataAid, c.file);
            EXPECT_TRUE(file != nullptr &&
                        file->data == Bytes({0x01, 0x04, 'n', 'o', 't', 'e', 't', 'h', 'e', ' ', 'v', 'a', 'l', 'u', 'e'}));
        }
        std::map<std::string, Bytes> expected = before;
        if (c.file != 0) expected["note@" + std::to_string(0xDF440000u | c.file)] = Bytes{'t', 'h', 'e', ' ', 'v',
                                                                                           'a', 'l', 'u', 'e'};
        EXPECT_EQ(DataObjects(), expected);
        Redetect();
        EXPECT_EQ(DataObjects(), expected);
    }
}

// Two odd answers in a row hide from the call a file the card holds
// (another application's, which the token does not show): a listing that
// names none of the files, then the selection of that file answered 6A82.
// The card refuses to make it: the call fails, and takes away nothing it
// did not make.
TEST_F(DataObjectWriteTest, A_file_the_card_refuses_to_make_is_not_taken_away) {
    StartLoggedIn("porvid-z3-full");  // files 4400 to 4404 and 4500
    DataObjects();
    sim::File* application = Card().Mf().FindByName(sim::FromHex(kDataAid));
    ASSERT_NE(application, nullptr);
    const Bytes theirs = {0x01, 0x03, 'B', '\'', 's', 'n', 'o', 't', 'e'};
    sim::AccessRules open;
    open.Allow({0xB0, 0xB1, 0xD6, 0xD7, 0xE4}, sim::Condition::Always());
    sim::images::AddBinary(*application, 0x4405, theirs, open);
    // 1 SELECT of the application, 2 the listing, 3 SELECT of 4405.
    Readers().InjectFault(kReader, CommandFault::AnsweredWith(2, sim::FromHex("DEADBEEF 9000")));
    Readers().InjectFault(kReader, CommandFault::RefusedWith(3, 0x6A82));
    Template t = DataObject("note");
    CK_OBJECT_HANDLE made = 0;
    EXPECT_EQ(Create(t, made), CKR_FUNCTION_FAILED);
    const sim::File* file = CardFile(kDataAid, 0x4405);
    ASSERT_NE(file, nullptr) << "the call deleted a file it did not make";
    EXPECT_EQ(file->data, theirs);
}

// The card pulled right after each command of the creation in turn, and
// put back: the next process shows the objects there were, or those and the
// new one whole; never a file the write had only begun. A retry then takes
// the file the interrupted write was given.
TEST_F(DataObjectWriteTest, Card_pulled_at_any_command_leaves_the_old_objects_or_the_whole_new_one) {
    StartLoggedIn("porvid-z3-full");
    const std::map<std::string, Bytes> before = DataObjects();
    Readers().ClearTrace(kReader);
    Template t = DataObject("note");
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(t, made), CKR_OK);
    ASSERT_EQ(made, 0xDF444405u);
    const std::size_t commands = Sent().size();
    ASSERT_GE(commands, 5u);
    std::map<std::string, Bytes> whole = before;
    whole["note@" + std::to_string(0xDF444405u)] = Bytes{'t', 'h', 'e', ' ', 'v', 'a', 'l', 'u', 'e'};

    for (std::size_t at = 1; at <= commands; ++at) {
        SCOPED_TRACE(testing::Message() << "pulled after command " << at);
        StartLoggedIn("porvid-z3-full");
        DataObjects();  // everything loaded, as above
        Readers().RemoveCardAfter(kReader, static_cast<int>(at));
        Template cut = DataObject("note");
        Create(cut, made);
        Readers().InsertCard(kReader, card_);
        Redetect();
        const std::map<std::string, Bytes> shown = DataObjects();
        EXPECT_TRUE(shown == before || shown == whole);
        if (shown != before) continue;
        Template retry = DataObject("note");
        ASSERT_EQ(Create(retry, made), CKR_OK);
        EXPECT_EQ(made, 0xDF444405u);
        Redetect();
        EXPECT_EQ(DataObjects(), whole);
    }
}

// 256 data objects fill the files 4400 to 44FF; the next is refused before
// any write, as the token would never show a file past 44FF.
TEST_F(DataObjectWriteTest, Data_objects_fill_the_files_4400_to_44FF_and_no_further) {
    StartLoggedIn("porvid-z3");
    for (std::uint32_t n = 0; n < 256; ++n) {
        Template t = DataObject("object " + std::to_string(n), std::to_string(n));
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, made), CKR_OK) << n;
        ASSERT_EQ(made, 0xDF444400u + n);
    }
    Readers().ClearTrace(kReader);
    Template full = DataObject("one too many");
    CK_OBJECT_HANDLE made = 0;
    EXPECT_EQ(Create(full, made), CKR_DEVICE_MEMORY);
    EXPECT_EQ(made, 0u);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(CardFiles().size(), 256u + 1u);  // and the security-environment file
    Redetect();
    const std::map<std::string, Bytes> shown = DataObjects();
    ASSERT_EQ(shown.size(), 256u);
    EXPECT_EQ(shown.at("object 255@" + std::to_string(0xDF4444FFu)), (Bytes{'2', '5', '5'}));
}

}  // namespace
