/*
 * Checks how the module's PKCS#11 entry points answer according to the state of slot 5 and its
 * token, driving each call through a table of lambdas that carries the expected result. Prepare
 * sets up the simulated reader, card and registry file before it calls C_Initialize, so the module
 * starts up with them already in place. The session table works on a module with a recognised
 * card. It switches token presence and recognition on the module's slot object directly, and it
 * counts PC/SC transactions on the simulated reader. Three more tests cover the search's
 * transaction while objects load, PIN and key lengths refused before any card command, and the
 * refusal of seeding.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "module/ModuleState.h"
#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"

namespace {

// The slot states a call can meet, each with a slot of id 5.
enum class SlotState { EmptyReader, UnknownCard, RecognisedCard };

// file_ keeps the registry file written by Prepare until the next Prepare replaces it or the
// fixture ends.
class DispatchTableTest : public ModuleFixture {
protected:
    // Adds one reader named in the registry with value 5, then a card chosen by state (none for
    // EmptyReader), and only then initialises the module. ASSERT_EQ in a void helper returns only
    // from Prepare, not from the calling test, so a caller goes on after a failed initialisation.
    void Prepare(SlotState state) {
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

// One slot-level call with its expected result for each SlotState. The call takes the slot id, so
// the same table serves all three states.
struct SlotCallCase {
    const char* name;
    std::function<CK_RV(CK_SLOT_ID)> call;
    // Expected codes in SlotState order; the loop below picks one by the current state.
    CK_RV empty, unknown, recognised;
};

// For each state, clears and rebuilds the readers and the module, then runs every slot call on
// slot 5. Example: C_GetMechanismList answers CKR_OK for an empty reader and
// CKR_TOKEN_NOT_RECOGNIZED for an unknown card, while C_GetSlotInfo answers CKR_OK in all three
// states.
TEST_F(DispatchTableTest, Slot_calls_answer_by_the_slot_state) {
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_MECHANISM_INFO mechanismInfo;
    CK_ULONG count = 0;
    CK_SESSION_HANDLE session;
    // The lambdas capture the output buffers by reference, so the buffers must outlive the table.
    // The mechanism list is asked with a null array, so only count is written.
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
    // Pairs each state with its trace name; the order matters only for reporting.
    const struct {
        SlotState state;
        const char* name;
    } kStates[] = {{SlotState::EmptyReader, "empty reader"},
                   {SlotState::UnknownCard, "unknown card"},
                   {SlotState::RecognisedCard, "recognised card"}};
    for (const auto& st : kStates) {
        SCOPED_TRACE(st.name);
        // Removes the reader and card of the previous state, so each state starts with just what
        // Prepare adds.
        Readers().Clear();
        Prepare(st.state);
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.name);
            // EmptyReader picks empty, UnknownCard picks unknown, and any other state picks
            // recognised.
            const CK_RV expected = st.state == SlotState::EmptyReader   ? c.empty
                                   : st.state == SlotState::UnknownCard ? c.unknown
                                                                        : c.recognised;
            // Slot 5 is the value the registry gives Reader A.
            EXPECT_EQ(c.call(5), expected);
        }
        // Whatever the calls answered, none may leave a transaction open on the reader.
        EXPECT_EQ(Readers().OpenTransactions("Reader A"), 0);
        // Without this finalisation the next Prepare would meet an initialised module and get
        // CKR_CRYPTOKI_ALREADY_INITIALIZED.
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// Where a call's PC/SC transaction stands: around its work (W), from its
// first card command (F: the steps of signing, decryption and verification,
// which here fail before any card command and so take none), or nowhere (-).
enum TxKind { W, F, N };

// Every session call by its row of the dispatch: which token checks come
// first, and whether its card work runs in a PC/SC transaction. The calls
// that work on the host alone (digests, encryption) take none.
struct SessionRow {
    const char* name;
    std::function<CK_RV(CK_SESSION_HANDLE)> call;
    bool recognisedCheck;  // besides the presence check every session call makes
    // Only W expects a transaction in the test below: one begun for W, none for F or N.
    TxKind transaction;
};

// Each row opens a fresh read-write session and is called four times. With the token absent it
// must answer CKR_TOKEN_NOT_PRESENT. With the token unrecognised, only rows with recognisedCheck
// may answer CKR_TOKEN_NOT_RECOGNIZED. With the token normal, the call must begin the row's number
// of transactions and leave none open. A handle 0x1000 higher must then be refused.
TEST_F(DispatchTableTest, Session_calls_check_the_token_and_take_their_transaction) {
    Prepare(SlotState::RecognisedCard);
    // Six digits plus the array's terminating zero; every call passes length 6, so the zero is
    // never part of the PIN.
    CK_BYTE pin[] = "123456";
    CK_BYTE wrongPin[] = "654321";
    CK_BYTE buffer[64];
    // length is shared by all rows, so a call that writes it changes the length the next row
    // passes in.
    CK_ULONG length = sizeof buffer;
    CK_OBJECT_HANDLE object = 0;
    // SHA-1 without parameters is the mechanism for every Init and key row, including signing,
    // decryption and key pair generation.
    CK_MECHANISM sha1 = {CKM_SHA_1, nullptr, 0};
    CK_CARD_INFO cardInfo;
    CK_SESSION_INFO sessionInfo;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // One CKO_DATA class attribute serves as the template for object, search and key calls; rows
    // that name an existing object use handle 1.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &dataClass, sizeof dataClass}};
    // 24 zero bytes; the PIN length test below accepts only 24 for a challenge-response key.
    CK_BYTE key[24] = {};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    // (call, recognised-token check, transaction), as the dispatch has them
    const SessionRow kRows[] = {
        {"C_InitPIN", [&](CK_SESSION_HANDLE s) { return C_InitPIN(s, pin, 6); }, true, W},
        // A wrong old PIN: a change that the card took would be followed by
        // the login with the new PIN in the same transaction.
        {"C_SetPIN", [&](CK_SESSION_HANDLE s) { return C_SetPIN(s, wrongPin, 6, pin, 6); }, true, W},
        {"C_ResetPIN", [&](CK_SESSION_HANDLE s) { return C_ResetPIN(s, 1, pin, 6, pin, 6); }, true, W},
        {"C_ResetPINCR", [&](CK_SESSION_HANDLE s) { return C_ResetPINCR(s, key, 24, pin, 6); }, true, W},
        {"C_ChangeCRKey", [&](CK_SESSION_HANDLE s) { return C_ChangeCRKey(s, key, 24, key, 24); }, true, W},
        {"C_GetCardInfo", [&](CK_SESSION_HANDLE s) { return C_GetCardInfo(s, &cardInfo); }, true, W},
        {"C_GetSessionInfo", [&](CK_SESSION_HANDLE s) { return C_GetSessionInfo(s, &sessionInfo); }, true, N},
        {"C_Login", [&](CK_SESSION_HANDLE s) { return C_Login(s, CKU_USER, pin, 6); }, true, W},
        {"C_Logout", [&](CK_SESSION_HANDLE s) { return C_Logout(s); }, true, N},
        {"C_CreateObject", [&](CK_SESSION_HANDLE s) { return C_CreateObject(s, templ, 1, &object); }, true, W},
        {"C_CopyObject", [&](CK_SESSION_HANDLE s) { return C_CopyObject(s, 1, templ, 1, &object); }, true, W},
        {"C_DestroyObject", [&](CK_SESSION_HANDLE s) { return C_DestroyObject(s, 1); }, true, W},
        {"C_GetObjectSize", [&](CK_SESSION_HANDLE s) { return C_GetObjectSize(s, 1, &length); }, true, N},
        {"C_GetAttributeValue", [&](CK_SESSION_HANDLE s) { return C_GetAttributeValue(s, 1, templ, 1); }, true,
         N},
        {"C_SetAttributeValue", [&](CK_SESSION_HANDLE s) { return C_SetAttributeValue(s, 1, templ, 1); }, true,
         N},
        // C_CreateObject loaded every object of the token already: the
        // search has nothing to load, and no transaction to take for it.
        {"C_FindObjectsInit", [&](CK_SESSION_HANDLE s) { return C_FindObjectsInit(s, templ, 1); }, true, N},
        {"C_FindObjects", [&](CK_SESSION_HANDLE s) { return C_FindObjects(s, &object, 1, &length); }, true, N},
        {"C_FindObjectsFinal", [&](CK_SESSION_HANDLE s) { return C_FindObjectsFinal(s); }, true, N},
        {"C_SignInit", [&](CK_SESSION_HANDLE s) { return C_SignInit(s, &sha1, 1); }, false, F},
        {"C_Sign", [&](CK_SESSION_HANDLE s) { return C_Sign(s, buffer, 4, buffer, &length); }, false, F},
        {"C_SignUpdate", [&](CK_SESSION_HANDLE s) { return C_SignUpdate(s, buffer, 4); }, false, N},
        {"C_SignFinal", [&](CK_SESSION_HANDLE s) { return C_SignFinal(s, buffer, &length); }, false, F},
        {"C_SignRecoverInit", [&](CK_SESSION_HANDLE s) { return C_SignRecoverInit(s, &sha1, 1); }, false, F},
        {"C_SignRecover", [&](CK_SESSION_HANDLE s) { return C_SignRecover(s, buffer, 4, buffer, &length); }, false,
         F},
        {"C_VerifyInit", [&](CK_SESSION_HANDLE s) { return C_VerifyInit(s, &sha1, 1); }, false, N},
        {"C_Verify", [&](CK_SESSION_HANDLE s) { return C_Verify(s, buffer, 4, buffer, 4); }, false, F},
        {"C_VerifyUpdate", [&](CK_SESSION_HANDLE s) { return C_VerifyUpdate(s, buffer, 4); }, false, N},
        {"C_VerifyFinal", [&](CK_SESSION_HANDLE s) { return C_VerifyFinal(s, buffer, 4); }, false, F},
        {"C_VerifyRecoverInit", [&](CK_SESSION_HANDLE s) { return C_VerifyRecoverInit(s, &sha1, 1); }, false, N},
        {"C_VerifyRecover", [&](CK_SESSION_HANDLE s) { return C_VerifyRecover(s, buffer, 4, buffer, &length); },
         false, N},
        {"C_DigestInit", [&](CK_SESSION_HANDLE s) { return C_DigestInit(s, &sha1); }, false, N},
        {"C_Digest", [&](CK_SESSION_HANDLE s) { return C_Digest(s, buffer, 4, buffer, &length); }, false, N},
        {"C_DigestUpdate", [&](CK_SESSION_HANDLE s) { return C_DigestUpdate(s, buffer, 4); }, false, N},
        {"C_DigestFinal", [&](CK_SESSION_HANDLE s) { return C_DigestFinal(s, buffer, &length); }, false, N},
        {"C_EncryptInit", [&](CK_SESSION_HANDLE s) { return C_EncryptInit(s, &sha1, 1); }, false, N},
        {"C_Encrypt", [&](CK_SESSION_HANDLE s) { return C_Encrypt(s, buffer, 4, buffer, &length); }, false, N},
        {"C_EncryptUpdate", [&](CK_SESSION_HANDLE s) { return C_EncryptUpdate(s, buffer, 4, buffer, &length); },
         false, N},
        {"C_EncryptFinal", [&](CK_SESSION_HANDLE s) { return C_EncryptFinal(s, buffer, &length); }, false, N},
        {"C_DecryptInit", [&](CK_SESSION_HANDLE s) { return C_DecryptInit(s, &sha1, 1); }, false, F},
        {"C_Decrypt", [&](CK_SESSION_HANDLE s) { return C_Decrypt(s, buffer, 4, buffer, &length); }, false, F},
        {"C_DecryptUpdate", [&](CK_SESSION_HANDLE s) { return C_DecryptUpdate(s, buffer, 4, buffer, &length); },
         false, F},
        {"C_DecryptFinal", [&](CK_SESSION_HANDLE s) { return C_DecryptFinal(s, buffer, &length); }, false, F},
        {"C_GenerateKeyPair",
         [&](CK_SESSION_HANDLE s) {
             return C_GenerateKeyPair(s, &sha1, templ, 1, templ, 1, &publicKey, &privateKey);
         },
         false, W},
        {"C_DeriveKey", [&](CK_SESSION_HANDLE s) { return C_DeriveKey(s, &sha1, 1, templ, 1, &object); }, false,
         W},
        {"C_SeedRandom", [&](CK_SESSION_HANDLE s) { return C_SeedRandom(s, buffer, 4); }, true, N},
        {"C_GenerateRandom", [&](CK_SESSION_HANDLE s) { return C_GenerateRandom(s, buffer, 4); }, true, N},
        {"C_CloseSession", [&](CK_SESSION_HANDLE s) { return C_CloseSession(s); }, true, N},
    };
    // Looked up once and dereferenced without a check, so slot 5 must exist in the module Prepare
    // initialised. Changes made to it show in every row.
    TokenSlot& slot = *State().module.load()->FindSlotById(5);
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        CK_SESSION_HANDLE h = 0;
        // A new session per row, since rows such as C_Logout and C_CloseSession change or end the
        // session the next row would use.
        ASSERT_EQ(C_OpenSession(5, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);

        // With the token marked absent, every row must stop at the presence check.
        slot.SetTokenPresent(false);
        EXPECT_EQ(row.call(h), CKR_TOKEN_NOT_PRESENT);
        slot.SetTokenPresent(true);
        slot.SetTokenRecognized(false);
        // The result is kept and judged only after recognition is restored, so a failed
        // expectation never leaves the slot unrecognised for later calls.
        const CK_RV unrecognised = row.call(h);
        slot.SetTokenRecognized(true);
        if (row.recognisedCheck) {
            EXPECT_EQ(unrecognised, CKR_TOKEN_NOT_RECOGNIZED);
        } else {
            // Rows without the check may succeed or fail for another reason, but never with the
            // unrecognised code.
            EXPECT_NE(unrecognised, CKR_TOKEN_NOT_RECOGNIZED);
        }

        // Counts only the transactions begun by the third call; the two calls before it are
        // outside the count.
        const int begun = Readers().Counters("Reader A").beginTransactions;
        const CK_RV rv = row.call(h);
        const std::string name = row.name;
        // Rows that may succeed with these arguments; for every other row CKR_OK would mean a
        // success that did no work.
        const std::set<std::string> built = {"C_GetSessionInfo", "C_CloseSession", "C_FindObjectsInit",
                                             "C_GetCardInfo",    "C_Login",        "C_Logout",
                                             "C_GenerateRandom"};
        if (built.count(name) == 0) {
            EXPECT_NE(rv, CKR_OK);  // work still to come is never a false success
        }
        // Example: C_InitPIN is W, so beginTransactions must rise by exactly 1. C_SignInit (F) and
        // C_Digest (N) must leave it unchanged.
        EXPECT_EQ(Readers().Counters("Reader A").beginTransactions - begun, row.transaction == W ? 1 : 0);
        EXPECT_EQ(Readers().OpenTransactions("Reader A"), 0);
        // Runs even after C_CloseSession has closed h, and the lookup must still refuse the other
        // handle.
        EXPECT_EQ(row.call(h + 0x1000), CKR_SESSION_HANDLE_INVALID);
    }
}

// The search takes its transaction around the loading of objects, and none
// once every object of the token is loaded.
TEST_F(DispatchTableTest, Search_takes_a_transaction_while_objects_are_left_to_load) {
    Prepare(SlotState::RecognisedCard);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    // The first pass expects one transaction begun and one ended, because the objects load then.
    // The second pass expects none, because every object is already loaded. Comparing begins with
    // ends also shows that the transaction was closed.
    for (const int expected : {1, 0}) {
        const sim::ReaderCounters before = Readers().Counters("Reader A");
        // A template of length 0 matches every object.
        ASSERT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_OK);
        ASSERT_EQ(C_FindObjectsFinal(h), CKR_OK);
        const sim::ReaderCounters after = Readers().Counters("Reader A");
        EXPECT_EQ(after.beginTransactions - before.beginTransactions, expected);
        EXPECT_EQ(after.endTransactions - before.endTransactions, expected);
    }
}

// Each case moves one length across the token's limits. A refused case must answer
// CKR_PIN_LEN_RANGE and leave the reader's transmit and transaction counters exactly as they were.
TEST_F(DispatchTableTest, Pin_lengths_out_of_range_are_refused_before_any_card_command) {
    Prepare(SlotState::RecognisedCard);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(C_OpenSession(5, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    // 32 bytes, so the longest length used, 25, stays inside the buffer.
    CK_BYTE pin[32] = "123456";
    CK_BYTE key[24] = {};
    // (call, refused for its length) with the token's PIN lengths 6 to 24
    const struct {
        const char* name;
        std::function<CK_RV()> call;
        bool refused;
    } kCases[] = {
        {"new PIN of 5", [&] { return C_SetPIN(h, pin, 6, pin, 5); }, true},
        {"new PIN of 25", [&] { return C_SetPIN(h, pin, 6, pin, 25); }, true},
        {"new PIN of 6, old of 2", [&] { return C_SetPIN(h, pin, 2, pin, 6); }, false},
        {"new PIN of 24", [&] { return C_SetPIN(h, pin, 6, pin, 24); }, false},
        {"unblock with a new PIN of 5", [&] { return C_ResetPIN(h, 1, pin, 8, pin, 5); }, true},
        {"unblock with a PUK of any length", [&] { return C_ResetPIN(h, 1, pin, 3, pin, 6); }, false},
        {"challenge-response key of 16", [&] { return C_ResetPIN(h, 2, key, 16, pin, 6); }, true},
        {"challenge-response key of 24", [&] { return C_ResetPIN(h, 2, key, 24, pin, 6); }, false},
        {"C_ResetPINCR key of 16", [&] { return C_ResetPINCR(h, key, 16, pin, 6); }, true},
        {"C_ResetPINCR new PIN of 25", [&] { return C_ResetPINCR(h, key, 24, pin, 25); }, true},
        {"old key of 16", [&] { return C_ChangeCRKey(h, key, 16, key, 24); }, true},
        {"new key of 23", [&] { return C_ChangeCRKey(h, key, 24, key, 23); }, true},
        {"both keys of 24", [&] { return C_ChangeCRKey(h, key, 24, key, 24); }, false},
    };
    // The C_ResetPIN cases show the role of its second argument. With 1, only the new PIN's length
    // is checked, so an old value of 3 is accepted. With 2, the old value is a key that must be 24
    // bytes, so 16 is refused.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both counters are read before the call, so a refused call must leave them unchanged.
        const int sent = Readers().Counters("Reader A").transmits;
        const int begun = Readers().Counters("Reader A").beginTransactions;
        const CK_RV rv = c.call();
        if (c.refused) {
            EXPECT_EQ(rv, CKR_PIN_LEN_RANGE);
            EXPECT_EQ(Readers().Counters("Reader A").transmits, sent);
            EXPECT_EQ(Readers().Counters("Reader A").beginTransactions, begun);
        } else {
            // An accepted length may still fail later, for example on a wrong PIN or key, but not
            // with the length code.
            EXPECT_NE(rv, CKR_PIN_LEN_RANGE);
        }
    }
}

// A valid session gets CKR_RANDOM_SEED_NOT_SUPPORTED. h + 1 names no open session, since h is the
// only one opened, and gets CKR_SESSION_HANDLE_INVALID. The session check therefore runs before
// the refusal.
TEST_F(DispatchTableTest, Seeding_is_refused_after_the_checks) {
    Prepare(SlotState::RecognisedCard);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_BYTE seed[8] = {};
    EXPECT_EQ(C_SeedRandom(h, seed, sizeof seed), CKR_RANDOM_SEED_NOT_SUPPORTED);
    EXPECT_EQ(C_SeedRandom(h + 1, seed, sizeof seed), CKR_SESSION_HANDLE_INVALID);
}

}  // namespace
