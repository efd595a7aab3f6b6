// The card information as the card object gathers it from the simulated
// Mavik cards, a failure at each step, and the transaction around it.
#include <gtest/gtest.h>

#include <algorithm>

#include "minidriver/MdCard.h"
#include "minidriver/MdPcscCalls.h"
#include "minidriver/SmartCardReaderPCSC.h"
#include "sim/engine/Card.h"
#include "sim/images/Images.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;
using mdtest::FromHex;
using mdtest::kReader;
using mdtest::ToHex;

// Fixture over the simulated readers of MdSimTest; InsertKind builds a simulated card of the named
// kind and hands it to Insert, so each test starts with that card in kReader.
class MdCardGatherTest : public mdtest::MdSimTest {
protected:
    void InsertKind(const char* kind) {
        std::shared_ptr<sim::CardPeer> peer(sim::MakeCard(kind));
        Insert(peer);
    }
};

// The commands of one gathering, in order.
const std::vector<std::string> kGathering = {
    "00A4000C",         "00A4020C022F01", "00B2010400", "80AA040000",     "80AA050000",
    "80AA060000",       "00A4080002475300", "00A4000C", "00A4020C022F02", "00B00000000000",
};

TEST_F(MdCardGatherTest, a_zema4_mavik_card_is_type_6_with_its_memory_and_serial) {
    InsertKind("mavik-z4");
    auto card = MakeCard();
    // One EnsureCardInfo call sends the whole gathering: the ten commands of kGathering in that
    // order, with the MF select sent twice, once before 2F01 and once before 2F02.
    ASSERT_EQ(card->EnsureCardInfo(), SCARD_S_SUCCESS);
    EXPECT_EQ(Sent(), kGathering);
    const MdCardInfo& info = card->CardInfo();
    EXPECT_EQ(info.valid, 1u);
    EXPECT_EQ(info.cardType, static_cast<std::uint32_t>(MdCardZema4Mavik16));
    EXPECT_STREQ(info.name, "ZEMA 4.0 MAVIK Card (16)");
    // EF 2F01 holds the fixed image, not the ATR the card sends.
    EXPECT_EQ(ToHex(info.atrRecord, info.atrRecordLength), ToHex(kMdFixedAtr, kMdFixedAtrLength));
    // 144 × 1024 = 147456 bytes is the total the simulated mavik-z4 card reports; free memory only
    // has to fall strictly between zero and that total.
    EXPECT_EQ(info.totalMemory, 144u * 1024u);
    EXPECT_GT(info.freeMemory, 0u);
    EXPECT_LT(info.freeMemory, info.totalMemory);
    EXPECT_EQ(ToHex(info.serialFile, info.serialFileLength), "5A0A89490174651020304050");
    // The answer to list query 06 is kept whole, 32 bytes here, and path 4753's answer is kept as
    // well, so its first byte can be checked.
    EXPECT_EQ(info.listAnswer06Length, 32u);
    ASSERT_GT(info.fci4753Length, 0u);
    EXPECT_EQ(info.fci4753[0], 0x62);
    EXPECT_EQ(card->GetCardType(), MdCardZema4Mavik16);
}

TEST_F(MdCardGatherTest, a_zema3_mavik_card_is_type_2_and_has_no_path_4753) {
    InsertKind("mavik-z3");
    auto card = MakeCard();
    ASSERT_EQ(card->EnsureCardInfo(), SCARD_S_SUCCESS);
    EXPECT_EQ(card->GetCardType(), MdCardZema3Mavik);
    const MdCardInfo& info = card->CardInfo();
    EXPECT_EQ(info.valid, 1u);
    EXPECT_STREQ(info.name, "ZEMA 3.0 Mavik Card");
    // The ZEMA 3.0 card answers nothing under path 4753, yet the information is still valid with
    // an empty fci4753; the step table below also lets that select fail.
    EXPECT_EQ(info.fci4753Length, 0u);
    // 72 × 1024 = 73728, half of the ZEMA 4.0 card's total.
    EXPECT_EQ(info.totalMemory, 72u * 1024u);
    EXPECT_EQ(ToHex(info.serialFile, info.serialFileLength), "5A0A89490173661020304050");
}

TEST_F(MdCardGatherTest, the_card_is_asked_once_per_card_object) {
    InsertKind("mavik-z4");
    auto card = MakeCard();
    ASSERT_EQ(card->EnsureCardInfo(), SCARD_S_SUCCESS);
    ClearTrace();
    // Once the information is valid, a second EnsureCardInfo and GetCardType are answered from the
    // object and send nothing, as the empty trace shows.
    EXPECT_EQ(card->EnsureCardInfo(), SCARD_S_SUCCESS);
    EXPECT_EQ(card->GetCardType(), MdCardZema4Mavik16);
    EXPECT_TRUE(Sent().empty());
    // A card object given valid information asks nothing at all.
    auto second = MakeCard(card->CardInfo());
    EXPECT_EQ(second->GetCardType(), MdCardZema4Mavik16);
    EXPECT_TRUE(Sent().empty());
}

// The type needs the answer-to-reset image alone: its read, once, and in a
// transaction of the card object's own; a failed read is made again at the
// next need, and the gathering later still asks for everything else.
TEST_F(MdCardGatherTest, the_type_is_read_from_the_answer_to_reset_record_alone) {
    InsertKind("mavik-z4");
    auto card = MakeCard();
    // Counters are read before the call, so the difference afterwards counts only the transactions
    // that GetCardType opened.
    const sim::ReaderCounters before = Readers().Counters(kReader);
    EXPECT_EQ(card->GetCardType(), MdCardZema4Mavik16);
    // Only the first three commands of kGathering are sent: MF, 2F01 and read record 1.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"00A4000C", "00A4020C022F01", "00B2010400"}));
    EXPECT_EQ(Readers().Counters(kReader).beginTransactions - before.beginTransactions, 1);
    // Knowing the type does not make the information valid, so the later EnsureCardInfo still
    // gathers everything.
    EXPECT_EQ(card->CardInfo().valid, 0u);
    ClearTrace();
    EXPECT_EQ(card->EnsureCardType(), SCARD_S_SUCCESS);
    EXPECT_EQ(card->GetCardType(), MdCardZema4Mavik16);
    EXPECT_TRUE(Sent().empty());
    ASSERT_EQ(card->EnsureCardInfo(), SCARD_S_SUCCESS);
    EXPECT_EQ(card->CardInfo().totalMemory, 144u * 1024u);

    auto refused = MakeCard();
    // The fault fields are ins, p1, p2, nth, sw and pcscError, as set one by one in the loop
    // below; nth 1 refuses only the first read record, so the next read succeeds.
    Readers().InjectFault(kReader, {0xB2, 0x01, 0x04, 1, 0x6982, 0});
    EXPECT_EQ(refused->EnsureCardType(), SCARD_E_NO_ACCESS);
    // The refused read left no type, so GetCardType reads again, and this time it succeeds.
    EXPECT_EQ(refused->GetCardType(), MdCardZema4Mavik16);
}

// One injected failure: ins, p1 and p2 pick the command, nth picks which of its sends fails, and
// sw or pcscError gives the answer; rv is the expected result of EnsureCardInfo and filled whether
// the information ends valid.
struct StepCase {
    const char* step;
    std::uint8_t ins;
    int p1, p2, nth;
    std::uint16_t sw;
    LONG pcscError;
    LONG rv;
    bool filled;
    Bytes data = {};  // what comes before sw
};

// nth 2 on "SELECT MF for 2F02" hits the second MF select in kGathering, because the first one
// serves 2F01; the 2F02 steps all expect SCARD_F_UNKNOWN_ERROR, whatever the word.
const StepCase kSteps[] = {
    {"SELECT MF for 2F01", 0xA4, 0x00, 0x0C, 1, 0x6581, 0, SCARD_F_INTERNAL_ERROR, false},
    {"SELECT MF for 2F01, a word no map lists", 0xA4, 0x00, 0x0C, 1, 0x6A81, 0, SCARD_F_UNKNOWN_ERROR, false},
    {"SELECT 2F01", 0xA4, 0x02, 0x0C, 1, 0x6A82, 0, SCARD_E_FILE_NOT_FOUND, false},
    {"READ RECORD 1", 0xB2, 0x01, 0x04, 1, 0x6982, 0, SCARD_E_NO_ACCESS, false},
    {"READ RECORD 1, a word no map lists", 0xB2, 0x01, 0x04, 1, 0x6A83, 0, SCARD_E_UNEXPECTED, false},
    {"total memory", 0xAA, 0x04, 0x00, 1, 0x6581, 0, SCARD_F_INTERNAL_ERROR, false},
    {"free memory", 0xAA, 0x05, 0x00, 1, 0x6884, 0, SCARD_E_UNSUPPORTED_FEATURE, false},
    {"list query 06", 0xAA, 0x06, 0x00, 1, 0x6A86, 0, SCARD_F_INTERNAL_ERROR, false},
    {"SELECT path 4753", 0xA4, 0x08, 0x00, 1, 0x6A82, 0, SCARD_S_SUCCESS, true},
    {"SELECT MF for 2F02", 0xA4, 0x00, 0x0C, 2, 0x6581, 0, SCARD_F_UNKNOWN_ERROR, false},
    {"SELECT 2F02", 0xA4, 0x02, 0x0C, 2, 0x6A82, 0, SCARD_F_UNKNOWN_ERROR, false},
    {"READ BINARY 2F02", 0xB0, 0x00, 0x00, 1, 0x6982, 0, SCARD_F_UNKNOWN_ERROR, false},
    {"total memory, lost card", 0xAA, 0x04, 0x00, 1, 0, SCARD_W_REMOVED_CARD, SCARD_W_REMOVED_CARD, false},
    // Answers 9000 with content no card gives there: never taken for the
    // card's information (and so for its type).
    {"SELECT MF answered with data", 0xA4, 0x00, 0x0C, 1, 0x9000, 0, SCARD_E_INSUFFICIENT_BUFFER, false, {0xDE, 0xAD}},
    {"READ RECORD 1 that is no answer-to-reset", 0xB2, 0x01, 0x04, 1, 0x9000, 0, SCARD_E_UNEXPECTED, false,
     {0xDE, 0xAD, 0xBE, 0xEF}},
    {"READ RECORD 1 of 34 bytes", 0xB2, 0x01, 0x04, 1, 0x9000, 0, SCARD_E_UNEXPECTED, false, Bytes(34, 0x3B)},
    {"total memory of four bytes", 0xAA, 0x04, 0x00, 1, 0x9000, 0, SCARD_E_UNEXPECTED, false, {0xDE, 0xAD, 0xBE, 0xEF}},
    {"free memory of 600 bytes", 0xAA, 0x05, 0x00, 1, 0x9000, 0, SCARD_E_UNEXPECTED, false, Bytes(600, 0x5A)},
    {"list query 06 of 600 bytes", 0xAA, 0x06, 0x00, 1, 0x9000, 0, SCARD_E_INSUFFICIENT_BUFFER, false, Bytes(600, 0x5A)},
    {"READ BINARY 2F02 that is no serial number", 0xB0, 0x00, 0x00, 1, 0x9000, 0, SCARD_F_UNKNOWN_ERROR, false,
     {0xDE, 0xAD, 0xBE, 0xEF}},
};

TEST_F(MdCardGatherTest, a_failing_step_ends_the_gathering_but_path_4753_may_fail) {
    for (const StepCase& c : kSteps) {
        SCOPED_TRACE(c.step);
        // Clearing the readers drops the previous case's card and its fault, so each case starts
        // from one fresh reader and card.
        Readers().Clear();
        Readers().AddReader(kReader);
        // The fixture's handles belonged to the cleared readers and are zeroed so that none
        // carries over into this case.
        handle_ = context_ = 0;
        InsertKind("mavik-z4");
        sim::InjectedFault fault;
        fault.ins = c.ins;
        fault.p1 = c.p1;
        fault.p2 = c.p2;
        fault.nth = c.nth;
        fault.sw = c.sw;
        fault.pcscError = c.pcscError;
        fault.data = c.data;
        Readers().InjectFault(kReader, fault);
        auto card = MakeCard();
        EXPECT_EQ(card->EnsureCardInfo(), c.rv);
        EXPECT_EQ(card->CardInfo().valid, c.filled ? 1u : 0u);
        // No failing step, including the lost card, may leave the card object's transaction open.
        EXPECT_EQ(Readers().OpenTransactions(kReader), 0);
        if (c.filled) {
            // Path 4753 is the one step whose failure still yields valid information, with its
            // part left empty.
            EXPECT_EQ(card->CardInfo().fci4753Length, 0u);
            EXPECT_EQ(card->GetCardType(), MdCardZema4Mavik16);
            continue;
        }
        // Not filled: the card is asked again at the next need, and answers.
        if (c.pcscError == 0) {
            ClearTrace();
            EXPECT_EQ(card->EnsureCardInfo(), SCARD_S_SUCCESS);
            EXPECT_EQ(card->CardInfo().valid, 1u);
            const std::vector<std::string> sent = Sent();
            // The retry sends read record 1 again, even when the failure came after that read.
            EXPECT_NE(std::find(sent.begin(), sent.end(), "00B2010400"), sent.end());
            EXPECT_EQ(card->GetCardType(), MdCardZema4Mavik16);
        }
    }
}

TEST_F(MdCardGatherTest, gathering_into_a_valid_record_leaves_it_as_it_was) {
    InsertKind("mavik-z4");
    auto card = MakeCard();
    MdCardInfo info;
    // Fill with memory 1 and 2 makes the record valid with an empty answer-to-reset part.
    info.Fill(nullptr, 0, nullptr, 0, 1, 2, nullptr, 0, nullptr, 0);
    // GatherCardInfo still sends every command of kGathering, yet it overwrites nothing in a
    // record that is already valid: totalMemory stays 1, not 147456.
    ASSERT_EQ(card->GatherCardInfo(info), SCARD_S_SUCCESS);
    EXPECT_EQ(info.totalMemory, 1u);
    EXPECT_EQ(info.atrRecordLength, 0u);
    EXPECT_EQ(Sent(), kGathering);
}

// The card object brackets its gathering in a transaction of its own on the
// caller's handle, inside the caller's, and leaves the caller's held.
TEST_F(MdCardGatherTest, the_gathering_transaction_nests_inside_the_callers) {
    InsertKind("mavik-z4");
    // The caller's transaction, opened on the same handle the card object is made with.
    ASSERT_EQ(SCardBeginTransaction(handle_), SCARD_S_SUCCESS);
    const sim::ReaderCounters before = Readers().Counters(kReader);
    auto card = MakeCard();
    ASSERT_EQ(card->EnsureCardInfo(), SCARD_S_SUCCESS);
    const sim::ReaderCounters after = Readers().Counters(kReader);
    EXPECT_EQ(after.beginTransactions - before.beginTransactions, 1);
    EXPECT_EQ(after.endTransactions - before.endTransactions, 1);
    // The one transaction still open is the caller's; the card object opened and ended exactly one
    // of its own inside it.
    EXPECT_EQ(Readers().OpenTransactions(kReader), 1);
    EXPECT_EQ(SCardEndTransaction(handle_, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

// When the card refuses the card object's own begin (here another
// application reset the card), it must not end a transaction: the one that
// stands is the caller's.
TEST_F(MdCardGatherTest, a_refused_begin_ends_no_transaction_of_the_callers) {
    InsertKind("mavik-z4");
    ASSERT_EQ(SCardBeginTransaction(handle_), SCARD_S_SUCCESS);
    SCARDCONTEXT other = 0;
    SCARDHANDLE otherCard = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    ASSERT_EQ(SCardConnectA(other, kReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &otherCard, &protocol),
              SCARD_S_SUCCESS);
    // The reset through the second handle makes the begin on the fixture's handle answer
    // SCARD_W_RESET_CARD.
    ASSERT_EQ(SCardReconnect(otherCard, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol),
              SCARD_S_SUCCESS);
    const int ends = Readers().Counters(kReader).endTransactions;
    auto card = MakeCard();
    EXPECT_EQ(card->EnsureCardInfo(), SCARD_W_RESET_CARD);
    // End count unchanged: a begin that failed must not be matched by an end, which would close
    // the caller's transaction.
    EXPECT_EQ(Readers().Counters(kReader).endTransactions, ends);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 1);
    // The second connection and context are released so that they do not outlast the test.
    SCardDisconnect(otherCard, SCARD_LEAVE_CARD);
    SCardReleaseContext(other);
}

// ---- The factory ----------------------------------------------------------

TEST_F(MdCardGatherTest, the_factory_borrows_the_handle_without_a_pcsc_call) {
    InsertKind("mavik-z4");
    const int calls = Readers().ServiceCalls();
    MdConfig settings;
    settings.cacheLifetime = 30;
    // The card object borrows context_ and handle_: no service call is made, no command is sent,
    // and its reader does not count as connected.
    auto card = MdCard::CreateForHandle(settings, context_, handle_, MdCardInfo());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(Readers().ServiceCalls(), calls);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(card->FileCache().Lifetime(), 30u);
    EXPECT_FALSE(card->Reader().IsConnected());
    // The dynamic_cast throws if the reader is any other type, so this also checks that the reader
    // is a SmartCardReaderPCSC wrapping handle_.
    EXPECT_EQ(dynamic_cast<veltrix::SmartCardReaderPCSC&>(card->Reader()).CardHandle(), handle_);
    EXPECT_EQ(card->CardInfo().valid, 0u);

    // Create refuses a null reader and returns no card object.
    EXPECT_EQ(MdCard::Create(settings, nullptr), nullptr);
}

// A reader of the test's own: it answers every command with 9000, keeps
// what it was sent and tells when it was connected and deleted.
struct RecordingReader final : veltrix::SmartCardReader {
    // Kept outside the reader, so the test can still read it after the card object has deleted the
    // reader.
    struct Log {
        int connects = 0;
        bool deleted = false;
        std::vector<std::string> sent;
    };
    explicit RecordingReader(Log& log) : log_(log) {}
    ~RecordingReader() override { log_.deleted = true; }

    bool IsConnected() override { return false; }
    LONG CheckReaderAvailable() override { return SCARD_S_SUCCESS; }
    LONG QueryReader() override { return 1; }
    LONG GetReaderName(char*, DWORD) override { return SCARD_E_NO_READERS_AVAILABLE; }
    // Connect is counted but fails; the test below shows that Create still returns a card object.
    LONG Connect() override {
        ++log_.connects;
        return SCARD_E_NO_READERS_AVAILABLE;
    }
    LONG Disconnect(DWORD) override { return SCARD_S_SUCCESS; }
    LONG DisconnectLeaveCard() override { return SCARD_S_SUCCESS; }
    LONG Cancel() override { return SCARD_S_SUCCESS; }
    LONG BeginTransaction() override { return SCARD_S_SUCCESS; }
    LONG EndTransaction() override { return SCARD_S_SUCCESS; }
    LONG GetStatusChange(SCARD_READERSTATEA*) override { return SCARD_S_SUCCESS; }
    LONG GetAttrib(DWORD, BYTE*, DWORD*) override { return SCARD_E_UNSUPPORTED_FEATURE; }
    LONG Status(DWORD*, DWORD*, BYTE*, DWORD*) override { return SCARD_S_SUCCESS; }
    // Each command is logged as hex and answered with no data and a 9000 status word.
    LONG Transmit(const BYTE* command, DWORD length, BYTE*, DWORD* responseLength, std::uint16_t* sw) override {
        log_.sent.push_back(ToHex(command, length));
        if (responseLength != nullptr) *responseLength = 0;
        if (sw != nullptr) *sw = 0x9000;
        return SCARD_S_SUCCESS;
    }
    bool HasPinPad() override { return false; }
    LONG VerifyPinPad(std::uint8_t, DWORD) override { return SCARD_E_UNSUPPORTED_FEATURE; }
    LONG ModifyPinPad(std::uint8_t, DWORD) override { return SCARD_E_UNSUPPORTED_FEATURE; }

private:
    // Held by reference, so the Log must outlive the reader.
    Log& log_;
};

TEST(MdCardOnAnyReader, the_card_object_sends_through_the_reader_it_is_given_and_deletes_it) {
    RecordingReader::Log log;
    auto card = MdCard::Create(MdConfig(), std::make_unique<RecordingReader>(log));
    ASSERT_NE(card, nullptr);
    // Create connects its reader exactly once.
    EXPECT_EQ(log.connects, 1);
    std::uint16_t sw = 0;
    EXPECT_EQ(card->SelectEf(0x2F02, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(log.sent, std::vector<std::string>{"00A4020C022F02"});
    // Releasing the card object deletes the reader it was given, which the destructor records in
    // the log.
    card.reset();
    EXPECT_TRUE(log.deleted);
}

}  // namespace
