// When a slot's token is detected again, and when not: a card in the reader
// is a token whatever its power state, another application resetting the
// card leaves the token and its sessions alone, and a card that cannot be
// used is looked at once per change of its reader, not at every call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <chrono>

#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/ScriptedCard.h"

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
    OtherApplication() { plat::SCardEstablishContext(plat::SCARD_SCOPE_USER, nullptr, nullptr, &context_); }
    ~OtherApplication() {
        if (card_ != 0) plat::SCardDisconnect(card_, plat::SCARD_LEAVE_CARD);
        plat::SCardReleaseContext(context_);
    }
    plat::LONG Connect(plat::DWORD shareMode) {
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

TEST_F(CardPresenceTest, Unusable_card_is_looked_at_once_per_reader_change) {
    // The calls' own reader checks are counted: no monitor thread adds its
    // first pass to them.
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"false\"\r\n");
    const struct {
        const char* name;
        Unusable how;
    } cases[] = {{"held exclusively", Unusable::Exclusive},
                 {"mute", Unusable::Mute},
                 {"unreadable", Unusable::Unreadable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Readers().Clear();
        Readers().AddReader(kReader);
        OtherApplication other;
        if (c.how == Unusable::Unreadable) {
            // A ZEMA answer-to-reset, but every command refused.
            Readers().InsertCard(kReader, std::make_shared<ScriptedCard>(
                                              "3B 9F 96 80 31 FE 45 00 64 01 00 03 02 31 C0 73 F7 01 00 00 90 00 83"));
        } else {
            Insert("porvid-z3");
        }
        if (c.how == Unusable::Exclusive) {
            ASSERT_EQ(other.Connect(plat::SCARD_SHARE_EXCLUSIVE), plat::SCARD_S_SUCCESS);
        }
        if (c.how == Unusable::Mute) Readers().SetCardMute(kReader, true);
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

}  // namespace
