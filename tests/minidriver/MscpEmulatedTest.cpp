// The container files of ZEMA 4.0 Mavik cards on the simulated card: the
// labels that name keys, the table entries, "cmapfile" records, certificate
// entries and "cardcf" counters each operation leaves, read back as the
// simulator's own view of the files; and a card that refuses a step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "minidriver/MscpEmulated.h"
#include "sim/images/ContainerView.h"
#include "sim/images/Images.h"
#include "tests/minidriver/MdEmulatedCard.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;
using mdtest::DirectoryFile;
using mdtest::FromHex;
using mdtest::ToHex;

constexpr std::size_t kRecord = 86;

// A table entry as the card holds it: in use, reference low byte first,
// specification, FF, usage.
Bytes TableEntry(std::uint16_t reference, std::uint8_t keySpec, std::uint8_t usage = 1) {
    return {0x01, static_cast<std::uint8_t>(reference), static_cast<std::uint8_t>(reference >> 8), keySpec, 0xFF, usage};
}

// A map record's flags and sizes (bytes 80 to 85) and the 40 characters of
// its name: 36 with '-' at 8, 13, 18 and 23, upper-case hexadecimal digits
// elsewhere, the last four the key reference low byte first when given, and
// four zero characters.
void ExpectRecord(const Bytes& record, std::uint8_t flags, std::uint16_t signatureBits, std::uint16_t exchangeBits,
                  int keyReference) {
    ASSERT_EQ(record.size(), kRecord);
    EXPECT_EQ(ToHex(Bytes(record.begin() + 80, record.end())),
              ToHex(Bytes{flags, 0x00, static_cast<std::uint8_t>(signatureBits), static_cast<std::uint8_t>(signatureBits >> 8),
                          static_cast<std::uint8_t>(exchangeBits), static_cast<std::uint8_t>(exchangeBits >> 8)}));
    std::string name;
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(record[2 * i + 1], 0x00) << i;
        name.push_back(static_cast<char>(record[2 * i]));
    }
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = name[i];
        EXPECT_TRUE(dash ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << name;
    }
    EXPECT_EQ(name.substr(36), std::string(4, '\0'));
    if (keyReference >= 0) {
        char suffix[5];
        std::snprintf(suffix, sizeof suffix, "%02X%02X", keyReference & 0xFF, keyReference >> 8);
        EXPECT_EQ(name.substr(32, 4), suffix) << name;
    }
}

std::string NameOf(const Bytes& record) {
    std::string name;
    for (std::size_t i = 0; i < 36; ++i) name.push_back(static_cast<char>(record[2 * i]));
    return name;
}

class MscpEmulatedTest : public mdtest::MdSimTest {
protected:
    // A ZEMA 4.0 Mavik card, prepared by the test, with the user's PIN
    // verified, and an updater on the test's connection.
    void Start(const std::function<void(sim::Card&)>& prepare = nullptr) {
        updater_.reset();
        if (handle_ != 0) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
        if (context_ != 0) SCardReleaseContext(context_);
        handle_ = 0;
        context_ = 0;
        card_ = std::shared_ptr<sim::Card>(sim::MakeCard("mavik-z4"));
        if (prepare) prepare(*card_);
        Insert(card_);
        VerifyUserPin();
        updater_ = std::make_unique<MscpEmulated>(context_, handle_);
        ClearTrace();
    }
    sim::EmulatedContainers View() { return sim::ReadEmulatedContainers(card_->Mf()); }
    Bytes Entry(std::size_t index) {
        const Bytes table = View().table;
        return Bytes(table.begin() + static_cast<long>(21 + 6 * index), table.begin() + static_cast<long>(27 + 6 * index));
    }
    Bytes File(const std::string& directory, const std::string& name) {
        const sim::EmulatedContainers view = View();
        const sim::EmulatedEntry* entry = view.Find(directory, name);
        return entry != nullptr ? entry->content : Bytes{0xEE};
    }
    Bytes MapRecord(std::size_t index) {
        const Bytes map = File("mscp", "cmapfile");
        if (map.size() < (index + 1) * kRecord) return {};
        return Bytes(map.begin() + static_cast<long>(index * kRecord), map.begin() + static_cast<long>((index + 1) * kRecord));
    }

    // The card's table with these entries (index, bytes).
    static void SetTable(sim::Card& card, const std::vector<std::pair<std::size_t, Bytes>>& entries) {
        Bytes& table = card.Mf().ChildBySfi(7)->data;
        for (const auto& [index, bytes] : entries) std::copy(bytes.begin(), bytes.end(), table.begin() + static_cast<long>(21 + 6 * index));
    }
    // "cmapfile" with this content (record 2 of EF 8043).
    static void SetMap(sim::Card& card, const Bytes& content) {
        sim::File* app = card.Mf().FindByName(mdtest::kFsAid);
        app->Child(0x8042)->data = DirectoryFile({mdtest::Plain("", "cardcf", 6, 1).Bytes34(), mdtest::Dir("mscp").Bytes34(),
                                                  mdtest::Plain("mscp", "cmapfile", static_cast<std::uint32_t>(content.size()), 2).Bytes34()});
        app->Child(0x8043)->records[1] = content.empty() ? Bytes{0x00} : content;
    }

    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<MscpEmulated> updater_;
};

// ---- Labels ---------------------------------------------------------------

TEST(MscpEmulatedLabels, label_names_a_key_the_card_table_knows_or_none) {
    const struct {
        const char* label;
        std::uint16_t reference;  // 0: names none
        std::uint8_t keyType;
        std::uint8_t usage;
    } cases[] = {
        {"PrK.ICC.EX3.RSA", 0x0603, 23, 1},
        {"PuK.ICC.EX32.ECC", 0x0620, 23, 1},
        {"EF.C.ICC.WQ12.ECC", 0x090C, 22, 1},
        {"PrK.ICC.WQ1.RSA", 0x0901, 22, 1},
        {"PrK.ICC.EX33.ECC", 0, 0, 0},   // beyond the EXT keys
        {"PrK.ICC.EX259.RSA", 0, 0, 0},  // no longer folded into the base
        {"PrK.ICC.WQ13.RSA", 0, 0, 0},
        {"PrK.ICC.EX0.RSA", 0, 0, 0},
        {"PrK.ICC.EX3", 0, 0, 0},        // no "." after the number
        {"PrK.ICC.EX3a.RSA", 0, 0, 0},
        {"PrK.ICC.EX.RSA", 0, 0, 0},
        {"PrK.ICC.EX-3.RSA", 0, 0, 0},
        {"", 0, 0, 0},
        // Without a tag, by the words in the label.
        {"RSA Encryption Key", 0x0808, 25, 4},
        {"RSA 2K Key", 0x080A, 25, 4},
        {"RSA Authentication Encryption", 0x0807, 25, 4},
        {"ECC RSA Advanced", 0x0809, 25, 4},  // the RSA rules win
        {"ECC Encryption", 0x0802, 25, 4},
        {"ECC Advanced Signature", 0x0801, 25, 4},
        {"ECC Authentication", 0x0803, 25, 4},
        {"RSA Signature", 0, 0, 0},
        {"rsa encryption", 0, 0, 0},  // case counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MscpEmulated::LabelKey key;
        EXPECT_EQ(MscpEmulated::ParseLabel(c.label, key), c.reference != 0);
        EXPECT_EQ(key.keyReference, c.reference);
        EXPECT_EQ(key.keyType, c.keyType);
        EXPECT_EQ(key.usage, c.usage);
    }
}

// ---- Adding containers ----------------------------------------------------

TEST_F(MscpEmulatedTest, added_containers_fill_table_map_certificate_entries_and_cache) {
    Start();
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 2, 2048, 1500), MdOutcome::Done);
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.EX3.RSA", 1, 1024, 900), MdOutcome::Done);
    EXPECT_EQ(ToHex(Entry(0)), ToHex(TableEntry(0x0901, 2)));
    EXPECT_EQ(ToHex(Entry(1)), ToHex(TableEntry(0x0603, 1)));
    EXPECT_EQ(File("mscp", "cmapfile").size(), 2 * kRecord);
    ExpectRecord(MapRecord(0), 0x03, 2048, 0, 0x0901);  // the first is the default
    ExpectRecord(MapRecord(1), 0x01, 0, 1024, 0x0603);
    const sim::EmulatedContainers view = View();
    const sim::EmulatedEntry* signature = view.Find("mscp", "ksc00");
    const sim::EmulatedEntry* exchange = view.Find("mscp", "kxc01");
    ASSERT_NE(signature, nullptr);
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(signature->name, "ksc00");
    EXPECT_EQ(ToHex(signature->raw), ToHex([] {
                  mdtest::E e;
                  e.directory = "mscp";
                  e.name = "ksc00";
                  e.size = 1500;
                  e.type = 22;
                  e.keyReference = 0x0901;
                  return e.Bytes34();
              }()));
    EXPECT_EQ(exchange->size, 900u);
    EXPECT_EQ(exchange->type, 23);
    EXPECT_EQ(exchange->container, 1);
    // Containers raised once per map written, files once per entry made.
    EXPECT_EQ(ToHex(File("", "cardcf")), "010002000200");
}

// A key that has a table entry keeps it, even when a lower one is free; its
// record is written anew with a new name, and it is the default only when no
// other record is. The map is written up to the table's last entry in use,
// records of others kept.
TEST_F(MscpEmulatedTest, key_keeps_its_entry_and_the_map_keeps_the_other_records) {
    Bytes map(4 * kRecord, 0x00);
    Bytes other = mdtest::Pattern(kRecord, 5);
    other[80] = 0x01;
    std::copy(other.begin(), other.end(), map.begin() + 2 * kRecord);
    map[80] = 0x01;
    map[3 * kRecord + 80] = 0x03;  // record 3 is the default
    Start([&](sim::Card& card) {
        SetTable(card, {{0, TableEntry(0x0905, 3)}, {2, TableEntry(0x0903, 1)}, {3, TableEntry(0x0902, 1)}});
        SetMap(card, map);
    });
    ASSERT_EQ(updater_->AddContainer("PuK.ICC.WQ7.ECC", 3, 256, 400), MdOutcome::Done);
    EXPECT_EQ(ToHex(Entry(1)), ToHex(TableEntry(0x0907, 3)));
    const Bytes written = File("mscp", "cmapfile");
    ASSERT_EQ(written.size(), 4 * kRecord);
    ExpectRecord(MapRecord(1), 0x01, 256, 0, 0x0907);
    EXPECT_EQ(MapRecord(2), other);
    EXPECT_EQ(MapRecord(3)[80], 0x03);

    ASSERT_EQ(updater_->AddContainer("PuK.ICC.WQ5.ECC", 3, 256, 401), MdOutcome::Done);
    EXPECT_EQ(ToHex(Entry(0)), ToHex(TableEntry(0x0905, 3))) << "its own entry, not a new one";
    ExpectRecord(MapRecord(0), 0x01, 256, 0, 0x0905);
    const std::string first = NameOf(MapRecord(0));
    ASSERT_EQ(updater_->AddContainer("PuK.ICC.WQ5.ECC", 3, 256, 401), MdOutcome::Done);
    EXPECT_NE(NameOf(MapRecord(0)), first) << "a new name each time";
    EXPECT_EQ(File("mscp", "cmapfile").size(), 4 * kRecord);
}

// A table whose header is not valid is made valid once, its entries kept.
TEST_F(MscpEmulatedTest, invalid_table_header_is_rewritten_once_with_its_entries) {
    Start([](sim::Card& card) {
        Bytes& table = card.Mf().ChildBySfi(7)->data;
        table[0] = 0x00;
        table[3] = 0x77;
        SetTable(card, {{2, TableEntry(0x0902, 1)}});
        Bytes map(3 * kRecord, 0x00);
        map[2 * kRecord + 80] = 0x03;
        SetMap(card, map);
    });
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Done);
    const Bytes table = View().table;
    EXPECT_EQ(ToHex(Bytes(table.begin(), table.begin() + 21)), "0115737710" + std::string(32, '0'));
    EXPECT_EQ(ToHex(Entry(2)), ToHex(TableEntry(0x0902, 1)));
    EXPECT_EQ(ToHex(Entry(0)), ToHex(TableEntry(0x0901, 1)));
    int tableWrites = 0;
    for (const std::string& c : Sent()) tableWrites += c.rfind("00D68700", 0) == 0;
    EXPECT_EQ(tableWrites, 2) << "the header once, then the entry";
}

// The last free entry: container 45 (2D), its signature certificate entry.
TEST_F(MscpEmulatedTest, the_last_container_index_is_taken_and_a_full_table_refuses_more) {
    Start([](sim::Card& card) {
        std::vector<std::pair<std::size_t, Bytes>> entries;
        for (std::size_t i = 0; i < 45; ++i) entries.push_back({i, TableEntry(static_cast<std::uint16_t>(0x0601 + i % 32), 1)});
        SetTable(card, entries);
        Bytes map(45 * kRecord, 0x00);
        for (std::size_t i = 0; i < 45; ++i) map[i * kRecord + 80] = i == 0 ? 0x03 : 0x01;
        SetMap(card, map);
    });
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 2, 2048, 1500), MdOutcome::Done);
    const sim::EmulatedContainers view = View();
    const sim::EmulatedEntry* entry = view.Find("mscp", "ksc2D");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "ksc2d");
    EXPECT_EQ(entry->size, 1500u);
    EXPECT_EQ(entry->container, 45);
    EXPECT_EQ(File("mscp", "cmapfile").size(), 46 * kRecord);
    const Bytes before = View().table;
    EXPECT_EQ(updater_->AddContainer("PrK.ICC.WQ2.RSA", 2, 2048, 1500), MdOutcome::Failed) << "no room";
    EXPECT_EQ(View().table, before);
}

// ---- Removing containers --------------------------------------------------

// The removed record is cleared, the map written up to the last entry that
// was in use; the default passes to the lowest container left.
TEST_F(MscpEmulatedTest, removed_container_hands_the_default_on) {
    Start();
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Done);
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ2.RSA", 1, 2048, 100), MdOutcome::Done);
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ3.RSA", 1, 2048, 100), MdOutcome::Done);
    ASSERT_EQ(updater_->RemoveCertificates("PrK.ICC.WQ1.RSA"), MdOutcome::Done);
    ASSERT_EQ(updater_->RemoveContainer("PrK.ICC.WQ1.RSA"), MdOutcome::Done);
    EXPECT_EQ(Entry(0), Bytes(6, 0x00));
    EXPECT_EQ(MapRecord(0), Bytes(kRecord, 0x00));
    EXPECT_EQ(MapRecord(1)[80], 0x03) << "the lowest container left is the default";
    EXPECT_EQ(MapRecord(2)[80], 0x01);
    EXPECT_EQ(View().Find("mscp", "kxc00"), nullptr);

    ASSERT_EQ(updater_->RemoveContainer("PrK.ICC.WQ3.RSA"), MdOutcome::Done);
    EXPECT_EQ(File("mscp", "cmapfile").size(), 3 * kRecord) << "up to the removed, highest record";
    EXPECT_EQ(MapRecord(2), Bytes(kRecord, 0x00));
    EXPECT_EQ(MapRecord(1)[80], 0x03);
    EXPECT_EQ(updater_->RemoveContainer("PrK.ICC.WQ3.RSA"), MdOutcome::Skipped);
    EXPECT_EQ(updater_->RemoveContainer("Nothing"), MdOutcome::Skipped);
}

// A table that holds a key's reference twice (another writer's doing): every
// operation takes the first entry in use, so that the container removed is
// the one the key's certificate entry and record belong to.
TEST_F(MscpEmulatedTest, key_named_twice_in_the_table_is_found_by_one_rule) {
    Start([](sim::Card& card) {
        SetTable(card, {{1, TableEntry(0x0901, 1)}, {3, TableEntry(0x0901, 1)}});
        Bytes map(4 * kRecord, 0x00);
        map[1 * kRecord + 80] = 0x03;
        map[3 * kRecord + 80] = 0x01;
        SetMap(card, map);
    });
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 700), MdOutcome::Done);
    EXPECT_NE(View().Find("mscp", "kxc01"), nullptr);
    ASSERT_EQ(updater_->RemoveCertificates("PrK.ICC.WQ1.RSA"), MdOutcome::Done);
    ASSERT_EQ(updater_->RemoveContainer("PrK.ICC.WQ1.RSA"), MdOutcome::Done);
    EXPECT_EQ(Entry(1), Bytes(6, 0x00));
    EXPECT_EQ(ToHex(Entry(3)), ToHex(TableEntry(0x0901, 1)));
    EXPECT_EQ(MapRecord(1), Bytes(kRecord, 0x00));
    EXPECT_EQ(View().Find("mscp", "kxc01"), nullptr);
}

// ---- The certificate entry of a key the map has no class for ---------------

TEST_F(MscpEmulatedTest, key_specification_0_keeps_the_container_and_renews_its_certificate_entry) {
    Start();
    ASSERT_EQ(updater_->AddContainer("PuK.ICC.WQ7.ECC", 3, 256, 500), MdOutcome::Done);
    const Bytes table = View().table;
    const Bytes map = File("mscp", "cmapfile");
    ASSERT_EQ(updater_->RemoveCertificates("PuK.ICC.WQ7.ECC"), MdOutcome::Done);
    ASSERT_EQ(updater_->AddContainer("PuK.ICC.WQ7.ECC", 0, 256, 640), MdOutcome::Done);
    EXPECT_EQ(View().table, table);
    EXPECT_EQ(File("mscp", "cmapfile"), map);
    const sim::EmulatedContainers view = View();
    ASSERT_NE(view.Find("mscp", "ksc00"), nullptr);
    EXPECT_EQ(view.Find("mscp", "ksc00")->size, 640u);
    EXPECT_EQ(updater_->AddContainer("PuK.ICC.WQ8.ECC", 0, 256, 640), MdOutcome::Skipped) << "no container to keep";
}

// ---- Cards and directories without the files -------------------------------

TEST_F(MscpEmulatedTest, a_card_without_mscp_is_left_alone_and_one_without_cardcf_gets_it_made) {
    // Without "mscp" the card keeps no container files: nothing is written,
    // not even the table, whose entry would name a container that cannot be.
    Start([](sim::Card& card) {
        card.Mf().FindByName(mdtest::kFsAid)->Child(0x8042)->data =
            DirectoryFile({mdtest::Plain("", "cardcf", 6, 1).Bytes34()});
    });
    EXPECT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Skipped);
    EXPECT_EQ(updater_->RemoveCertificates("PrK.ICC.WQ1.RSA"), MdOutcome::Skipped);
    EXPECT_EQ(updater_->RemoveContainer("PrK.ICC.WQ1.RSA"), MdOutcome::Skipped);
    EXPECT_EQ(Entry(0), Bytes(6, 0x00));
    EXPECT_EQ(ToHex(File("", "cardcf")), "010000000000");
    for (const std::string& c : Sent()) EXPECT_TRUE(c.substr(2, 2) != "D6" && c.substr(2, 2) != "DC") << c;

    // Without "cardcf": made with six zero bytes, then counted.
    Start([](sim::Card& card) {
        card.Mf().FindByName(mdtest::kFsAid)->Child(0x8042)->data =
            DirectoryFile({mdtest::Dir("mscp").Bytes34(), mdtest::Plain("mscp", "cmapfile", 0, 2).Bytes34()});
        card.Mf().FindByName(mdtest::kFsAid)->Child(0x8043)->records[0] = FromHex("FFFFFFFFFFFF");
    });
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Done);
    EXPECT_EQ(ToHex(File("", "cardcf")), "010001000100");

    // Not a ZEMA 4.0 Mavik card: nothing is sent beyond what tells its type.
    updater_.reset();
    std::shared_ptr<sim::CardPeer> porvid(sim::MakeCard("porvid-z3"));
    SCardDisconnect(handle_, SCARD_LEAVE_CARD);
    SCardReleaseContext(context_);
    handle_ = 0;
    context_ = 0;
    Readers().RemoveCard(mdtest::kReader);
    Insert(porvid);
    MscpEmulated other(context_, handle_);
    EXPECT_EQ(other.AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Skipped);
    for (const std::string& c : Sent()) EXPECT_TRUE(c.substr(2, 2) == "A4" || c.substr(2, 2) == "B0" ||
                                                    c.substr(2, 2) == "B2" || c.substr(0, 4) == "80AA")
                                            << c;
}

// ---- Names ----------------------------------------------------------------

// New names come from the system's random source: the C run time's
// generator is neither used nor seeded anew, and two containers made at once
// get different names.
TEST_F(MscpEmulatedTest, container_names_come_from_the_system_random_source) {
    Start();
    std::srand(4242);
    std::rand();
    const int second = std::rand();
    std::srand(4242);
    std::rand();
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Done);
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ2.RSA", 1, 2048, 100), MdOutcome::Done);
    EXPECT_EQ(std::rand(), second);
    EXPECT_NE(NameOf(MapRecord(0)).substr(0, 32), NameOf(MapRecord(1)).substr(0, 32));
}

// ---- Commands ---------------------------------------------------------------

// One updater reads each file once, its read-ahead writes nothing, and an
// operation with nothing to change sends no command; one that adds a
// container writes the table, the directory once (the certificate entry and
// the map's new size), the map and the card cache, and what stays as the
// card holds it is not written.
TEST_F(MscpEmulatedTest, an_updater_reads_each_file_once_and_writes_only_what_changes) {
    Start();
    updater_->ReadAhead();
    for (const std::string& c : Sent()) {
        const std::string ins = c.substr(2, 2);
        EXPECT_TRUE(ins == "A4" || ins == "B0" || ins == "B2" || ins == "B3") << c;
    }
    ClearTrace();
    EXPECT_EQ(updater_->RemoveCertificates("PrK.ICC.WQ1.RSA"), MdOutcome::Skipped);
    EXPECT_EQ(updater_->RemoveContainer("PrK.ICC.WQ1.RSA"), MdOutcome::Skipped);
    EXPECT_TRUE(Sent().empty());

    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Done);
    std::vector<std::string> writes;
    for (const std::string& c : Sent()) {
        EXPECT_NE(c.substr(2, 2), "B0") << c;
        EXPECT_NE(c.substr(2, 2), "B3") << c;
        if (c.substr(2, 2) == "D6" || c.substr(2, 2) == "DC") writes.push_back(c.substr(0, 8));
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"00D68700", "00D60000", "00DC0204", "00DC0104"}));
    EXPECT_EQ(Entry(0), TableEntry(0x0901, 1));

    // The same container again: a new name in the map and the counters; the
    // table and the directory stay as they are.
    ClearTrace();
    ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Done);
    writes.clear();
    for (const std::string& c : Sent())
        if (c.substr(2, 2) == "D6" || c.substr(2, 2) == "DC") writes.push_back(c.substr(0, 8));
    EXPECT_EQ(writes, (std::vector<std::string>{"00DC0204", "00DC0104"}));

    // Removed: the map, the certificate entry, the card cache, and last,
    // under the master file, the table.
    ClearTrace();
    ASSERT_EQ(updater_->RemoveContainer("PrK.ICC.WQ1.RSA"), MdOutcome::Done);
    std::vector<std::string> sent;
    for (const std::string& c : Sent()) sent.push_back(c.substr(0, 8));
    EXPECT_EQ(sent, (std::vector<std::string>{"00DC0204", "00A4020C", "00D60000", "00A4020C", "00DC0104", "00A4000C",
                                              "00D68700"}));
}

// ---- A card that refuses a step -------------------------------------------

// The master file is selected before the table is written by its short
// identifier, and a refused selection stops there: the identifier would
// name a file of whatever DF is current.
TEST_F(MscpEmulatedTest, table_is_written_only_under_the_master_file) {
    Start();
    ASSERT_EQ(updater_->Card().EnsureCardInfo(), SCARD_S_SUCCESS);
    // Not the current DF, as after the token's own commands.
    ASSERT_EQ(updater_->Card().SelectByName(mdtest::kFsAid.data(), static_cast<DWORD>(mdtest::kFsAid.size())),
              SCARD_S_SUCCESS);
    ClearTrace();
    Refuse(0xA4, 0x00, 0x0C, 1, 0x6581);
    const Bytes table(297, 0x01);
    EXPECT_NE(updater_->Card().WriteContainerTable(table.data()), SCARD_S_SUCCESS);
    for (const std::string& c : Sent()) EXPECT_NE(c.substr(0, 6), "00D687") << c;
}

// Every write is judged; a refused one fails the operation, and the rollback
// leaves the table, the directory and the contents as they were.
TEST_F(MscpEmulatedTest, refused_step_fails_the_operation_and_rolls_back) {
    const struct {
        const char* what;
        sim::InjectedFault fault;
    } cases[] = {
        {"table read", {0xB0, 0x87, 0x00, 1, 0x6581, 0}},
        {"table write", {0xD6, 0x87, 0x00, 1, 0x6581, 0}},
        {"map write", {0xDC, -1, -1, 1, 0x6A84, 0}},
        {"cache write", {0xDC, -1, -1, 2, 0x6581, 0}},
        {"directory write", {0xD6, 0x00, 0x00, 1, 0x6F00, 0}},
        {"certificate entry's directory write answered with an unlisted refusal", {0xD6, 0x00, 0x00, 1, 0x6A81, 0}},
        {"card type", {0xB2, 0x01, 0x04, 1, 0, SCARD_E_COMM_DATA_LOST}},
        {"directory read", {0xB0, 0x00, 0x00, 1, 0, SCARD_E_COMM_DATA_LOST}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start([](sim::Card& card) { SetTable(card, {{0, TableEntry(0x0902, 1)}}); });
        ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ2.RSA", 1, 2048, 100), MdOutcome::Done);
        updater_ = std::make_unique<MscpEmulated>(context_, handle_);
        const sim::EmulatedContainers before = View();
        const Bytes cardcf = File("", "cardcf"), map = File("mscp", "cmapfile");
        Readers().InjectFault(mdtest::kReader, c.fault);
        EXPECT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Failed);
        EXPECT_EQ(Readers().ClearFaults(mdtest::kReader), 0) << "the fault struck";
        EXPECT_EQ(updater_->Rollback(), SCARD_S_SUCCESS);
        EXPECT_EQ(View().table, before.table);
        EXPECT_EQ(View().directory, before.directory);
        EXPECT_EQ(File("", "cardcf"), cardcf);
        EXPECT_EQ(File("mscp", "cmapfile"), map);
    }
}

// ---- What the files hold --------------------------------------------------

// Content that does not parse as the file it comes from, and answers the
// card cannot have given, fail the operation before anything is written.
TEST_F(MscpEmulatedTest, files_that_do_not_parse_and_answers_no_card_gives_fail_before_any_write) {
    const struct {
        const char* what;
        std::function<void(sim::Card&)> prepare;
        sim::InjectedFault fault;
    } cases[] = {
        {"cmapfile of part of a record", [](sim::Card& card) { SetMap(card, Bytes(50, 0x01)); }, {}},
        {"cardcf of four bytes",
         [](sim::Card& card) {
             sim::File* app = card.Mf().FindByName(mdtest::kFsAid);
             app->Child(0x8042)->data = DirectoryFile({mdtest::Plain("", "cardcf", 4, 1).Bytes34(), mdtest::Dir("mscp").Bytes34(),
                                                       mdtest::Plain("mscp", "cmapfile", 0, 2).Bytes34()});
             app->Child(0x8043)->records[0] = FromHex("01000000");
         },
         {}},
        {"the table read short", nullptr, {0xB0, 0x87, 0x00, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}},
        {"the directory read as DEADBEEF", nullptr, {0xB0, 0x00, 0x00, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}},
        {"a record read that is no record", nullptr, {0xB3, -1, -1, 1, 0x9000, 0, Bytes(600, 0x5A)}},
        {"the selection of the application answered with data", nullptr,
         {0xA4, 0x04, 0x0C, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}},
        {"the answer-to-reset record as DEADBEEF", nullptr, {0xB2, 0x01, 0x04, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.prepare);
        if (c.fault.ins != 0) Readers().InjectFault(mdtest::kReader, c.fault);
        EXPECT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 1, 2048, 100), MdOutcome::Failed);
        EXPECT_EQ(Readers().ClearFaults(mdtest::kReader), 0) << "the fault struck";
        for (const std::string& command : Sent())
            EXPECT_TRUE(command.substr(2, 2) != "D6" && command.substr(2, 2) != "DC" && command.substr(2, 2) != "DD")
                << command;
    }
}

// ---- Cuts -----------------------------------------------------------------

// The card pulled after each command of an operation in turn: the container
// files name only what is there, whichever command was the last; the next
// operation on the card (another updater, for another key) mends what was
// left part-way.
TEST_F(MscpEmulatedTest, a_cut_at_any_command_leaves_no_container_that_names_what_is_missing_and_the_next_step_mends_it) {
    const struct {
        const char* what;
        std::function<MdOutcome(MscpEmulated&)> run;
        bool withContainer;  // the container is added first
    } operations[] = {
        {"container added", [](MscpEmulated& u) { return u.AddContainer("PrK.ICC.WQ1.RSA", 2, 2048, 900); }, false},
        {"container added again", [](MscpEmulated& u) { return u.AddContainer("PrK.ICC.WQ1.RSA", 2, 2048, 900); }, true},
        {"container removed", [](MscpEmulated& u) { return u.RemoveContainer("PrK.ICC.WQ1.RSA"); }, true},
        {"certificate entries removed", [](MscpEmulated& u) { return u.RemoveCertificates("PrK.ICC.WQ1.RSA"); }, true},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.what);
        Start();
        if (op.withContainer) {
            ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 2, 2048, 900), MdOutcome::Done);
            updater_ = std::make_unique<MscpEmulated>(context_, handle_);
        }
        ClearTrace();
        ASSERT_EQ(op.run(*updater_), MdOutcome::Done);
        const std::size_t commands = Sent().size();
        for (std::size_t n = 1; n < commands; ++n) {
            SCOPED_TRACE(::testing::Message() << "pulled after command " << n << " of " << commands);
            Start();
            if (op.withContainer) {
                ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ1.RSA", 2, 2048, 900), MdOutcome::Done);
                updater_ = std::make_unique<MscpEmulated>(context_, handle_);
            }
            Readers().RemoveCardAfter(mdtest::kReader, static_cast<int>(n));
            EXPECT_EQ(op.run(*updater_), MdOutcome::Failed);
            for (const std::string& p : sim::ContainerProblems(card_->Mf(), false)) ADD_FAILURE() << p;
            updater_.reset();
            PutCardBack(card_);
            MscpEmulated next(context_, handle_);
            EXPECT_EQ(next.AddContainer("PrK.ICC.WQ2.RSA", 1, 2048, 900), MdOutcome::Done);
            for (const std::string& p : sim::ContainerProblems(card_->Mf(), true)) ADD_FAILURE() << p;
        }
    }
}

// What a cut leaves, mended by the next operation whatever its key: a table
// entry whose record is not valid goes, with its certificate entries; a
// valid record without its table entry is cleared; a certificate entry of no
// valid container goes.
TEST_F(MscpEmulatedTest, the_next_operation_mends_what_a_cut_left) {
    const auto entry = [](const std::string& name, std::uint16_t reference, std::uint8_t container) {
        mdtest::E e;
        e.directory = "mscp";
        e.name = name;
        e.size = 900;
        e.type = 22;
        e.keyReference = reference;
        e.container = container;
        return e.Bytes34();
    };
    const struct {
        const char* what;
        std::function<void(sim::Card&)> prepare;
    } cases[] = {
        {"a table entry without its record, with its certificate entry",
         [&](sim::Card& card) {
             SetTable(card, {{0, TableEntry(0x0901, 2)}});
             sim::File* app = card.Mf().FindByName(mdtest::kFsAid);
             app->Child(0x8042)->data =
                 DirectoryFile({mdtest::Plain("", "cardcf", 6, 1).Bytes34(), mdtest::Dir("mscp").Bytes34(),
                                mdtest::Plain("mscp", "cmapfile", 86, 2).Bytes34(), entry("ksc00", 0x0901, 0)});
             app->Child(0x8043)->records[1] = Bytes(86, 0x00);
         }},
        {"a valid record without its table entry",
         [](sim::Card& card) {
             Bytes map(kRecord, 0x00);
             map[80] = 0x03;
             SetMap(card, map);
         }},
        {"a certificate entry of no container",
         [&](sim::Card& card) {
             sim::File* app = card.Mf().FindByName(mdtest::kFsAid);
             app->Child(0x8042)->data =
                 DirectoryFile({mdtest::Plain("", "cardcf", 6, 1).Bytes34(), mdtest::Dir("mscp").Bytes34(),
                                mdtest::Plain("mscp", "cmapfile", 0, 2).Bytes34(), entry("kxc05", 0x0905, 5)});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.prepare);
        EXPECT_FALSE(sim::ContainerProblems(card_->Mf(), true).empty()) << "the card holds what a cut left";
        ASSERT_EQ(updater_->AddContainer("PrK.ICC.WQ2.RSA", 1, 2048, 900), MdOutcome::Done);
        for (const std::string& p : sim::ContainerProblems(card_->Mf(), true)) ADD_FAILURE() << p;
    }
}

}  // namespace
