// Faults that strike the nth command after they are set, whatever its
// instruction, through the simulated PC/SC calls: what the caller gets back,
// whether the card carried the command out, and where the card is after.
#include <gtest/gtest.h>

#include <memory>

#include "sim/SimReaders.h"
#include "sim/images/Builder.h"

namespace {

using namespace plat;
using sim::Bytes;
using sim::CommandFault;
using sim::CommandFaultKind;
using sim::FromHex;

const char* const kReader = "Fault Reader";

// A card whose MF holds EF 0101, eight bytes anyone may read and update.
std::shared_ptr<sim::Card> OpenCard() {
    auto image = std::make_unique<sim::CardImage>();
    image->kind = "fault-test";
    image->atr = sim::images::LongAtr(0x01, 0x00, 0x03, 0x02, 0xC0, 0xF7);
    image->mf = sim::images::NewMf();
    sim::AccessRules open;
    open.Allow({0xB0, 0xD6}, sim::Condition::Always());
    sim::images::AddBinary(*image->mf, 0x0101, Bytes(8, 0x00), open);
    return std::make_shared<sim::Card>(std::move(*image));
}

CommandFault Strike(CommandFaultKind kind, int at) {
    CommandFault fault;
    fault.kind = kind;
    fault.at = at;
    return fault;
}

const Bytes kSelect = FromHex("00A4020C020101");
const Bytes kUpdate = FromHex("00D6000002CAFE");
const Bytes kRead = FromHex("00B0000002");

class CommandFaultsTest : public ::testing::Test {
protected:
    void SetUp() override { Begin(); }
    // The card in the reader and a connection to it, afresh.
    void Begin() {
        Readers().Clear();
        Readers().AddReader(kReader);
        card_ = OpenCard();
        Readers().InsertCard(kReader, card_);
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
        Connect();
    }
    void TearDown() override {
        SCardReleaseContext(context_);
        Readers().Clear();
    }
    static sim::SimReaders& Readers() { return sim::SimReaders::Instance(); }
    void Connect() {
        DWORD protocol = 0;
        ASSERT_EQ(SCardConnectA(context_, kReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle_, &protocol),
                  SCARD_S_SUCCESS);
    }
    // One exchange: the PC/SC result, and the answer in `answer`.
    LONG Send(const Bytes& command, Bytes& answer, DWORD room = 2048) {
        answer.assign(room, 0);
        DWORD length = room;
        const LONG rv = SCardTransmit(handle_, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()),
                                      nullptr, answer.data(), &length);
        answer.resize(rv == SCARD_S_SUCCESS ? length : 0);
        return rv;
    }
    std::string Send(const Bytes& command) {
        Bytes answer;
        const LONG rv = Send(command, answer);
        return rv == SCARD_S_SUCCESS ? sim::ToHex(answer) : "error";
    }
    // The file's first two bytes as the card holds them.
    std::string Held() { return sim::ToHex(card_->Mf().Child(0x0101)->data.data(), 2); }

    std::shared_ptr<sim::Card> card_;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE handle_ = 0;
};

// Each kind strikes the second command after it was set (the update, after
// a select); what the caller got, and whether the card holds the update.
TEST_F(CommandFaultsTest, Each_kind_answers_and_acts_as_it_says) {
    CommandFault refused = Strike(CommandFaultKind::Refused, 2);
    refused.sw = 0x6A84;
    CommandFault overlong = Strike(CommandFaultKind::OverlongAnswer, 2);
    overlong.extra = 5;
    CommandFault lost = Strike(CommandFaultKind::AnswerLost, 2);
    lost.error = SCARD_E_COMM_DATA_LOST;
    CommandFault oneByte = Strike(CommandFaultKind::CutAnswer, 2);
    oneByte.answer = {0x90, 0x00};
    const struct {
        const char* what;
        CommandFault fault;
        LONG rv;
        const char* answer;  // when rv is success
        bool carriedOut;
        bool cardInReader;
    } kCases[] = {
        {"refused", refused, SCARD_S_SUCCESS, "6A84", false, true},
        {"wrong answer", Strike(CommandFaultKind::WrongAnswer, 2), SCARD_S_SUCCESS, "DEADBEEF9000", false, true},
        {"one byte of an answer", oneByte, SCARD_S_SUCCESS, "90", false, true},
        {"no answer at all", Strike(CommandFaultKind::CutAnswer, 2), SCARD_S_SUCCESS, "", false, true},
        {"overlong answer", overlong, SCARD_S_SUCCESS, "A5A5A5A5A59000", true, true},
        {"answer lost", lost, SCARD_E_COMM_DATA_LOST, nullptr, true, true},
        {"card pulled", Strike(CommandFaultKind::CardPulled, 2), SCARD_W_REMOVED_CARD, nullptr, false, false},
        {"card pulled for a moment", Strike(CommandFaultKind::CardPulledForAMoment, 2), SCARD_W_REMOVED_CARD, nullptr, false,
         true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Begin();
        Readers().InjectFault(kReader, c.fault);
        EXPECT_EQ(Send(kSelect), "9000");
        Bytes answer;
        ASSERT_EQ(Send(kUpdate, answer), c.rv);
        if (c.answer != nullptr) {
            EXPECT_EQ(sim::ToHex(answer), c.answer);
        }
        EXPECT_EQ(Held(), c.carriedOut ? "CAFE" : "0000");
        EXPECT_EQ(Readers().CardIn(kReader) == card_, c.cardInReader);
        EXPECT_EQ(Readers().ClearFaults(kReader), 0);
        if (c.cardInReader && c.rv != SCARD_W_REMOVED_CARD) {
            // The card goes on answering on the same connection.
            EXPECT_EQ(Send(kRead), c.carriedOut ? "CAFE9000" : "00009000");
        }
    }
}

// The count runs from when the fault is set, over commands of any
// instruction; the commands before it and after it reach the card as usual.
TEST_F(CommandFaultsTest, Fault_strikes_the_nth_command_from_when_it_is_set) {
    EXPECT_EQ(Send(kSelect), "9000");
    CommandFault refused = Strike(CommandFaultKind::Refused, 3);
    refused.sw = 0x6982;
    Readers().InjectFault(kReader, refused);
    EXPECT_EQ(Send(kRead), "00009000");
    EXPECT_EQ(Send(kSelect), "9000");
    EXPECT_EQ(Send(kUpdate), "6982");
    EXPECT_EQ(Send(kUpdate), "9000");
    EXPECT_EQ(Held(), "CAFE");
    // Not struck yet: cleared, it never does.
    Readers().InjectFault(kReader, Strike(CommandFaultKind::Refused, 2));
    EXPECT_EQ(Send(kRead), "CAFE9000");
    EXPECT_EQ(Readers().ClearFaults(kReader), 1);
    EXPECT_EQ(Send(kRead), "CAFE9000");
}

// An answer longer than the caller's buffer is what PC/SC reports as such;
// the card carried the command out all the same.
TEST_F(CommandFaultsTest, Overlong_answer_past_the_buffer_is_an_insufficient_buffer) {
    EXPECT_EQ(Send(kSelect), "9000");
    Readers().InjectFault(kReader, Strike(CommandFaultKind::OverlongAnswer, 1));
    Bytes answer;
    EXPECT_EQ(Send(kUpdate, answer, 258), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Held(), "CAFE");
}

// Pulled for good, the card is out until put back; the connection to it is
// stale. Pulled for a moment, it is back at once as a new insertion: the old
// connection is stale, a reconnection reaches it, reset (no file selected),
// its files as they were.
TEST_F(CommandFaultsTest, Pulled_card_leaves_the_connection_stale_and_comes_back_only_for_a_moment) {
    EXPECT_EQ(Send(kSelect), "9000");
    EXPECT_EQ(Send(kUpdate), "9000");
    Readers().InjectFault(kReader, Strike(CommandFaultKind::CardPulled, 1));
    EXPECT_EQ(Send(kRead), "error");
    EXPECT_EQ(Readers().CardIn(kReader), nullptr);
    DWORD protocol = 0;
    EXPECT_EQ(SCardReconnect(handle_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol),
              SCARD_E_NO_SMARTCARD);

    Readers().InsertCard(kReader, card_);
    Connect();
    EXPECT_EQ(Send(kSelect), "9000");
    Readers().InjectFault(kReader, Strike(CommandFaultKind::CardPulledForAMoment, 1));
    EXPECT_EQ(Send(kRead), "error");
    EXPECT_EQ(Readers().CardIn(kReader), card_);
    Bytes answer;
    EXPECT_EQ(Send(kRead, answer), SCARD_W_REMOVED_CARD);
    ASSERT_EQ(SCardReconnect(handle_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_NE(Send(kRead), "CAFE9000");  // reset: no file selected
    EXPECT_EQ(Send(kSelect), "9000");
    EXPECT_EQ(Send(kRead), "CAFE9000");
}

}  // namespace
