// The Mavik cards' container files as the simulator reads and dumps them:
// what the kinds hold from the start, files written through the card's own
// commands, and the text that `zema-card-sim --dump-containers` prints.
#include <gtest/gtest.h>

#include "sim/images/ContainerView.h"
#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"

using namespace sim;
using simtest::Send;

namespace {

// Reads the emulated file system of a freshly made card, then changes it only through APDUs and
// reads it again, so the view and the dump are checked against what the card's own commands wrote.
TEST(ContainerView, Emulated_file_system_as_the_kinds_hold_it_and_as_commands_change_it) {
    auto card = MakeCard("mavik-z4");
    EmulatedContainers view = ReadEmulatedContainers(card->Mf());
    ASSERT_TRUE(view.hasTable);
    EXPECT_EQ(ToHex(view.table.data(), 5), "0115730010");
    ASSERT_TRUE(view.hasFileSystem);
    ASSERT_TRUE(view.directoryValid);
    ASSERT_EQ(view.entries.size(), 3u);
    EXPECT_TRUE(view.entries[1].isDirectory);
    EXPECT_EQ(view.entries[1].name, "mscp");
    // The lookup here and on the next line use "CARDCF" and "cardcf", so the name match ignores
    // case; an empty directory name means the root.
    ASSERT_NE(view.Find("", "CARDCF"), nullptr);
    EXPECT_EQ(ToHex(view.Find("", "cardcf")->content), "010000000000");
    ASSERT_NE(view.Find("mscp", "cmapfile"), nullptr);
    EXPECT_TRUE(view.Find("mscp", "cmapfile")->content.empty());
    // Every record of the data files is there to be given.
    File* application = card->Mf().FindByName(FromHex("D2760000030B01"));
    // Both data files are checked to have all 32 records in place before any command touches them.
    EXPECT_EQ(application->Child(0x8043)->records.size(), 32u);
    EXPECT_EQ(application->Child(0x8044)->records.size(), 32u);

    // "cardcf" rewritten and the directory given a key-linked entry, by
    // the card's commands under the user PIN.
    EXPECT_EQ(Send(*card, "0020000006313233343536"), "9000");
    // SELECT (INS A4) by name, then by file ID on the next line, leaves EF 8043 current for the
    // record update that follows.
    EXPECT_EQ(Send(*card, "00A4040C07D2760000030B01"), "9000");
    EXPECT_EQ(Send(*card, "00A4020C028043"), "9000");
    // UPDATE RECORD (INS DC) writes the six data bytes into record 1 of the current EF. The view
    // then reports them as the content of "cardcf", which the dump also lists as record 1.
    EXPECT_EQ(Send(*card, "00DC010406010203000400"), "9000");
    // Multi-byte fields are little-endian, as the assertions below confirm: bytes 1–2 hold 0x05DC
    // = 1500, the size; byte 7 holds the type 22; byte 9 holds container 2; bytes 10–11 hold key
    // 0x0901. The name starts at offset 16 and the directory at offset 25.
    Bytes entry(34, 0x00);
    entry[0] = 0x01;
    entry[1] = 0xDC;
    entry[2] = 0x05;
    entry[6] = 0x01;
    entry[7] = 22;
    entry[9] = 0x02;
    entry[10] = 0x01;
    entry[11] = 0x09;
    const std::string name = "ksc02", directory = "mscp";
    std::copy(name.begin(), name.end(), entry.begin() + 16);
    std::copy(directory.begin(), directory.end(), entry.begin() + 25);
    EXPECT_EQ(Send(*card, "00A4020C028042"), "9000");
    // UPDATE BINARY (INS D6) at offset 1. After it, the view counts four entries where it counted
    // three.
    EXPECT_EQ(Send(*card, "00D600010104"), "9000");
    // Lc 0x22 is the 34-byte entry. Offset 0x68 is 104, which equals 2 + 3 × 34: the place after
    // three 34-byte entries that follow two leading bytes.
    EXPECT_EQ(Send(*card, "00D6006822" + ToHex(entry)), "9000");
    view = ReadEmulatedContainers(card->Mf());
    ASSERT_EQ(view.entries.size(), 4u);
    EXPECT_EQ(ToHex(view.Find("", "cardcf")->content), "010203000400");
    const EmulatedEntry* linked = view.Find("mscp", "ksc02");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->size, 1500u);
    EXPECT_EQ(linked->keyReference, 0x0901);
    EXPECT_EQ(linked->container, 2);
    // The key-linked entry carries size and key fields but no content bytes.
    EXPECT_TRUE(linked->content.empty());

    // The dump is matched by substrings. Each assertion streams the whole dump so a failure shows
    // what was printed.
    const std::string dump = DumpContainerFiles(card->Mf());
    EXPECT_NE(dump.find("container table (SFI 7): header 0115730010"), std::string::npos) << dump;
    EXPECT_NE(dump.find("emulated file system (EF 8042): 4 entries"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\\cardcf: size 6 flags 00 access 1 type 0 record 1\n    010203000400"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("mscp\\ksc02: size 1500 flags 00 access 1 type 22 container 02 key 0901"), std::string::npos)
        << dump;
}

// The native store is read straight from the file tree, then changed by CREATE FILE and UPDATE
// BINARY and read again.
TEST(ContainerView, Native_store_as_the_kind_holds_it_and_as_commands_change_it) {
    auto card = MakeCard("mavik-z3");
    NativeContainers view = ReadNativeContainers(card->Mf());
    ASSERT_TRUE(view.present);
    ASSERT_TRUE(view.keyList && view.map && view.cache);
    EXPECT_EQ(view.keyList->size(), 34u);
    EXPECT_EQ(ToHex(view.map->data(), 5), "0056043D00");
    EXPECT_EQ(ToHex(*view.cache), "0000000000010000000000");
    EXPECT_TRUE(view.links.empty());
    // This kind has the native store and no emulated file system.
    EXPECT_FALSE(ReadEmulatedContainers(card->Mf()).hasFileSystem);

    // A link file made by CREATE FILE with the store's own template.
    EXPECT_EQ(Send(*card, "0020000006313233343536"), "9000");
    EXPECT_EQ(Send(*card, "00A4040C044D534350"), "9000");
    // CREATE FILE (INS E0) with a 0x3D-byte template. It returns 9000, and the new file becomes
    // the target of the UPDATE BINARY that follows.
    EXPECT_EQ(Send(*card,
                   "00E000003D623B8002000E8302110088008A0105820101AB298401B08401B18401A08401A190008401E48401D68401D7"
                   "A010A406950108830100A406950180830101"),
              "9000");
    // Lc 0x0E = 14 bytes at offset 0. This is exactly the value the view then returns for link EF
    // 1100.
    EXPECT_EQ(Send(*card, "00D600000E0009013D004331D2760000030C01"), "9000");
    view = ReadNativeContainers(card->Mf());
    // Links are keyed by the file ID of the created file.
    ASSERT_EQ(view.links.count(0x1100), 1u);
    EXPECT_EQ(ToHex(view.links.at(0x1100)), "0009013D004331D2760000030C01");

    const std::string dump = DumpContainerFiles(card->Mf());
    EXPECT_NE(dump.find("key 0: container FF flags 00 usage 02 certificate 4331 application "
                        "D2760000030C01000000000000000000"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("card cache (EF 8001): 0000000000010000000000"), std::string::npos) << dump;
    EXPECT_NE(dump.find("link EF 1100: 0009013D004331D2760000030C01"), std::string::npos) << dump;
    // A kind with neither store dumps to empty text.
    EXPECT_TRUE(DumpContainerFiles(MakeCard("porvid-z3")->Mf()).empty());
}

}  // namespace
