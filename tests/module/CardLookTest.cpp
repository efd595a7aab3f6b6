// A call that holds a transaction sees in its beginning whether its card is
// still there, and C_GenerateRandom in its own command: neither looks at the
// readers first. Whatever happened to the card between two calls (taken
// out, replaced by another, reset by another application), such a call
// answers as it would after a look at the readers, and leaves the token as
// that look would; the init steps of signing and decryption look at nothing
// and leave the news to the step that sends the commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "module/ModuleState.h"
#include "tests/support/LoginFixture.h"

namespace {

enum class Event { Removed, Replaced, ResetElsewhere };

class CardLookTest : public LoginFixture {
protected:
    struct Outcome {
        CK_RV rv;
        bool present;
        unsigned detections;
        std::string label;  // of the token the slot shows
    };

    static void Happen(Event event) {
        switch (event) {
            case Event::Removed:
                Readers().RemoveCard(kReader);
                break;
            case Event::Replaced:
                Readers().RemoveCard(kReader);
                Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z4")));
                break;
            case Event::ResetElsewhere:
                ResetByAnotherApplication();
                break;
        }
    }
    static const TokenSlot& Slot() { return *State().module.load()->FindSlotById(kSlot); }

    // What the session of a logged-in user and a public session of another
    // application hold before the event.
    struct Sessions {
        CK_SESSION_HANDLE user = 0;
        CK_SESSION_HANDLE other = 0;
        CK_OBJECT_HANDLE signingKey = 0;
        CK_OBJECT_HANDLE decryptionKey = 0;
    };
    // The card, the sessions, the preparation of the call, the event, a
    // look at the readers when asked, then the call.
    Outcome Run(Event event, bool lookFirst, bool search,
                const std::function<CK_RV(const Sessions&)>& prepare,
                const std::function<CK_RV(const Sessions&)>& call) {
        Start("porvid-z3", Edition::Porvid, {}, "\"Threading\"=\"false\"\r\n");
        int appA = 0, appB = 0;
        Sessions s;
        s.user = Open(kRw, &appA);
        s.other = Open(kRo, &appB);
        EXPECT_EQ(C_Login(s.user, CKU_USER, Pin("123456"), 6), CKR_OK);
        if (!search) {
            s.signingKey = FirstRsaKey(s.user, CKO_PRIVATE_KEY, CKA_SIGN);
            s.decryptionKey = FirstRsaKey(s.user, CKO_PRIVATE_KEY, CKA_DECRYPT);
        }
        if (prepare) {
            EXPECT_EQ(prepare(s), CKR_OK);
        }
        Happen(event);
        if (lookFirst) {
            CK_ULONG count = 0;
            EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        }
        Outcome out;
        out.rv = call(s);
        out.present = Slot().IsTokenPresent();
        out.detections = Slot().DetectionCount();
        out.label.assign(reinterpret_cast<const char*>(Slot().StoredTokenInfo().label), 32);
        Stop();
        return out;
    }
};

// (call, event) -> the call after the event answers as it does after a look
// at the readers; a card taken out or replaced takes the session along.
TEST_F(CardLookTest, A_call_after_a_change_answers_as_after_a_look_at_the_readers) {
    CK_BYTE data[] = "the data", out[512], cryptogram[256] = {0x01};
    CK_MECHANISM signing = {CKM_SHA256_RSA_PKCS, nullptr, 0}, raw = {CKM_RSA_X_509, nullptr, 0};
    const struct {
        const char* name;
        bool search;  // the call is the token's first search
        std::function<CK_RV(const Sessions&)> prepare;
        std::function<CK_RV(const Sessions&)> call;
    } calls[] = {
        {"C_Sign", false, [&](const Sessions& s) { return C_SignInit(s.user, &signing, s.signingKey); },
         [&](const Sessions& s) {
             CK_ULONG length = sizeof out;
             return C_Sign(s.user, data, sizeof data, out, &length);
         }},
        {"C_Decrypt", false, [&](const Sessions& s) { return C_DecryptInit(s.user, &raw, s.decryptionKey); },
         [&](const Sessions& s) {
             CK_ULONG length = sizeof out;
             return C_Decrypt(s.user, cryptogram, sizeof cryptogram, out, &length);
         }},
        {"C_Login", false, nullptr,
         [&](const Sessions& s) { return C_Login(s.other, CKU_USER, Pin("123456"), 6); }},
        {"C_GetCardInfo", false, nullptr,
         [&](const Sessions& s) {
             CK_CARD_INFO info;
             return C_GetCardInfo(s.user, &info);
         }},
        {"C_FindObjectsInit that loads", true, nullptr,
         [&](const Sessions& s) { return C_FindObjectsInit(s.user, nullptr, 0); }},
        {"C_GenerateRandom", false, nullptr,
         [&](const Sessions& s) {
             CK_BYTE random[200];
             return C_GenerateRandom(s.user, random, sizeof random);
         }},
    };
    const struct {
        const char* name;
        Event event;
        bool takesTheSession;
    } events[] = {
        {"card taken out", Event::Removed, true},
        {"card replaced", Event::Replaced, true},
        {"card reset by another application", Event::ResetElsewhere, false},
    };
    for (const auto& c : calls) {
        for (const auto& e : events) {
            SCOPED_TRACE(std::string(c.name) + " after " + e.name);
            const Outcome own = Run(e.event, false, c.search, c.prepare, c.call);
            const Outcome looked = Run(e.event, true, c.search, c.prepare, c.call);
            EXPECT_EQ(own.rv, looked.rv);
            EXPECT_EQ(own.present, looked.present);
            EXPECT_EQ(own.detections, looked.detections);
            EXPECT_EQ(own.label, looked.label);
            if (e.takesTheSession) {
                EXPECT_EQ(own.rv, static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID));
            }
        }
    }
}

// The init steps of signing and decryption answer from the host; the card
// taken out meanwhile shows at the step that sends the commands.
TEST_F(CardLookTest, Init_steps_leave_a_card_taken_out_to_the_step_that_sends_the_commands) {
    CK_MECHANISM signing = {CKM_SHA256_RSA_PKCS, nullptr, 0}, raw = {CKM_RSA_X_509, nullptr, 0};
    Start("porvid-z3", Edition::Porvid, {}, "\"Threading\"=\"false\"\r\n");
    const CK_SESSION_HANDLE h = Open(kRw);
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    const CK_OBJECT_HANDLE signingKey = FirstRsaKey(h, CKO_PRIVATE_KEY, CKA_SIGN);
    const CK_OBJECT_HANDLE decryptionKey = FirstRsaKey(h, CKO_PRIVATE_KEY, CKA_DECRYPT);
    Readers().RemoveCard(kReader);
    const int calls = Readers().PcscCalls();
    EXPECT_EQ(C_SignInit(h, &signing, signingKey), CKR_OK);
    EXPECT_EQ(C_DecryptInit(h, &raw, decryptionKey), CKR_OK);
    EXPECT_EQ(Readers().PcscCalls(), calls);
    CK_BYTE data[] = "the data", signature[512];
    CK_ULONG length = sizeof signature;
    EXPECT_EQ(C_Sign(h, data, sizeof data, signature, &length), CKR_SESSION_HANDLE_INVALID);
    EXPECT_FALSE(Slot().IsTokenPresent());
}

// The card pulled during a call that holds a transaction, right after the
// call's last command: the end of the transaction tells, and the token is
// detected anew before the call returns. A call whose work went through
// answers CKR_OK; one whose last command the card refused answers as the
// look before the next call would: the session went with the card.
// (call, the last command refused)
TEST_F(CardLookTest, A_card_pulled_during_a_call_shows_at_the_end_of_its_transaction) {
    CK_BYTE data[] = "the data", out[512], cryptogram[256] = {0x01};
    CK_MECHANISM signing = {CKM_SHA256_RSA_PKCS, nullptr, 0}, raw = {CKM_RSA_X_509, nullptr, 0};
    const struct {
        const char* name;
        std::function<CK_RV(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)> init;
        std::function<CK_RV(CK_SESSION_HANDLE)> call;
    } calls[] = {
        {"C_Sign", [&](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE sign, CK_OBJECT_HANDLE) { return C_SignInit(h, &signing, sign); },
         [&](CK_SESSION_HANDLE h) {
             CK_ULONG length = sizeof out;
             return C_Sign(h, data, sizeof data, out, &length);
         }},
        {"C_Decrypt",
         [&](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE decrypt) { return C_DecryptInit(h, &raw, decrypt); },
         [&](CK_SESSION_HANDLE h) {
             CK_ULONG length = sizeof out;
             return C_Decrypt(h, cryptogram, sizeof cryptogram, out, &length);
         }},
    };
    for (const auto& c : calls) {
        std::size_t commands = 0;
        for (const int run : {0, 1, 2}) {  // the commands counted, then the work through, then refused
            const bool refused = run == 2;
            SCOPED_TRACE(std::string(c.name) + (refused ? ", its last command refused" : ""));
            Start("porvid-z3", Edition::Porvid, {}, "\"Threading\"=\"false\"\r\n");
            const CK_SESSION_HANDLE h = Open(kRw);
            ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
            const CK_OBJECT_HANDLE signingKey = FirstRsaKey(h, CKO_PRIVATE_KEY, CKA_SIGN);
            const CK_OBJECT_HANDLE decryptionKey = FirstRsaKey(h, CKO_PRIVATE_KEY, CKA_DECRYPT);
            ASSERT_EQ(c.init(h, signingKey, decryptionKey), CKR_OK);
            Readers().ClearTrace(kReader);
            if (run == 0) {
                ASSERT_EQ(c.call(h), CKR_OK);
                commands = Sent().size();
                ASSERT_GT(commands, 0u);
                continue;
            }
            const unsigned detections = Slot().DetectionCount();
            if (refused) {
                sim::InjectedFault last;  // the signature's or the decipherment's command
                last.ins = 0x2A;
                last.sw = 0x6A80;
                Readers().InjectFault(kReader, last);
            }
            Readers().RemoveCardAfter(kReader, static_cast<int>(commands));
            EXPECT_EQ(c.call(h), refused ? CKR_SESSION_HANDLE_INVALID : CKR_OK);
            EXPECT_FALSE(Slot().IsTokenPresent());
            EXPECT_EQ(Slot().DetectionCount(), detections + 1);
            Stop();
        }
    }
}

}  // namespace
