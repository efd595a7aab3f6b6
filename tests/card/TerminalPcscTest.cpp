#include <gtest/gtest.h>

#include "card/Terminal_PCSC.h"
#include "tests/card/CardFixtures.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::ScriptedCard;
using cardtest::Sw;
using cardtest::ToHex;
using cardtest::kReader;
using cardtest::kZema3Atr;

class TerminalPcscTest : public cardtest::SimReaderTest {
protected:
    std::shared_ptr<ScriptedCard> Insert(ScriptedCard::Handler handler) {
        auto card = std::make_shared<ScriptedCard>(kZema3Atr, std::move(handler));
        Readers().InsertCard(kReader, card);
        return card;
    }
};

TEST_F(TerminalPcscTest, connect_refuses_readers_it_cannot_use_without_calling_connect) {
    Readers().AddReader(kReader);
    Readers().AddReader("Other Reader");
    // Another process holds the card in "Other Reader" exclusively.
    Readers().InsertCard("Other Reader",
                         std::make_shared<ScriptedCard>(kZema3Atr, [](const Bytes&) { return Sw(0x9000); }));
    SCARDCONTEXT other = 0;
    SCARDHANDLE otherCard = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    ASSERT_EQ(SCardConnectA(other, "Other Reader", SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &otherCard, &protocol),
              SCARD_S_SUCCESS);

    const struct {
        const char* what;
        const char* name;
        const char* reader;  // whose connect counter must not move
    } cases[] = {
        {"null name", nullptr, kReader},
        {"not listed", "Sim Reader 9", kReader},
        {"differs only in case", "sim reader 0", kReader},
        {"empty reader", kReader, kReader},
        {"used exclusively elsewhere", "Other Reader", "Other Reader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Terminal_PCSC terminal;
        const int before = Readers().Counters(c.reader).connects;
        EXPECT_EQ(terminal.Connect(c.name), SCARD_E_INVALID_PARAMETER);
        EXPECT_FALSE(terminal.IsConnected());
        EXPECT_EQ(terminal.GetCardHandle(), 0u);
        EXPECT_EQ(Readers().Counters(c.reader).connects, before);
        // What the reader's state explains is no failure of the service.
        EXPECT_FALSE(terminal.HadTransportFault());
        if (c.name != nullptr) {
            EXPECT_EQ(*terminal.GetReaderNamePtr(), c.name);  // kept all the same
        }
    }
    SCardReleaseContext(other);
}

TEST_F(TerminalPcscTest, connects_in_shared_mode_and_disconnects_once) {
    Insert([](const Bytes&) { return Sw(0x9000); });
    Terminal_PCSC terminal;
    EXPECT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    EXPECT_TRUE(terminal.IsConnected());
    EXPECT_NE(terminal.GetCardHandle(), 0u);
    EXPECT_TRUE(terminal.IsReaderAvailable());
    EXPECT_TRUE(terminal.IsCardPresent());

    // A second, shared connection from elsewhere is still possible.
    Terminal_PCSC second;
    EXPECT_EQ(second.Connect(kReader), SCARD_S_SUCCESS);

    EXPECT_EQ(terminal.DisconnectLeave(), SCARD_S_SUCCESS);
    EXPECT_FALSE(terminal.IsConnected());
    EXPECT_EQ(terminal.GetCardHandle(), 0u);
    EXPECT_EQ(terminal.Disconnect(SCARD_RESET_CARD), SCARD_S_SUCCESS);  // no handle: nothing to do
}

TEST_F(TerminalPcscTest, transmit_returns_the_whole_answer_and_its_status_word) {
    auto card = Insert([](const Bytes& c) {
        if (c[1] == 0x01) return Bytes{0x6C};
        if (c[1] == 0x02) return Sw(0x9000);
        return cardtest::Cat(FromHex("A1B2"), Sw(0x6282));
    });
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    const Bytes oneByte = FromHex("00010000"), twoBytes = FromHex("00020000"), data = FromHex("00030000");

    std::vector<std::uint8_t> response = {0xFF};
    std::uint16_t sw = 0x1234;
    EXPECT_EQ(terminal.Transmit(oneByte.data(), 4, response, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(response), "6C");
    EXPECT_EQ(sw, 0x1234);  // a one-byte answer holds no status word
    EXPECT_EQ(terminal.Transmit(twoBytes.data(), 4, response, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(response), "9000");
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(terminal.Transmit(data.data(), 4, response, nullptr), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(response), "A1B26282");

    response = {0x01};
    EXPECT_EQ(terminal.Transmit(nullptr, 4, response, &sw), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(terminal.Transmit(data.data(), 0, response, &sw), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(ToHex(response), "01");  // outputs untouched
    EXPECT_EQ(card->commands.size(), 3u);
}

TEST_F(TerminalPcscTest, a_failed_transmission_reconnects_or_gives_up_the_connection) {
    Insert([](const Bytes&) { return Sw(0x9000); });
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    const Bytes command = FromHex("00B0000000");
    std::vector<std::uint8_t> response;

    // A fault with the card still there: the reconnection keeps the terminal connected.
    Readers().InjectFault(kReader, {0xB0, -1, -1, 1, 0, SCARD_F_COMM_ERROR});
    EXPECT_EQ(terminal.Transmit(command.data(), 5, response, nullptr), SCARD_F_COMM_ERROR);
    EXPECT_TRUE(response.empty());
    EXPECT_TRUE(terminal.IsConnected());
    EXPECT_EQ(terminal.Transmit(command.data(), 5, response, nullptr), SCARD_S_SUCCESS);

    // The card leaves after its next answer: the following transmission fails,
    // the reconnection too, and the terminal lets the connection go.
    Readers().RemoveCardAfter(kReader, 1);
    EXPECT_EQ(terminal.Transmit(command.data(), 5, response, nullptr), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.Transmit(command.data(), 5, response, nullptr), SCARD_W_REMOVED_CARD);
    EXPECT_FALSE(terminal.IsConnected());
    EXPECT_EQ(terminal.GetCardHandle(), 0u);
    EXPECT_NE(terminal.Transmit(command.data(), 5, response, nullptr), SCARD_S_SUCCESS);
}

TEST_F(TerminalPcscTest, card_operations_without_a_connection_do_nothing_and_succeed) {
    Readers().AddReader(kReader);
    Terminal_PCSC terminal;
    EXPECT_EQ(terminal.BeginTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.EndTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.ResetCard(), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.Cancel(), SCARD_S_SUCCESS);
    DWORD state = 77, protocol = 77;
    std::vector<std::uint8_t> atr = {1};
    EXPECT_EQ(terminal.Status(state, protocol, atr), SCARD_S_SUCCESS);
    EXPECT_EQ(state, 77u);
    EXPECT_EQ(atr.size(), 1u);
    const auto counters = Readers().Counters(kReader);
    EXPECT_EQ(counters.beginTransactions + counters.endTransactions + counters.resets + counters.transmits, 0);
}

TEST_F(TerminalPcscTest, transactions_reset_and_status_act_on_the_connection) {
    auto card = Insert([](const Bytes&) { return Sw(0x9000); });
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.BeginTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 1);
    EXPECT_EQ(terminal.EndTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 0);

    const int resetsBefore = card->resets;
    EXPECT_EQ(terminal.ResetCard(), SCARD_S_SUCCESS);
    EXPECT_EQ(card->resets, resetsBefore + 1);
    EXPECT_TRUE(terminal.IsConnected());

    DWORD state = 0, protocol = 0;
    std::vector<std::uint8_t> atr;
    EXPECT_EQ(terminal.Status(state, protocol, atr), SCARD_S_SUCCESS);
    EXPECT_EQ(atr, kZema3Atr);
    EXPECT_EQ(terminal.Cancel(), SCARD_S_SUCCESS);
}

// A transaction begun inside another reaches the service neither at its
// beginning nor at its end: the outer one stays held to its own end, on a
// service that does not count them too.
TEST_F(TerminalPcscTest, a_nested_transaction_leaves_the_outer_one_held_until_its_end) {
    auto card = Insert([](const Bytes&) { return Sw(0x9000); });
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    ASSERT_EQ(terminal.BeginTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.BeginTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.EndTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().Counters(kReader).beginTransactions, 1);
    EXPECT_EQ(Readers().Counters(kReader).endTransactions, 0);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 1);
    EXPECT_EQ(terminal.EndTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().Counters(kReader).endTransactions, 1);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 0);
}

// A transaction whose beginning met another application's reset was not
// granted: the first command finds the reset, reconnects, and begins it
// then, also when a nested transaction ended in between (its end leaves the
// wish for the outer one). One the service granted, and a reset found in
// its middle, is held still and not begun a second time. Either way one
// transaction is open until the outer end, and none after it.
// (another application's reset before the beginning, or in the middle; a
// nested transaction begun and ended before the command)
TEST_F(TerminalPcscTest, a_reset_found_in_a_transaction_leaves_it_held_once_until_its_end) {
    const struct {
        const char* what;
        bool resetBefore;
        bool nested;
    } cases[] = {
        {"reset before the beginning", true, false},
        {"reset before the beginning, a nested transaction ended", true, true},
        {"reset in the middle", false, false},
        {"reset in the middle, a nested transaction ended", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Insert([](const Bytes&) { return Sw(0x9000); });
        Terminal_PCSC terminal;
        ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
        if (c.resetBefore) {
            // Another connection goes with a reset: this one's next call finds it.
            Terminal_PCSC other;
            ASSERT_EQ(other.Connect(kReader), SCARD_S_SUCCESS);
            other.Disconnect(SCARD_RESET_CARD);
            EXPECT_EQ(terminal.BeginTransaction(), SCARD_W_RESET_CARD);
        } else {
            ASSERT_EQ(terminal.BeginTransaction(), SCARD_S_SUCCESS);
            sim::CommandFault reset;
            reset.kind = sim::CommandFaultKind::CardReset;
            Readers().InjectFault(kReader, reset);
        }
        if (c.nested) {
            ASSERT_EQ(terminal.BeginTransaction(), SCARD_S_SUCCESS);
            ASSERT_EQ(terminal.EndTransaction(), SCARD_S_SUCCESS);
        }
        const Bytes command = FromHex("00A4000C");
        std::vector<std::uint8_t> response;
        EXPECT_EQ(terminal.Transmit(command.data(), static_cast<DWORD>(command.size()), response, nullptr),
                  SCARD_W_RESET_CARD);
        EXPECT_EQ(Readers().OpenTransactions(kReader), 1);
        EXPECT_EQ(terminal.EndTransaction(), SCARD_S_SUCCESS);
        EXPECT_EQ(Readers().OpenTransactions(kReader), 0);
    }
}

TEST_F(TerminalPcscTest, reader_state_holds_the_atr_and_is_absent_when_it_cannot_be_read) {
    Insert([](const Bytes&) { return Sw(0x9000); });
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    auto state = terminal.GetOwnReaderState();
    ASSERT_NE(state, nullptr);
    EXPECT_NE(state->dwEventState & SCARD_STATE_PRESENT, 0u);
    EXPECT_EQ(Bytes(state->rgbAtr, state->rgbAtr + state->cbAtr), kZema3Atr);
    auto unnamed = terminal.GetReaderState(nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->szReader, "");

    // The service forgets the terminal's context: the query fails, and a
    // failed query tells nothing about a card.
    Readers().Clear();
    Readers().InsertCard(kReader, std::make_shared<ScriptedCard>(kZema3Atr, [](const Bytes&) { return Sw(0x9000); }));
    EXPECT_EQ(terminal.GetOwnReaderState(), nullptr);
}

TEST_F(TerminalPcscTest, attributes_replace_the_callers_buffer) {
    Insert([](const Bytes&) { return Sw(0x9000); });
    Readers().SetAttribute(kReader, SCARD_ATTR_VENDOR_NAME, Bytes{'A', 'c', 'm', 'e'});
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    std::vector<std::uint8_t> buffer = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(terminal.GetAttrib(SCARD_ATTR_VENDOR_NAME, buffer), SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "Acme");
    EXPECT_NE(terminal.GetAttrib(0x7A007, buffer), SCARD_S_SUCCESS);
    EXPECT_TRUE(buffer.empty());
}

TEST_F(TerminalPcscTest, a_reader_without_features_offers_no_pin_pad_and_no_pace) {
    Insert([](const Bytes&) { return Sw(0x9000); });
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    std::uint32_t a = 1, b = 1, c = 1, d = 6, e = 8, f = 7;
    EXPECT_FALSE(terminal.GetPinPadFeatures(a, b, c, d, e, f));
    EXPECT_EQ(a + b + c, 0u);
    EXPECT_EQ(d, 6u);  // the presets stay without reader properties
    EXPECT_EQ(e, 8u);
    EXPECT_EQ(f, 2u);  // validation key
    EXPECT_EQ(terminal.PinPadVerify(0x81, true), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(terminal.PinPadVerifyDefault(0x81), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_FALSE(terminal.ProbePaceChannel("000000"));
    EXPECT_TRUE(Sent(kReader).empty());  // nothing went to the card
}

}  // namespace
