// The rules of C_Login on a token slot with a scripted card in a simulated
// reader: what the card's answer to VERIFY means, what the user types, the
// session kinds and the login state of the application's group allow, what
// an always-authenticate key changes, and what the reader's PIN pad answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "card/ZEMA_Card.h"
#include "tests/objects/ObjectFixtures.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/PinPadReader.h"
#include "tests/support/ScriptedCard.h"
#include "token/TokenSlot.h"

namespace {

constexpr CK_FLAGS kRo = CKF_SERIAL_SESSION;
constexpr CK_FLAGS kRw = CKF_SERIAL_SESSION | CKF_RW_SESSION;
const char kReader[] = "Reader A";
const char kAtr[] = "3B 80 80 01 01";
// VERIFY of "123456" for the user PIN (00) and the SO PIN (01) of a Porvid slot.
const char kVerifyUser[] = "00 20 00 00 06 313233343536";
const char kVerifySo[] = "00 20 00 01 06 313233343536";
CK_UTF8CHAR kPin[] = "123456";

// One step of a login sequence: the call, its result, how many VERIFY
// commands went to the card, and the group's state after it.
struct Step {
    const char* what;
    std::function<CK_RV()> call;
    CK_RV expected;
    int verifies;
    LoginState after;
};

class LoginRulesTest : public ModuleFixture {
protected:
    // A slot of the edition whose card answers from the script.
    void Prepare(std::shared_ptr<ScriptedCard> card, Edition edition = Edition::Porvid) {
        card_ = std::move(card);
        Readers().InsertCard(kReader, card_);
        slot_ = std::make_unique<TokenSlot>(ProfileOf(edition), 4096, kReader);
        slot_->SetCardObject(std::make_unique<ZEMA_Card>(kReader));
        card_->received.clear();
    }
    CK_SESSION_HANDLE Open(CK_FLAGS flags, void* application) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(slot_->OpenSession(flags, application, nullptr, &h), CKR_OK);
        return h;
    }
    LoginState StateOf(void* application) const { return slot_->Sessions().LoginStateOf(application); }
    int Sent(const std::string& commandHex) const {
        int n = 0;
        for (const auto& c : card_->received) n += c == sim::ToHex(sim::FromHex(commandHex)) ? 1 : 0;
        return n;
    }
    // A key of the token that wants the PIN before every use.
    void AddAlwaysAuthenticateKey() {
        ApplicationStore& store =
            slot_->State().AddApplicationStore(objtest::kPorvid.data(), objtest::kPorvid.size(), 0xDF02);
        PrivateKeyFields usage = objtest::PrivateUsage(0x81);
        usage.alwaysAuthenticate = true;
        store.AddBundle(std::make_unique<CKO_RSAPrivateKey>(objtest::Key(CKK_RSA, objtest::kPorvid, "Qualified", {0x01}),
                                                            usage, objtest::SignedModulus(256), sim::FromHex("010001")),
                        nullptr, BundleFields());
    }

    // The steps in turn, with the state of application A's group after each;
    // application B's sessions stay public throughout.
    template <std::size_t N>
    void Walk(const Step (&steps)[N]) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            card_->received.clear();
            EXPECT_EQ(s.call(), s.expected);
            EXPECT_EQ(Sent(kVerifyUser) + Sent(kVerifySo), s.verifies);
            EXPECT_EQ(StateOf(&appA_), s.after);
            EXPECT_EQ(StateOf(&appB_), LoginState::Public);
        }
    }

    std::shared_ptr<ScriptedCard> card_;
    std::unique_ptr<TokenSlot> slot_;
    int appA_ = 0, appB_ = 0;
};

std::shared_ptr<ScriptedCard> CardAnswering(const std::string& userAnswer, const std::string& soAnswer = "9000") {
    auto card = std::make_shared<ScriptedCard>(kAtr);
    card->Answer(kVerifyUser, userAnswer);
    card->Answer(kVerifySo, soAnswer);
    return card;
}

// The card's answer to VERIFY with the user PIN -> the login's result. Only
// 9000 logs the group in; a wrong PIN with tries left is CKR_PIN_INCORRECT
// however many tries are left, other refusals are CKR_PIN_INCORRECT or
// CKR_DEVICE_ERROR as they say.
TEST_F(LoginRulesTest, Answers_to_verify_become_login_results) {
    const struct {
        const char* answer;
        CK_RV expected;
    } cases[] = {
        {"9000", CKR_OK},
        {"63C2", CKR_PIN_INCORRECT},
        {"63C1", CKR_PIN_INCORRECT},
        {"63C0", CKR_PIN_LOCKED},
        {"6983", CKR_PIN_LOCKED},
        {"6985", CKR_USER_PIN_NOT_INITIALIZED},
        {"63C3", CKR_PIN_INCORRECT},
        {"63CF", CKR_PIN_INCORRECT},
        {"6300", CKR_PIN_INCORRECT},
        {"6700", CKR_PIN_INCORRECT},
        {"6A80", CKR_PIN_INCORRECT},
        {"6A88", CKR_DEVICE_ERROR},
        {"6982", CKR_DEVICE_ERROR},
        {"6D00", CKR_DEVICE_ERROR},
        {"9001", CKR_DEVICE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Prepare(CardAnswering(c.answer));
        const CK_SESSION_HANDLE h = Open(kRo, &appA_);
        EXPECT_EQ(slot_->Login(h, CKU_USER, kPin, 6), c.expected);
        EXPECT_EQ(Sent(kVerifyUser), 1);
        EXPECT_EQ(StateOf(&appA_), c.expected == CKR_OK ? LoginState::User : LoginState::Public);
    }
}

// A VERIFY that gets no answer: the exchange fails, or the card layer
// refuses a PIN that does not fit the card's PIN field. The answer of the
// command before never counts as the card's answer to VERIFY.
TEST_F(LoginRulesTest, Verify_without_an_answer_never_logs_in) {
    Prepare(CardAnswering("9000"));
    card_->Answer("00 A4 00 0C", "9000");
    const CK_SESSION_HANDLE h = Open(kRo, &appA_);

    ASSERT_TRUE(slot_->CardObject()->Succeeded(slot_->CardObject()->SelectMasterFile()));
    Readers().InjectFault(kReader, {0x20, 0x00, 0x00, 1, 0, plat::SCARD_E_COMM_DATA_LOST});
    EXPECT_EQ(slot_->Login(h, CKU_USER, kPin, 6), CKR_DEVICE_ERROR);
    EXPECT_EQ(StateOf(&appA_), LoginState::Public);

    // A PIN field of 8 bytes (the key-directory card's) takes no 9-digit PIN.
    ASSERT_TRUE(slot_->CardObject()->Succeeded(slot_->CardObject()->SelectMasterFile()));
    slot_->CardObject()->SetPinFieldLength(8);
    CK_UTF8CHAR longPin[] = "123456789";
    card_->received.clear();
    EXPECT_EQ(slot_->Login(h, CKU_USER, longPin, 9), CKR_PIN_INCORRECT);
    EXPECT_TRUE(card_->received.empty());
    EXPECT_EQ(StateOf(&appA_), LoginState::Public);
}

TEST_F(LoginRulesTest, Login_answers_each_user_type_session_and_group_as_listed) {
    Prepare(CardAnswering("9000", "9000"));
    const CK_SESSION_HANDLE ro = Open(kRo, &appA_), rw = Open(kRw, &appA_), other = Open(kRw, &appB_);
    const CK_SESSION_HANDLE closed = Open(kRw, &appA_);
    ASSERT_EQ(slot_->CloseSession(closed), CKR_OK);
    CK_UTF8CHAR* none = nullptr;
    const Step steps[] = {
        {"unknown user type", [&] { return slot_->Login(rw, 5, kPin, 6); }, CKR_USER_TYPE_INVALID, 0,
         LoginState::Public},
        {"context-specific, not logged in", [&] { return slot_->Login(rw, CKU_CONTEXT_SPECIFIC, kPin, 6); },
         CKR_USER_NOT_LOGGED_IN, 0, LoginState::Public},
        {"SO on a read-only session", [&] { return slot_->Login(ro, CKU_SO, kPin, 6); },
         CKR_SESSION_READ_ONLY_EXISTS, 0, LoginState::Public},
        {"PIN of length 0", [&] { return slot_->Login(rw, CKU_USER, kPin, 0); }, CKR_PIN_LEN_RANGE, 0,
         LoginState::Public},
        {"no such session", [&] { return slot_->Login(rw + 100, CKU_USER, kPin, 6); },
         CKR_SESSION_HANDLE_INVALID, 0, LoginState::Public},
        {"user on a closed session logs the group in", [&] { return slot_->Login(closed, CKU_USER, kPin, 6); },
         CKR_OK, 1, LoginState::User},
        {"user again", [&] { return slot_->Login(ro, CKU_USER, kPin, 6); }, CKR_USER_ALREADY_LOGGED_IN, 0,
         LoginState::User},
        {"SO while the user is", [&] { return slot_->Login(rw, CKU_SO, kPin, 6); },
         CKR_USER_ANOTHER_ALREADY_LOGGED_IN, 0, LoginState::User},
        {"context-specific without an always-authenticate key",
         [&] { return slot_->Login(rw, CKU_CONTEXT_SPECIFIC, kPin, 6); }, CKR_OPERATION_NOT_INITIALIZED, 0,
         LoginState::User},
        {"PIN pad path while logged in", [&] { return slot_->Login(rw, CKU_USER, none, 0); },
         CKR_USER_ALREADY_LOGGED_IN, 0, LoginState::User},
    };
    Walk(steps);
    CK_SESSION_INFO info;
    ASSERT_EQ(slot_->GetSessionInfo(ro, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    ASSERT_EQ(slot_->GetSessionInfo(other, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
}

TEST_F(LoginRulesTest, Security_officer_and_the_user_exclude_each_other) {
    Prepare(CardAnswering("6982", "9000"));  // the SO verifies the SO PIN, not the user's
    const CK_SESSION_HANDLE rw = Open(kRw, &appA_);
    const Step steps[] = {
        {"SO", [&] { return slot_->Login(rw, CKU_SO, kPin, 6); }, CKR_OK, 1, LoginState::SO},
        {"SO again", [&] { return slot_->Login(rw, CKU_SO, kPin, 6); }, CKR_USER_ALREADY_LOGGED_IN, 0,
         LoginState::SO},
        {"user while the SO is", [&] { return slot_->Login(rw, CKU_USER, kPin, 6); },
         CKR_USER_ANOTHER_ALREADY_LOGGED_IN, 0, LoginState::SO},
        {"context-specific as SO", [&] { return slot_->Login(rw, CKU_CONTEXT_SPECIFIC, kPin, 6); },
         CKR_OPERATION_NOT_INITIALIZED, 0, LoginState::SO},
    };
    Walk(steps);
}

// With a key that wants the PIN before every use, the user may verify it
// again; a context-specific login still needs a signature or decryption
// under way.
TEST_F(LoginRulesTest, Always_authenticate_key_lets_the_user_verify_again) {
    Prepare(CardAnswering("9000"));
    AddAlwaysAuthenticateKey();
    const CK_SESSION_HANDLE h = Open(kRo, &appA_);
    const Step steps[] = {
        {"user", [&] { return slot_->Login(h, CKU_USER, kPin, 6); }, CKR_OK, 1, LoginState::User},
        {"user again", [&] { return slot_->Login(h, CKU_USER, kPin, 6); }, CKR_OK, 1, LoginState::User},
        {"context-specific without an operation", [&] { return slot_->Login(h, CKU_CONTEXT_SPECIFIC, kPin, 6); },
         CKR_OPERATION_NOT_INITIALIZED, 0, LoginState::User},
    };
    Walk(steps);
}

// A single-application slot selects its application before VERIFY; a
// refused selection is CKR_GENERAL_ERROR and no PIN goes to the card.
TEST_F(LoginRulesTest, Single_application_slot_selects_its_application_first) {
    auto card = std::make_shared<ScriptedCard>(kAtr);
    card->Answer("00 20 00 03 06 313233343536", "9000");
    Prepare(card, Edition::RVX);
    slot_->SetMultiApplication(false);
    const CK_SESSION_HANDLE h = Open(kRo, &appA_);
    EXPECT_EQ(slot_->Login(h, CKU_USER, kPin, 6), CKR_GENERAL_ERROR);
    ASSERT_EQ(card->received.size(), 1u);
    EXPECT_EQ(card->received[0], "00A4040C07D2760000030102");
    card->Answer("00 A4 04 0C 07 D2760000030102", "9000");
    EXPECT_EQ(slot_->Login(h, CKU_USER, kPin, 6), CKR_OK);
    EXPECT_EQ(StateOf(&appA_), LoginState::User);
}

// Without a PIN the reader's PIN pad takes it: its answers -> the login's
// result. The key-directory card takes no PIN from a PIN pad, and the
// reader is not asked.
TEST_F(LoginRulesTest, Pin_pad_answers_become_login_results) {
    constexpr std::uint8_t kVerifyPinDirect = 0x06;
    const struct {
        const char* what;
        std::function<void(PinPadReader&)> arrange;
        bool keyDirectory;
        CK_RV expected;
    } cases[] = {
        {"PIN verified", [](PinPadReader& p) { p.scriptedAnswer = {0x90, 0x00}; }, false, CKR_OK},
        {"wrong PIN", [](PinPadReader& p) { p.scriptedAnswer = {0x63, 0xC2}; }, false, CKR_PIN_INCORRECT},
        {"PIN waiting in its transport state", [](PinPadReader& p) { p.scriptedAnswer = {0x69, 0x85}; }, false,
         CKR_PIN_INCORRECT},
        {"blocked PIN", [](PinPadReader& p) { p.scriptedAnswer = {0x69, 0x83}; }, false, CKR_PIN_LOCKED},
        {"other answer of the card", [](PinPadReader& p) { p.scriptedAnswer = {0x6A, 0x80}; }, false,
         CKR_FUNCTION_CANCELED},
        {"no PIN pad", [](PinPadReader& p) { p.features.clear(); }, false, CKR_DEVICE_ERROR},
        {"failing reader",
         [](PinPadReader& p) { p.failures[PinPadReader::CodeOf(kVerifyPinDirect)] = plat::SCARD_E_COMM_DATA_LOST; },
         false, CKR_FUNCTION_FAILED},
        {"key-directory card", [](PinPadReader&) {}, true, CKR_DEVICE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PinPadReader pad;
        pad.features = {kVerifyPinDirect};
        c.arrange(pad);
        pad.Install(kReader);
        Prepare(CardAnswering("9000"));
        slot_->State().Card().keyDirectory = c.keyDirectory;
        pad.calls.clear();
        const CK_SESSION_HANDLE h = Open(kRo, &appA_);
        EXPECT_EQ(slot_->Login(h, CKU_USER, nullptr, 0), c.expected);
        EXPECT_EQ(StateOf(&appA_), c.expected == CKR_OK ? LoginState::User : LoginState::Public);
        if (c.keyDirectory) {
            EXPECT_TRUE(pad.calls.empty());
        }
        if (c.expected == CKR_OK) {
            ASSERT_EQ(pad.CallsTo(PinPadReader::CodeOf(kVerifyPinDirect)).size(), 1u);
            EXPECT_EQ(pad.CallsTo(PinPadReader::CodeOf(kVerifyPinDirect))[0].back(), 0x00);  // the user PIN
        }
        Readers().SetControlHandler(kReader, nullptr);
    }
}

}  // namespace
