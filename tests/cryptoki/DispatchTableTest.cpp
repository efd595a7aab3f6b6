/*
 * Checks how the Cryptoki entry points answer according to the state of the slot. A fixture writes
 * a registry that gives Reader A slot id 5, optionally inserts a simulated card and initialises
 * the module. A table of slot-level calls gives each call the result expected for an empty reader,
 * an unrecognised card and a recognised card. The table is run against every state in turn, with
 * the readers cleared and the module finalised between states. A second test opens a session on a
 * recognised token and checks that unfinished session calls report CKR_FUNCTION_NOT_SUPPORTED
 * while unknown handles report CKR_SESSION_HANDLE_INVALID. Both tests require that no card
 * transaction is left open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"

namespace {

// The slot states a call can meet, each with a slot of id 5.
enum class SlotState { EmptyReader, UnknownCard, RecognisedCard };

class DispatchTableTest : public ModuleFixture {
protected:
    // Expects cleared readers and a finalised module, because it adds Reader A again and calls
    // C_Initialize. The first test's loop restores that condition with Clear and C_Finalize around
    // each call.
    void Prepare(SlotState state) {
        // The registry value maps Reader A to slot id 5, which every call below passes. Keeping
        // the file in file_ makes it outlive Prepare, and assigning a new one replaces the
        // previous state's file.
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n"));
        Readers().AddReader("Reader A");
        if (state == SlotState::UnknownCard)
            Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard("unknown")));
        if (state == SlotState::RecognisedCard)
            Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z4")));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    std::unique_ptr<RegistryFile> file_;
};

// One slot-level call with the result it must give in each of the three slot states; the lambdas
// capture the test's output buffers by reference.
struct SlotCallCase {
    const char* name;
    std::function<CK_RV(CK_SLOT_ID)> call;
    CK_RV empty, unknown, recognised;
};

TEST_F(DispatchTableTest, Slot_calls_by_slot_state) {
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_MECHANISM_INFO mechanismInfo;
    CK_ULONG count = 0;
    CK_SESSION_HANDLE session;
    const SlotCallCase kCases[] = {
        {"slot info", [&](CK_SLOT_ID s) { return C_GetSlotInfo(s, &slotInfo); }, CKR_OK, CKR_OK, CKR_OK},
        {"token info", [&](CK_SLOT_ID s) { return C_GetTokenInfo(s, &tokenInfo); }, CKR_TOKEN_NOT_PRESENT,
         CKR_TOKEN_NOT_RECOGNIZED, CKR_OK},
        {"mechanism list", [&](CK_SLOT_ID s) { return C_GetMechanismList(s, nullptr, &count); }, CKR_OK,
         CKR_TOKEN_NOT_RECOGNIZED, CKR_OK},
        {"mechanism info", [&](CK_SLOT_ID s) { return C_GetMechanismInfo(s, CKM_RSA_PKCS, &mechanismInfo); },
         CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED, CKR_OK},
        {"open session", [&](CK_SLOT_ID s) { return C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &session); },
         CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED, CKR_OK},
        {"close all", [&](CK_SLOT_ID s) { return C_CloseAllSessions(s); }, CKR_TOKEN_NOT_PRESENT,
         CKR_TOKEN_NOT_RECOGNIZED, CKR_OK},
    };
    const struct {
        SlotState state;
        const char* name;
    } kStates[] = {{SlotState::EmptyReader, "empty reader"},
                   {SlotState::UnknownCard, "unknown card"},
                   {SlotState::RecognisedCard, "recognised card"}};
    for (const auto& st : kStates) {
        SCOPED_TRACE(st.name);
        Readers().Clear();
        Prepare(st.state);
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            // Picks the column for the current state: for example "token info" expects
            // CKR_TOKEN_NOT_RECOGNIZED under UnknownCard and CKR_OK under RecognisedCard.
            const CK_RV expected = st.state == SlotState::EmptyReader   ? c.empty
                                   : st.state == SlotState::UnknownCard ? c.unknown
                                                                        : c.recognised;
            EXPECT_EQ(c.call(5), expected);
        }
        // Every call, whether it succeeded or failed, must have ended any card transaction it
        // began.
        EXPECT_EQ(Readers().OpenTransactions("Reader A"), 0);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// On a recognised token, calls whose token work is not built yet pass the
// dispatch checks and say so, never answering a false success; session
// calls on a handle no slot holds find no session.
TEST_F(DispatchTableTest, Session_calls_on_a_recognised_token) {
    Prepare(SlotState::RecognisedCard);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(C_OpenSession(5, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_BYTE pin[] = "123456";
    CK_BYTE buffer[64];
    CK_ULONG length = sizeof buffer;
    CK_MECHANISM sha1 = {CKM_SHA_1, nullptr, 0};
    const struct {
        const char* name;
        std::function<CK_RV(CK_SESSION_HANDLE)> call;
    } kCalls[] = {
        {"login", [&](CK_SESSION_HANDLE s) { return C_Login(s, CKU_USER, pin, 6); }},
        {"find init", [&](CK_SESSION_HANDLE s) { return C_FindObjectsInit(s, nullptr, 0); }},
        {"digest init", [&](CK_SESSION_HANDLE s) { return C_DigestInit(s, &sha1); }},
        {"random", [&](CK_SESSION_HANDLE s) { return C_GenerateRandom(s, buffer, 8); }},
        {"sign", [&](CK_SESSION_HANDLE s) { return C_Sign(s, buffer, 4, buffer, &length); }},
    };
    for (const auto& c : kCalls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(h), CKR_FUNCTION_NOT_SUPPORTED);
        // h + 100 is a handle that no open session holds, so dispatch must refuse it before any
        // token work.
        EXPECT_EQ(c.call(h + 100), CKR_SESSION_HANDLE_INVALID);
    }
    EXPECT_EQ(Readers().OpenTransactions("Reader A"), 0);
}

}  // namespace
