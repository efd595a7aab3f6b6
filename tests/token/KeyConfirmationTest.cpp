// A private key that may change while the token shows it is confirmed on the
// card before the card uses it: the card's read of the public key it holds
// under the key's reference, in the key's application. An answer to that
// read that tells nothing is never taken for the key; and a key the token
// shows without a public value is confirmed by what the card told of it
// when the token took it in (at the load, while the user is logged in, or
// at the user's login), or refused when the card told nothing then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

const Bytes kMessage = sim::FromHex("436F6E6669726D6564");

// The read of a key's public key: GENERATE ASYMMETRIC KEY PAIR, P1 81.
bool IsKeyRead(const std::string& command) { return command.substr(2, 6) == "478100"; }
// PERFORM SECURITY OPERATION: the key used.
bool UsesKey(const std::string& command) { return command.substr(2, 2) == "2A"; }

int Count(const std::vector<std::string>& commands, bool (*what)(const std::string&)) {
    int n = 0;
    for (const std::string& command : commands) n += what(command) ? 1 : 0;
    return n;
}

class KeyConfirmationTest : public KeyUseFixture {
protected:
    // A new process whose first load meets the fault.
    void NewProcessMeeting(const sim::InjectedFault& fault) {
        C_Finalize(nullptr);
        Readers().ClearFaults(kReader);
        Readers().InjectFault(kReader, fault);
        SetTestEdition(Edition::Porvid);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        LogIn();
    }
};

// The answers to the read that tell nothing, as C_Sign meets them (its
// second command, after the key's application is selected): the card signs
// nothing, and the call fails. "Security status not satisfied", and the
// card reset by another application, tell that the PIN is no longer
// verified: the token is looked at again, as after the signature's own
// refusal, and the session is gone. Where the card stays and keeps the PIN,
// the next signature works.
TEST_F(KeyConfirmationTest, An_answer_that_tells_nothing_is_never_taken_for_the_key) {
    const struct {
        const char* what;
        sim::InjectedFault fault;  // at the read; none: the CommandFault kind below, or the card pulled
        sim::CommandFaultKind kind;
        CK_RV expected;
    } faults[] = {
        {"answer lost", {0x47, 0x81, 0x00, 1, 0, plat::SCARD_E_COMM_DATA_LOST, {}, true}, {}, CKR_FUNCTION_FAILED},
        {"junk with 9000", {0x47, 0x81, 0x00, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}, {}, CKR_FUNCTION_FAILED},
        {"one byte with 9000", {0x47, 0x81, 0x00, 1, 0x9000, 0, {0x7F}}, {}, CKR_FUNCTION_FAILED},
        {"9000 alone", {0x47, 0x81, 0x00, 1, 0x9000, 0, {}}, {}, CKR_FUNCTION_FAILED},
        {"6982", {0x47, 0x81, 0x00, 1, 0x6982}, {}, CKR_SESSION_HANDLE_INVALID},
        {"card reset", {}, sim::CommandFaultKind::CardReset, CKR_SESSION_HANDLE_INVALID},
        {"card pulled for a moment", {}, sim::CommandFaultKind::CardPulledForAMoment, CKR_FUNCTION_FAILED},
        {"card pulled", {}, sim::CommandFaultKind::CardPulled, CKR_FUNCTION_FAILED},
    };
    // A key in a place the module writes, and one the card may generate anew.
    for (const char* label : {"PrK.ICC.EX1.RSA", "PrK.ICC.WQ1.RSA"}) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(label) + ", " + f.what);
            StartKind("porvid-z4");
            const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, label);
            ASSERT_NE(key, 0u);
            if (f.fault.ins != 0) {
                Readers().InjectFault(kReader, f.fault);
            } else if (f.kind == sim::CommandFaultKind::CardPulled) {
                PullAfter(1);
            } else {
                sim::CommandFault fault;
                fault.kind = f.kind;
                fault.at = 2;
                Readers().InjectFault(kReader, fault);
            }
            Readers().ClearTrace(kReader);
            CK_RV rv = CKR_OK;
            EXPECT_EQ(Sign(key, kMessage, &rv), Bytes{});
            EXPECT_EQ(rv, f.expected);
            EXPECT_EQ(Count(Sent(), UsesKey), 0);
            if (f.fault.ins == 0 || f.expected != CKR_FUNCTION_FAILED) continue;
            EXPECT_EQ(Count(Sent(), IsKeyRead), 1);
            Sign(key, kMessage, &rv);
            EXPECT_EQ(rv, CKR_OK);
        }
    }
}

// The same answers to the read that confirms a private key before it is
// destroyed (porvid-z4's Ext. key 1, which shows its public key, and
// porvid-z3-ext's Ext. key 4, which the card told at the load): the call
// fails, writes nothing, and the key stays whole.
TEST_F(KeyConfirmationTest, A_destruction_whose_confirmation_tells_nothing_writes_nothing) {
    const struct {
        const char* kind;
        const char* label;
    } keys[] = {{"porvid-z4", "PrK.ICC.EX1.RSA"}, {"porvid-z3-ext", "Ext. Private Encryption Key 4"}};
    const struct {
        const char* what;
        sim::InjectedFault fault;
    } faults[] = {
        {"answer lost", {0x47, 0x81, 0x00, 1, 0, plat::SCARD_E_COMM_DATA_LOST, {}, true}},
        {"6982", {0x47, 0x81, 0x00, 1, 0x6982}},
        {"junk with 9000", {0x47, 0x81, 0x00, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}},
        {"9000 alone", {0x47, 0x81, 0x00, 1, 0x9000, 0, {}}},
    };
    for (const auto& k : keys) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(k.kind) + " " + k.label + ", " + f.what);
            StartKind(k.kind);
            const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, k.label);
            ASSERT_NE(key, 0u);
            Readers().InjectFault(kReader, f.fault);
            Readers().ClearTrace(kReader);
            EXPECT_EQ(Destroy(key), CKR_FUNCTION_FAILED);
            EXPECT_EQ(Count(Sent(), IsKeyRead), 1);
            EXPECT_EQ(Writes(), std::vector<std::string>{});
            NewProcess();
            EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, k.label), key);
            ExpectEveryListedKeyWorks(key >> 16);
        }
    }
}

// porvid-z3-ext's Ext. key 4 shows no public value. Loaded with the user
// logged in, the load asks the card for its public key; C_Sign confirms the
// key by that answer.
TEST_F(KeyConfirmationTest, A_key_shown_alone_is_told_by_the_card_as_the_token_loads_it) {
    StartKind("porvid-z3-ext");
    C_Finalize(nullptr);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    session_ = Open(kRw);
    ASSERT_EQ(C_Login(session_, CKU_USER, Pin(sim::images::kUserPin), 6), CKR_OK);
    Readers().ClearTrace(kReader);
    const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, "Ext. Private Encryption Key 4");
    ASSERT_NE(key, 0u);
    EXPECT_EQ(Count(Sent(), IsKeyRead), 1);
    Readers().ClearTrace(kReader);
    CK_RV rv = CKR_OK;
    Sign(key, kMessage, &rv);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(Count(Sent(), IsKeyRead), 1);
}

// The same key loaded before the login (a search for certificates loads
// the application): the login asks the card, and the key signs.
TEST_F(KeyConfirmationTest, A_key_shown_alone_loaded_before_the_login_is_told_at_the_login) {
    StartKind("porvid-z3-ext");
    C_Finalize(nullptr);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    session_ = Open(kRw);
    FindClass(CKO_CERTIFICATE);
    Readers().ClearTrace(kReader);
    ASSERT_EQ(C_Login(session_, CKU_USER, Pin(sim::images::kUserPin), 6), CKR_OK);
    EXPECT_EQ(Count(Sent(), IsKeyRead), 1);
    const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, "Ext. Private Encryption Key 4");
    ASSERT_NE(key, 0u);
    CK_RV rv = CKR_OK;
    Sign(key, kMessage, &rv);
    EXPECT_EQ(rv, CKR_OK);
}

// What the card answered to the load's read. An answer that tells nothing
// leaves nothing to confirm the key by: its use is refused as a stale
// handle's (the card uses no key), and the search that reads the
// application again asks once more, after which the key signs. A card that
// refuses the read leaves the key to its own commands: it signs without a
// read; its destruction, which nothing confirms, fails and writes nothing.
TEST_F(KeyConfirmationTest, What_the_card_answered_at_the_load_decides_how_a_key_shown_alone_is_used) {
    const struct {
        const char* what;
        sim::InjectedFault fault;
        bool neverTells;
    } cases[] = {
        {"answer lost", {0x47, 0x81, 0x00, 1, 0, plat::SCARD_E_COMM_DATA_LOST, {}, true}, false},
        {"6982", {0x47, 0x81, 0x00, 1, 0x6982}, false},
        {"junk with 9000", {0x47, 0x81, 0x00, 1, 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}}, false},
        {"instruction not known", {0x47, 0x81, 0x00, 1, 0x6D00}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartKind("porvid-z3-ext");
        NewProcessMeeting(c.fault);
        const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, "Ext. Private Encryption Key 4");
        ASSERT_NE(key, 0u);
        Readers().ClearTrace(kReader);
        CK_RV rv = CKR_OK;
        Sign(key, kMessage, &rv);
        if (c.neverTells) {
            EXPECT_EQ(rv, CKR_OK);
            EXPECT_EQ(Count(Sent(), IsKeyRead), 0);
            Readers().ClearTrace(kReader);
            EXPECT_EQ(Destroy(key), CKR_FUNCTION_FAILED);
            EXPECT_EQ(Writes(), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(rv, CKR_KEY_HANDLE_INVALID);
        EXPECT_EQ(Count(Sent(), UsesKey), 0);
        EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, "Ext. Private Encryption Key 4"), key);
        Sign(key, kMessage, &rv);
        EXPECT_EQ(rv, CKR_OK);
    }
}

}  // namespace
}  // namespace keyuse
