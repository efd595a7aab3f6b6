// ISO 7816-4 behaviour of the card engine on a small card made for the
// tests: selection, transparent and record files, file management and
// access rules.
#include <gtest/gtest.h>

#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"

using namespace sim;
using namespace sim::images;
using simtest::Exchange;
using simtest::Send;
using simtest::Sw;

namespace {

// MF 3F00 (PIN 01 "1234", PUK 02 "99999999")
//   EF 0101 transparent, 300 bytes 00 01 02 ..., read always, update after PIN 01
//   EF 0102 records (SFI 2): "0A0B", 300 bytes of 5A, "CAFE0A0B"
//   DF 1000 "A0000000010203" (create after PIN 01)
//     EF 1001 transparent "1122", never readable
std::unique_ptr<Card> TestCard(std::size_t spareMemory = 2000) {
    CardImage image;
    image.kind = "test";
    image.atr = FromHex("3B021450");
    image.mf = NewMf();
    File& mf = *image.mf;
    mf.rules = DfRules(Condition::Ref(0x01));
    mf.pins[0x01] = MakePin("1234", 0x02, 4);
    mf.pins[0x02] = MakePin("99999999", -1, 8);
    Bytes counting(300);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = std::uint8_t(i);
    AccessRules update;
    update.Allow({0xB0}, Condition::Always());
    update.Allow({0xD6}, Condition::Ref(0x01));
    AddBinary(mf, 0x0101, counting, update);
    AddRecords(mf, 0x0102, {FromHex("0A0B"), Bytes(300, 0x5A), FromHex("CAFE0A0B")}, PublicRead(Condition::Ref(0x01)),
               4, 400);
    File& df = AddDf(mf, 0x1000, FromHex("A0000000010203"), DfRules(Condition::Ref(0x01)));
    AccessRules never;
    never.Allow({0xB0, 0xD6}, Condition::Never());
    AddBinary(df, 0x1001, FromHex("1122"), never);
    image.totalMemory = mf.Footprint() + spareMemory;
    return std::make_unique<Card>(std::move(image));
}

TEST(Selection, ByIdentifierNamePathAndParent) {
    auto card = TestCard();
    Exchange(*card, {
                   {"00A4000C", "9000"},                       // MF without data
                   {"00A4000C023F00", "9000"},                 // MF by identifier
                   {"00A4010C021000", "9000"},                 // child DF
                   {"00A4020C021001", "9000"},                 // EF in it
                   {"00A4030C", "9000"},                       // parent of the current DF
                   {"00A4020C021000", "6A82"},                 // a DF is no EF
                   {"00A4040C07A0000000010203", "9000"},       // DF by name
                   {"00A4040C07A0000000010204", "6A82"},
                   {"00A4080C0410001001", "9000"},             // path from the MF
                   {"00A4080C063F0010001001", "9000"},         // path including the MF
                   {"00A4080C0410009999", "6A82"},
                   {"00A4000C020101", "6A82"},                 // not under the current DF
                   {"00A4000C", "9000"},
                   {"00A4000C020101", "9000"},                 // an EF of the MF, from the MF
                   {"00A4000C033F0000", "6A87"},               // three bytes are no identifier
                   {"00A4000802 3F00", "6A86"},                // P2 08 is not offered
                   {"00A4070C023F00", "6A86"},
               });
}

TEST(Selection, AnswersWithFileControlParametersOnP2_04) {
    auto card = TestCard();
    std::string r = Send(*card, "00A4000402010100");
    ASSERT_EQ(Sw(r), "9000");
    // 62 { 80 size 012C, 82 01 (transparent), 83 0101, 88 SFI 1, 8A 05, AB ... }
    EXPECT_EQ(r.substr(0, 2), "62");
    EXPECT_NE(r.find("8002012C"), std::string::npos);
    EXPECT_NE(r.find("820101"), std::string::npos);
    EXPECT_NE(r.find("83020101"), std::string::npos);
    EXPECT_NE(r.find("8A0105"), std::string::npos);
    r = Send(*card, "00A404040 7A000000001020300");
    EXPECT_NE(r.find("8407A0000000010203"), std::string::npos);
}

TEST(TransparentFiles, ReadsAtOffsetsAndBySfi) {
    auto card = TestCard();
    Exchange(*card, {
                   {"00B0000004", "6986"},                      // nothing selected yet
                   {"00A4020C020101", "9000"},
                   {"00B0000004", "00010203 9000"},
                   {"00B000FE04", "FEFF0001 9000"},            // across the 256 boundary
                   {"00B0012A00", "2A2B 9000"},                // short answer at the end
                   {"00B0012C00", "6B00"},                     // at the end
                   {"00B0020000", "6B00"},                     // past the end
                   {"00B0810103", "010203 9000"},              // SFI 1, offset 1
                   {"00B0820003", "6981"},                     // SFI 2 is a record file
                   {"00B0850003", "6A82"},                     // no SFI 5
               });
    Send(*card, "00A4020C020101");
    std::string r = Send(*card, "00B00000 000000");  // extended Le: the whole file
    EXPECT_EQ(r.size(), (300 + 2) * 2u);
}

TEST(TransparentFiles, UpdateNeedsThePinAndStaysInsideTheFile) {
    auto card = TestCard();
    Exchange(*card, {
                   {"00A4020C020101", "9000"},
                   {"00D6000002AAAA", "6982"},
                   {"0020000104 31323334", "9000"},
                   {"00D6000002AAAA", "9000"},
                   {"00B0000003", "AAAA02 9000"},
                   {"00D6012A02BBBB", "9000"},                 // last two bytes
                   {"00D6012B02BBBB", "6B00"},                 // one byte too far
                   {"00A4020C021000", "6A82"},
                   {"00A4010C021000", "9000"},
                   {"00A4020C021001", "9000"},
                   {"00B0000002", "6982"},                     // never readable
               });
}

TEST(RecordFiles, ReadPlainAndAtOffsetsWithTheOddInstruction) {
    auto card = TestCard();
    Exchange(*card, {
                   {"00A4020C020102", "9000"},
                   {"00B2010400", "0A0B 9000"},
                   {"00B2030400", "CAFE0A0B 9000"},
                   {"00B2040400", "6A83"},
                   {"00B2011400", "0A0B 9000"},               // by SFI 2
                   {"00B2010500", "6A86"},                     // only "record P1" is offered
                   {"00B30104 04 54020000 00", "53020A0B 9000"},
                   {"00B30304 04 54020002 00", "53020A0B 9000"},  // from offset 2
                   {"00B30304 04 54020004 00", "5300 9000"},      // at the end: empty
                   {"00B30304 04 54020005 00", "6B00"},
                   {"00B30104 025401 00", "6A80"},             // offset object cut short
               });
    // A 300-byte record read in pieces: DO 53 fills the 256 bytes of a short answer.
    std::string first = Send(*card, "00B30204 04 54020000 00");
    ASSERT_EQ(Sw(first), "9000");
    EXPECT_EQ(first.size(), (256 + 2) * 2u);
    EXPECT_EQ(first.substr(0, 8), "538200FC");
    std::string rest;
    for (int i = 0; i < 48; ++i) rest += "5A";
    EXPECT_EQ(Send(*card, "00B30204 04 540200FC 00"), "5330" + rest + "9000");
}

TEST(RecordFiles, UpdateAppendAndSearch) {
    auto card = TestCard();
    Exchange(*card, {
                   {"00A4020C020102", "9000"},
                   {"00E2000002 1234", "6982"},                // append needs the PIN
                   {"00A2000002 0A0B", "0103 9000"},           // records holding the pattern
                   {"00A2000002 FFFF", "6A83"},
                   {"0020000104 31323334", "9000"},
                   {"00E2000002 0A0B", "9000"},                // record 4
                   {"00E2000002 1234", "6A84"},                // the file holds four records
                   {"00A2000002 0A0B", "010304 9000"},
                   {"00DC010403 010203", "9000"},
                   {"00B2010400", "010203 9000"},
                   {"00DC050401 00", "6A83"},
                   // odd UPDATE RECORD: the piece goes in at the offset, the record grows
                   {"00DD0104 0A 54020000 53040A0B0C0D", "9000"},
                   {"00B2010400", "0A0B0C0D 9000"},
                   {"00DD0104 0A 54020002 5304EEEEEEEE", "9000"},
                   {"00B2010400", "0A0BEEEEEEEE 9000"},
                   {"00DD0104 0A 54020007 53040A0B0C0D", "6B00"},
               });
    // Records longer than the file allows are refused.
    std::string big = "00DC0104 00 0191" + std::string(401 * 2, 'A');
    EXPECT_EQ(Sw(Send(*card, big)), "6A84");
}

TEST(FileManagement, CreateWithSizeLimitThenOverlongWriteRefused) {
    auto card = TestCard(600);
    Exchange(*card, {
                   {"00E000001C 621A 8002 0010 8201 01 8302 2001 8A01 05 AB0A 8401B0 9000 8401D6 9000", "6982"},
                   {"0020000104 31323334", "9000"},
                   {"00E000001C 621A 8002 0010 8201 01 8302 2001 8A01 05 AB0A 8401B0 9000 8401D6 9000", "9000"},
                   {"00E000001C 621A 8002 0010 8201 01 8302 2001 8A01 05 AB0A 8401B0 9000 8401D6 9000", "6A89"},
                   {"00B0000000", "00000000000000000000000000000000 9000"},  // the new file is current
                   {"00D6000010 00112233445566778899AABBCCDDEEFF", "9000"},
                   {"00D6000011 00112233445566778899AABBCCDDEEFF00", "6B00"},
                   {"00D6000802 1111", "9000"},
                   {"00B0000703", "771111 9000"},
                   // larger than the free memory
                   {"00E000000D 620B 8002 1000 820101 83022002", "6A84"},
                   // malformed template
                   {"00E000000C 620B 8002 0010 820101 830220", "6A80"},
               });
}

TEST(FileManagement, RecordFileFromTemplateEnforcesItsLimits) {
    auto card = TestCard();
    Exchange(*card, {
                   {"0020000104 31323334", "9000"},
                   // two records of at most 4 bytes, 8 bytes in all; SFI 7
                   {"00E0000014 6212 8002 0008 8205 04 41 0004 02 8302 2003 880138", "9000"},
                   {"00E2000005 0102030405", "6A84"},
                   {"00E2000004 01020304", "9000"},
                   {"00E2000004 05060708", "9000"},
                   {"00E2000001 09", "6A84"},
                   {"00A4000C023F00", "9000"},
                   {"00B2023C00", "05060708 9000"},             // by SFI 7
               });
}

TEST(FileManagement, DeleteAndLifeCycle) {
    auto card = TestCard();
    Exchange(*card, {
                   {"0020000104 31323334", "9000"},
                   // created in the initialisation state: its rules do not bind yet
                   {"00E0000017 6215 8002 0004 820101 83022004 8A0103 AB05 8401B0 9700", "9000"},
                   {"00D6000002 ABCD", "9000"},
                   {"00B0000000", "ABCD0000 9000"},
                   {"00440000", "9000"},                          // activated
                   {"00B0000000", "6982"},                        // now reading is never allowed
                   {"00A4020C022004", "9000"},
                   {"00E40000", "6982"},                          // no delete rule
                   {"00A4010C021000", "9000"},
                   {"00E40000", "6982"},                          // the DF forbids deletion
               });
    // A file that allows deletion goes away and is no longer selectable.
    Exchange(*card, {
                   {"00A4000C", "9000"},
                   {"00E0000017 6215 8002 0004 820101 83022005 8A0105 AB05 8401E4 9000", "9000"},
                   {"00E40000", "9000"},
                   {"00A4020C022005", "6A82"},
                   {"00B0000000", "6986"},
               });
}

TEST(AccessRules, OrAndAndTemplatesOfConditions) {
    // On a Porvid card: user PIN 00, SO PIN 01.
    auto card = MakeCard("porvid-z3");
    const std::string user = "0020000006" + simtest::Hex("123456");
    const std::string so = "0020000108" + simtest::Hex("12345678");
    // reading always; updating and deleting under PIN 00, 01 or 82 (OR template)
    const std::string orFile =
        "00E000003F 623D 8002 0010 820101 83024410 8800 8A0105 AB2B 8401B0 8401B1 9000 8401D6 8401D7 8401E4 "
        "A018 A406950108830100 A406950108830101 A406950108830182";
    // updating only with both PINs (AND template), deleting never
    const std::string andFile =
        "00E000002E 622C 8002 0004 820101 83024411 8800 8A0105 AB1A 8401D6 AF10 A406950108830100 A406950108830101 "
        "8401E4 9700";
    Exchange(*card, {
                        {user, "9000"},
                        {orFile, "9000"},
                        {"00B0000002", "0000 9000"},
                        {"00D6000002 AAAA", "9000"},
                        {andFile, "9000"},
                        {"00D6000002 BBBB", "6982"},            // the user PIN alone is not enough
                        {so, "9000"},
                        {"00D6000002 BBBB", "9000"},
                        {"00E40000", "6982"},                   // never
                    });
    card->Reset();
    Exchange(*card, {
                        {so, "9000"},
                        {"00A4020C024410", "9000"},
                        {"00D6000002 CCCC", "9000"},            // the SO PIN satisfies the OR template
                        {"00A4020C024411", "9000"},
                        {"00D6000002 CCCC", "6982"},
                        {"00B0000002", "6982"},                 // no read rule: refused
                    });
}

TEST(Channels, KeepTheirOwnSelection) {
    auto card = TestCard();
    Exchange(*card, {
                   {"0070000001", "01 9000"},
                   {"01A4040C07A0000000010203", "9000"},
                   {"00A4020C020101", "9000"},
                   {"01A4020C021001", "9000"},                // channel 1 is still in DF 1000
                   {"00B0000001", "00 9000"},                 // channel 0 reads EF 0101
                   {"02A4000C", "6881"},                      // channel 2 is not open
                   {"00708001", "9000"},                      // close channel 1
                   {"01A4000C", "6881"},
                   {"10A4000C", "6884"},                      // chaining is not offered
                   {"0CA4000C", "6882"},                      // nor secure messaging (yet)
                   {"FFA4000C", "6E00"},
                   {"00FF0000", "6D00"},
                   {"80A4000C", "6D00"},
               });
}

TEST(Reset, ClearsSecurityStateAndChannels) {
    auto card = TestCard();
    Exchange(*card, {{"0020000104 31323334", "9000"}, {"0070000001", "01 9000"}, {"00200001", "9000"}});
    card->Reset();
    Exchange(*card, {{"00200001", "63C3"}, {"01A4000C", "6881"}, {"00A4020C020101", "9000"},
                {"00D6000002AAAA", "6982"}});
}

}  // namespace
