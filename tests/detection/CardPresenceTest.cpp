// When a slot's token is detected again, and when not: a card in the reader
// is a token whatever its power state, another application resetting the
// card leaves the token and its sessions alone, a card that cannot be used
// is looked at once per change of its reader, not at every call, and one
// that PC/SC failed to reach while it came in is looked at again a moment
// later.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/ScriptedCard.h"
#include "token/DetectionRetry.h"

namespace {

constexpr CK_SLOT_ID kSlot = 4096;
constexpr const char* kReader = "Reader A";

class CardPresenceTest : public ModuleFixture {
protected:
    void Insert(const std::string& kind) {
        Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)));
    }
    static bool TokenPresent() {
        CK_SLOT_INFO info;
        EXPECT_EQ(C_GetSlotInfo(kSlot, &info), CKR_OK);
        return (info.flags & CKF_TOKEN_PRESENT) != 0;
    }
};

// Another application's connection to the card in the reader.
class OtherApplication {
public:
    OtherApplication() = default;
    ~OtherApplication() {
        if (card_ != 0) plat::SCardDisconnect(card_, plat::SCARD_LEAVE_CARD);
        if (context_ != 0) plat::SCardReleaseContext(context_);
    }
    plat::LONG Connect(plat::DWORD shareMode) {
        if (context_ == 0) plat::SCardEstablishContext(plat::SCARD_SCOPE_USER, nullptr, nullptr, &context_);
        plat::DWORD protocol = 0;
        return plat::SCardConnectA(context_, kReader, shareMode, plat::SCARD_PROTOCOL_T1, &card_, &protocol);
    }
    void Disconnect(plat::DWORD disposition) {
        plat::SCardDisconnect(card_, disposition);
        card_ = 0;
    }

private:
    plat::SCARDCONTEXT context_ = 0;
    plat::SCARDHANDLE card_ = 0;
};

TEST_F(CardPresenceTest, Unpowered_card_in_the_reader_is_a_token) {
    Readers().AddReader(kReader);
    Insert("porvid-z3");
    // Unpowered as another application can leave it: refusing shared
    // connections until someone resets it.
    Readers().StrandUnpoweredCard(kReader);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_TRUE(TokenPresent());
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
}

TEST_F(CardPresenceTest, Card_reset_by_another_application_keeps_its_token_and_sessions) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"true\"\r\n");
    Readers().AddReader(kReader);
    Insert("porvid-z3");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);

    for (plat::DWORD disposition : {plat::SCARD_UNPOWER_CARD, plat::SCARD_RESET_CARD}) {
        SCOPED_TRACE(disposition);
        OtherApplication other;
        ASSERT_EQ(other.Connect(plat::SCARD_SHARE_SHARED), plat::SCARD_S_SUCCESS);
        other.Disconnect(disposition);
        // The monitor sees the reader change and must leave the token be.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CK_SLOT_ID event = 0;
        EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);

        // The module's next command finds the card reset, reconnects and
        // goes again: the token's PIN state reads as before.
        CK_TOKEN_INFO info;
        ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
        EXPECT_EQ(info.flags & CKF_USER_PIN_LOCKED, 0u);
        CK_SESSION_INFO sessionInfo;
        EXPECT_EQ(C_GetSessionInfo(session, &sessionInfo), CKR_OK);
        // The module's reconnection left the card usable for the others too.
        OtherApplication later;
        EXPECT_EQ(later.Connect(plat::SCARD_SHARE_SHARED), plat::SCARD_S_SUCCESS);
    }
}

// A card the module cannot use: held by another application alone, mute, or
// a ZEMA card whose identification cannot be read.
enum class Unusable { Exclusive, Mute, Unreadable };

const struct UnusableCase {
    const char* name;
    Unusable how;
} kUnusableCases[] = {{"held exclusively", Unusable::Exclusive},
                      {"mute", Unusable::Mute},
                      {"unreadable: every command refused", Unusable::Unreadable}};

// Puts such a card in the reader; other is the application that holds it.
void PutUnusableCard(Unusable how, OtherApplication& other) {
    sim::SimReaders& readers = sim::SimReaders::Instance();
    readers.Clear();
    readers.AddReader(kReader);
    if (how == Unusable::Unreadable) {
        // A ZEMA answer-to-reset, but every command refused.
        readers.InsertCard(kReader, std::make_shared<ScriptedCard>(
                                        "3B 9F 96 80 31 FE 45 00 64 01 00 03 02 31 C0 73 F7 01 00 00 90 00 83"));
    } else {
        readers.InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    }
    if (how == Unusable::Exclusive) {
        ASSERT_EQ(other.Connect(plat::SCARD_SHARE_EXCLUSIVE), plat::SCARD_S_SUCCESS);
    }
    if (how == Unusable::Mute) readers.SetCardMute(kReader, true);
}

TEST_F(CardPresenceTest, Unusable_card_is_looked_at_once_per_reader_change) {
    // The calls' own reader checks are counted: no monitor thread adds its
    // first pass to them.
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"false\"\r\n");
    for (const auto& c : kUnusableCases) {
        SCOPED_TRACE(c.name);
        OtherApplication other;
        PutUnusableCard(c.how, other);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        EXPECT_FALSE(TokenPresent());

        // Calls look at the reader once each and detect nothing again.
        const int connects = Readers().Counters(kReader).connects;
        const int serviceCalls = Readers().ServiceCalls();
        for (int i = 0; i < 5; ++i) {
            CK_ULONG count = 0;
            ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
            EXPECT_EQ(count, 0u);
        }
        EXPECT_EQ(Readers().Counters(kReader).connects, connects);
        EXPECT_LE(Readers().ServiceCalls() - serviceCalls, 5);

        // Once the reader shows the card usable, the next call finds the token.
        if (c.how == Unusable::Exclusive) other.Disconnect(plat::SCARD_LEAVE_CARD);
        if (c.how == Unusable::Mute) Readers().SetCardMute(kReader, false);
        if (c.how == Unusable::Unreadable) Insert("porvid-z3");
        EXPECT_TRUE(TokenPresent());
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// ---- A card missed in passing ------------------------------------------------

// The detection clock, moved by hand.
std::atomic<std::uint64_t> g_clockMs{1'000'000};
std::uint64_t TestClock() { return g_clockMs; }

class PassingFailureTest : public CardPresenceTest {
protected:
    void SetUp() override {
        CardPresenceTest::SetUp();
        DetectionRetry::SetClock(TestClock);
    }
    void TearDown() override {
        DetectionRetry::SetClock(nullptr);
        CardPresenceTest::TearDown();
    }
    static void Advance(std::uint64_t ms) { g_clockMs += ms; }
    static CK_ULONG Tokens() {
        CK_ULONG count = 0;
        EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        return count;
    }
    static int Attempts() {
        const sim::ReaderCounters c = Readers().Counters(kReader);
        return c.connects + c.transmits;
    }
};

// PC/SC failing the way it does while a card is inserted or swapped: until
// the card settles, or (a swap the service missed) until the card is powered
// anew.
enum class Passing { Connects, Exchanges, SwapUnnoticed };

void FailInPassing(Passing how, plat::LONG error) {
    if (how == Passing::Connects)
        sim::SimReaders::Instance().FailConnects(kReader, error);
    else if (how == Passing::Exchanges)
        sim::SimReaders::Instance().FailExchanges(kReader, error);
}

TEST_F(PassingFailureTest, Card_missed_while_it_came_becomes_a_token_a_second_later) {
    // The calls' refresh alone: no monitor thread.
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"false\"\r\n");
    const struct {
        const char* name;
        Passing how;
        plat::LONG error;
    } cases[] = {
        {"connections refused", Passing::Connects, plat::SCARD_E_SHARING_VIOLATION},
        {"card removed and back", Passing::Connects, plat::SCARD_W_REMOVED_CARD},
        {"exchanges not transacted", Passing::Exchanges, plat::SCARD_E_NOT_TRANSACTED},
        {"exchanges failing in the reader", Passing::Exchanges, plat::SCARD_F_COMM_ERROR},
        {"another card put in without the service noticing", Passing::SwapUnnoticed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Readers().Clear();
        Readers().AddReader(kReader);
        if (c.how == Passing::SwapUnnoticed) {
            // The module's first look comes right after the swap: the
            // reader shows the old card's answer-to-reset.
            Insert("keydir");
            Readers().SwapCardUnnoticed(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
            ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
            EXPECT_EQ(Tokens(), 0u);
        } else {
            FailInPassing(c.how, c.error);
            Insert("porvid-z3");
            ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
            EXPECT_EQ(Tokens(), 0u);
        }

        // No call looks at the card again before its time: nothing spins.
        const int attempts = Attempts();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Tokens(), 0u);
        FailInPassing(c.how, plat::SCARD_S_SUCCESS);  // the card settles
        Advance(DetectionRetry::kFirstPauseMs - 1);
        EXPECT_EQ(Tokens(), 0u);
        EXPECT_EQ(Attempts(), attempts);

        // A second after the failed detection the next call finds the token.
        Advance(1);
        EXPECT_EQ(Tokens(), 1u);
        CK_TOKEN_INFO info;
        ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.model), 15), "ZEMA 3.0 Porvid");
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(PassingFailureTest, Card_that_keeps_failing_is_tried_less_and_less_often) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"false\"\r\n");
    Readers().AddReader(kReader);
    Readers().FailExchanges(kReader, plat::SCARD_E_NOT_TRANSACTED);
    Insert("porvid-z3");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);

    // A call every 100 ms for ten minutes: a detection after 1, 2, 4 ... 64
    // seconds, then once a minute.
    std::vector<std::uint64_t> detections;
    const std::uint64_t start = g_clockMs;
    int attempts = Attempts();
    for (int step = 0; step < 6000; ++step) {
        Advance(100);
        EXPECT_EQ(Tokens(), 0u);
        if (Attempts() != attempts) detections.push_back((g_clockMs - start) / 1000);
        attempts = Attempts();
    }
    const std::vector<std::uint64_t> expected = {1, 3, 7, 15, 31, 63, 127, 191, 255, 319, 383, 447, 511, 575};
    EXPECT_EQ(detections, expected);

    // Readable at last: found within the pause under way.
    Readers().FailExchanges(kReader, plat::SCARD_S_SUCCESS);
    Advance(DetectionRetry::kLongestPauseMs);
    EXPECT_EQ(Tokens(), 1u);
}

TEST_F(PassingFailureTest, Card_that_answered_or_cannot_be_used_is_not_tried_again) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"false\"\r\n");
    for (const auto& c : kUnusableCases) {
        SCOPED_TRACE(c.name);
        OtherApplication other;
        PutUnusableCard(c.how, other);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        const int attempts = Attempts();
        for (int minute = 0; minute < 10; ++minute) {
            Advance(60'000);
            EXPECT_EQ(Tokens(), 0u);
        }
        EXPECT_EQ(Attempts(), attempts);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(CardPresenceTest, Monitor_detects_a_card_missed_in_passing_a_moment_later) {
    // The monitor alone looks: nothing but C_WaitForSlotEvent is called,
    // which does not refresh the slots.
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"true\"\r\n");
    Readers().AddReader(kReader);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    Readers().FailExchanges(kReader, plat::SCARD_E_NOT_TRANSACTED);
    Insert("porvid-z3");

    const auto nextEvent = [] {
        CK_SLOT_ID slot = 0;
        // A minute at most: the retry comes a second after the failure on
        // an idle machine, later on a busy one.
        for (int i = 0; i < 1200; ++i) {
            if (C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) return slot;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return CK_SLOT_ID(0);
    };
    // The insertion is an event, though its detection failed.
    ASSERT_EQ(nextEvent(), kSlot);
    Readers().FailExchanges(kReader, plat::SCARD_S_SUCCESS);
    // The retry finds the token: a second event.
    ASSERT_EQ(nextEvent(), kSlot);
    CK_SLOT_INFO info;
    ASSERT_EQ(C_GetSlotInfo(kSlot, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_TOKEN_PRESENT, 0u);
}

}  // namespace
