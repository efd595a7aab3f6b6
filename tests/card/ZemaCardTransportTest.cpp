// The card object's connection, presence, transport and response handling.
#include <gtest/gtest.h>

#include "card/ZEMA_Card.h"
#include "tests/card/CardFixtures.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::Cat;
using cardtest::FromHex;
using cardtest::ScriptedCard;
using cardtest::Sw;
using cardtest::ToHex;
using cardtest::kReader;

const Bytes kZema4Atr = FromHex("3B8F800100641234040031C073F70155009000BB");

class ZemaCardTransportTest : public cardtest::SimReaderTest {
protected:
    std::shared_ptr<ScriptedCard> Insert(ScriptedCard::Handler handler, Bytes atr = kZema4Atr) {
        auto card = std::make_shared<ScriptedCard>(std::move(atr), std::move(handler));
        Readers().InsertCard(kReader, card);
        return card;
    }
    static Bytes Answer(const Bytes& c) {
        // INS 01: data and 9000; INS 02: one byte; INS 03: 6282 with data.
        if (c[1] == 0x01) return FromHex("CAFE9000");
        if (c[1] == 0x02) return FromHex("6C");
        if (c[1] == 0x03) return FromHex("AB6282");
        return Sw(0x9000);
    }
};

TEST_F(ZemaCardTransportTest, connects_when_made_and_not_without_a_card) {
    Readers().AddReader(kReader);
    {
        ZEMA_Card empty(kReader);
        EXPECT_FALSE(empty.IsConnected());
        bool present = true;
        EXPECT_EQ(empty.CheckCardPresent(present), SCARD_E_NO_SMARTCARD);
        EXPECT_FALSE(present);
        EXPECT_STREQ(empty.GetReaderName(), kReader);
        EXPECT_FALSE(empty.IsPaceCapable());
        EXPECT_FALSE(empty.HasPinPad());

        // A card comes: the presence check connects.
        Insert(Answer);
        EXPECT_EQ(empty.CheckCardPresent(present), SCARD_S_SUCCESS);
        EXPECT_TRUE(present);
        EXPECT_TRUE(empty.IsConnected());
    }
    ZEMA_Card card(kReader);
    EXPECT_TRUE(card.IsConnected());
    EXPECT_EQ(card.GetCla(), 0x00);
    EXPECT_EQ(card.GetPinCla(), 0x00);
    EXPECT_EQ(card.GetPinFieldLength(), 0);
    EXPECT_EQ(card.GetPinPadByte(), 0xFF);
    EXPECT_EQ(card.GetStatusWord(), 0);
    // The PACE probe asks for the feature list; a reader without features gets nothing more.
    EXPECT_EQ(Readers().Counters(kReader).controls, 1);
}

TEST_F(ZemaCardTransportTest, card_state_changes_compare_the_reader_with_what_the_detection_saw) {
    Insert(Answer);
    ZEMA_Card card(kReader);
    ASSERT_TRUE(card.IsConnected());
    const DWORD seen = card.GetStateBeforeConnect();
    EXPECT_NE(seen & SCARD_STATE_PRESENT, 0u);
    EXPECT_FALSE(card.CardStateChanged(true, seen));
    // Another card in between: the reader's event count moved.
    Insert(Answer);
    EXPECT_TRUE(card.CardStateChanged(true, seen));

    Readers().RemoveCard(kReader);
    EXPECT_TRUE(card.CardStateChanged(true, seen));  // connected, but the reader is empty
    ZEMA_Card empty(kReader);
    EXPECT_FALSE(empty.IsConnected());
    EXPECT_FALSE(empty.CardStateChanged(false, empty.GetStateBeforeConnect()));
    Insert(Answer);
    EXPECT_TRUE(empty.CardStateChanged(false, empty.GetStateBeforeConnect()));  // a card came

    // A connection made and lost since counts as a change.
    ZEMA_Card lost(kReader);
    ASSERT_TRUE(lost.IsConnected());
    lost.MarkDisconnected();
    EXPECT_TRUE(lost.CardStateChanged(true, lost.GetStateBeforeConnect()));
}

TEST_F(ZemaCardTransportTest, an_unpowered_card_is_present_and_connecting_powers_it) {
    ZEMA_Card card(kReader);  // made while the reader is empty
    ASSERT_FALSE(card.IsConnected());
    Insert(Answer);
    Readers().StrandUnpoweredCard(kReader);  // refusing shared connections
    bool present = false;
    EXPECT_EQ(card.CheckCardPresent(present), SCARD_S_SUCCESS);
    EXPECT_TRUE(present);
    EXPECT_TRUE(card.IsConnected());
    // A mute card is not.
    Readers().SetCardMute(kReader, true);
    ZEMA_Card mute(kReader);
    EXPECT_EQ(mute.CheckCardPresent(present), SCARD_E_NO_SMARTCARD);
    EXPECT_FALSE(present);
}

// The answer-to-reset comes from the reader's state; a connected card
// object reads it once and keeps it until the connection ends or the card is
// reset, so that the tests on it cost no further PC/SC call.
TEST_F(ZemaCardTransportTest, atr_tests_read_the_card_in_the_reader) {
    Insert(Answer);
    ZEMA_Card card(kReader);
    std::vector<std::uint8_t> atr;
    EXPECT_EQ(card.GetAtr(atr), SCARD_S_SUCCESS);
    EXPECT_EQ(atr, kZema4Atr);
    const int calls = Readers().PcscCalls();
    EXPECT_TRUE(card.IsZema4Card());
    EXPECT_FALSE(card.IsKeyDirectoryCard());
    EXPECT_FALSE(card.MatchesEccAtr1());
    EXPECT_FALSE(card.MatchesZema3ShortAtr());
    EXPECT_EQ(Readers().PcscCalls(), calls);
    // A reset makes the card answer anew.
    EXPECT_EQ(card.ResetCard(), SCARD_S_SUCCESS);
    const int afterReset = Readers().PcscCalls();
    EXPECT_TRUE(card.IsZema4Card());
    EXPECT_EQ(Readers().PcscCalls(), afterReset + 1);

    Insert(Answer, FromHex("3B888001304C47127783AABBCC"));
    ZEMA_Card ecc(kReader);
    EXPECT_TRUE(ecc.MatchesEccAtr1());
    EXPECT_TRUE(ecc.MatchesEccAtr2());
    EXPECT_TRUE(ecc.MatchesZema3ShortAtr());
    EXPECT_TRUE(ecc.IsZema4Card());

    // Without a card, nothing is kept: every test reads the reader.
    Readers().RemoveCard(kReader);
    ZEMA_Card empty(kReader);
    EXPECT_EQ(empty.GetAtr(atr), SCARD_S_SUCCESS);
    EXPECT_TRUE(atr.empty());
    EXPECT_FALSE(empty.MatchesEccAtr1());
    EXPECT_FALSE(empty.MatchesEccAtr2());
    EXPECT_FALSE(empty.MatchesZema3ShortAtr());
    EXPECT_FALSE(empty.IsZema4Card());
    EXPECT_FALSE(empty.IsKeyDirectoryCard());
    Insert(Answer);
    EXPECT_TRUE(empty.IsZema4Card());

    // The service forgot the card object's context: no reader state at all.
    Readers().Clear();
    atr = {1, 2};
    EXPECT_EQ(empty.GetAtr(atr), SCARD_F_UNKNOWN_ERROR);
    EXPECT_TRUE(atr.empty());
    EXPECT_FALSE(empty.IsCardUsable());
}

TEST_F(ZemaCardTransportTest, send_apdu_keeps_the_data_and_status_word_of_the_answer) {
    auto peer = Insert(Answer);
    ZEMA_Card card(kReader);
    const Bytes withData = FromHex("0001000000"), short3 = FromHex("000100");
    EXPECT_EQ(card.SendApdu(withData.data(), 5), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(card.Response()), "CAFE");
    EXPECT_EQ(card.GetResponseLength(), 2u);
    EXPECT_EQ(card.GetStatusWord(), 0x9000);

    EXPECT_EQ(card.SendApdu(short3.data(), 3), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.SendApdu(nullptr, 4), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(peer->commands.size(), 1u);  // nothing went out
}

// A command that asks for no data (no Le), answered 9000 with data: the card
// did something else than asked, or nothing, and the exchange fails whole.
// The same answer to a command that asks for data is kept.
TEST_F(ZemaCardTransportTest, data_answered_to_a_command_that_asks_for_none_fails_the_exchange) {
    Insert(Answer);
    ZEMA_Card card(kReader);
    const struct {
        const char* command;
        LONG result;
    } cases[] = {
        {"00010000", SCARD_F_UNKNOWN_ERROR},            // case 1
        {"0001000002AABB", SCARD_F_UNKNOWN_ERROR},      // case 3 short
        {"00010000000002AABB", SCARD_F_UNKNOWN_ERROR},  // case 3 extended
        {"0001000000", SCARD_S_SUCCESS},                // case 2 short
        {"0001000002AABB00", SCARD_S_SUCCESS},          // case 4 short
        {"00010000000002AABB0000", SCARD_S_SUCCESS},    // case 4 extended
        {"00010000000100", SCARD_S_SUCCESS},            // case 2 extended
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Bytes command = FromHex(c.command);
        EXPECT_EQ(card.SendApdu(command.data(), static_cast<DWORD>(command.size())), c.result);
        EXPECT_EQ(ToHex(card.Response()), c.result == SCARD_S_SUCCESS ? "CAFE" : "");
        EXPECT_EQ(card.GetStatusWord(), c.result == SCARD_S_SUCCESS ? 0x9000 : 0);
    }
}

// A caller that looks at the status word after a failed exchange must never
// see the success of an earlier command.
TEST_F(ZemaCardTransportTest, no_earlier_answer_survives_a_failed_or_short_exchange) {
    Insert(Answer);
    ZEMA_Card card(kReader);
    const Bytes good = FromHex("0001000000"), oneByte = FromHex("00020000"), other = FromHex("00050000");
    const struct {
        const char* what;
        std::function<LONG()> send;
        LONG result;
    } cases[] = {
        {"transport error", [&] {
             Readers().InjectFault(kReader, {0x05, -1, -1, 1, 0, SCARD_F_COMM_ERROR});
             return card.SendApdu(other.data(), 4);
         }, SCARD_F_COMM_ERROR},
        {"one-byte answer", [&] { return card.SendApdu(oneByte.data(), 4); }, SCARD_S_SUCCESS},
        {"command refused before sending", [&] { return card.SendApdu(good.data(), 2); }, SCARD_E_INVALID_PARAMETER},
        {"file command with a transport error", [&] {
             Readers().InjectFault(kReader, {0xB0, -1, -1, 1, 0, SCARD_E_TIMEOUT});
             return card.ReadBinary(0);
         }, SCARD_E_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(card.SendApdu(good.data(), 5), SCARD_S_SUCCESS);
        ASSERT_EQ(card.GetStatusWord(), 0x9000);
        EXPECT_EQ(c.send(), c.result);
        EXPECT_EQ(card.GetStatusWord(), 0);
        EXPECT_EQ(card.GetResponseLength(), 0u);
    }
}

TEST_F(ZemaCardTransportTest, status_word_maps_clear_or_keep_the_data) {
    Insert([](const Bytes& c) {
        if (c[1] == 0xB0) return FromHex("A1A2A36282");  // READ BINARY: 6282 with data
        if (c[1] == 0xD6) return Sw(0x6B00);
        if (c[1] == 0xB3) return FromHex("5302B1B26A86");
        if (c[1] == 0xA4) return FromHex("DDDD6A86");
        return Sw(0x9000);
    });
    ZEMA_Card card(kReader);
    EXPECT_EQ(card.ReadBinary(0), SCARD_E_DIR_NOT_FOUND);
    EXPECT_EQ(ToHex(card.Response()), "A1A2A3");
    EXPECT_EQ(card.GetStatusWord(), 0x6282);
    const Bytes data = FromHex("01");
    EXPECT_EQ(card.UpdateBinary(data.data(), 1), SCARD_F_INTERNAL_ERROR);
    EXPECT_EQ(card.ReadRecord(1), SCARD_F_INTERNAL_ERROR);  // the record map keeps the data
    EXPECT_EQ(ToHex(card.Response()), "B1B2");
    EXPECT_EQ(card.SelectEF(0x2F00), SCARD_F_INTERNAL_ERROR);
    EXPECT_EQ(card.GetResponseLength(), 0u);
    EXPECT_EQ(card.GetStatusWord(), 0x6A86);
}

TEST_F(ZemaCardTransportTest, transactions_reset_and_cancel_go_to_the_connection) {
    auto peer = Insert(Answer);
    ZEMA_Card card(kReader);
    EXPECT_EQ(card.BeginTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 1);
    EXPECT_EQ(card.Lock(), 0);
    EXPECT_EQ(card.Unlock(), 0);
    EXPECT_EQ(card.EndTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 0);

    const int resets = peer->resets;
    EXPECT_TRUE(card.ResetCardIfConnected());
    EXPECT_EQ(peer->resets, resets + 1);
    EXPECT_EQ(card.Cancel(), SCARD_S_SUCCESS);
    EXPECT_NE(card.GetContext(), 0u);
    EXPECT_NE(card.GetCardHandle(), 0u);

    card.DisconnectLeave();
    EXPECT_TRUE(card.ResetCardIfConnected());  // nothing to reset
    EXPECT_EQ(peer->resets, resets + 1);
}

TEST_F(ZemaCardTransportTest, reader_vendor_name_comes_from_the_reader_attribute) {
    Insert(Answer);
    Readers().SetAttribute(kReader, SCARD_ATTR_VENDOR_NAME, Bytes{'H', 'a', 'l', 'v'});
    ZEMA_Card card(kReader);
    std::vector<std::uint8_t> name;
    EXPECT_EQ(card.GetReaderVendorName(name), SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Halv");
}

class RecordingChannel : public SecureMessaging {
public:
    LONG SendApduSecure(ZEMA_Card& card, const std::uint8_t* command, DWORD length) override {
        sent.assign(command, command + length);
        const Bytes answer = FromHex("55669000");
        card.StoreResponse(answer.data(), 4, 0x9000);
        return SCARD_S_SUCCESS;
    }
    Bytes sent;
};

TEST_F(ZemaCardTransportTest, active_secure_messaging_takes_every_command) {
    auto peer = Insert(Answer);
    ZEMA_Card card(kReader);
    card.SetSecureMessagingActive(true);
    EXPECT_EQ(card.SelectMasterFile(), SCARD_F_UNKNOWN_ERROR);  // no channel: nothing goes out in plain
    EXPECT_TRUE(peer->commands.empty());

    auto channel = std::make_unique<RecordingChannel>();
    RecordingChannel* seen = channel.get();
    card.SetSecureMessaging(std::move(channel));
    const Bytes read = FromHex("00B0000000");
    EXPECT_EQ(card.SendApdu(read.data(), 5), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(seen->sent), "00B0000000");
    EXPECT_EQ(ToHex(card.Response()), "5566");
    // Unwrapped answers are judged as plain ones: data to a SELECT that asks
    // for none fails it.
    EXPECT_EQ(card.SelectMasterFile(), SCARD_F_UNKNOWN_ERROR);
    EXPECT_EQ(ToHex(seen->sent), "00A4000C");
    EXPECT_TRUE(peer->commands.empty());
}

TEST_F(ZemaCardTransportTest, store_response_refuses_what_it_cannot_hold) {
    Readers().AddReader(kReader);
    ZEMA_Card card(kReader);
    const Bytes good = FromHex("0102039000");
    card.StoreResponse(good.data(), 5, 0x9000);
    EXPECT_EQ(ToHex(card.Response()), "010203");
    Bytes huge(ZEMA_Card::kMaxResponseLength + 3, 0x11);
    card.StoreResponse(huge.data(), static_cast<DWORD>(huge.size()), 0x9000);
    EXPECT_EQ(card.GetResponseLength(), 0u);
    EXPECT_EQ(card.GetStatusWord(), 0);
    card.StoreResponse(good.data(), 1, 0x9000);
    EXPECT_EQ(card.GetStatusWord(), 0);
}

// A reset by another application (or the card powered off and on) takes
// the card back to its master file. The command that meets it goes again to
// the file it was meant for: the selections that had brought the card
// there, from the last one from the top, go first. A command whose file is
// not known (a file was made: the card makes it current) does not go again,
// nor one whose file the card will not select again.
// (commands before, the command that meets the reset, what the card gets
// after the reset, the command's result)
TEST_F(ZemaCardTransportTest, a_command_after_a_reset_goes_again_to_the_file_it_was_meant_for) {
    const struct {
        const char* what;
        std::vector<const char*> before;
        const char* command;
        std::vector<const char*> after;
        LONG result;
    } cases[] = {
        {"application and EF", {"00A4040C07D2760000030102", "00A4020C024331"}, "00D600000100",
         {"00A4040C07D2760000030102", "00A4020C024331", "00D600000100"}, SCARD_S_SUCCESS},
        {"master file, DF and EF", {"00A4000C", "00A4010C02DF01", "00A4020C024531"}, "00B0000000",
         {"00A4000C", "00A4010C02DF01", "00A4020C024531", "00B0000000"}, SCARD_S_SUCCESS},
        {"the last EF only", {"00A4040C07D2760000030102", "00A4020C024331", "00A4020C024332"}, "00B0000000",
         {"00A4040C07D2760000030102", "00A4020C024332", "00B0000000"}, SCARD_S_SUCCESS},
        {"an EF refused stays out", {"00A4040C07D2760000030102", "00A4020C02AAAA"}, "00B0000000",
         {"00A4040C07D2760000030102", "00B0000000"}, SCARD_S_SUCCESS},
        {"the deleted EF gone", {"00A4040C07D2760000030102", "00A4020C024331", "00E40000"}, "80AA020000",
         {"00A4040C07D2760000030102", "80AA020000"}, SCARD_S_SUCCESS},
        {"a selection from the top alone", {"00A4040C07D2760000030102", "00A4020C024331"}, "00A4000C",
         {"00A4000C"}, SCARD_S_SUCCESS},
        {"a file made is not known", {"00A4040C07D2760000030102", "00E0000006620483024401"}, "00E2000003010203",
         {}, SCARD_W_RESET_CARD},
        {"the application refused after the reset", {"00A4040C07D2760000030E01", "00A4020C024400"}, "00B0000000",
         {"00A4040C07D2760000030E01"}, SCARD_W_RESET_CARD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool resetDone = false;
        auto peer = Insert([&resetDone](const Bytes& command) {
            // EF AAAA is not there; after the reset the card will not select
            // the data-object application again.
            if (ToHex(command) == "00A4020C02AAAA") return Sw(0x6A82);
            if (resetDone && ToHex(command) == "00A4040C07D2760000030E01") return Sw(0x6A82);
            return Sw(0x9000);
        });
        ZEMA_Card card(kReader);
        int handled = 0;
        card.SetResetHandler([&handled] { ++handled; });
        for (const char* command : c.before) {
            const Bytes apdu = FromHex(command);
            ASSERT_EQ(card.SendApdu(apdu.data(), static_cast<DWORD>(apdu.size())), SCARD_S_SUCCESS);
        }
        peer->commands.clear();
        sim::CommandFault reset;
        reset.kind = sim::CommandFaultKind::CardReset;
        Readers().InjectFault(kReader, reset);
        resetDone = true;
        const Bytes apdu = FromHex(c.command);
        EXPECT_EQ(card.SendApdu(apdu.data(), static_cast<DWORD>(apdu.size())), c.result);
        EXPECT_EQ(handled, 1);
        std::vector<std::string> after;
        for (const Bytes& command : peer->commands) after.push_back(ToHex(command));
        EXPECT_EQ(after, std::vector<std::string>(c.after.begin(), c.after.end()));
    }
}

}  // namespace
