// The PIN calls through the exports against the simulated cards: wrong PINs
// counting down in the token's flags, the unblocking with the PUK and with
// the challenge-response key, the change of that key, the PIN change with the
// login after it, and the PIN's initialisation from its transport state.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "sim/images/Images.h"
#include "tests/support/LoginFixture.h"

namespace {

// Masks the token flags down to the user PIN's five, so each check ignores the SO PIN and
// token-wide flags that the same CK_TOKEN_INFO field carries.
constexpr CK_FLAGS kUserFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                                CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_INITIALIZED;

// Adds nothing to LoginFixture; each test starts its own card with Start and, where it loops,
// stops it with Stop before the next case.
class PinCallsTest : public LoginFixture {};

// (call, result, the user PIN flags afterwards)
struct PinStep {
    const char* what;
    std::function<CK_RV()> call;
    // The CK_RV the call must return.
    CK_RV expected;
    // The user PIN flags, masked with kUserFlags, that must follow the call.
    CK_FLAGS flags;
};

// The counter starts at three tries: one wrong PIN leaves two (COUNT_LOW), the next leaves one
// (FINAL_TRY), the third blocks it (LOCKED with TO_BE_CHANGED, and CKR_PIN_LOCKED rather than
// CKR_PIN_INCORRECT). After the PUK, the old PIN shows COUNT_LOW again, so the unblock restored
// all three tries.
TEST_F(PinCallsTest, Wrong_pins_count_down_in_the_token_flags_until_the_puk_unblocks) {
    Start("porvid-z3", Edition::Porvid);
    const CK_SESSION_HANDLE h = Open(kRw);
    const PinStep steps[] = {
        {"wrong PIN", [&] { return C_Login(h, CKU_USER, Pin("111111"), 6); }, CKR_PIN_INCORRECT,
         CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_COUNT_LOW},
        {"wrong PIN", [&] { return C_Login(h, CKU_USER, Pin("111111"), 6); }, CKR_PIN_INCORRECT,
         CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_FINAL_TRY},
        {"last wrong PIN", [&] { return C_Login(h, CKU_USER, Pin("111111"), 6); }, CKR_PIN_LOCKED,
         CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED},
        {"right PIN on a blocked PIN", [&] { return C_Login(h, CKU_USER, Pin("123456"), 6); }, CKR_PIN_LOCKED,
         CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED},
        {"unblock with a wrong PUK", [&] { return C_ResetPIN(h, 1, Pin("12345678"), 8, Pin("654321"), 6); },
         CKR_PIN_INCORRECT, CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED},
        {"unblock with the PUK", [&] { return C_ResetPIN(h, 1, Pin(sim::images::kPuk), 8, Pin("654321"), 6); },
         CKR_OK, CKF_USER_PIN_INITIALIZED},
        {"old PIN", [&] { return C_Login(h, CKU_USER, Pin("123456"), 6); }, CKR_PIN_INCORRECT,
         CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_COUNT_LOW},
        {"new PIN", [&] { return C_Login(h, CKU_USER, Pin("654321"), 6); }, CKR_OK, CKF_USER_PIN_INITIALIZED},
    };
    // Checks the result and the flags after every step, so a flag that lags one call behind the
    // card is caught.
    for (const PinStep& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.expected);
        EXPECT_EQ(TokenFlags() & kUserFlags, s.flags);
    }
    // The last step logged in on a read-write session.
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
}

// Type 1 names the user PIN and type 0 the SO PIN; any other type, such as 3, is refused before
// the PUK is used.
TEST_F(PinCallsTest, Reset_types_name_the_pin_to_unblock) {
    Start("porvid-z3", Edition::Porvid);
    const CK_SESSION_HANDLE h = Open(kRw);
    EXPECT_EQ(C_ResetPIN(h, 3, Pin(sim::images::kPuk), 8, Pin("654321"), 6), CKR_DATA_INVALID);
    // Type 0 resets the SO PIN with the PUK.
    EXPECT_EQ(C_ResetPIN(h, 0, Pin(sim::images::kPuk), 8, Pin("87878787"), 8), CKR_OK);
    EXPECT_EQ(C_Login(h, CKU_SO, Pin("87878787"), 8), CKR_OK);
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_SO_FUNCTIONS));
    // A handle that was opened and then closed gives CKR_SESSION_CLOSED, not a general handle
    // error.
    const CK_SESSION_HANDLE closed = Open(kRw);
    ASSERT_EQ(C_CloseSession(closed), CKR_OK);
    EXPECT_EQ(C_ResetPIN(closed, 1, Pin(sim::images::kPuk), 8, Pin("654321"), 6), CKR_SESSION_CLOSED);
}

TEST_F(PinCallsTest, Challenge_response_key_unblocks_and_can_be_changed) {
    Start("porvid-z3", Edition::Porvid);
    const CK_SESSION_HANDLE h = Open(kRw);
    // The new key is 24 bytes of 0x5A; wrong differs from the real key in one bit only.
    sim::Bytes key = sim::images::ChallengeResponseKey(), newKey(24, 0x5A), wrong = key;
    wrong[0] ^= 0x02;  // not the parity bit, which DES ignores
    const struct {
        const char* what;
        std::function<CK_RV()> call;
        CK_RV expected;
    } steps[] = {
        {"unblock with a wrong key", [&] { return C_ResetPINCR(h, wrong.data(), 24, Pin("654321"), 6); },
         CKR_DEVICE_ERROR},
        {"unblock with the key", [&] { return C_ResetPINCR(h, key.data(), 24, Pin("654321"), 6); }, CKR_OK},
        {"the new PIN", [&] { return C_Login(h, CKU_USER, Pin("654321"), 6); }, CKR_OK},
        {"change with a wrong key", [&] { return C_ChangeCRKey(h, wrong.data(), 24, newKey.data(), 24); },
         CKR_DEVICE_ERROR},
        {"change with the key", [&] { return C_ChangeCRKey(h, key.data(), 24, newKey.data(), 24); }, CKR_OK},
        {"unblock with the old key", [&] { return C_ResetPINCR(h, key.data(), 24, Pin("123456"), 6); },
         CKR_DEVICE_ERROR},
        {"unblock with the new key", [&] { return C_ResetPINCR(h, newKey.data(), 24, Pin("123456"), 6); }, CKR_OK},
    };
    // Order matters: after the key change, the old key must fail and the new one must unblock,
    // which also sets the PIN back to 123456.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.expected);
    }
    // The first record of the card's file 4352 holds the key; it must now hold the new one.
    EXPECT_EQ(Card().Mf().Child(0x4352)->records.at(0), newKey);
}

TEST_F(PinCallsTest, Set_pin_changes_the_pin_and_logs_the_application_in_again) {
    Start("porvid-z3", Edition::Porvid);
    const CK_SESSION_HANDLE ro = Open(kRo), h = Open(kRw);
    // A read-only session cannot change the PIN, even before any login.
    EXPECT_EQ(C_SetPIN(ro, Pin("123456"), 6, Pin("654321"), 6), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    // A wrong old PIN leaves the sessions logged in.
    EXPECT_EQ(C_SetPIN(h, Pin("111111"), 6, Pin("654321"), 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    // After a successful change the module logs in again with the new PIN, so both sessions,
    // read-write and read-only, keep their user state.
    EXPECT_EQ(C_SetPIN(h, Pin("123456"), 6, Pin("654321"), 6), CKR_OK);
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    EXPECT_EQ(StateOf(ro), static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(C_Login(h, CKU_USER, Pin("654321"), 6), CKR_OK);

    // The security officer changes the SO PIN and is logged in again as SO.
    ASSERT_EQ(C_Logout(h), CKR_OK);
    // The read-only session is closed first, because PKCS#11 refuses an SO login while a read-only
    // session is open.
    ASSERT_EQ(C_CloseSession(ro), CKR_OK);
    ASSERT_EQ(C_Login(h, CKU_SO, Pin(sim::images::kSoPin), 8), CKR_OK);
    EXPECT_EQ(C_SetPIN(h, Pin(sim::images::kSoPin), 8, Pin("11223344"), 8), CKR_OK);
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_SO_FUNCTIONS));
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_EQ(C_Login(h, CKU_SO, Pin("11223344"), 8), CKR_OK);
}

// The card took the new PIN: that is the result, also when the login with
// it that follows fails; the sessions are then logged out.
TEST_F(PinCallsTest, Pin_change_stands_when_the_login_after_it_fails) {
    Start("porvid-z3", Edition::Porvid);
    const CK_SESSION_HANDLE h = Open(kRw);
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    // The exchange of the VERIFY (instruction 20) that follows the change fails at the PC/SC
    // level, so the login after the change fails while the change itself stands.
    Readers().InjectFault(kReader, {0x20, 0x00, 0x00, 1, 0, plat::SCARD_E_COMM_DATA_LOST});
    EXPECT_EQ(C_SetPIN(h, Pin("123456"), 6, Pin("654321"), 6), CKR_OK);
    // The failed login leaves every session logged out.
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    // The card kept the new PIN.
    EXPECT_EQ(C_Login(h, CKU_USER, Pin("654321"), 6), CKR_OK);
}

// CHANGE REFERENCE DATA and RESET RETRY COUNTER succeed with 9000 only: a
// status word that the PIN commands' map does not name is no success.
TEST_F(PinCallsTest, Pin_changes_succeed_with_9000_only) {
    const struct {
        const char* what;
        std::uint8_t ins;
        // Takes the session because each case opens a fresh one on a fresh card.
        std::function<CK_RV(CK_SESSION_HANDLE)> call;
    } cases[] = {
        {"C_SetPIN", 0x24, [](CK_SESSION_HANDLE h) { return C_SetPIN(h, Pin("123456"), 6, Pin("654321"), 6); }},
        {"C_InitPIN", 0x24, [](CK_SESSION_HANDLE h) { return C_InitPIN(h, Pin("654321"), 6); }},
        {"C_ResetPIN", 0x2C,
         [](CK_SESSION_HANDLE h) { return C_ResetPIN(h, 1, Pin(sim::images::kPuk), 8, Pin("654321"), 6); }},
    };
    // 9001 differs from 9000 only in its low byte; a check that looked at the high byte alone
    // would take it for success.
    for (const std::uint16_t answer : {0x6D00, 0x6A81, 0x9001}) {
        for (const auto& c : cases) {
            // The trace shows the answer as its two bytes, for example 0x6A81 as 6A81.
            SCOPED_TRACE(std::string(c.what) + " answered " + sim::ToHex({std::uint8_t(answer >> 8), std::uint8_t(answer)}));
            Start("porvid-z3", Edition::Porvid);
            const CK_SESSION_HANDLE h = Open(kRw);
            ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
            Readers().InjectFault(kReader, {c.ins, -1, -1, 1, answer, 0});
            EXPECT_EQ(c.call(h), CKR_DEVICE_ERROR);
            // A refused change or reset leaves the user logged in.
            EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
            // Each pair of answer and call gets a fresh card, so no PIN changed by an earlier case
            // is carried over.
            Stop();
        }
    }
}

// Every step of the challenge-response functions must end with 9000, and the
// challenge must have its 8 bytes; otherwise the PIN stays as it is and the
// key is not written.
TEST_F(PinCallsTest, Challenge_response_steps_succeed_with_9000_only) {
    sim::Bytes key = sim::images::ChallengeResponseKey(), newKey(24, 0x5A);
    // Both lambdas use the card's real key, so only the injected fault can make them fail.
    const auto unblock = [&](CK_SESSION_HANDLE h) { return C_ResetPINCR(h, key.data(), 24, Pin("654321"), 6); };
    const auto change = [&](CK_SESSION_HANDLE h) { return C_ChangeCRKey(h, key.data(), 24, newKey.data(), 24); };
    const struct {
        const char* what;
        sim::InjectedFault fault;
        std::function<CK_RV(CK_SESSION_HANDLE)> call;
    } cases[] = {
        {"challenge without bytes", {0x84, 0x00, 0x00, 1, 0x9000, 0}, unblock},
        {"challenge refused", {0x84, 0x00, 0x00, 1, 0x6A86, 0}, unblock},
        {"authentication refused", {0x82, 0x00, 0x01, 1, 0x6300, 0}, unblock},
        {"challenge refused before the key change", {0x84, 0x00, 0x00, 1, 0x6985, 0}, change},
        {"key file not selected", {0xA4, 0x02, 0x0C, 1, 0x6A82, 0}, change},
        {"key record not written", {0xDC, 0x01, 0x04, 1, 0x6985, 0}, change},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start("porvid-z3", Edition::Porvid);
        const CK_SESSION_HANDLE h = Open(kRw);
        Readers().InjectFault(kReader, c.fault);
        // The trace is cleared after the fault is set, so Sent() holds only this call's commands.
        Readers().ClearTrace(kReader);
        EXPECT_EQ(c.call(h), CKR_DEVICE_ERROR);
        // No failure at any step may leave a partly written key.
        EXPECT_EQ(Card().Mf().Child(0x4352)->records.at(0), key);
        // Without a challenge no authentication is tried.
        const std::vector<std::string> sent = Sent();
        // "0082" is CLA 00 followed by INS 82; rfind with position 0 checks for that prefix.
        const bool authenticated = std::any_of(sent.begin(), sent.end(),
                                               [](const std::string& command) { return command.rfind("0082", 0) == 0; });
        EXPECT_EQ(authenticated, c.fault.ins != 0x84);
        // The old PIN still works, so no failed step reset it.
        EXPECT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
        Stop();
    }
}

// C_InitPIN on every kind whose user PIN waits in its transport state: the
// transport value of the settings (five digits on ECC cards) is the old PIN.
TEST_F(PinCallsTest, Init_pin_sets_the_user_pin_from_its_transport_state) {
    const struct {
        const char* kind;
        Edition edition;
    } kinds[] = {
        {"porvid-z3", Edition::Porvid}, {"porvid-z4", Edition::Porvid}, {"porvid-ecc", Edition::Porvid},
        {"porvid-ecc13", Edition::Porvid}, {"keydir", Edition::Porvid}, {"rvx-z4", Edition::RVX},
        {"vemo-rsa", Edition::Vemo},     {"vemo-ecc", Edition::Vemo},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        sim::CardOptions options;
        options.transport = true;
        Start(k.kind, k.edition, options);
        const CK_SESSION_HANDLE h = Open(kRw);
        // In the transport state the PIN is to be changed and not yet initialised.
        EXPECT_EQ(TokenFlags() & kUserFlags, static_cast<CK_FLAGS>(CKF_USER_PIN_TO_BE_CHANGED));
        EXPECT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_USER_PIN_NOT_INITIALIZED);
        EXPECT_EQ(C_InitPIN(h, Pin("246810"), 6), CKR_OK);
        EXPECT_EQ(TokenFlags() & kUserFlags, static_cast<CK_FLAGS>(CKF_USER_PIN_INITIALIZED));
        EXPECT_EQ(C_Login(h, CKU_USER, Pin("246810"), 6), CKR_OK);
        // Initialised, the PIN no longer takes the transport value.
        ASSERT_EQ(C_Logout(h), CKR_OK);
        // The transport value is no longer the old PIN, so a second C_InitPIN is refused by the
        // card.
        EXPECT_EQ(C_InitPIN(h, Pin("135790"), 6), CKR_PIN_INCORRECT);
        Stop();
    }
}

TEST_F(PinCallsTest, Init_pin_takes_the_transport_value_of_the_settings) {
    const struct {
        const char* what;
        std::string values;
        CK_RV expected;
        // Whether C_InitPIN sent any command, or refused before reaching the card.
        bool sent;
    } cases[] = {
        {"the card's value", "\"TransportPin\"=\"314159\"\r\n", CKR_OK, true},
        {"the default", "", CKR_PIN_INCORRECT, true},
        {"as bytes", "\"TransportPin\"=hex:33,31,34,31,35,39\r\n", CKR_OK, true},
        {"malformed", "\"TransportPin\"=\"31415\"\r\n", CKR_GENERAL_ERROR, false},
        {"too long", "\"TransportPin\"=\"" + std::string(129, '3') + "\"\r\n", CKR_GENERAL_ERROR, false},
        {"unreadable", "\"TransportPin\"=hex:33,31,34,31,35,3x\r\n", CKR_GENERAL_ERROR, false},
        {"after a long value of another", "\"LogPath\"=\"" + std::string(200, 'l') + "\"\r\n\"TransportPin\"=\"314159\"\r\n",
         CKR_OK, true},
        {"the ECC value alone", "\"TransportPinEcc\"=\"31415\"\r\n", CKR_PIN_INCORRECT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::CardOptions options;
        options.transport = true;
        options.transportPin = "314159";
        Start("porvid-z3", Edition::Porvid, options, c.values);
        const CK_SESSION_HANDLE h = Open(kRw);
        // Cleared after Open, so Sent() covers only C_InitPIN.
        Readers().ClearTrace(kReader);
        EXPECT_EQ(C_InitPIN(h, Pin("246810"), 6), c.expected);
        EXPECT_EQ(Sent().empty(), !c.sent);
        // Everything else works with a malformed value.
        EXPECT_EQ(C_Login(h, CKU_USER, Pin(c.expected == CKR_OK ? "246810" : "123456"), 6),
                  c.expected == CKR_OK ? CKR_OK : CKR_USER_PIN_NOT_INITIALIZED);
        Stop();
    }
}

}  // namespace
