// The minidriver card object's commands: their bytes, how they split long
// data into pieces, and how they judge the card's answers.
#include <gtest/gtest.h>

#include <functional>

#include "minidriver/MdCard.h"
#include "minidriver/MdResults.h"
#include "sim/images/Images.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;
using mdtest::Cat;
using mdtest::FromHex;
using mdtest::Pattern;
using mdtest::Sw;
using mdtest::ToHex;

// The fixture adds nothing to mdtest::MdSimTest; the card insertion, card object, trace and reader
// helpers used below come from it.
class MdCardCommandsTest : public mdtest::MdSimTest {};

// A card holding one record, served by READ RECORD with an offset object as
// a card does: the part from the offset in 53, cut to fill 256 bytes (53 82
// 00 FC and 252 bytes) when it does not fit. At the record's end it answers
// atEnd.
std::shared_ptr<sim::CardPeer> RecordCard(Bytes record, std::string atEnd = "5300 9000",
                                          std::function<Bytes(int, const Bytes&)> override = nullptr) {
    // The counter is shared through a shared_ptr so every copy of the lambda counts the same
    // commands. Each command gets a call number starting at 0, and override receives it.
    auto calls = std::make_shared<int>(0);
    return std::make_shared<mdtest::FunctionCard>([=](const Bytes& c) -> Bytes {
        const int call = (*calls)++;
        // A non-empty answer from override is sent as it is. An empty one lets the command fall
        // through to the record serving below.
        if (override) {
            Bytes answer = override(call, c);
            if (!answer.empty()) return answer;
        }
        // READ RECORD with an offset object is 00 B3 P1 P2 04 54 02 hi lo 00: ten bytes with the
        // offset in bytes 7 and 8. Any other command gets 9000 with no data.
        if (c.size() < 10 || c[1] != 0xB3) return Sw(0x9000);
        const std::size_t offset = static_cast<std::size_t>(c[7] << 8 | c[8]);
        // Asking at or past the record's end gets atEnd. A zero-length record therefore gets atEnd
        // on the very first command.
        if (offset >= record.size()) return FromHex(atEnd);
        const std::size_t rest = record.size() - offset;
        // The header is tag 53 and its BER length: 1 byte below 0x80, 81 xx below 0x100, and 82 xx
        // xx otherwise.
        const std::size_t header = rest < 0x80 ? 2 : rest < 0x100 ? 3 : 4;
        Bytes answer;
        // Only answers of at most 256 bytes go whole. A rest of 256 or more always needs a 4-byte
        // header and goes to the cut branch, so 0x81 is the only long length form needed here. For
        // example, rest 253 gives 3 + 253 = 256 and goes whole as 53 81 FD, while rest 254 gives
        // 257 and is cut.
        if (rest + header <= 256) {
            answer = {0x53};
            if (rest >= 0x80) answer.push_back(0x81);
            answer.push_back(static_cast<std::uint8_t>(rest));
            answer.insert(answer.end(), record.begin() + static_cast<long>(offset), record.end());
        } else {
            // A cut answer is always 4 header bytes and 252 data bytes, 256 in all. The reader
            // then asks again at offset + 252.
            answer = {0x53, 0x82, 0x00, 0xFC};
            answer.insert(answer.end(), record.begin() + static_cast<long>(offset),
                          record.begin() + static_cast<long>(offset + 252));
        }
        return Cat(answer, Sw(0x9000));
    });
}

struct CommandCase {
    const char* expected;
    std::function<LONG(MdCard&)> call;
};

const Bytes kAid = FromHex("D2760000030B01");
const Bytes kThree = FromHex("AABBCC");

// Each call must send exactly this one APDU. SelectByName with no name selects the master file.
// ReadBinary asks for 65,536 bytes with Le 00 00 00. The SFI forms put 0x80 | 7 = 0x87 in P1.
// UpdateRecordAt wraps its data in 54 02 offset and 53 length. CreateFile and CreateFileMapped
// send the same bytes.
const CommandCase kCommands[] = {
    {"00A4000C", [](MdCard& c) { return c.SelectMasterFile(); }},
    {"00A4040C07D2760000030B01", [](MdCard& c) { return c.SelectByName(kAid.data(), 7); }},
    {"00A4000C", [](MdCard& c) { return c.SelectByName(nullptr, 0); }},
    {"00A4020C022F02", [](MdCard& c) { return c.SelectEf(0x2F02); }},
    {"00A4020402C00000",
     [](MdCard& c) {
         std::uint8_t fcp[64];
         DWORD n = sizeof fcp;
         return c.SelectEf(0xC000, fcp, &n);
     }},
    {"00A4080002475300",
     [](MdCard& c) {
         std::uint8_t fci[32];
         DWORD n = sizeof fci;
         return c.ReadFci4753(fci, &n);
     }},
    {"80AA040000", [](MdCard& c) { std::uint32_t v; return c.GetTotalMemory(v); }},
    {"80AA050000", [](MdCard& c) { std::uint32_t v; return c.GetFreeMemory(v); }},
    {"80AA060000",
     [](MdCard& c) {
         std::uint8_t b[32];
         DWORD n = sizeof b;
         return c.ListKind06(b, &n);
     }},
    {"00B00102000000",
     [](MdCard& c) {
         std::uint8_t b[64];
         DWORD n = sizeof b;
         return c.ReadBinary(0x0102, b, &n);
     }},
    {"00B08700000129",
     [](MdCard& c) {
         std::uint8_t b[400];
         DWORD n = sizeof b;
         return c.ReadBinarySfi(7, 297, b, &n);
     }},
    {"00D6870003AABBCC", [](MdCard& c) { return c.UpdateBinarySfi(7, kThree.data(), 3); }},
    {"00B2030400",
     [](MdCard& c) {
         std::uint8_t b[64];
         DWORD n = sizeof b;
         return c.ReadRecord(3, b, &n);
     }},
    {"00DC0204000003AABBCC", [](MdCard& c) { return c.UpdateRecord(2, kThree.data(), 3); }},
    {"00DD02040954020000 5303AABBCC", [](MdCard& c) { return c.UpdateRecordAt(2, kThree.data(), 3); }},
    {"00E0000003AABBCC", [](MdCard& c) { return c.CreateFile(kThree.data(), 3); }},
    {"00E0000003AABBCC", [](MdCard& c) { return c.CreateFileMapped(kThree.data(), 3); }},
    {"00E40000", [](MdCard& c) { return c.DeleteFile(); }},
    {"00D6001003AABBCC", [](MdCard& c) { return c.UpdateBinary(0x10, kThree.data(), 3); }},
};

TEST_F(MdCardCommandsTest, each_command_goes_out_as_the_card_expects) {
    Insert(mdtest::Answering());
    auto card = MakeCard();
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.expected);
        // The trace is cleared before each call so Sent holds only that call's commands.
        ClearTrace();
        EXPECT_EQ(c.call(*card), SCARD_S_SUCCESS);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        // Sending the expected hex through FromHex and ToHex drops its spaces, so it compares with
        // the trace's spelling.
        EXPECT_EQ(sent[0], ToHex(FromHex(c.expected)));
    }
}

TEST_F(MdCardCommandsTest, short_identifiers_and_short_commands_are_refused_unsent) {
    Insert(mdtest::Answering());
    auto card = MakeCard();
    std::uint8_t b[16];
    DWORD n = sizeof b;
    // Short identifiers 0 and 31 are refused before anything goes to the card, as is a command
    // shorter than the 4 header bytes or one with a null buffer.
    EXPECT_EQ(card->ReadBinarySfi(0, 10, b, &n), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card->ReadBinarySfi(31, 10, b, &n), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card->UpdateBinarySfi(0, kThree.data(), 3), SCARD_E_INVALID_PARAMETER);
    const std::uint8_t three[] = {0x00, 0xA4, 0x00};
    EXPECT_EQ(card->Transmit(three, 3, nullptr), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card->Transmit(nullptr, 4, nullptr), SCARD_E_INVALID_PARAMETER);
    EXPECT_TRUE(Sent().empty());
}

struct MemoryCase {
    const char* answer;
    std::uint32_t value;
    LONG rv;
};

// The data bytes are read as a big-endian number: 01 02 gives 513 and 01 02 03 gives 66,051. No
// data gives 0 with success. Four bytes are refused as unexpected. In every row that fails, value
// is also set to 0, not left at 12345.
const MemoryCase kMemory[] = {
    {"9000", 0, 0},
    {"07 9000", 7, 0},
    {"0102 9000", 513, 0},
    {"010203 9000", 66051, 0},
    {"01020304 9000", 0, SCARD_E_UNEXPECTED},  // no memory size a card gives
    {"6581", 0, SCARD_F_INTERNAL_ERROR},
    {"010203 6884", 0, SCARD_E_UNSUPPORTED_FEATURE},
};

TEST_F(MdCardCommandsTest, memory_answers_are_decoded_by_their_length) {
    for (const MemoryCase& c : kMemory) {
        SCOPED_TRACE(c.answer);
        // Each case drops the earlier connection and card and inserts a new card that answers with
        // this case's bytes.
        Readers().RemoveCard(mdtest::kReader);
        if (handle_ != 0) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
        if (context_ != 0) SCardReleaseContext(context_);
        handle_ = context_ = 0;
        Insert(mdtest::Answering(ToHex(FromHex(c.answer))));
        auto card = MakeCard();
        std::uint32_t value = 12345;
        EXPECT_EQ(card->GetFreeMemory(value), c.rv);
        EXPECT_EQ(value, c.value);
    }
}

// 600 bytes go as 255, 255 and 90 (0x5A) at offsets 0, 0xFF and 0x1FE. 255 data bytes exceed 128,
// so the first two pieces take the extended Lc 00 00 FF.
TEST_F(MdCardCommandsTest, update_binary_sends_pieces_of_255_bytes) {
    Insert(mdtest::Answering());
    auto card = MakeCard();
    const Bytes data = Pattern(600);
    std::uint16_t sw = 0;
    ASSERT_EQ(card->UpdateBinary(0, data.data(), 600, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(sw, 0x9000);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], ToHex(Cat(FromHex("00D60000 0000FF"), Bytes(data.begin(), data.begin() + 255))));
    EXPECT_EQ(sent[1], ToHex(Cat(FromHex("00D600FF 0000FF"), Bytes(data.begin() + 255, data.begin() + 510))));
    EXPECT_EQ(sent[2], ToHex(Cat(FromHex("00D601FE 5A"), Bytes(data.begin() + 510, data.end()))));
}

struct RefusalCase {
    int piece;          // 0, 1 or 2
    std::uint16_t sw;
    LONG rv;
};

// Pieces 0, 1 and 2 start at offsets 0, 255 and 510. 6A81 on the middle piece maps to success, yet
// the write still stops there and sw carries 6A81.
const RefusalCase kPieceRefusals[] = {
    {0, 0x6581, SCARD_F_INTERNAL_ERROR}, {1, 0x6581, SCARD_F_INTERNAL_ERROR}, {2, 0x6581, SCARD_F_INTERNAL_ERROR},
    {0, 0x6982, SCARD_E_NO_ACCESS},      {1, 0x6A81, SCARD_S_SUCCESS},        {1, 0x6B00, SCARD_F_INTERNAL_ERROR},
};

// A refused middle piece followed by an accepted last one must not read as
// success: the write ends at the refused piece, whose status word is the
// answer.
TEST_F(MdCardCommandsTest, update_binary_stops_at_the_first_refused_piece) {
    for (const RefusalCase& c : kPieceRefusals) {
        SCOPED_TRACE(::testing::Message() << "piece " << c.piece << " refused with " << std::hex << c.sw);
        Readers().Clear();
        Readers().AddReader(mdtest::kReader);
        handle_ = context_ = 0;
        Insert(mdtest::Answering());
        auto card = MakeCard();
        // The piece's offset is split into P1 and P2. For example, piece 2 starts at 510 = 0x01FE,
        // so it has P1 01 and P2 FE.
        const int offset = 255 * c.piece;
        Refuse(0xD6, offset >> 8, offset & 0xFF, 1, c.sw);
        const Bytes data = Pattern(600);
        std::uint16_t sw = 0;
        EXPECT_EQ(card->UpdateBinary(0, data.data(), 600, &sw), c.rv);
        EXPECT_EQ(sw, c.sw);
        // Pieces after the refused one are never sent.
        EXPECT_EQ(Sent().size(), static_cast<std::size_t>(c.piece + 1));
    }
}

struct OffsetCase {
    std::uint32_t offset;
    DWORD length;
    LONG rv;
    std::size_t commands;
    const char* lastHead;  // P1 P2 of the last piece
};

// In the third row, 510 bytes from 0x7E02 go as two pieces at 0x7E02 and 0x7F01, the second ending
// at 0x7FFF. From 0x7F01 the second piece would start at 0x8000, so nothing is sent at all. 4,096
// bytes from 0 take 16 pieces of 255 (4,080 bytes) and a 17th of 16 bytes at 0x0FF0. 4,097 bytes
// are refused.
const OffsetCase kOffsets[] = {
    {0x7FFF, 1, SCARD_S_SUCCESS, 1, "7FFF"},
    {0x7F00, 255, SCARD_S_SUCCESS, 1, "7F00"},
    {0x7E02, 510, SCARD_S_SUCCESS, 2, "7F01"},
    {0x7F01, 510, SCARD_E_INVALID_PARAMETER, 0, ""},  // the second piece would start at 0x8000
    {0x7F00, 600, SCARD_E_INVALID_PARAMETER, 0, ""},
    {0x8000, 1, SCARD_E_INVALID_PARAMETER, 0, ""},
    {0, 4096, SCARD_S_SUCCESS, 17, "0FF0"},
    {0, 4097, SCARD_E_INVALID_PARAMETER, 0, ""},
};

// A piece's offset at 0x8000 or above would set P1's top bit and address a
// file by its short identifier instead.
TEST_F(MdCardCommandsTest, update_binary_keeps_every_piece_below_offset_0x8000) {
    Insert(mdtest::Answering());
    auto card = MakeCard();
    const Bytes data = Pattern(4097);
    for (const OffsetCase& c : kOffsets) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.offset << " + " << std::dec << c.length);
        ClearTrace();
        EXPECT_EQ(card->UpdateBinary(c.offset, data.data(), c.length), c.rv);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), c.commands);
        if (!sent.empty()) {
            // Characters 4 to 7 of the hex trace are P1 and P2.
            EXPECT_EQ(sent.back().substr(4, 4), c.lastHead);
        }
    }
    // A null buffer or zero length is refused too.
    EXPECT_EQ(card->UpdateBinary(0, nullptr, 10), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card->UpdateBinary(0, data.data(), 0), SCARD_E_INVALID_PARAMETER);
}

struct ReadCase {
    const char* answer;
    LONG rv;
    std::uint16_t sw;
    DWORD length;
};

// Only 6282 with data counts as the whole file, and it reports 9000. 6282 without data and 6281
// with data both give SCARD_E_DIR_NOT_FOUND, though 6281 keeps its 3 bytes. 6B00 returns success
// with no data and leaves the word in sw.
const ReadCase kReads[] = {
    {"010203 9000", 0, 0x9000, 3},
    // A file shorter than the 65,536 bytes asked for, with the warning that
    // its end came first: the whole file.
    {"010203 6282", 0, 0x9000, 3},
    {"6282", SCARD_E_DIR_NOT_FOUND, 0x6282, 0},
    {"010203 6281", SCARD_E_DIR_NOT_FOUND, 0x6281, 3},
    {"6982", SCARD_E_NO_ACCESS, 0x6982, 0},
    {"6B00", 0, 0x6B00, 0},
};

TEST_F(MdCardCommandsTest, read_binary_takes_a_short_file_ending_in_6282_whole) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.answer);
        Readers().Clear();
        Readers().AddReader(mdtest::kReader);
        handle_ = context_ = 0;
        Insert(mdtest::Answering(ToHex(FromHex(c.answer))));
        auto card = MakeCard();
        std::uint8_t buffer[16];
        DWORD length = sizeof buffer;
        std::uint16_t sw = 0;
        EXPECT_EQ(card->ReadBinary(0, buffer, &length, &sw), c.rv);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(length, c.length);
    }
}

// 500 bytes go as 240, 240 and 20 at offsets 0, 0xF0 and 0x1E0. Each piece is 54 02 offset plus 53
// 81 F0 and 240 bytes, so Lc = 4 + 3 + 240 = 247 (0xF7) in extended form. The last piece is 4 + 2
// + 20 = 26 (0x1A) in short form.
TEST_F(MdCardCommandsTest, update_record_at_sends_pieces_of_240_bytes_with_their_offsets) {
    Insert(mdtest::Answering());
    auto card = MakeCard();
    const Bytes data = Pattern(500);
    ASSERT_EQ(card->UpdateRecordAt(5, data.data(), 500), SCARD_S_SUCCESS);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    auto piece = [&](std::size_t from, std::size_t n) { return Bytes(data.begin() + long(from), data.begin() + long(from + n)); };
    EXPECT_EQ(sent[0], ToHex(Cat(FromHex("00DD0504 0000F7 54020000 5381F0"), piece(0, 240))));
    EXPECT_EQ(sent[1], ToHex(Cat(FromHex("00DD0504 0000F7 540200F0 5381F0"), piece(240, 240))));
    EXPECT_EQ(sent[2], ToHex(Cat(FromHex("00DD0504 1A 540201E0 5314"), piece(480, 20))));
}

TEST_F(MdCardCommandsTest, update_record_at_stops_at_the_first_refused_piece) {
    Insert(mdtest::Answering());
    auto card = MakeCard();
    // Every piece has P1 05 and P2 04. The two commands expected below show that the refusal falls
    // on the second piece, and the third is never sent.
    Refuse(0xDD, 5, 4, 2, 0x6A84);
    const Bytes data = Pattern(500);
    std::uint16_t sw = 0;
    EXPECT_EQ(card->UpdateRecordAt(5, data.data(), 500, &sw), SCARD_F_INTERNAL_ERROR);
    EXPECT_EQ(sw, 0x6A84);
    EXPECT_EQ(Sent().size(), 2u);
}

struct WriteWordCase {
    std::uint16_t sw;
    LONG updateRecord, updateRecordAt, create, del;
};

// UPDATE RECORD (map W) and its odd form (map WA) tell 6A87 apart; CREATE
// FILE and DELETE FILE count any refusal.
const WriteWordCase kWriteWords[] = {
    {0x9000, 0, 0, 0, 0},
    {0x6A81, 0, 0, SCARD_F_UNKNOWN_ERROR, SCARD_F_UNKNOWN_ERROR},
    {0x6A87, SCARD_F_INTERNAL_ERROR, SCARD_E_WRITE_TOO_MANY, SCARD_F_INTERNAL_ERROR, SCARD_F_INTERNAL_ERROR},
    {0x6A89, kMdErrorFileExists, 0, kMdErrorFileExists, kMdErrorFileExists},
    {0x6A8A, kMdErrorFileExists, 0, kMdErrorFileExists, kMdErrorFileExists},
    {0x6982, SCARD_E_NO_ACCESS, SCARD_E_NO_ACCESS, SCARD_E_NO_ACCESS, SCARD_E_NO_ACCESS},
    {0x6985, 0, 0, SCARD_F_UNKNOWN_ERROR, SCARD_F_UNKNOWN_ERROR},
    {0x6A84, SCARD_F_INTERNAL_ERROR, SCARD_F_INTERNAL_ERROR, SCARD_F_INTERNAL_ERROR, SCARD_F_INTERNAL_ERROR},
};

TEST_F(MdCardCommandsTest, write_commands_map_their_status_words) {
    for (const WriteWordCase& c : kWriteWords) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.sw);
        Readers().Clear();
        Readers().AddReader(mdtest::kReader);
        handle_ = context_ = 0;
        // Each row gets a new card that answers every command with just this word. All four
        // commands see the same word, and sw reports it each time.
        Insert(mdtest::Answering(ToHex(Sw(c.sw))));
        auto card = MakeCard();
        std::uint16_t sw = 0;
        EXPECT_EQ(card->UpdateRecord(1, kThree.data(), 3, &sw), c.updateRecord);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(card->UpdateRecordAt(1, kThree.data(), 3), c.updateRecordAt);
        EXPECT_EQ(card->CreateFile(kThree.data(), 3, &sw), c.create);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(card->DeleteFile(&sw), c.del);
        EXPECT_EQ(sw, c.sw);
    }
}

// The simulated card refuses to create a file that exists: that is no success.
TEST_F(MdCardCommandsTest, creating_a_file_that_exists_answers_file_exists) {
    std::shared_ptr<sim::CardPeer> peer(sim::MakeCard("mavik-z4"));
    Insert(peer);
    // The user PIN is verified before any write to the simulated card.
    VerifyUserPin();
    auto card = MakeCard();
    ASSERT_EQ(card->SelectByName(kAid.data(), 7), SCARD_S_SUCCESS);
    std::uint8_t fcp[MdCard::kKeyFileTemplateLength];
    DWORD n = sizeof fcp;
    // CreateKeyFile builds an FCP template into fcp and sets n to its length. It uses no card, as
    // a static member.
    ASSERT_EQ(MdCard::CreateKeyFile(0x8042, 16, fcp, &n), SCARD_S_SUCCESS);
    std::uint16_t sw = 0;
    EXPECT_EQ(card->CreateFile(fcp, n, &sw), kMdErrorFileExists);
    EXPECT_EQ(sw, 0x6A89);
    ASSERT_EQ(MdCard::CreateKeyFile(0x8050, 16, fcp, &n), SCARD_S_SUCCESS);
    // 0x8050 does not exist yet, so it is created. DeleteFile then removes that new, current file,
    // and the second DeleteFile reaches the application's DF.
    EXPECT_EQ(card->CreateFile(fcp, n, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(card->DeleteFile(&sw), SCARD_S_SUCCESS);
    EXPECT_EQ(card->DeleteFile(&sw), SCARD_E_NO_ACCESS) << "the DF itself may not be deleted";
}

// The files that the next layers keep on a ZEMA 4.0 Mavik card answer the
// stack's reads and writes on the simulated card: the container table by
// its short identifier, the emulated file system's directory and records.
TEST_F(MdCardCommandsTest, the_mavik4_container_files_answer_the_stacks_commands) {
    std::shared_ptr<sim::CardPeer> peer(sim::MakeCard("mavik-z4"));
    Insert(peer);
    VerifyUserPin();
    auto card = MakeCard();
    std::vector<std::uint8_t> buffer(4096);
    DWORD length = 297;
    std::uint16_t sw = 0;
    ASSERT_EQ(card->SelectMasterFile(), SCARD_S_SUCCESS);
    // File 7 is selected by its short identifier in the same command. Its 297 bytes come back
    // after a select of the master file.
    ASSERT_EQ(card->ReadBinarySfi(7, 297, buffer.data(), &length, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(sw, 0x9000);
    ASSERT_EQ(length, 297u);
    EXPECT_EQ(ToHex(buffer.data(), 5), "0115730010");
    // One byte is changed and the whole 297 bytes are written back through the same short
    // identifier.
    buffer[5] = 0x81;
    ASSERT_EQ(card->UpdateBinarySfi(7, buffer.data(), 297, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(sw, 0x9000);

    ASSERT_EQ(card->SelectByName(kAid.data(), 7), SCARD_S_SUCCESS);
    ASSERT_EQ(card->SelectEf(0x8042), SCARD_S_SUCCESS);
    length = static_cast<DWORD>(buffer.size());
    // ReadBinary asks for 65,536 bytes. File 0x8042 answers with all 3,402 bytes in one command.
    ASSERT_EQ(card->ReadBinary(0, buffer.data(), &length, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(length, 3402u);
    EXPECT_EQ(ToHex(buffer.data(), 2), "0103");

    ASSERT_EQ(card->SelectEf(0x8043), SCARD_S_SUCCESS);
    length = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(card->ReadRecordAt(1, buffer.data(), &length, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(buffer.data(), length), "010000000000");
    const Bytes content = Pattern(700, 11);
    // 700 bytes take three pieces of 240, 240 and 220, and the record reads back whole.
    ASSERT_EQ(card->UpdateRecordAt(2, content.data(), 700, &sw), SCARD_S_SUCCESS);
    length = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(card->ReadRecordAt(2, buffer.data(), &length, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), content);
    // UPDATE RECORD with 300 bytes replaces the whole record. The next read returns 300 bytes, not
    // 700.
    ASSERT_EQ(card->UpdateRecord(2, content.data(), 300, &sw), SCARD_S_SUCCESS);
    length = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(card->ReadRecordAt(2, buffer.data(), &length, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), Bytes(content.begin(), content.begin() + 300));
}

// ---- READ RECORD with an offset object ------------------------------------

TEST_F(MdCardCommandsTest, read_record_at_gathers_a_record_longer_than_one_answer) {
    // The first answer carries 252 of the 300 bytes. The second command asks at offset 0xFC and
    // gets the remaining 48 in a shorter answer, which ends the read.
    const Bytes record = Pattern(300);
    Insert(RecordCard(record));
    auto card = MakeCard();
    std::uint8_t buffer[400];
    DWORD length = sizeof buffer;
    std::uint16_t sw = 0;
    ASSERT_EQ(card->ReadRecordAt(3, buffer, &length, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(Bytes(buffer, buffer + length), record);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"00B30304045402000000", "00B3030404540200FC00"}));
}

TEST_F(MdCardCommandsTest, read_record_at_ends_with_an_answer_shorter_than_256_bytes) {
    // These sizes all fit one answer below 256 bytes, so one command suffices. 0 gives atEnd's
    // empty 53 at once; 127 takes a 2-byte header and 128 a 3-byte one. 252 gives 3 + 252 = 255;
    // one byte more, 253, would fill 256 exactly.
    for (const std::size_t size : {0u, 1u, 127u, 128u, 251u, 252u}) {
        SCOPED_TRACE(size);
        Readers().Clear();
        Readers().AddReader(mdtest::kReader);
        handle_ = context_ = 0;
        const Bytes record = Pattern(size);
        Insert(RecordCard(record));
        auto card = MakeCard();
        std::uint8_t buffer[300];
        DWORD length = sizeof buffer;
        ASSERT_EQ(card->ReadRecordAt(1, buffer, &length), SCARD_S_SUCCESS);
        EXPECT_EQ(Bytes(buffer, buffer + length), record);
        EXPECT_EQ(Sent().size(), 1u);
    }
}

TEST_F(MdCardCommandsTest, read_record_at_stops_a_card_that_always_answers_256_bytes_at_20480) {
    // Every answer is a full 256 bytes, so the reader never sees an end.
    const Bytes full = Cat(Cat(FromHex("538200FC"), Pattern(252)), Sw(0x9000));
    Insert(mdtest::Answering(ToHex(full)));
    auto card = MakeCard();
    // The buffer exceeds the 20,480-byte limit, so the refusal comes from the limit and not from
    // the buffer size.
    std::vector<std::uint8_t> buffer(30000);
    DWORD length = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(card->ReadRecordAt(1, buffer.data(), &length), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 0u);
    // 81 pieces of 252 bytes are 20,412; the 82nd would pass 20,480.
    EXPECT_EQ(Sent().size(), 82u);
}

TEST_F(MdCardCommandsTest, read_record_at_refuses_a_record_larger_than_the_buffer) {
    Insert(RecordCard(Pattern(300)));
    auto card = MakeCard();
    // The buffer is one byte short of the 300-byte record. The read fails and reports length 0.
    std::uint8_t buffer[299];
    DWORD length = sizeof buffer;
    EXPECT_EQ(card->ReadRecordAt(1, buffer, &length), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 0u);
}

struct ContinuationCase {
    const char* what;
    const char* secondAnswer;
    LONG rv;
    bool complete;  // the 253 bytes come back
};

// A 253-byte record fills the first answer exactly (53 81 FD and 253 bytes),
// so the card is asked for more at offset 253.
const ContinuationCase kContinuations[] = {
    {"an empty element", "5300 9000", 0, true},
    {"end of record, no data", "6B00", 0, true},
    {"end of record reached, no data", "6282", 0, true},
    {"a word no map lists", "6700", SCARD_F_UNKNOWN_ERROR, false},
    {"another word no map lists", "6F00", SCARD_F_UNKNOWN_ERROR, false},
    {"end of record with data", "0102 6B00", SCARD_F_UNKNOWN_ERROR, false},
    {"a mapped refusal", "6A86", SCARD_F_INTERNAL_ERROR, false},
    {"record not found", "6A83", SCARD_E_DIR_NOT_FOUND, false},
    {"not one element 53", "5401AA 9000", SCARD_F_INTERNAL_ERROR, false},
};

// Before, a later answer with a status word that no map lists counted as
// success with the pieces read so far.
TEST_F(MdCardCommandsTest, read_record_at_judges_each_later_answer) {
    // The first answer takes 53 81 FD and the 253 bytes, 256 in all, so every case sends a second
    // command. Only an empty 53 with 9000, or 6B00 or 6282 without data, ends the read with
    // success. All others drop the 253 bytes and report length 0.
    const Bytes record = Pattern(253);
    for (const ContinuationCase& c : kContinuations) {
        SCOPED_TRACE(c.what);
        Readers().Clear();
        Readers().AddReader(mdtest::kReader);
        handle_ = context_ = 0;
        Insert(RecordCard(record, ToHex(FromHex(c.secondAnswer))));
        auto card = MakeCard();
        std::uint8_t buffer[300];
        DWORD length = sizeof buffer;
        std::uint16_t sw = 0;
        EXPECT_EQ(card->ReadRecordAt(1, buffer, &length, &sw), c.rv);
        EXPECT_EQ(length, c.complete ? 253u : 0u);
        if (c.complete) {
            EXPECT_EQ(Bytes(buffer, buffer + length), record);
            EXPECT_EQ(sw, 0x9000);
        }
        EXPECT_EQ(Sent().size(), 2u);
    }
}

struct FirstAnswerCase {
    const char* answer;
    LONG rv;
    std::uint16_t sw;
    const char* data;
};

// A read succeeds only on 9000 with exactly one element 53 whose length matches its bytes. The
// element may not be longer, shorter, under another tag, or absent. 6A83 gives
// SCARD_E_DIR_NOT_FOUND. 6D00 returns success with no data and the word in sw.
const FirstAnswerCase kFirstAnswers[] = {
    {"5302AABB 9000", 0, 0x9000, "AABB"},
    {"6A83", SCARD_E_DIR_NOT_FOUND, 0x6A83, ""},
    {"6D00", 0, 0x6D00, ""},  // no piece: length 0, the caller sees the word
    {"5403AABBCC 9000", SCARD_F_INTERNAL_ERROR, 0x9000, ""},
    {"5302AABBCC 9000", SCARD_F_INTERNAL_ERROR, 0x9000, ""},
    {"5305AABB 9000", SCARD_F_INTERNAL_ERROR, 0x9000, ""},
    {"5F5302AABB 9000", SCARD_F_INTERNAL_ERROR, 0x9000, ""},
    {"9000", SCARD_F_INTERNAL_ERROR, 0x9000, ""},
};

TEST_F(MdCardCommandsTest, read_record_at_needs_one_element_53_in_a_9000_answer) {
    for (const FirstAnswerCase& c : kFirstAnswers) {
        SCOPED_TRACE(c.answer);
        Readers().Clear();
        Readers().AddReader(mdtest::kReader);
        handle_ = context_ = 0;
        Insert(mdtest::Answering(ToHex(FromHex(c.answer))));
        auto card = MakeCard();
        std::uint8_t buffer[16];
        DWORD length = sizeof buffer;
        std::uint16_t sw = 0;
        EXPECT_EQ(card->ReadRecordAt(1, buffer, &length, &sw), c.rv);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(ToHex(buffer, length), c.data);
        EXPECT_EQ(Sent().size(), 1u);
    }
}

// A transmission failure in the middle of a read is its answer, and leaves
// nothing.
TEST_F(MdCardCommandsTest, read_record_at_passes_a_transmission_failure_on) {
    Insert(RecordCard(Pattern(600)));
    auto card = MakeCard();
    // The second B3 command fails with SCARD_W_REMOVED_CARD. By then the first answer has carried
    // 252 of the 600 bytes, yet length comes back 0.
    sim::InjectedFault fault;
    fault.ins = 0xB3;
    fault.nth = 2;
    fault.pcscError = SCARD_W_REMOVED_CARD;
    Readers().InjectFault(mdtest::kReader, fault);
    std::uint8_t buffer[700];
    DWORD length = sizeof buffer;
    EXPECT_EQ(card->ReadRecordAt(1, buffer, &length), SCARD_W_REMOVED_CARD);
    EXPECT_EQ(length, 0u);
}

}  // namespace

namespace {

// (what came between) -> which of a SELECT of the application and of its
// EF, made again, go to the card: neither while the card object's own
// commands since kept them current; the application alone never without
// the EF.
TEST_F(MdCardCommandsTest, a_select_of_the_current_application_or_ef_goes_without_a_command) {
    // The SELECT by name of the application and the SELECT of its EF 0x8042, as they go to the
    // card.
    const std::string application = "00A4040C07D2760000030B01", directory = "00A4020C028042";
    const struct {
        const char* what;
        std::function<void(MdCard&)> between;
        std::vector<std::string> sentAgain;
    } cases[] = {
        {"nothing", [](MdCard&) {}, {}},
        {"the file read and written",
         [](MdCard& c) {
             std::uint8_t b[4096];
             DWORD n = sizeof b;
             c.ReadBinary(0, b, &n);
             c.UpdateBinary(0, b, 2);
         },
         {}},
        {"another file of the application selected, its records read and written",
         [](MdCard& c) {
             c.SelectEf(0x8043);
             std::uint8_t b[4096];
             DWORD n = sizeof b;
             c.ReadRecordAt(1, b, &n);
             c.UpdateRecord(1, b, n);
         },
         {directory}},
        {"a file read by its short identifier", [](MdCard& c) {
             std::uint8_t b[400];
             DWORD n = sizeof b;
             c.ReadBinarySfi(7, 297, b, &n);
         },
         {directory}},
        {"the master file selected", [](MdCard& c) { c.SelectMasterFile(); }, {application, directory}},
        {"a path selected",
         [](MdCard& c) {
             std::uint8_t b[64];
             DWORD n = sizeof b;
             c.ReadFci4753(b, &n);
         },
         {application, directory}},
        {"a memory query", [](MdCard& c) { std::uint32_t v; c.GetFreeMemory(v); }, {application, directory}},
        {"another card object's commands on the connection", [](MdCard& c) { c.ForgetSelection(); },
         {application, directory}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new simulated card and card object, so a selection cannot carry
        // over from an earlier case.
        Insert(std::shared_ptr<sim::CardPeer>(sim::MakeCard("mavik-z4")));
        VerifyUserPin();
        auto card = MakeCard();
        ASSERT_EQ(card->SelectByName(kAid.data(), 7), SCARD_S_SUCCESS);
        ASSERT_EQ(card->SelectEf(0x8042), SCARD_S_SUCCESS);
        // After the application and EF are selected, the case's commands run, and the trace is
        // cleared before the two selects are made again.
        c.between(*card);
        ClearTrace();
        std::uint16_t sw = 0;
        EXPECT_EQ(card->SelectByName(kAid.data(), 7, &sw), SCARD_S_SUCCESS);
        EXPECT_EQ(sw, 0x9000);
        EXPECT_EQ(card->SelectEf(0x8042, &sw), SCARD_S_SUCCESS);
        EXPECT_EQ(sw, 0x9000);
        // In the rows here, another EF or a read by short identifier resends only the EF select. A
        // master-file select, a path select, a memory query or ForgetSelection resends both.
        EXPECT_EQ(Sent(), c.sentAgain);
        // The card object, connection and card are released here, because the next case inserts
        // its own.
        card.reset();
        plat::SCardDisconnect(handle_, plat::SCARD_LEAVE_CARD);
        plat::SCardReleaseContext(context_);
        handle_ = context_ = 0;
        Readers().RemoveCard(mdtest::kReader);
    }
}

}  // namespace
