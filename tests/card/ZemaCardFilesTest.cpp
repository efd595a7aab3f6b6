// The file and record commands of the card object, byte for byte against
// scripted cards.
#include <gtest/gtest.h>

#include <cstring>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "tests/card/CardFixtures.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::Cat;
using cardtest::FileCard;
using cardtest::FromHex;
using cardtest::Pattern;
using cardtest::ScriptedCard;
using cardtest::Sw;
using cardtest::ToHex;
using cardtest::kReader;

class ZemaCardFilesTest : public cardtest::SimReaderTest {
protected:
    std::shared_ptr<FileCard> InsertFiles() {
        auto card = std::make_shared<FileCard>();
        Readers().InsertCard(kReader, card);
        return card;
    }
    std::shared_ptr<ScriptedCard> InsertScript(ScriptedCard::Handler handler) {
        auto card = std::make_shared<ScriptedCard>(FromHex("3B8F8001"), std::move(handler));
        Readers().InsertCard(kReader, card);
        return card;
    }
    std::vector<std::string> SentSinceClear() { return Sent(kReader); }

    // What came between two commands, inside a transaction or not, and
    // whether the second went to the card again.
    struct Between {
        const char* what;
        bool inTransaction;
        std::function<void(ZEMA_Card&)> between;
        bool sentAgain;
    };
    // The transaction's bounds, and no transaction: the card may have changed.
    static std::vector<Between> OutsideOneTransaction() {
        return {{"the transaction ended and another begun", true,
                 [](ZEMA_Card& c) {
                     c.EndTransaction();
                     c.BeginTransaction();
                 },
                 true},
                {"no transaction", false, [](ZEMA_Card&) {}, true}};
    }
    // For each case a new card object: first, what came between, then
    // again, which sends the command or nothing.
    void ExpectSentAgainOnlyWhere(std::vector<Between> cases, const std::function<void(ZEMA_Card&)>& first,
                                  const std::function<void(ZEMA_Card&)>& again, const std::string& command) {
        for (const Between& c : OutsideOneTransaction()) cases.push_back(c);
        for (const Between& c : cases) {
            SCOPED_TRACE(c.what);
            ZEMA_Card card(kReader);
            if (c.inTransaction) card.BeginTransaction();
            first(card);
            c.between(card);
            Readers().ClearTrace(kReader);
            again(card);
            EXPECT_EQ(SentSinceClear(), c.sentAgain ? std::vector<std::string>{command} : std::vector<std::string>{});
            if (c.inTransaction) card.EndTransaction();
        }
    }
};

TEST_F(ZemaCardFilesTest, each_command_goes_out_as_laid_out) {
    InsertScript([](const Bytes&) { return Sw(0x9000); });
    ZEMA_Card card(kReader);
    const Bytes aid = FromHex("D27600000301 02");
    const Bytes pattern = FromHex("4F07");
    const Bytes record = FromHex("61054F03A00001");
    const Bytes long129 = Pattern(129);
    const struct {
        const char* what;
        std::function<LONG()> run;
        std::string apdu;
    } cases[] = {
        {"SELECT MF", [&] { return card.SelectMasterFile(); }, "00A4000C"},
        {"SELECT DF", [&] { return card.SelectDF(0xDF01); }, "00A4010C02DF01"},
        {"SELECT EF", [&] { return card.SelectEF(0x2F02); }, "00A4020C022F02"},
        {"SELECT child", [&] { return card.SelectChildFile(0x4401); }, "00A4020C024401"},
        {"SELECT by name", [&] { return card.SelectApplication(aid.data(), 7); }, "00A4040C07D276000003010" "2"},
        {"SELECT empty name", [&] { return card.SelectByName(aid.data(), 0); }, "00A4000C"},
        {"READ BINARY", [&] { return card.ReadBinary(0x1234); }, "00B0123400"},
        {"UPDATE BINARY short", [&] { return card.UpdateBinaryAt(0x0102, record.data(), 7); }, "00D601020761054F03A00001"},
        {"UPDATE BINARY extended", [&] { return card.UpdateBinary(long129.data(), 129); },
         "00D60000000081" + ToHex(long129)},
        {"READ RECORD", [&] { return card.ReadRecord(5); }, "00B305040454020000" "00"},
        {"SEARCH RECORD", [&] { return card.SearchRecord(pattern.data(), 2); }, "00A20000024F0700"},
        {"UPDATE RECORD", [&] { return card.UpdateRecord(3, record.data(), 7); }, "00DC030407" + ToHex(record)},
        {"APPEND RECORD", [&] { return card.AppendRecord(record.data(), 7); }, "00E2000007" + ToHex(record)},
        {"DELETE FILE", [&] { return card.DeleteFile(); }, "00E40000"},
        {"ACTIVATE FILE", [&] { return card.ActivateFile(); }, "00440000"},
        {"MANAGE CHANNEL open", [&] { return card.OpenLogicalChannel(); }, "0070000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(c.run(), SCARD_S_SUCCESS);
        EXPECT_EQ(SentSinceClear(), std::vector<std::string>{ToHex(FromHex(c.apdu))});
        EXPECT_EQ(card.GetStatusWord(), 0x9000);
    }

    // The class byte of the card object; ACTIVATE FILE keeps class byte 00 on
    // the card object's logical channel; MANAGE CHANNEL goes on the basic one.
    card.SetCla(0x01);
    Readers().ClearTrace(kReader);
    card.SelectEF(0x2F02);
    card.ActivateFile();
    card.OpenLogicalChannel();
    card.DeleteFile();
    EXPECT_EQ(SentSinceClear(), (std::vector<std::string>{"01A4020C022F02", "01440000", "0070000000", "01E40000"}));
}

TEST_F(ZemaCardFilesTest, arguments_that_cannot_be_sent_are_refused_before_any_exchange) {
    auto peer = InsertScript([](const Bytes&) { return Sw(0x9000); });
    ZEMA_Card card(kReader);
    const Bytes data = Pattern(300);
    EXPECT_EQ(card.ReadBinary(0x8000), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.UpdateBinaryAt(0, nullptr, 4), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.UpdateBinaryAt(0, data.data(), 0), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.UpdateBinaryAt(0x8000, data.data(), 4), SCARD_E_INVALID_PARAMETER);
    // The second piece would start at 0x7FFF + 255, beyond 15 bits.
    EXPECT_EQ(card.UpdateBinaryAt(0x7FFF, data.data(), 256), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.UpdateRecord(1, nullptr, 3), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.UpdateRecord(1, data.data(), 0), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.UpdateRecordChunked(1, data.data(), -1, 0), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.UpdateRecordChunked(1, data.data(), 300, 0xFF50), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.AppendRecord(nullptr, 0), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.SearchRecord(nullptr, 0), SCARD_F_INTERNAL_ERROR);
    EXPECT_EQ(card.GetResponseLength(), 0u);
    EXPECT_TRUE(peer->commands.empty());
    // Right at the edge the write goes out.
    EXPECT_EQ(card.UpdateBinaryAt(0x7FFF, data.data(), 255), SCARD_S_SUCCESS);
    EXPECT_EQ(peer->commands.size(), 1u);
}

TEST_F(ZemaCardFilesTest, read_binary_gathers_whole_files_in_256_byte_pieces) {
    auto files = InsertFiles();
    ZEMA_Card card(kReader);
    const struct {
        std::size_t size;
        std::vector<std::string> reads;
    } cases[] = {
        {0, {"00B0000000"}},
        {1, {"00B0000000"}},
        {255, {"00B0000000"}},
        {256, {"00B0000000", "00B0010000"}},
        {300, {"00B0000000", "00B0010000"}},
        // The third read asks at the end of the file; the card's 6B00 there
        // ends a complete read, which reports 9000.
        {512, {"00B0000000", "00B0010000", "00B0020000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        files->files[0x4401] = Pattern(c.size, static_cast<std::uint8_t>(c.size));
        ASSERT_EQ(card.SelectEF(0x4401), SCARD_S_SUCCESS);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(card.ReadBinary(0), SCARD_S_SUCCESS);
        EXPECT_EQ(SentSinceClear(), c.reads);
        EXPECT_EQ(card.Response(), files->files[0x4401]);
        EXPECT_EQ(card.GetStatusWord(), 0x9000);
    }
}

// A certificate file: the DER element, then zero bytes up to the file's
// size. (element length, file size, extended reads taken) -> the reads: the
// first asks for 256 bytes, the rest of the element comes in one extended
// read (pieces of 4094 fill the receive buffer) or, where the card refuses
// it, in short reads; the last asks for just what is left, so that no read
// brings a byte after the element or asks past the file's end.
TEST_F(ZemaCardFilesTest, der_element_reads_stop_at_the_end_of_the_element) {
    auto files = InsertFiles();
    ZEMA_Card card(kReader);
    // A SEQUENCE of the given whole length (two, three or four length bytes).
    const auto element = [](std::size_t whole) {
        Bytes e = {0x30};
        if (whole - 2 < 0x80) {
            e.push_back(static_cast<std::uint8_t>(whole - 2));
        } else if (whole - 3 < 0x100) {
            e.insert(e.end(), {0x81, static_cast<std::uint8_t>(whole - 3)});
        } else {
            e.insert(e.end(), {0x82, static_cast<std::uint8_t>((whole - 4) >> 8), static_cast<std::uint8_t>(whole - 4)});
        }
        const Bytes body = Pattern(whole - e.size(), 3);
        return Cat(e, body);
    };
    const struct {
        std::size_t whole;
        std::size_t fileSize;
        bool extended;
        std::vector<std::string> reads;
    } cases[] = {
        {100, 2048, true, {"00B0000000"}},
        {256, 2048, true, {"00B0000000"}},
        {257, 2048, true, {"00B0000000", "00B0010001"}},
        {512, 512, true, {"00B0000000", "00B0010000"}},
        {1200, 2048, true, {"00B0000000", "00B001000003B0"}},
        {1200, 1200, true, {"00B0000000", "00B001000003B0"}},
        {5000, 6000, true, {"00B0000000", "00B00100000FFE", "00B010FE00028A"}},
        {1200, 2048, false, {"00B0000000", "00B001000003B0", "00B0010000", "00B0020000", "00B0030000", "00B00400B0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.whole) + " in " + std::to_string(c.fileSize) +
                     (c.extended ? "" : ", no extended reads"));
        files->extendedReads = c.extended;
        ZEMA_Card fresh(kReader);
        Bytes file = element(c.whole);
        file.resize(c.fileSize, 0x00);
        files->files[0x4501] = file;
        ASSERT_EQ(fresh.SelectEF(0x4501), SCARD_S_SUCCESS);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(fresh.ReadDerElement(), SCARD_S_SUCCESS);
        EXPECT_EQ(fresh.GetStatusWord(), 0x9000);
        EXPECT_EQ(SentSinceClear(), c.reads);
        EXPECT_EQ(fresh.Response(), Bytes(file.begin(), file.begin() + static_cast<long>(c.whole)));
        if (!c.extended) {
            // The card object remembers: the next element goes in short reads at once.
            Readers().ClearTrace(kReader);
            EXPECT_EQ(fresh.ReadDerElement(), SCARD_S_SUCCESS);
            EXPECT_EQ(SentSinceClear().size(), c.reads.size() - 1);
        }
    }
    files->extendedReads = true;
    const Bytes cut = element(1200);
    // (file) -> what comes: the bytes there are and the card's word.
    const struct {
        const char* what;
        Bytes file;
        std::size_t length;
        std::uint16_t sw;
    } odd[] = {
        {"an empty place: zero bytes read as an empty element", Bytes(2048, 0x00), 2, 0x9000},
        {"a short file without an element", Pattern(40), 40, 0x9000},
        {"an element longer than its file", Bytes(cut.begin(), cut.begin() + 700), 700, 0x6B00},
    };
    for (const auto& o : odd) {
        SCOPED_TRACE(o.what);
        files->files[0x4502] = o.file;
        ASSERT_EQ(card.SelectEF(0x4502), SCARD_S_SUCCESS);
        card.ReadDerElement();
        EXPECT_EQ(card.GetResponseLength(), o.length);
        EXPECT_EQ(card.GetStatusWord(), o.sw);
    }
}

// (what came between, inside a transaction or not) -> whether the master
// file is selected again: not while this transaction selected it and only
// commands that leave the current DF came since.
TEST_F(ZemaCardFilesTest, master_file_is_selected_again_only_when_it_may_not_be_current) {
    auto files = InsertFiles();
    files->files[0x2F02] = Pattern(20);
    const Bytes aid = FromHex("D2760000030102");
    ExpectSentAgainOnlyWhere(
        {
            {"nothing", true, [](ZEMA_Card&) {}, false},
            {"an EF selected and read, a PIN's state, a challenge", true,
             [](ZEMA_Card& c) {
                 c.SelectEF(0x2F02);
                 c.ReadBinary(0);
                 c.VerifyStatus(0x81);
                 c.GetChallenge8();
             },
             false},
            {"an application selected", true, [&](ZEMA_Card& c) { c.SelectApplication(aid.data(), 7); }, true},
            {"a DF selected", true, [](ZEMA_Card& c) { c.SelectDF(0xDF01); }, true},
        },
        [](ZEMA_Card& card) { ASSERT_TRUE(card.Succeeded(card.SelectMasterFile())); },
        [](ZEMA_Card& card) { EXPECT_TRUE(card.Succeeded(card.SelectMasterFileUnlessCurrent())); }, "00A4000C");
}

// (what came between, inside a transaction or not) -> whether a SELECT of
// an EF the last command found missing is sent again: not while nothing was
// sent since in the same transaction, where the card answers as before.
TEST_F(ZemaCardFilesTest, missing_file_is_selected_again_only_when_it_may_have_come) {
    auto files = InsertFiles();
    files->files[0x4401] = Pattern(20);
    ExpectSentAgainOnlyWhere(
        {
            {"nothing", true, [](ZEMA_Card&) {}, false},
            {"another file selected", true, [](ZEMA_Card& c) { c.SelectEF(0x4401); }, true},
            {"another file found missing", true, [](ZEMA_Card& c) { c.SelectEF(0x4403); }, true},
            {"the file list asked for", true, [](ZEMA_Card& c) { c.ListFiles(); }, true},
        },
        [](ZEMA_Card& card) { ASSERT_EQ(card.SelectEF(0x4402), SCARD_E_FILE_NOT_FOUND); },
        // The same answer either way.
        [](ZEMA_Card& card) {
            EXPECT_EQ(card.SelectEF(0x4402), SCARD_E_FILE_NOT_FOUND);
            EXPECT_EQ(card.GetStatusWord(), 0x6A82);
            EXPECT_EQ(card.GetResponseLength(), 0u);
        },
        "00A4020C024402");
}

// (what came between, inside a transaction or not) -> whether a SELECT of
// the EF that is current already goes to the card: not while only commands
// that keep the current EF were sent since in the same transaction.
TEST_F(ZemaCardFilesTest, selected_file_is_selected_again_only_when_the_card_may_have_left_it) {
    auto files = InsertFiles();
    files->files[0x4401] = Pattern(20);
    files->files[0x4402] = Pattern(20);
    const std::uint8_t data[] = {0x01, 0x02};
    ExpectSentAgainOnlyWhere(
        {
            {"nothing", true, [](ZEMA_Card&) {}, false},
            {"the file read and written, a PIN's state, a challenge", true,
             [&](ZEMA_Card& c) {
                 c.ReadBinary(0);
                 c.UpdateBinaryAt(2, data, sizeof data);
                 c.VerifyStatus(0x81);
                 c.GetChallenge8();
             },
             false},
            {"another file selected", true, [](ZEMA_Card& c) { c.SelectEF(0x4402); }, true},
            {"another file found missing", true, [](ZEMA_Card& c) { c.SelectEF(0x4403); }, true},
            {"the master file selected", true, [](ZEMA_Card& c) { c.SelectMasterFile(); }, true},
            {"the file list asked for", true, [](ZEMA_Card& c) { c.ListFiles(); }, true},
            {"the file deleted", true, [](ZEMA_Card& c) { c.DeleteFile(); }, true},
            {"another card object's commands on the connection", true, [](ZEMA_Card& c) { c.ForgetSelection(); },
             true},
        },
        [](ZEMA_Card& card) { ASSERT_TRUE(card.Succeeded(card.SelectEF(0x4401))); },
        [](ZEMA_Card& card) { card.SelectEF(0x4401); }, "00A4020C024401");
}

// (what came between) -> what the way into an application, the master file
// and then the application, sends: nothing while the application is the
// current DF in the same transaction, the application alone while the
// master file is.
TEST_F(ZemaCardFilesTest, application_is_entered_from_the_master_file_only_when_it_is_not_current) {
    InsertScript([](const Bytes&) { return Sw(0x9000); });
    const Bytes aid = FromHex("D2760000030102");
    const Bytes other = FromHex("D2760000030C01");
    const std::string mf = "00A4000C", application = "00A4040C07D2760000030102";
    const struct {
        const char* what;
        bool inTransaction;
        std::function<void(ZEMA_Card&)> between;
        std::vector<std::string> sent;
    } cases[] = {
        {"nothing", true, [](ZEMA_Card&) {}, {}},
        {"an EF of it selected and read, a PIN's state", true,
         [](ZEMA_Card& c) {
             c.SelectEF(0x4401);
             c.ReadBinary(0);
             c.VerifyStatus(0x81);
         },
         {}},
        {"the master file selected", true, [](ZEMA_Card& c) { c.SelectMasterFile(); }, {application}},
        {"another application selected", true, [&](ZEMA_Card& c) { c.SelectApplication(other.data(), 7); },
         {mf, application}},
        {"a DF selected", true, [](ZEMA_Card& c) { c.SelectDF(0xDF01); }, {mf, application}},
        {"a file made", true, [](ZEMA_Card& c) { c.CreateBinaryFile(0x4402, 16); }, {mf, application}},
        {"another card object's commands on the connection", true, [](ZEMA_Card& c) { c.ForgetSelection(); },
         {mf, application}},
        {"the transaction ended and another begun", true,
         [](ZEMA_Card& c) {
             c.EndTransaction();
             c.BeginTransaction();
         },
         {mf, application}},
        {"no transaction", false, [](ZEMA_Card&) {}, {mf, application}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZEMA_Card card(kReader);
        if (c.inTransaction) card.BeginTransaction();
        ASSERT_TRUE(card.Succeeded(card.SelectApplicationFromMasterFile(aid.data(), 7)));
        c.between(card);
        Readers().ClearTrace(kReader);
        EXPECT_TRUE(card.Succeeded(card.SelectApplicationFromMasterFile(aid.data(), 7)));
        EXPECT_EQ(SentSinceClear(), c.sent);
        if (c.inTransaction) card.EndTransaction();
    }
}


TEST_F(ZemaCardFilesTest, read_binary_from_an_offset_and_past_the_end) {
    auto files = InsertFiles();
    files->files[0x4401] = Pattern(600);
    ZEMA_Card card(kReader);
    ASSERT_EQ(card.SelectEF(0x4401), SCARD_S_SUCCESS);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(card.ReadBinary(100), SCARD_S_SUCCESS);
    EXPECT_EQ(SentSinceClear(), (std::vector<std::string>{"00B0006400", "00B0016400"}));
    EXPECT_EQ(card.Response(), Bytes(files->files[0x4401].begin() + 100, files->files[0x4401].end()));
    // An offset beyond the end is the card's to refuse; its word stays.
    EXPECT_EQ(card.ReadBinary(700), SCARD_S_SUCCESS);
    EXPECT_EQ(card.GetStatusWord(), 0x6B00);
    EXPECT_EQ(card.GetResponseLength(), 0u);
}

// The card object keeps at most kMaxResponseLength bytes: a longer gathered
// read is refused whole, and nothing is written past the response.
TEST_F(ZemaCardFilesTest, gathered_reads_longer_than_the_response_are_refused) {
    auto files = InsertFiles();
    ZEMA_Card card(kReader);
    files->files[0x4401] = Pattern(ZEMA_Card::kMaxResponseLength);
    files->files[0x4402] = Pattern(ZEMA_Card::kMaxResponseLength + 1);
    ASSERT_EQ(card.SelectEF(0x4401), SCARD_S_SUCCESS);
    EXPECT_EQ(card.ReadBinary(0), SCARD_S_SUCCESS);
    EXPECT_EQ(card.GetResponseLength(), ZEMA_Card::kMaxResponseLength);
    EXPECT_EQ(card.GetStatusWord(), 0x9000);
    ASSERT_EQ(card.SelectEF(0x4402), SCARD_S_SUCCESS);
    EXPECT_EQ(card.ReadBinary(0), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(card.GetResponseLength(), 0u);
    EXPECT_EQ(card.GetStatusWord(), 0);

    files->recordFiles[0x5000] = {Pattern(ZEMA_Card::kMaxResponseLength + 10)};
    ASSERT_EQ(card.SelectEF(0x5000), SCARD_S_SUCCESS);
    EXPECT_EQ(card.ReadRecord(1), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(card.GetResponseLength(), 0u);
}

TEST_F(ZemaCardFilesTest, a_transport_error_ends_a_gathered_read_with_nothing_kept) {
    auto files = InsertFiles();
    files->files[0x4401] = Pattern(700);
    ZEMA_Card card(kReader);
    ASSERT_EQ(card.SelectEF(0x4401), SCARD_S_SUCCESS);
    Readers().InjectFault(kReader, {0xB0, -1, -1, 2, 0, SCARD_E_COMM_DATA_LOST});
    EXPECT_EQ(card.ReadBinary(0), SCARD_E_COMM_DATA_LOST);
    EXPECT_EQ(card.GetResponseLength(), 0u);
    EXPECT_EQ(card.GetStatusWord(), 0);
    EXPECT_EQ(Sent(kReader).size(), 3u);  // SELECT and two reads; the third never went
}

TEST_F(ZemaCardFilesTest, update_binary_splits_into_pieces_of_255_bytes) {
    auto files = InsertFiles();
    files->files[0x4401] = Bytes(600, 0x00);
    ZEMA_Card card(kReader);
    ASSERT_EQ(card.SelectEF(0x4401), SCARD_S_SUCCESS);
    const Bytes data = Pattern(600, 9);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(card.UpdateBinary(data.data(), 600), SCARD_S_SUCCESS);
    const auto sent = SentSinceClear();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].substr(0, 14), "00D6000000" "00FF");
    EXPECT_EQ(sent[1].substr(0, 14), "00D600FF0000FF");
    EXPECT_EQ(sent[2].substr(0, 10), "00D601FE5A");  // 90 bytes go short
    EXPECT_EQ(sent[0].size(), (7u + 255) * 2);
    EXPECT_EQ(sent[2].size(), (5u + 90) * 2);
    EXPECT_EQ(files->files[0x4401], data);
}

// The first piece the card refuses ends the write, and its word is reported,
// not the word of a later piece.
TEST_F(ZemaCardFilesTest, update_binary_stops_at_the_first_refused_piece) {
    const struct {
        std::uint16_t sw;
        LONG result;
    } cases[] = {{0x6982, SCARD_E_NO_ACCESS}, {0x6581, SCARD_F_INTERNAL_ERROR}, {0x6D00, SCARD_S_SUCCESS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sw);
        auto files = InsertFiles();
        files->files[0x4401] = Bytes(600, 0x00);
        ZEMA_Card card(kReader);
        ASSERT_EQ(card.SelectEF(0x4401), SCARD_S_SUCCESS);
        Readers().InjectFault(kReader, {0xD6, -1, -1, 2, c.sw, 0});
        Readers().ClearTrace(kReader);
        const Bytes data = Pattern(600);
        EXPECT_EQ(card.UpdateBinary(data.data(), 600), c.result);
        EXPECT_EQ(card.GetStatusWord(), c.sw);
        EXPECT_EQ(SentSinceClear().size(), 2u);
    }
}

TEST_F(ZemaCardFilesTest, read_record_takes_do_53_through_the_odd_instruction_and_gathers) {
    auto files = InsertFiles();
    files->recordFiles[0x5000] = {Pattern(100), Pattern(600, 3), Pattern(506, 5), Bytes()};
    ZEMA_Card card(kReader);
    ASSERT_EQ(card.SelectEF(0x5000), SCARD_S_SUCCESS);
    const struct {
        std::uint8_t record;
        std::vector<std::string> reads;
        LONG result;
        std::uint16_t sw;
    } cases[] = {
        {1, {"00B30104045402000000"}, SCARD_S_SUCCESS, 0x9000},
        // 253 value bytes fill a 256-byte answer: the next piece starts at 253.
        {2, {"00B30204045402000000", "00B302040454020" "0FD00", "00B30204045402" "01FA00"}, SCARD_S_SUCCESS, 0x9000},
        // Ends exactly after two pieces: the card's 6B00 at the end completes the read.
        {3, {"00B30304045402000000", "00B3030404540200FD00", "00B303040454" "0201FA00"}, SCARD_S_SUCCESS, 0x9000},
        {4, {"00B30404045402000000"}, SCARD_S_SUCCESS, 0x9000},
        {5, {"00B30504045402000000"}, SCARD_E_DIR_NOT_FOUND, 0x6A83},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(card.ReadRecord(c.record), c.result);
        EXPECT_EQ(SentSinceClear(), c.reads);
        EXPECT_EQ(card.GetStatusWord(), c.sw);
        if (c.record <= 4) {
            EXPECT_EQ(card.Response(), files->recordFiles[0x5000][c.record - 1]);
        }
    }
}

TEST_F(ZemaCardFilesTest, read_record_keeps_answers_without_a_whole_do_53_as_they_came) {
    const struct {
        const char* answer;
        const char* data;
    } cases[] = {
        {"61034F01AA9000", "61034F01AA"},  // no DO 53
        {"5305AABB9000", "5305AABB"},      // DO 53 running past the answer
        {"5302AABBCC9000", "AABB"},        // DO 53 and a byte after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        InsertScript([&](const Bytes&) { return FromHex(c.answer); });
        ZEMA_Card card(kReader);
        EXPECT_EQ(card.ReadRecord(1), SCARD_S_SUCCESS);
        EXPECT_EQ(ToHex(card.Response()), c.data);
    }
}

// A hostile card's pieces are judged by the record data inside them, not by
// the answer's length: a DO 53 that does not fill its answer is the last
// piece, and an answer as long as a whole piece that brings no byte of the
// record, or a piece after the first without a DO 53, ends the read with an
// error. The card answers so for 40 commands at most (then 6A82), so that a
// read that keeps asking ends all the same.
TEST_F(ZemaCardFilesTest, read_record_judges_pieces_by_their_record_data) {
    const Bytes whole = Cat(Cat(FromHex("5381FD"), Pattern(253)), Sw(0x9000));
    const Bytes shortWithFiller = Cat(Cat(FromHex("5301AA"), Bytes(253, 0xFF)), Sw(0x9000));
    const Bytes emptyWithFiller = Cat(Cat(FromHex("5300"), Bytes(254, 0xFF)), Sw(0x9000));
    const struct {
        const char* what;
        std::vector<Bytes> answers;  // the last one repeats
        LONG result;
        std::string data;
        std::size_t commands;
    } cases[] = {
        {"a short DO 53 and filler to a whole piece", {shortWithFiller}, SCARD_S_SUCCESS, "AA", 1},
        {"a whole piece, then a short DO 53 and filler", {whole, shortWithFiller}, SCARD_S_SUCCESS,
         ToHex(Pattern(253)) + "AA", 2},
        {"an empty DO 53 and filler", {emptyWithFiller}, SCARD_F_UNKNOWN_ERROR, "", 1},
        {"a whole piece, then an empty DO 53 and filler", {whole, emptyWithFiller}, SCARD_F_UNKNOWN_ERROR, "", 2},
        {"a whole piece, then an empty DO 53", {whole, FromHex("53009000")}, SCARD_S_SUCCESS, ToHex(Pattern(253)), 2},
        // A piece after the first that is no DO 53 is no part of the record.
        {"a whole piece, then bytes without a DO 53", {whole, FromHex("DEADBEEF9000")}, SCARD_F_UNKNOWN_ERROR, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t n = 0;
        InsertScript([&](const Bytes&) {
            const std::size_t at = n++;
            if (at >= 40) return Sw(0x6A82);
            return c.answers[std::min(at, c.answers.size() - 1)];
        });
        ZEMA_Card card(kReader);
        EXPECT_EQ(card.ReadRecord(1), c.result);
        EXPECT_EQ(ToHex(card.Response()), c.data);
        EXPECT_EQ(n, c.commands);
    }
}

TEST_F(ZemaCardFilesTest, search_record_returns_the_record_numbers) {
    InsertScript([](const Bytes& c) { return c[1] == 0xA2 ? FromHex("01039000") : Sw(0x9000); });
    ZEMA_Card card(kReader);
    const Bytes pattern = FromHex("4F07D276");
    EXPECT_EQ(card.SearchRecord(pattern.data(), 4), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(card.Response()), "0103");
}

TEST_F(ZemaCardFilesTest, update_record_of_240_bytes_or_more_goes_in_pieces_after_clearing) {
    InsertScript([](const Bytes&) { return Sw(0x9000); });
    ZEMA_Card card(kReader);
    const Bytes data = Pattern(500);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(card.UpdateRecord(7, data.data(), 500), SCARD_S_SUCCESS);
    const auto sent = SentSinceClear();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "00DC07040100");
    EXPECT_EQ(sent[1], "00DD07040000F7" "54020000" "5381F0" + ToHex(Bytes(data.begin(), data.begin() + 240)));
    EXPECT_EQ(sent[2], "00DD07040000F7" "540200F0" "5381F0" + ToHex(Bytes(data.begin() + 240, data.begin() + 480)));
    EXPECT_EQ(sent[3], "00DD07041A" "540201E0" "5314" + ToHex(Bytes(data.begin() + 480, data.end())));

    // 239 bytes still go whole.
    Readers().ClearTrace(kReader);
    EXPECT_EQ(card.UpdateRecord(7, data.data(), 239), SCARD_S_SUCCESS);
    EXPECT_EQ(SentSinceClear().size(), 1u);

    // A refused piece ends the write with its word mapped.
    Readers().InjectFault(kReader, {0xDD, -1, -1, 1, 0x6A84, 0});
    Readers().ClearTrace(kReader);
    EXPECT_EQ(card.UpdateRecordChunked(7, data.data(), 500, 0), SCARD_E_NO_MEMORY);
    EXPECT_EQ(SentSinceClear().size(), 2u);
}

// (what came before in the transaction) -> whether a record written in
// pieces is cut to one zero byte first: not when this transaction cut it so,
// or read it so, and nothing since wrote its file or left its DF.
TEST_F(ZemaCardFilesTest, a_record_known_to_hold_one_zero_byte_is_not_cut_again) {
    InsertScript([](const Bytes& c) {
        // Record 7 reads as one zero byte.
        if (c.size() > 1 && c[1] == 0xB3) return Cat(FromHex("530100"), Sw(0x9000));
        return Sw(0x9000);
    });
    const Bytes data = Pattern(300);
    const std::uint8_t zero = 0x00, other[] = {0x01, 0x02};
    const struct {
        const char* what;
        bool inTransaction;
        std::function<void(ZEMA_Card&)> before;
        bool cut;
    } cases[] = {
        {"cut", true, [&](ZEMA_Card& c) { c.UpdateRecord(7, &zero, 1); }, false},
        {"read as one zero byte", true, [](ZEMA_Card& c) { c.ReadRecord(7); }, false},
        {"cut, then another file written and the file selected again", true,
         [&](ZEMA_Card& c) {
             c.UpdateRecord(7, &zero, 1);
             c.SelectEF(0x4532);
             c.UpdateRecord(7, other, sizeof other);
             c.SelectEF(0x4531);
         },
         false},
        {"cut, then the card generated a key in the application", true,
         [&](ZEMA_Card& c) {
             c.UpdateRecord(7, &zero, 1);
             const std::uint8_t crt[] = {0xB8, 0x04, 0x84, 0x02, 0x80, 0x01};
             c.GenerateAsymmetricKeyPair(crt, sizeof crt, 0x82);
             c.SelectEF(0x4531);
         },
         false},
        {"nothing", true, [](ZEMA_Card&) {}, true},
        {"cut another record", true, [&](ZEMA_Card& c) { c.UpdateRecord(6, &zero, 1); }, true},
        {"cut, then the record written", true,
         [&](ZEMA_Card& c) {
             c.UpdateRecord(7, &zero, 1);
             c.UpdateRecord(7, other, sizeof other);
         },
         true},
        {"cut, then another record of the file written", true,
         [&](ZEMA_Card& c) {
             c.UpdateRecord(7, &zero, 1);
             c.UpdateRecord(6, other, sizeof other);
         },
         true},
        {"cut, then the master file selected and the file again", true,
         [&](ZEMA_Card& c) {
             c.UpdateRecord(7, &zero, 1);
             c.SelectMasterFile();
             c.SelectEF(0x4531);
         },
         true},
        {"cut outside a transaction", false, [&](ZEMA_Card& c) { c.UpdateRecord(7, &zero, 1); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZEMA_Card card(kReader);
        if (c.inTransaction) card.BeginTransaction();
        ASSERT_TRUE(card.Succeeded(card.SelectEF(0x4531)));
        c.before(card);
        Readers().ClearTrace(kReader);
        EXPECT_TRUE(card.Succeeded(card.UpdateRecord(7, data.data(), static_cast<std::uint32_t>(data.size()))));
        const std::vector<std::string> sent = SentSinceClear();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front() == "00DC07040100", c.cut) << sent.front();
        EXPECT_EQ(sent.size(), c.cut ? 3u : 2u);
        if (c.inTransaction) card.EndTransaction();
    }
}

TEST_F(ZemaCardFilesTest, ef_dir_image_is_made_of_its_records_in_48_byte_slots) {
    auto files = InsertFiles();
    const Bytes r1 = FromHex("61104F0AD27600000301020000005003414243");
    const Bytes r2 = Pattern(60, 0x40);
    const Bytes r3 = FromHex("61084F06A00000016745");
    files->recordFiles[0x2F00] = {r1, r2, r3};
    ZEMA_Card card(kReader);
    std::uint8_t buffer[1024];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(card.ReadEfDir(buffer, sizeof buffer), 144u);
    Bytes expected(144, 0x00);
    std::copy(r1.begin(), r1.end(), expected.begin());
    std::copy(r2.begin(), r2.begin() + 48, expected.begin() + 48);
    std::copy(r3.begin(), r3.end(), expected.begin() + 96);
    EXPECT_EQ(Bytes(buffer, buffer + 144), expected);
    EXPECT_EQ(buffer[144], 0xEE);

    EXPECT_EQ(card.ReadEfDir(buffer, 143), 0u);  // does not fit
    EXPECT_EQ(card.ReadEfDir(nullptr, 1024), 0u);

    // Eleven records at most.
    files->recordFiles[0x2F00] = std::vector<Bytes>(15, r3);
    EXPECT_EQ(card.ReadEfDir(buffer, sizeof buffer), 11u * 48);

    files->recordFiles.erase(0x2F00);
    EXPECT_EQ(card.ReadEfDir(buffer, sizeof buffer), 0u);  // no EF.DIR
}

TEST_F(ZemaCardFilesTest, ef_dir_image_comes_by_read_binary_on_cards_without_odd_read_record) {
    auto files = InsertFiles();
    files->oddReadRecord = false;
    Bytes content = FromHex("61104F0AD27600000301020000005003414243" "61084F06A00000016745");
    const std::size_t used = content.size();
    content.resize(300, 0x00);  // a 300-byte file, zero after the templates
    files->files[0x2F00] = content;
    ZEMA_Card card(kReader);
    std::uint8_t buffer[1024];
    ASSERT_EQ(card.ReadEfDir(buffer, sizeof buffer), used);
    EXPECT_EQ(Bytes(buffer, buffer + used), Bytes(content.begin(), content.begin() + static_cast<long>(used)));
    EXPECT_EQ(card.ReadEfDir(buffer, static_cast<std::uint32_t>(used - 1)), 0u);
    // A file of exactly 256 bytes ends with the card's 6B00 and is read whole.
    content.resize(256);
    content[255] = 0x01;
    files->files[0x2F00] = content;
    EXPECT_EQ(card.ReadEfDir(buffer, sizeof buffer), 256u);
}

TEST_F(ZemaCardFilesTest, finds_aids_wholly_inside_a_record_of_ef_dir) {
    auto files = InsertFiles();
    files->recordFiles[0x2F00] = {FromHex("61084F06A0000001674599"), FromHex("610A4F08D2760000030C01D2")};
    ZEMA_Card card(kReader);
    const struct {
        const char* aid;
        LONG result;
    } cases[] = {
        {"A00000016745", SCARD_S_SUCCESS},
        {"D2760000030C01D2", SCARD_S_SUCCESS},   // at the very end of record 2
        {"030C01D27600", SCARD_E_INVALID_VALUE}, // its rest would lie past the record
        {"99610A", SCARD_E_INVALID_VALUE},       // across two records
        {"D276000003010 2", SCARD_E_INVALID_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aid);
        const Bytes aid = FromHex(c.aid);
        EXPECT_EQ(card.FindAidInEfDir(aid.data(), static_cast<std::uint32_t>(aid.size())), c.result);
    }
    files->recordFiles.erase(0x2F00);
    const Bytes aid = FromHex("A00000016745");
    EXPECT_EQ(card.FindAidInEfDir(aid.data(), 6), SCARD_E_FILE_NOT_FOUND);  // the selection's failure
}

TEST_F(ZemaCardFilesTest, aid_search_ends_after_the_last_record_number) {
    int reads = 0;
    InsertScript([&](const Bytes& c) {
        if (c[1] == 0xB3) ++reads;
        return c[1] == 0xB3 ? FromHex("61034F01AA9000") : Sw(0x9000);
    });
    ZEMA_Card card(kReader);
    const Bytes aid = FromHex("A000000167");
    EXPECT_EQ(card.FindAidInEfDir(aid.data(), 5), SCARD_E_INVALID_VALUE);
    EXPECT_EQ(reads, 254);
    EXPECT_EQ(Sent(kReader).back(), "00B3FE04045402000000");
}

TEST_F(ZemaCardFilesTest, serial_number_text_and_card_serial_need_enough_bytes) {
    auto files = InsertFiles();
    ZEMA_Card card(kReader);
    std::string text = "old";

    files->files[0x2F02] = FromHex("5A0A894901736012345678F9");
    EXPECT_EQ(card.ReadSerialNumberString(text, 0x2F02), SCARD_S_SUCCESS);
    EXPECT_EQ(text, "894901736012345678f");
    EXPECT_EQ(text.size(), 19u);
    EXPECT_EQ(card.ReadIccSerial(), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(Bytes(card.GetIccSerial().begin(), card.GetIccSerial().end())), "01736012345678F9");

    files->files[0x2FE2] = FromHex("5A0A8949017360123456");  // 10 bytes
    EXPECT_EQ(card.ReadSerialNumberString(text, 0x2FE2), SCARD_E_INVALID_VALUE);
    EXPECT_TRUE(text.empty());

    files->files[0x2F02] = FromHex("5A0A89490173");  // 6 bytes, on another card
    ZEMA_Card other(kReader);
    EXPECT_EQ(other.ReadIccSerial(), SCARD_E_INVALID_VALUE);
    EXPECT_EQ(ToHex(Bytes(other.GetIccSerial().begin(), other.GetIccSerial().end())), "0000000000000000");

    text = "old";
    EXPECT_EQ(card.ReadSerialNumberString(text, 0x2F03), SCARD_F_UNKNOWN_ERROR);  // no such file
    EXPECT_TRUE(text.empty());
}

TEST_F(ZemaCardFilesTest, read_file_under_mf_needs_9000_at_every_step) {
    auto files = InsertFiles();
    files->files[0x2F02] = Pattern(40);
    ZEMA_Card card(kReader);
    std::vector<std::uint8_t> content;
    Readers().ClearTrace(kReader);
    EXPECT_EQ(card.ReadSerialFile(content), SCARD_S_SUCCESS);
    EXPECT_EQ(content, files->files[0x2F02]);
    EXPECT_EQ(SentSinceClear(), (std::vector<std::string>{"00A4000C", "00A4020C022F02", "00B0000000"}));

    // The identification file does not change while the card is connected:
    // read again, it comes without a command.
    Readers().ClearTrace(kReader);
    content.clear();
    EXPECT_EQ(card.ReadSerialFile(content), SCARD_S_SUCCESS);
    EXPECT_EQ(content, files->files[0x2F02]);
    EXPECT_EQ(SentSinceClear(), std::vector<std::string>{});

    // A step that fails leaves nothing known: the next read asks the card.
    files->files[0x2F03] = Pattern(40);
    for (const sim::InjectedFault& fault : {sim::InjectedFault{0xB0, -1, -1, 1, 0x6982, 0},
                                            sim::InjectedFault{0xA4, 0x00, -1, 1, 0x6D00, 0}}) {
        ZEMA_Card fresh(kReader);
        Readers().InjectFault(kReader, fault);
        EXPECT_EQ(fresh.ReadFileUnderMF(content, 0x2F02), SCARD_F_UNKNOWN_ERROR);
        EXPECT_TRUE(content.empty());
        EXPECT_EQ(fresh.ReadFileUnderMF(content, 0x2F02), SCARD_S_SUCCESS);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(fresh.ReadFileUnderMF(content, 0x2F03), SCARD_S_SUCCESS);  // not an identification file
        EXPECT_EQ(SentSinceClear().size(), 3u);
    }
}

TEST_F(ZemaCardFilesTest, key_slots_are_free_when_their_records_say_so) {
    auto files = InsertFiles();
    std::vector<Bytes> shortRecords(120, Bytes(5, 0x01));
    std::vector<Bytes> longRecords(120, Bytes(6, 0x01));
    ZEMA_Card card(kReader);
    const struct {
        const char* what;
        bool haveA, longA, haveB, longB;
        bool free;
    } cases[] = {
        {"A missing, B and C short", false, false, true, false, true},
        {"A short, B and C short", true, false, true, false, true},
        {"A in use", true, true, true, false, false},
        {"B and C missing", false, false, false, false, false},
        {"B and C long", false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files->recordFiles.clear();
        if (c.haveA) files->recordFiles[0x4E00] = c.longA ? longRecords : shortRecords;
        if (c.haveB) {
            files->recordFiles[0x4E01] = c.longB ? longRecords : shortRecords;
            files->recordFiles[0x4E02] = c.longB ? longRecords : shortRecords;
        }
        EXPECT_EQ(CardStorage(card).KeyRecordsAreFree(0x4E00, 0x4E01, 0x4E02, 100), c.free);
    }
    // From record 97 on, the second and third files number their records 80 lower.
    files->recordFiles[0x4E00] = shortRecords;
    files->recordFiles[0x4E01] = shortRecords;
    files->recordFiles[0x4E02] = shortRecords;
    const struct {
        std::uint8_t record;
        const char* first;
        const char* others;
    } numbering[] = {
        {100, "00B36404045402000000", "00B31404045402000000"},
        {97, "00B36104045402000000", "00B31104045402000000"},
        {96, "00B36004045402000000", "00B36004045402000000"},
    };
    for (const auto& n : numbering) {
        SCOPED_TRACE(int(n.record));
        Readers().ClearTrace(kReader);
        EXPECT_TRUE(CardStorage(card).KeyRecordsAreFree(0x4E00, 0x4E01, 0x4E02, n.record));
        EXPECT_EQ(SentSinceClear(), (std::vector<std::string>{"00A4020C024E00", n.first, "00A4020C024E01", n.others,
                                                              "00A4020C024E02", n.others}));
    }
}

// A key place the test cannot judge is not taken for one in use: a command
// without an answer, a refusal of the public-key or certificate record, or
// a short record of other bytes than zeros says nothing of the place (an
// import must neither move on to the next one nor take it for free). A
// refused private-key record is the card's rule (its file is internal).
TEST_F(ZemaCardFilesTest, key_place_is_unknown_when_its_records_bring_no_answer_or_a_refusal) {
    auto files = InsertFiles();
    files->recordFiles[0x4E00] = std::vector<Bytes>(4, Bytes(1, 0x00));
    files->recordFiles[0x4E01] = std::vector<Bytes>(4, Bytes(1, 0x00));
    files->recordFiles[0x4E02] = std::vector<Bytes>(4, Bytes(1, 0x00));
    ZEMA_Card card(kReader);
    using Place = CardStorage::KeyPlace;
    const CardStorage::KeyRecordPlace a = {0x4E00, 2}, b = {0x4E01, 2}, c = {0x4E02, 2}, missing = {0x4E02, 9};
    EXPECT_EQ(CardStorage(card).KeyRecordsState(a, b, c), Place::Free);
    EXPECT_EQ(CardStorage(card).KeyRecordsState(a, b, missing), Place::Taken);
    // The public-key record alone in use, its content told.
    files->recordFiles[0x4E01][1] = Bytes(7, 0x42);
    Bytes publicRecord;
    EXPECT_EQ(CardStorage(card).KeyRecordsState(a, b, c, &publicRecord), Place::PublicKeyOnly);
    EXPECT_EQ(publicRecord, Bytes(7, 0x42));
    EXPECT_FALSE(CardStorage(card).KeyRecordsAreFree(a, b, c));
    files->recordFiles[0x4E02][1] = Bytes(7, 0x43);
    EXPECT_EQ(CardStorage(card).KeyRecordsState(a, b, c), Place::Taken);
    files->recordFiles[0x4E01][1] = Bytes(1, 0x00);
    files->recordFiles[0x4E02][1] = Bytes(1, 0x00);
    const struct {
        const char* what;
        sim::InjectedFault fault;
        Place state;
    } cases[] = {
        {"private-key record refused", {0xB3, -1, -1, 1, 0x6982, 0}, Place::Free},
        {"private-key record unanswered", {0xB3, -1, -1, 1, 0, plat::SCARD_E_COMM_DATA_LOST}, Place::Unknown},
        {"public-key file unanswered", {0xA4, -1, -1, 2, 0, plat::SCARD_E_COMM_DATA_LOST}, Place::Unknown},
        {"public-key record refused", {0xB3, -1, -1, 2, 0x6581, 0}, Place::Unknown},
        {"public-key file not there", {0xA4, -1, -1, 2, 0x6A82, 0}, Place::Taken},
        {"certificate record refused", {0xB3, -1, -1, 3, 0x6982, 0}, Place::Unknown},
        {"certificate record not there", {0xB3, -1, -1, 3, 0x6A83, 0}, Place::Taken},
        // 9000 after bytes no record of a place holds (one never written or
        // cleared holds zero bytes only): an answer of no use.
        {"public-key record answered with bytes of no use", {0xB3, -1, -1, 2, 0x9000, 0, FromHex("DEADBEEF")},
         Place::Unknown},
        {"private-key record answered with bytes of no use", {0xB3, -1, -1, 1, 0x9000, 0, FromHex("DEADBEEF")},
         Place::Unknown},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Readers().ClearFaults(kReader);
        Readers().InjectFault(kReader, k.fault);
        EXPECT_EQ(CardStorage(card).KeyRecordsState(a, b, c), k.state);
    }
}

TEST_F(ZemaCardFilesTest, none_of_files_exist_stops_at_the_first_that_does) {
    auto files = InsertFiles();
    ZEMA_Card card(kReader);
    EXPECT_TRUE(CardStorage(card).NoneOfFilesExist(0x4001, 0x4002, 0x4003));
    files->files[0x4002] = Pattern(3);
    Readers().ClearTrace(kReader);
    EXPECT_FALSE(CardStorage(card).NoneOfFilesExist(0x4001, 0x4002, 0x4003));
    EXPECT_EQ(SentSinceClear().size(), 2u);
}

}  // namespace
