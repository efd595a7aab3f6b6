// The native container store of ZEMA 3.0 Mavik cards on the simulated card:
// which cards the updater takes, the labels that name keys, the key list,
// map, cache and link files each operation leaves, and a card that refuses
// any single step of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "minidriver/MscpNative.h"
#include "sim/images/Builder.h"
#include "sim/images/ContainerView.h"
#include "sim/images/Images.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;
using mdtest::FromHex;
using mdtest::ToHex;

constexpr std::size_t kRecord = 86;
const Bytes kMscpApp = FromHex("D2760000030C01");
const Bytes kExtApp = FromHex("D2760000030D01");

// A key list record: container index, flags, usage, certificate file and
// application.
Bytes KeyRecord(std::uint8_t container, std::uint8_t flags, std::uint8_t usage, std::uint16_t certificate,
                const Bytes& application) {
    Bytes r(32, 0x00);
    r[0] = container;
    r[5] = flags;
    r[7] = usage;
    r[8] = static_cast<std::uint8_t>(certificate >> 8);
    r[9] = static_cast<std::uint8_t>(certificate);
    std::copy(application.begin(), application.end(), r.begin() + 16);
    return r;
}
Bytes KeyList(const std::vector<Bytes>& records) {
    Bytes list{0x00, static_cast<std::uint8_t>(records.size())};
    for (const Bytes& r : records) list.insert(list.end(), r.begin(), r.end());
    return list;
}
// A map file of n records, the default (flags 03) at index def when given,
// the records of valid (flags 01) valid containers.
Bytes MapFile(std::size_t n, int def = -1, const std::vector<std::size_t>& valid = {}) {
    Bytes map{static_cast<std::uint8_t>(n * kRecord >> 8), static_cast<std::uint8_t>(n * kRecord), 0x04, 0x3D, 0x00};
    map.resize(5 + n * kRecord, 0x00);
    for (std::size_t i : valid) map[5 + i * kRecord + 80] = 0x01;
    if (def >= 0) map[5 + static_cast<std::size_t>(def) * kRecord + 80] = 0x03;
    return map;
}

std::string NameOf(const Bytes& map, std::size_t index) {
    std::string name;
    for (std::size_t i = 0; i < 36; ++i) name.push_back(static_cast<char>(map[5 + index * kRecord + 2 * i]));
    return name;
}

class MscpNativeTest : public mdtest::MdSimTest {
protected:
    // A ZEMA 3.0 Mavik card, prepared by the test, with the user's PIN
    // verified, and an updater on the test's connection.
    void Start(const std::function<void(sim::File& store)>& prepare = nullptr, bool make = true) {
        updater_.reset();
        if (handle_ != 0) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
        if (context_ != 0) SCardReleaseContext(context_);
        handle_ = 0;
        context_ = 0;
        card_ = std::shared_ptr<sim::Card>(sim::MakeCard("mavik-z3"));
        if (prepare) prepare(Store());
        Insert(card_);
        VerifyUserPin();
        if (make) updater_ = std::make_unique<MscpNative>(context_, handle_);
        ClearTrace();
    }
    sim::File& Store() { return *card_->Mf().FindByName(Bytes{'M', 'S', 'C', 'P'}); }
    Bytes& FileOf(std::uint16_t fid) { return Store().Child(fid)->data; }
    // Every file of the directory, by identifier.
    std::map<std::uint16_t, Bytes> Files() {
        std::map<std::uint16_t, Bytes> files;
        for (const auto& child : Store().children) files[child->fid] = child->data;
        return files;
    }
    Bytes Record(std::size_t index) {
        const Bytes& map = FileOf(0x0002);
        return Bytes(map.begin() + static_cast<long>(5 + index * kRecord), map.begin() + static_cast<long>(5 + (index + 1) * kRecord));
    }
    bool Writes() {
        for (const std::string& c : Sent()) {
            const std::string ins = c.substr(2, 2);
            if (ins == "D6" || ins == "E0" || ins == "E4") return true;
        }
        return false;
    }

    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<MscpNative> updater_;
};

// ---- The cards it takes, the labels it reads ------------------------------

TEST_F(MscpNativeTest, only_a_ZEMA_3_0_Mavik_card_is_taken_and_a_failing_card_is_told_apart) {
    const struct {
        const char* serial;  // EF 2F02; "" removes it
        int outcome;         // 0 taken, 1 not a Mavik card, 2 the card failed
        sim::InjectedFault fault;
    } cases[] = {
        {"5A0A89490173611020304050", 0, {}},
        {"5A0A8949017993601020304050", 0, {}},
        {"5A0A89490179941122334455", 1, {}},
        {"5A0A89490174651020304050", 1, {}},
        // An identification file that is no serial-number object, or one
        // longer than its file: no answer a card gives.
        {"DEADBEEF", 2, {}},
        {"5A0B89490173611020304050", 2, {}},
        {"", 1, {}},
        {"5A0A89490173611020304050", 2, {0xB0, -1, -1, 1, 0x6581, 0}},
        {"5A0A89490173611020304050", 2, {0xA4, 0x02, 0x04, 1, 0, SCARD_E_COMM_DATA_LOST}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        Start(nullptr, false);
        sim::File& mf = card_->Mf();
        if (std::string(c.serial).empty())
            mf.Remove(mf.Child(0x2F02));
        else
            mf.Child(0x2F02)->data = FromHex(c.serial);
        if (c.fault.ins != 0) Readers().InjectFault(mdtest::kReader, c.fault);
        int outcome = -1;
        try {
            MscpNative updater(context_, handle_);
            outcome = 0;
        } catch (const MscpNotMavikCard& e) {
            outcome = 1;
            EXPECT_STREQ(e.what(), "MSCP: Not an ZEMA3 Mavik Card");
        } catch (const MscpCardFailure&) {
            outcome = 2;
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_FALSE(Writes());
    }
}

TEST(MscpNativeLabels, label_names_an_application_and_a_certificate_file_or_none) {
    const struct {
        const char* label;
        const char* application;  // null: names none
        const char* certificate;
    } cases[] = {
        {"MSCP Public Encryption Key 1", "D2760000030C01", "4331"},
        {"MSCP Private Encryption Key 10", "D2760000030C01", "433A"},
        {"Ext. Private Encryption Key 3", "D2760000030D01", "4333"},
        {"Ext. MSCP Key 2", "D2760000030D01", "4332"},  // "Ext. " wins
        {"MSCP Key 207", "D2760000030C01", "43FF"},
        {"MSCP Key 208", nullptr, ""},  // its file would need a third byte
        {"MSCP Key 257", nullptr, ""},
        {"MSCP Key 0", nullptr, ""},
        {"MSCP Key ", nullptr, ""},
        {"MSCP Key x", nullptr, ""},
        {"MSCP Key 1x", nullptr, ""},
        {"Porvid Public Signature Key 1", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string application, certificate;
        EXPECT_EQ(MscpNative::ParseLabel(c.label, application, certificate), c.application != nullptr);
        EXPECT_EQ(application, c.application != nullptr ? c.application : "");
        EXPECT_EQ(certificate, c.certificate);
    }
    EXPECT_TRUE(MscpNative::IsMscpLabel("MSCP Public Encryption Key 1"));
    EXPECT_FALSE(MscpNative::IsMscpLabel("MSCPublic"));
}

// ---- Containers and links -------------------------------------------------

// The first container of the card: index 0, the key list written back, a
// map too short for any record rebuilt with one, the default.
TEST_F(MscpNativeTest, first_container_gets_index_0_in_a_rebuilt_map) {
    Start([](sim::File& store) { store.Child(0x0002)->data = FromHex("0000043D00"); });
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 4096), MdOutcome::Done);
    EXPECT_EQ(FileOf(0x80FF), KeyList({KeyRecord(0x00, 0x00, 2, 0x4331, kMscpApp)}));
    ASSERT_EQ(FileOf(0x0002).size(), 5 + kRecord);
    EXPECT_EQ(ToHex(Bytes(FileOf(0x0002).begin(), FileOf(0x0002).begin() + 5)), "0056043D00");
    // Flags 03, the size (1024 bits by the key's flags, whatever the caller
    // said) at the key-exchange offset.
    const Bytes record = Record(0);
    EXPECT_EQ(ToHex(Bytes(record.begin() + 72, record.end())), "0000000000000000" "030000000004");
    EXPECT_EQ(ToHex(FileOf(0x8001)), "0000000000010001000000");
}

// Key specifications 2 to 5 are signature keys: usage 1, the size at the
// signature offset, the link at EF 1200 + index; the others key exchange.
TEST_F(MscpNativeTest, key_specification_gives_usage_size_offset_and_link_file_alike) {
    const struct {
        std::uint8_t keySpec;
        std::uint8_t usage;
        std::size_t sizeAt;
        std::uint16_t link;
    } cases[] = {
        {1, 2, 84, 0x1102}, {2, 1, 82, 0x1202}, {3, 1, 82, 0x1202}, {4, 1, 82, 0x1202},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.keySpec));
        Start([](sim::File& store) {
            store.Child(0x80FF)->data = KeyList({KeyRecord(0x00, 0x20, 2, 0x4332, kMscpApp), KeyRecord(0x01, 0x20, 2, 0x4333, kMscpApp),
                                                 KeyRecord(0xFF, 0x20, 2, 0x4331, kMscpApp)});
            store.Child(0x0002)->data = MapFile(3, 0, {1});
        });
        ASSERT_EQ(updater_->AddContainerWithCert("MSCP Public Encryption Key 1", c.keySpec, 2048), MdOutcome::Done);
        EXPECT_EQ(FileOf(0x80FF)[2 + 64 + 7], c.usage);
        EXPECT_EQ(FileOf(0x80FF)[2 + 64], 0x02);
        EXPECT_EQ(Record(2)[c.sizeAt + 1], 0x08) << "2048 bits";
        EXPECT_EQ(Record(2)[80], 0x01);
        const std::map<std::uint16_t, Bytes> files = Files();
        ASSERT_EQ(files.count(c.link), 1u);
        EXPECT_EQ(ToHex(files.at(c.link)), "0009013D004331D2760000030C01");
        EXPECT_EQ(files.count(static_cast<std::uint16_t>(c.link ^ 0x0300)), 0u);
    }
}

// A container added again keeps its index and, when it was the default,
// stays the default; its name is new.
TEST_F(MscpNativeTest, container_added_again_keeps_its_index_and_default) {
    Start([](sim::File& store) {
        store.Child(0x80FF)->data = KeyList({KeyRecord(0x03, 0x00, 2, 0x4331, kMscpApp), KeyRecord(0x01, 0x00, 2, 0x4332, kMscpApp)});
        store.Child(0x0002)->data = MapFile(4, 3, {1});
    });
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Done);
    EXPECT_EQ(FileOf(0x80FF)[2], 0x03);
    EXPECT_EQ(Record(3)[80], 0x03);
    const std::string name = NameOf(FileOf(0x0002), 3);
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Done);
    EXPECT_EQ(Record(3)[80], 0x03);
    EXPECT_NE(NameOf(FileOf(0x0002), 3), name);
    // The other key's container is not the default while this one is.
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 2", 1, 1024), MdOutcome::Done);
    EXPECT_EQ(Record(1)[80], 0x01);
}

TEST_F(MscpNativeTest, removed_container_goes_with_its_links_and_hands_the_default_on) {
    Start([](sim::File& store) {
        store.Child(0x80FF)->data = KeyList({KeyRecord(0x02, 0x00, 1, 0x4331, kMscpApp), KeyRecord(0x00, 0x00, 2, 0x4332, kMscpApp)});
        store.Child(0x0002)->data = MapFile(3, 2);
        store.Child(0x0002)->data[5 + 80] = 0x01;
    });
    ASSERT_EQ(updater_->WriteCertificateLink("MSCP Public Encryption Key 1"), MdOutcome::Done);
    ASSERT_EQ(ToHex(Files().at(0x1202)), "0009013D004331D2760000030C01");
    // A link file whose deletion the card refuses, with a status word no
    // map names: the removal fails and is put back (by an updater of its
    // own, as each call makes one).
    updater_ = std::make_unique<MscpNative>(context_, handle_);
    const std::map<std::uint16_t, Bytes> linked = Files();
    Refuse(0xE4, -1, -1, 1, 0x6A81);
    EXPECT_EQ(updater_->RemoveContainer("MSCP Private Encryption Key 1"), MdOutcome::Failed);
    EXPECT_EQ(updater_->Rollback(), SCARD_S_SUCCESS);
    EXPECT_EQ(Files(), linked);
    ASSERT_EQ(updater_->RemoveContainer("MSCP Private Encryption Key 1"), MdOutcome::Done);
    EXPECT_EQ(FileOf(0x80FF)[2], 0xFF);
    EXPECT_EQ(Record(2), Bytes(kRecord, 0x00));
    EXPECT_EQ(Record(0)[80], 0x03) << "the container left is the default";
    EXPECT_EQ(Files().count(0x1202), 0u);
    EXPECT_EQ(ToHex(FileOf(0x8001)), "0000000000010001000100");

    // A key without a container: nothing to remove, nothing written.
    ClearTrace();
    EXPECT_EQ(updater_->RemoveContainer("MSCP Private Encryption Key 1"), MdOutcome::Skipped);
    EXPECT_EQ(updater_->WriteCertificateLink("MSCP Private Encryption Key 1"), MdOutcome::Skipped);
    EXPECT_EQ(updater_->AddContainer("MSCP Private Encryption Key 9", 1, 1024), MdOutcome::Skipped) << "not in the list";
    EXPECT_FALSE(Writes());
}

// A cache file too short to hold the cache is left alone.
TEST_F(MscpNativeTest, short_cache_file_is_not_touched) {
    Start([](sim::File& store) { store.Child(0x8001)->data = FromHex("00000000000100000000"); });
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Done);
    EXPECT_EQ(ToHex(FileOf(0x8001)), "00000000000100000000");
}

// ---- Indexes the map can hold ---------------------------------------------

// The map is read in one command: 47 records at most. No index beyond that
// is given, and a key the card lists with one is not kept in step.
TEST_F(MscpNativeTest, container_indexes_stop_where_the_map_can_still_be_read) {
    Start([](sim::File& store) {
        std::vector<Bytes> keys;
        for (std::uint8_t i = 0; i < 47; ++i) keys.push_back(KeyRecord(i, 0x00, 2, static_cast<std::uint16_t>(0x4340 + i), kExtApp));
        keys.push_back(KeyRecord(0xFF, 0x00, 2, 0x4331, kMscpApp));
        keys.push_back(KeyRecord(200, 0x00, 2, 0x4332, kMscpApp));
        store.Child(0x80FF)->data = KeyList(keys);
        std::vector<std::size_t> valid;
        for (std::size_t i = 0; i < 47; ++i) valid.push_back(i);
        store.Child(0x0002)->data = MapFile(47, -1, valid);
    });
    const std::map<std::uint16_t, Bytes> before = Files();
    EXPECT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Failed);
    EXPECT_EQ(updater_->AddContainer("MSCP Public Encryption Key 2", 1, 1024), MdOutcome::Failed);
    EXPECT_EQ(updater_->WriteCertificateLink("MSCP Public Encryption Key 2"), MdOutcome::Failed);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(MscpNative::kMaxContainers, 47u);
}

// ---- Names ----------------------------------------------------------------

TEST_F(MscpNativeTest, containers_made_together_get_different_names_from_the_system_random_source) {
    Start([](sim::File& store) {
        store.Child(0x80FF)->data = KeyList({KeyRecord(0xFF, 0x00, 2, 0x4331, kMscpApp), KeyRecord(0xFF, 0x00, 2, 0x4332, kMscpApp)});
    });
    std::srand(77);
    std::rand();
    const int second = std::rand();
    std::srand(77);
    std::rand();
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Done);
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 2", 1, 1024), MdOutcome::Done);
    EXPECT_EQ(std::rand(), second);
    EXPECT_NE(NameOf(FileOf(0x0002), 0), NameOf(FileOf(0x0002), 1));
}

// ---- A card that refuses a step -------------------------------------------

// A container whose index needs a longer map: the map is re-created. Any
// single refused command fails the operation, and the rollback leaves every
// file of the directory as it was: the map is never lost, nor the key list
// left pointing past it.
TEST_F(MscpNativeTest, map_growth_survives_any_single_refused_command) {
    const struct {
        const char* what;
        sim::InjectedFault fault;
    } cases[] = {
        // In the order they are sent: the key list keeps the index, the
        // link is made, the map grows (deleted and made anew) and takes the
        // record, the cache counts.
        {"map read", {0xB0, -1, -1, 2, 0, SCARD_E_COMM_DATA_LOST}},
        {"key list write", {0xD6, -1, -1, 1, 0x6581, 0}},
        {"link create", {0xE0, -1, -1, 1, 0x6A84, 0}},
        {"link create answered as existing", {0xE0, -1, -1, 1, 0x6A89, 0}},
        {"link write", {0xD6, -1, -1, 2, 0x6F00, 0}},
        {"delete of the map", {0xE4, -1, -1, 1, 0x6581, 0}},
        {"delete answered with an unlisted refusal", {0xE4, -1, -1, 1, 0x6A81, 0}},
        {"create of the map answered with an unlisted refusal", {0xE0, -1, -1, 2, 0x6A81, 0}},
        {"map write", {0xD6, -1, -1, 3, 0x6581, 0}},
        {"cache write", {0xD6, -1, -1, 4, 0x6581, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start([](sim::File& store) {
            store.Child(0x80FF)->data = KeyList({KeyRecord(0x00, 0x00, 2, 0x4332, kMscpApp), KeyRecord(0xFF, 0x00, 2, 0x4331, kMscpApp)});
            store.Child(0x0002)->data = MapFile(1, 0);
        });
        const std::map<std::uint16_t, Bytes> before = Files();
        Readers().InjectFault(mdtest::kReader, c.fault);
        EXPECT_EQ(updater_->AddContainerWithCert("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Failed);
        EXPECT_EQ(Readers().ClearFaults(mdtest::kReader), 0) << "the fault struck";
        EXPECT_EQ(updater_->Rollback(), SCARD_S_SUCCESS);
        EXPECT_EQ(Files(), before);
    }
    // Without a fault the map grows to two records.
    Start([](sim::File& store) {
        store.Child(0x80FF)->data = KeyList({KeyRecord(0x00, 0x00, 2, 0x4332, kMscpApp), KeyRecord(0xFF, 0x00, 2, 0x4331, kMscpApp)});
        store.Child(0x0002)->data = MapFile(1, 0);
    });
    ASSERT_EQ(updater_->AddContainerWithCert("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Done);
    EXPECT_EQ(FileOf(0x0002).size(), 5 + 2 * kRecord);
    EXPECT_EQ(ToHex(Bytes(FileOf(0x0002).begin(), FileOf(0x0002).begin() + 5)), "00AC043D00");
    EXPECT_EQ(Record(0)[80], 0x03);
    EXPECT_EQ(Record(1)[80], 0x01);
    EXPECT_EQ(FileOf(0x80FF)[2 + 32], 0x01);
}

// ---- The card's layout, and what its files hold ---------------------------

// A directory without its key list or its map keeps no containers: every
// operation is Skipped and writes nothing. Files that do not parse as what
// they are, and answers the card cannot have given, fail the operation
// before anything is written.
TEST_F(MscpNativeTest, a_store_without_its_files_is_skipped_and_one_that_does_not_parse_fails) {
    const struct {
        const char* what;
        std::function<void(sim::File& store)> prepare;
        sim::InjectedFault fault;
        MdOutcome outcome;
    } cases[] = {
        {"no map", [](sim::File& store) { store.Remove(store.Child(0x0002)); }, {}, MdOutcome::Skipped},
        {"no key list", [](sim::File& store) { store.Remove(store.Child(0x80FF)); }, {}, MdOutcome::Skipped},
        {"a key list of 33 bytes", [](sim::File& store) { store.Child(0x80FF)->data.resize(33); }, {}, MdOutcome::Failed},
        {"a map whose length says another count", [](sim::File& store) { store.Child(0x0002)->data[1] = 0xAC; }, {},
         MdOutcome::Failed},
        {"a map of another tag", [](sim::File& store) { store.Child(0x0002)->data[2] = 0x05; }, {}, MdOutcome::Failed},
        {"a map that holds part of a record", [](sim::File& store) { store.Child(0x0002)->data.resize(50); }, {},
         MdOutcome::Failed},
        {"the selection of MSCP answered with data", nullptr, {0xA4, 0x04, -1, 1, 0x9000, 0, {0xDE, 0xAD}},
         MdOutcome::Failed},
        {"an FCP that is none", nullptr, {0xA4, 0x02, 0x04, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}, MdOutcome::Failed},
        {"the FCP of another file", nullptr,
         {0xA4, 0x02, 0x04, 1, 0x9000, 0, FromHex("620C 80020022 83028001 8A0105 820101")}, MdOutcome::Failed},
        {"the key list read short", nullptr, {0xB0, -1, -1, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}, MdOutcome::Failed},
        {"the map read long", nullptr, {0xB0, -1, -1, 2, 0x9000, 0, Bytes(600, 0x5A)}, MdOutcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.prepare);
        if (c.fault.ins != 0) Readers().InjectFault(mdtest::kReader, c.fault);
        EXPECT_EQ(updater_->AddContainerWithCert("MSCP Public Encryption Key 1", 1, 1024), c.outcome);
        EXPECT_EQ(Readers().ClearFaults(mdtest::kReader), 0) << "the fault struck";
        EXPECT_FALSE(Writes());
    }
}

// The cache file is judged as every other: its control parameters answered
// with what is no FCP, or its content read short, fail the operation, and
// the rollback puts back what it wrote before.
TEST_F(MscpNativeTest, answers_about_the_cache_file_are_judged) {
    // Where the cache file's SELECT and READ come among their kind.
    Start();
    ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Done);
    int selects = 0, reads = 0, cacheSelect = 0, cacheRead = 0;
    bool afterCacheSelect = false;
    for (const std::string& c : Sent()) {
        if (c.rfind("00A40204", 0) == 0) {
            ++selects;
            afterCacheSelect = c.find("8001", 10) == 10;
            if (afterCacheSelect && cacheSelect == 0) cacheSelect = selects;
        } else if (c.rfind("00B0", 0) == 0) {
            ++reads;
            if (afterCacheSelect && cacheRead == 0) cacheRead = reads;
        }
    }
    ASSERT_GT(cacheSelect, 0);
    ASSERT_GT(cacheRead, 0);
    const struct {
        const char* what;
        sim::InjectedFault fault;
    } cases[] = {
        {"control parameters that are no FCP", {0xA4, 0x02, 0x04, cacheSelect, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}},
        {"the content read short", {0xB0, -1, -1, cacheRead, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        const std::map<std::uint16_t, Bytes> before = Files();
        Readers().InjectFault(mdtest::kReader, c.fault);
        EXPECT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Failed);
        EXPECT_EQ(Readers().ClearFaults(mdtest::kReader), 0) << "the fault struck";
        EXPECT_EQ(updater_->Rollback(), SCARD_S_SUCCESS);
        EXPECT_EQ(Files(), before);
    }
}

// ---- Cuts -----------------------------------------------------------------

// The card pulled after each command of an operation in turn: what the store
// holds names only what is there, whichever command was the last; the next
// operation on the card (another updater, as the next call makes) mends what
// was left part-way.
TEST_F(MscpNativeTest, a_cut_at_any_command_leaves_no_container_that_names_what_is_missing_and_the_next_step_mends_it) {
    const auto prepare = [](sim::File& store) {
        store.Child(0x80FF)->data = KeyList({KeyRecord(0x00, 0x20, 2, 0x4332, kMscpApp),
                                             KeyRecord(0xFF, 0x20, 2, 0x4331, kMscpApp)});
        store.Child(0x0002)->data = MapFile(1, 0);
    };
    const struct {
        const char* what;
        std::function<MdOutcome(MscpNative&)> run;
        bool withContainer;  // the container is added first
    } operations[] = {
        {"container with its link", [](MscpNative& u) { return u.AddContainerWithCert("MSCP Public Encryption Key 1", 2, 1024); },
         false},
        {"container removed", [](MscpNative& u) { return u.RemoveContainer("MSCP Public Encryption Key 1"); }, true},
        {"link written anew", [](MscpNative& u) { return u.WriteCertificateLink("MSCP Public Encryption Key 1"); }, true},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.what);
        // How many commands the operation sends.
        Start(prepare);
        if (op.withContainer) {
            ASSERT_EQ(updater_->AddContainerWithCert("MSCP Public Encryption Key 1", 2, 1024), MdOutcome::Done);
        }
        ClearTrace();
        ASSERT_EQ(op.run(*updater_), MdOutcome::Done);
        const std::size_t commands = Sent().size();
        for (std::size_t n = 1; n < commands; ++n) {
            SCOPED_TRACE(::testing::Message() << "pulled after command " << n << " of " << commands);
            Start(prepare);
            if (op.withContainer) {
                ASSERT_EQ(updater_->AddContainerWithCert("MSCP Public Encryption Key 1", 2, 1024), MdOutcome::Done);
            }
            Readers().RemoveCardAfter(mdtest::kReader, static_cast<int>(n));
            EXPECT_EQ(op.run(*updater_), MdOutcome::Failed);
            for (const std::string& p : sim::ContainerProblems(card_->Mf(), false)) ADD_FAILURE() << p;
            // The card again, and the next step: a container for the
            // other key.
            updater_.reset();
            PutCardBack(card_);
            MscpNative next(context_, handle_);
            EXPECT_EQ(next.AddContainer("MSCP Public Encryption Key 2", 2, 1024), MdOutcome::Done);
            for (const std::string& p : sim::ContainerProblems(card_->Mf(), true)) ADD_FAILURE() << p;
        }
    }
}

// What a cut leaves, mended by the next operation whatever its key: an index
// a key keeps for a record that is not valid gives it up, with its links; a
// valid record no key keeps is cleared; a link made but never written goes.
TEST_F(MscpNativeTest, the_next_operation_mends_what_a_cut_left) {
    const struct {
        const char* what;
        std::function<void(sim::File& store)> prepare;
    } cases[] = {
        {"an index kept for a record that is not valid, with a link",
         [](sim::File& store) {
             store.Child(0x80FF)->data = KeyList({KeyRecord(0x00, 0x20, 1, 0x4332, kMscpApp), KeyRecord(0xFF, 0x20, 2, 0x4331, kMscpApp)});
             store.Child(0x0002)->data = MapFile(1);
             sim::images::AddBinary(store, 0x1200, FromHex("0009013D004332D2760000030C01"), store.Child(0x0002)->rules);
         }},
        {"a valid record no key keeps",
         [](sim::File& store) {
             store.Child(0x80FF)->data = KeyList({KeyRecord(0xFF, 0x20, 1, 0x4332, kMscpApp), KeyRecord(0xFF, 0x20, 2, 0x4331, kMscpApp)});
             store.Child(0x0002)->data = MapFile(1, 0);
         }},
        {"a link made but not written",
         [](sim::File& store) {
             store.Child(0x80FF)->data = KeyList({KeyRecord(0x00, 0x20, 1, 0x4332, kMscpApp), KeyRecord(0xFF, 0x20, 2, 0x4331, kMscpApp)});
             store.Child(0x0002)->data = MapFile(1, 0);
             sim::images::AddBinary(store, 0x1200, Bytes(14, 0x00), store.Child(0x0002)->rules);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.prepare);
        EXPECT_FALSE(sim::ContainerProblems(card_->Mf(), true).empty()) << "the card holds what a cut left";
        ASSERT_EQ(updater_->AddContainer("MSCP Public Encryption Key 1", 1, 1024), MdOutcome::Done);
        for (const std::string& p : sim::ContainerProblems(card_->Mf(), true)) ADD_FAILURE() << p;
        EXPECT_NE(FileOf(0x80FF)[2 + 32], 0xFF) << "the operation's own container";
    }
}

}  // namespace
