// The emulated file system on the simulated ZEMA 4.0 Mavik card: the
// directory as far as its count reaches, lookups, files created, read,
// written and deleted, the records they use, what the caches keep, and a
// card that refuses a step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "minidriver/MdCard.h"
#include "minidriver/MdFileSystem.h"
#include "minidriver/MdResults.h"
#include "sim/images/Images.h"
#include "tests/minidriver/MdEmulatedCard.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;
using mdtest::FromHex;
using mdtest::Pattern;
using mdtest::ToHex;

using mdtest::Dir;
using mdtest::DirectoryFile;
using mdtest::E;
using mdtest::kFreeEntry;
using mdtest::kFsAid;
using mdtest::Plain;
const Bytes& kAid = kFsAid;

class MdFileSystemTest : public mdtest::MdSimTest {
protected:
    // A ZEMA 4.0 Mavik card, its directory replaced when a file is given, the
    // user's PIN verified, and a card object and a file system on it.
    void Start(const Bytes* directory = nullptr) {
        fs_.reset();
        md_.reset();
        if (handle_ != 0) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
        if (context_ != 0) SCardReleaseContext(context_);
        handle_ = 0;
        context_ = 0;
        card_ = std::shared_ptr<sim::Card>(sim::MakeCard("mavik-z4"));
        if (directory != nullptr) DirectoryBytes() = *directory;
        Insert(card_);
        VerifyUserPin();
        md_ = MakeCard();
        fs_ = std::make_unique<MdFileSystem>(kAid.data(), 7, 0x8042, 0x8043, 0x8044, 60, [this] { return now_; });
        ClearTrace();
    }
    sim::File& App() { return *card_->Mf().FindByName(kAid); }
    Bytes& DirectoryBytes() { return App().Child(0x8042)->data; }
    Bytes& Record(std::uint16_t fid, int record) { return App().Child(fid)->records[record - 1]; }
    MdCard* C() { return md_.get(); }
    // The commands with this INS sent since the trace was cleared.
    int Count(const std::string& ins) {
        int n = 0;
        for (const std::string& c : Sent()) n += c.substr(2, 2) == ins;
        return n;
    }
    Bytes Read(const char* directory, const char* name, LONG expected = SCARD_S_SUCCESS) {
        Bytes buffer(4096);
        std::uint32_t length = 4096;
        EXPECT_EQ(fs_->ReadFile(C(), directory, name, buffer.data(), &length), expected) << name;
        buffer.resize(expected == SCARD_S_SUCCESS ? length : 0);
        return buffer;
    }

    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<MdCard> md_;
    std::unique_ptr<MdFileSystem> fs_;
    std::int64_t now_ = 1000;
};

// ---- The directory file ---------------------------------------------------

TEST_F(MdFileSystemTest, directory_is_read_as_far_as_its_count_reaches_and_no_further) {
    const Bytes entry = Dir("mscp").Bytes34();
    const struct {
        const char* what;
        std::uint8_t version;
        std::size_t cut;
        LONG expected;
    } cases[] = {
        {"exactly 2 + 34n bytes", 0x01, 0, SCARD_S_SUCCESS},
        {"one byte short", 0x01, 1, SCARD_E_UNKNOWN_CARD},
        {"version 02", 0x02, 0, SCARD_E_UNKNOWN_CARD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file{c.version, 0x01};
        file.insert(file.end(), entry.begin(), entry.end() - static_cast<long>(c.cut));
        Start(&file);
        EXPECT_EQ(fs_->FindDirectory(C(), "mscp"), c.expected);
        // An unreadable directory is the card's fault, never an empty one.
        EXPECT_EQ(fs_->FileExists(C(), "mscp", "cmapfile"),
                  c.expected == SCARD_S_SUCCESS ? SCARD_E_FILE_NOT_FOUND : c.expected);
    }
}

// A card whose directory cannot be read answers the card's error to every
// lookup: taken for a missing directory, it would have the updater skip
// files it should keep, or make them a second time.
TEST_F(MdFileSystemTest, unreadable_directory_is_an_error_and_no_missing_file) {
    Start();
    Refuse(0xB0, -1, -1, 1, 0x6581);
    EXPECT_EQ(fs_->FindDirectory(C(), "mscp"), SCARD_F_INTERNAL_ERROR);
    Refuse(0xB0, -1, -1, 1, 0x6282);  // the end of the file before any byte
    EXPECT_EQ(fs_->FileExists(C(), nullptr, "cardcf"), SCARD_F_UNKNOWN_ERROR);
    EXPECT_EQ(fs_->FindDirectory(C(), "mscp"), SCARD_S_SUCCESS);
}

// Every entry is looked at, also those after one another writer left free,
// and all of an over-full directory's; a directory with more entries than
// the file system writes back is never written, so no entry is dropped.
TEST_F(MdFileSystemTest, every_entry_counts_and_none_is_dropped) {
    {
        SCOPED_TRACE("a free entry between others");
        const Bytes file = DirectoryFile({Plain("", "cardcf", 6, 1).Bytes34(), kFreeEntry, Dir("mscp").Bytes34(),
                                          Plain("mscp", "cmapfile", 0, 2).Bytes34()});
        Start(&file);
        EXPECT_EQ(fs_->FileExists(C(), "mscp", "cmapfile"), SCARD_S_SUCCESS);
        EXPECT_EQ(fs_->FileExists(C(), "MSCP", "CMAPFILE"), SCARD_S_SUCCESS) << "names compare without case";
    }
    {
        SCOPED_TRACE("120 entries");
        std::vector<Bytes> entries{Dir("mscp").Bytes34()};
        for (int i = 1; i < 120; ++i)
            entries.push_back(Plain("mscp", "f" + std::to_string(i), 1, static_cast<std::uint8_t>(1 + i % 32)).Bytes34());
        const Bytes file = DirectoryFile(entries, 2 + 34 * 120);
        Start(&file);
        EXPECT_EQ(fs_->FileExists(C(), "mscp", "f110"), SCARD_S_SUCCESS);
        EXPECT_EQ(fs_->DeleteFile(C(), "mscp", "f5"), SCARD_E_WRITE_TOO_MANY);
        const std::uint8_t one = 1;
        EXPECT_EQ(fs_->WriteFile(C(), "mscp", "f7", &one, 1, true), SCARD_E_WRITE_TOO_MANY);
        EXPECT_EQ(fs_->CreateFile(C(), "mscp", "new", 1, 1), SCARD_E_NO_MEMORY);
        EXPECT_EQ(DirectoryBytes(), file);
        EXPECT_EQ(Count("D6") + Count("DC") + Count("DD"), 0);
    }
    {
        SCOPED_TRACE("100 entries");
        std::vector<Bytes> entries{Dir("mscp").Bytes34()};
        for (int i = 1; i < 100; ++i) {
            E e;
            e.directory = "mscp";
            e.name = "k" + std::to_string(i);
            e.keyReference = static_cast<std::uint16_t>(0x0900 + i);
            entries.push_back(e.Bytes34());
        }
        const Bytes file = DirectoryFile(entries);
        Start(&file);
        MdFileSystem::KeyLink link{1, 0x0901, 22};
        EXPECT_EQ(fs_->CreateFile(C(), "mscp", "full", 10, 1, &link), SCARD_E_NO_MEMORY);
        EXPECT_EQ(DirectoryBytes(), file);
        EXPECT_EQ(fs_->FileExists(C(), "mscp", "full"), SCARD_E_FILE_NOT_FOUND);
    }
}

// ---- Creating files -------------------------------------------------------

TEST_F(MdFileSystemTest, names_and_sizes_are_checked_before_anything_is_written) {
    Start();
    const Bytes before = DirectoryBytes();
    const struct {
        const char* name;
        std::uint8_t keyType;  // 0: a plain file
        std::uint32_t size;
        LONG expected;
    } refused[] = {
        {"toolong12", 0, 6, SCARD_E_INVALID_PARAMETER},  // nine characters
        {"a*b", 0, 6, SCARD_E_INVALID_PARAMETER},
        {"a\x1f", 0, 6, SCARD_E_INVALID_PARAMETER},
        {"", 0, 6, SCARD_E_INVALID_PARAMETER},
        {"cardcf", 0, 6, kMdErrorFileExists},
        {"mscp", 0, 6, kMdErrorFileExists},  // the root's directory of that name
        {"type5", 5, 1, SCARD_E_NO_MEMORY},
        {"big22", 22, 4097, SCARD_E_NO_MEMORY},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        MdFileSystem::KeyLink link{0, 0x0901, c.keyType};
        EXPECT_EQ(fs_->CreateFile(C(), nullptr, c.name, c.size, 1, c.keyType != 0 ? &link : nullptr), c.expected);
    }
    EXPECT_EQ(DirectoryBytes(), before);
    EXPECT_EQ(Count("D6") + Count("DC") + Count("DD"), 0);

    MdFileSystem::KeyLink link{3, 0x0903, 22};
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "KSC03", 4096, 1, &link), SCARD_S_SUCCESS);
    // Stored in lower case, at the end of the directory, linked to its key.
    E expected;
    expected.directory = "mscp";
    expected.name = "ksc03";
    expected.size = 4096;
    expected.type = 22;
    expected.keyReference = 0x0903;
    expected.container = 3;
    EXPECT_EQ(DirectoryBytes()[1], 4);
    EXPECT_EQ(Bytes(DirectoryBytes().begin() + 2 + 34 * 3, DirectoryBytes().begin() + 2 + 34 * 4), expected.Bytes34());
    EXPECT_EQ(Count("DC") + Count("DD"), 0) << "a key-linked file has no record";
}

// A record is given once in a data file, whatever the type of the file that
// holds it, and is cleared whole (a single zero byte) before the entry that
// names it is written.
TEST_F(MdFileSystemTest, new_plain_file_takes_a_record_no_entry_uses_cleared_whole) {
    E foreign = Plain("", "other", 3, 1);
    foreign.type = 20;  // another writer's file in the first data file
    const Bytes file = DirectoryFile({foreign.Bytes34(), Dir("mscp").Bytes34()});
    Start(&file);
    Record(0x8043, 1) = FromHex("414243");
    Record(0x8043, 2) = Pattern(300, 9);  // left by a file deleted long ago

    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "a", 6, 1), SCARD_S_SUCCESS);
    EXPECT_EQ(Record(0x8043, 1), FromHex("414243")) << "the other writer's file keeps its record";
    EXPECT_EQ(Record(0x8043, 2), Bytes{0x00});
    EXPECT_EQ(fs_->Entries().back().Record(), 2);
    const std::vector<std::string> sent = Sent();
    std::size_t clear = sent.size(), directory = sent.size();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].rfind("00DC0204", 0) == 0) clear = i;
        if (sent[i].rfind("00D6", 0) == 0 && directory == sent.size()) directory = i;
    }
    EXPECT_LT(clear, directory) << "the record is cleared before the entry names it";

    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "b", 6, 3), SCARD_S_SUCCESS);
    EXPECT_EQ(fs_->Entries().back().Record(), 3);
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "c", 6, 2), SCARD_S_SUCCESS);
    EXPECT_EQ(fs_->Entries().back().Record(), 1) << "the second data file's first record";
    ASSERT_EQ(fs_->DeleteFile(C(), "mscp", "a"), SCARD_S_SUCCESS);
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "d", 6, 1), SCARD_S_SUCCESS);
    EXPECT_EQ(fs_->Entries().back().Record(), 2) << "a record freed by a deletion is given again";
}

// ---- Reading and writing --------------------------------------------------

TEST_F(MdFileSystemTest, written_file_takes_the_length_and_is_read_back_from_the_cache) {
    Start();
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "data", 6, 1), SCARD_S_SUCCESS);
    const Bytes content = Pattern(3956, 3);
    ASSERT_EQ(fs_->WriteFile(C(), "mscp", "data", content.data(), 3956, true), SCARD_S_SUCCESS);
    EXPECT_EQ(fs_->Entries().back().Size(), 3956u);
    ClearTrace();
    EXPECT_EQ(Read("mscp", "data"), content);
    EXPECT_EQ(Read("", "cardcf"), FromHex("010000000000"));
    EXPECT_EQ(Read("", "cardcf"), FromHex("010000000000"));
    // The directory and "data" from the caches; "cardcf" read once.
    EXPECT_EQ(Count("B0"), 0);
    EXPECT_EQ(Count("B3"), 1);
    // Once the lifetime is over, the card is asked again.
    now_ += 61;
    EXPECT_EQ(Read("mscp", "data"), content);
    EXPECT_EQ(Count("B0"), 1);
}

// A write the card refuses is an error, also with a status word no map
// names, and leaves neither the directory nor the cache believing it.
TEST_F(MdFileSystemTest, refused_write_is_an_error_and_never_read_back) {
    for (std::uint16_t sw : {0x6A81, 0x6581}) {
        SCOPED_TRACE(ToHex(mdtest::Sw(sw)));
        Start();
        const Bytes directory = DirectoryBytes();
        const Bytes old = Read("", "cardcf");
        const Bytes refused = FromHex("01FFFFFFFFFF");
        Refuse(0xDC, -1, -1, 1, sw);
        EXPECT_NE(fs_->WriteFile(C(), nullptr, "cardcf", refused.data(), 6, true), SCARD_S_SUCCESS);
        EXPECT_EQ(Read("", "cardcf"), old);
        EXPECT_EQ(DirectoryBytes(), directory);
        Refuse(0xDD, -1, -1, 1, sw);
        EXPECT_NE(fs_->WriteFile(C(), nullptr, "cardcf", refused.data(), 6, false), SCARD_S_SUCCESS);
        EXPECT_EQ(Read("", "cardcf"), old);
    }
}

// The call holds the card: a record read or written is not read again, a
// file of size 0 is not read at all, and a write of what the record or the
// directory holds already sends nothing.
TEST_F(MdFileSystemTest, each_record_is_read_once_and_a_write_of_what_the_card_holds_sends_nothing) {
    Start();
    EXPECT_EQ(Read("mscp", "cmapfile"), Bytes());
    EXPECT_EQ(Count("B3"), 0) << "a file of size 0";
    const Bytes cardcf = Read("", "cardcf");
    EXPECT_EQ(Read("", "cardcf"), cardcf);
    EXPECT_EQ(Count("B3"), 1);

    ClearTrace();
    ASSERT_EQ(fs_->WriteFile(C(), nullptr, "cardcf", cardcf.data(), 6, true), SCARD_S_SUCCESS);
    EXPECT_TRUE(Sent().empty()) << "the record and the directory hold it already";
    const Bytes counted = FromHex("010002000300");
    ASSERT_EQ(fs_->WriteFile(C(), nullptr, "cardcf", counted.data(), 6, true), SCARD_S_SUCCESS);
    EXPECT_EQ(Count("DC"), 1);
    EXPECT_EQ(Count("D6"), 0) << "the entry's size stays";
    EXPECT_EQ(Record(0x8043, 1), counted);
    ClearTrace();
    ASSERT_EQ(fs_->WriteFile(C(), nullptr, "cardcf", counted.data(), 6, true), SCARD_S_SUCCESS);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Read("", "cardcf"), counted);
    EXPECT_TRUE(Sent().empty());

    // What a refused write may have left is read anew.
    Refuse(0xDC, -1, -1, 1, 0x6581);
    EXPECT_NE(fs_->WriteFile(C(), nullptr, "cardcf", cardcf.data(), 6, true), SCARD_S_SUCCESS);
    ClearTrace();
    EXPECT_EQ(Read("", "cardcf"), counted);
    EXPECT_EQ(Count("B3"), 1);
    // And what was known goes with the caches' lifetime.
    now_ += 61;
    ClearTrace();
    ASSERT_EQ(fs_->WriteFile(C(), nullptr, "cardcf", counted.data(), 6, true), SCARD_S_SUCCESS);
    EXPECT_EQ(Count("DC"), 1);
}

// Deferred, the directory's changes wait for the next content write, which
// sends them first, in one write with a file's new size; Rollback drops
// what has not gone yet.
TEST_F(MdFileSystemTest, deferred_directory_changes_go_in_one_write_ahead_of_the_next_content) {
    Start();
    fs_->DeferDirectoryWrites(true);
    MdFileSystem::KeyLink first{0, 0x0901, 22}, second{1, 0x0902, 22};
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "ksc00", 800, 1, &first), SCARD_S_SUCCESS);
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "ksc01", 800, 1, &second), SCARD_S_SUCCESS);
    EXPECT_EQ(Count("D6"), 0);
    EXPECT_EQ(fs_->FileExists(C(), "mscp", "ksc01"), SCARD_S_SUCCESS) << "the directory as it will be";
    const Bytes map = Pattern(86, 4);
    ASSERT_EQ(fs_->WriteFile(C(), "mscp", "cmapfile", map.data(), 86, true), SCARD_S_SUCCESS);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(Count("D6"), 1);
    EXPECT_EQ(sent.back().substr(0, 4), "00DC") << "the directory goes ahead of the content";
    EXPECT_EQ(Record(0x8043, 2), map);
    const Bytes directory = DirectoryBytes();
    EXPECT_EQ(directory[1], 5) << "both new entries";
    ClearTrace();
    EXPECT_EQ(fs_->Flush(C()), SCARD_S_SUCCESS);
    EXPECT_TRUE(Sent().empty());

    // Kept back and rolled back: nothing goes to the card.
    Start();
    fs_->DeferDirectoryWrites(true);
    const Bytes before = DirectoryBytes();
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "ksc00", 800, 1, &first), SCARD_S_SUCCESS);
    EXPECT_EQ(fs_->Rollback(C()), SCARD_S_SUCCESS);
    EXPECT_EQ(Count("D6"), 0);
    EXPECT_EQ(DirectoryBytes(), before);
    EXPECT_EQ(fs_->FileExists(C(), "mscp", "ksc00"), SCARD_E_FILE_NOT_FOUND);
}

// ---- Deleting files -------------------------------------------------------

TEST_F(MdFileSystemTest, deleted_file_is_gone_with_its_content_and_a_refused_delete_keeps_both) {
    Start();
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "x", 3, 1), SCARD_S_SUCCESS);
    const Bytes abc = FromHex("414243");
    ASSERT_EQ(fs_->WriteFile(C(), "mscp", "x", abc.data(), 3, true), SCARD_S_SUCCESS);
    const std::uint8_t record = fs_->Entries().back().Record();

    // The directory write refused: the file and its content stay.
    const Bytes directory = DirectoryBytes();
    Refuse(0xD6, -1, -1, 1, 0x6581);
    EXPECT_NE(fs_->DeleteFile(C(), "mscp", "x"), SCARD_S_SUCCESS);
    EXPECT_EQ(DirectoryBytes(), directory);
    EXPECT_EQ(Record(0x8043, record), abc);
    EXPECT_EQ(Read("mscp", "x"), abc);

    ASSERT_EQ(fs_->DeleteFile(C(), "mscp", "x"), SCARD_S_SUCCESS);
    EXPECT_EQ(Record(0x8043, record), Bytes{0x00});
    Read("mscp", "x", SCARD_E_FILE_NOT_FOUND);
    // A new file of the name holds nothing of the old one's content: here
    // the certificate of the key it is linked to.
    MdFileSystem::KeyLink first{0, 0x0901, 22};
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "x", 3, 1, &first), SCARD_S_SUCCESS);
    const Bytes certificate = card_->Mf().FindByName(FromHex("D2760000030C01"))->Child(0xC000)->records[0];
    EXPECT_EQ(Read("mscp", "x"), certificate);

    MdFileSystem::KeyLink link{0, 0x0901, 22};
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "kxc00", 800, 1, &link), SCARD_S_SUCCESS);
    ClearTrace();
    ASSERT_EQ(fs_->DeleteFile(C(), "mscp", "kxc00"), SCARD_S_SUCCESS);
    EXPECT_EQ(Count("D6"), 1);
    EXPECT_EQ(Count("DC") + Count("DD"), 0) << "a key-linked file's certificate stays";
}

// ---- Rollback -------------------------------------------------------------

TEST_F(MdFileSystemTest, rollback_puts_back_the_directory_and_the_contents_it_changed) {
    Start();
    const Bytes directory = DirectoryBytes();
    const Bytes cardcf = Record(0x8043, 1);
    const Bytes cmapfile = Record(0x8043, 2);
    ASSERT_EQ(fs_->CreateFile(C(), "mscp", "new", 6, 1), SCARD_S_SUCCESS);
    const Bytes data = Pattern(500, 1);
    ASSERT_EQ(fs_->WriteFile(C(), "mscp", "cmapfile", data.data(), 500, true), SCARD_S_SUCCESS);
    ASSERT_EQ(fs_->WriteFile(C(), nullptr, "cardcf", data.data(), 6, true), SCARD_S_SUCCESS);
    ASSERT_EQ(fs_->WriteFile(C(), nullptr, "cardcf", data.data() + 1, 6, true), SCARD_S_SUCCESS);
    EXPECT_TRUE(fs_->Changed());
    ASSERT_EQ(fs_->Rollback(C()), SCARD_S_SUCCESS);
    EXPECT_EQ(DirectoryBytes(), directory);
    EXPECT_EQ(Record(0x8043, 1), cardcf);
    EXPECT_EQ(Record(0x8043, 2), cmapfile);
    EXPECT_EQ(Read("mscp", "new", SCARD_E_FILE_NOT_FOUND), Bytes());
}

}  // namespace
