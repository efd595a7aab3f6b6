// C_Login on the Vemo RSA card through the exports: the device
// authentication that follows the PIN puts the card under secure messaging;
// C_Logout takes it out again. An authentication that fails leaves the
// sessions public, secure messaging off and the card without the PIN, and a
// malformed setting fails the login before any card command while the token
// keeps working.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "module/ModuleState.h"
#include "settings/DeviceAuthDefaults.h"
#include "sim/images/Builder.h"
#include "tests/support/LoginFixture.h"

namespace {

class DeviceAuthLoginTest : public LoginFixture {
protected:
    static ZEMA_Card& CardObject() { return *State().module.load()->FindSlotById(kSlot)->CardObject(); }
    // Whether the card holds the user PIN as verified: asked of the card
    // itself, in its application.
    bool CardHoldsPin() {
        Card().Transmit(sim::FromHex("00A4040C06D27600006601"));
        const sim::Bytes answer = Card().Transmit(sim::FromHex("00200081"));
        return sim::ToHex(answer) == "9000";
    }
};

std::string Hex(std::string_view bytes) {
    return "hex:" + [&] {
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            out += (i ? "," : "") + sim::ToHex({static_cast<std::uint8_t>(bytes[i])});
        }
        return out;
    }();
}

std::string Flipped(std::string_view bytes, std::size_t at) {
    std::string out(bytes);
    out[at] = static_cast<char>(out[at] ^ 0x01);
    return out;
}

TEST_F(DeviceAuthLoginTest, Login_authenticates_the_device_and_logout_ends_secure_messaging) {
    Start("vemo-rsa", Edition::Vemo);
    const CK_SESSION_HANDLE h = Open(kRw);
    EXPECT_FALSE(CardObject().IsSecureMessagingActive());
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    EXPECT_TRUE(CardObject().IsSecureMessagingActive());

    // Commands go protected now.
    Readers().ClearTrace(kReader);
    CK_BYTE random[300];
    ASSERT_EQ(C_GenerateRandom(h, random, sizeof random), CKR_OK);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    for (const std::string& command : sent) EXPECT_EQ(command.substr(0, 4), "0C84");

    // After C_Logout the card is reset and commands go in plain again,
    // without a new detection.
    const unsigned detections = State().module.load()->FindSlotById(kSlot)->DetectionCount();
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_FALSE(CardObject().IsSecureMessagingActive());
    EXPECT_FALSE(CardHoldsPin());
    Readers().ClearTrace(kReader);
    ASSERT_EQ(C_GenerateRandom(h, random, sizeof random), CKR_OK);
    for (const std::string& command : Sent()) EXPECT_EQ(command.substr(0, 4), "0084");
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);

    // And a new login authenticates anew.
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    EXPECT_TRUE(CardObject().IsSecureMessagingActive());
    EXPECT_EQ(C_GenerateRandom(h, random, sizeof random), CKR_OK);
    EXPECT_EQ(State().module.load()->FindSlotById(kSlot)->DetectionCount(), detections);
}

// A wrong PIN fails before the authentication, as on every token.
TEST_F(DeviceAuthLoginTest, Wrong_pin_fails_before_the_authentication) {
    Start("vemo-rsa", Edition::Vemo);
    const CK_SESSION_HANDLE h = Open(kRw);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(C_Login(h, CKU_USER, Pin("111111"), 6), CKR_PIN_INCORRECT);
    for (const std::string& command : Sent()) EXPECT_NE(command.substr(2, 2), "22");  // no MANAGE SECURITY ENVIRONMENT
    EXPECT_FALSE(CardObject().IsSecureMessagingActive());
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
}

// An authentication that the card refuses, or that cannot be completed,
// fails the login cleanly: the sessions stay public, secure messaging stays
// off, the card is reset (it forgets the PIN), and the token keeps working.
TEST_F(DeviceAuthLoginTest, Failed_authentication_fails_the_login_cleanly) {
    const std::string otherKey = [] {
        const sim::Bytes der = sim::images::Key("derived-rsa1024:other-host").Pkcs8();
        return std::string(der.begin(), der.end());
    }();
    const struct {
        const char* what;
        std::string values;
        std::function<void(sim::Card&)> arrange;
        bool pinSent;
    } cases[] = {
        {"first certificate does not verify",
         "\"DeviceAuthCertificate1\"=" + Hex(Flipped(DefaultDeviceAuthCertificate1(), 30)) + "\r\n",
         [](sim::Card&) {}, true},
        {"second certificate does not verify",
         "\"DeviceAuthCertificate2\"=" + Hex(Flipped(DefaultDeviceAuthCertificate2(), 140)) + "\r\n",
         [](sim::Card&) {}, true},
        {"host key that the certificates do not name", "\"DeviceAuthHostKey\"=" + Hex(otherKey) + "\r\n",
         [](sim::Card&) {}, true},
        {"wrong card key", "",
         [](sim::Card& c) {
             c.Mf().Child(0x4570)->records[0] = sim::images::Key("derived-rsa1024:other-card").Modulus();
         },
         true},
        {"card modulus of 129 bytes", "",
         [](sim::Card& c) {
             sim::Bytes& record = c.Mf().Child(0x4570)->records[0];
             record.insert(record.begin(), 0x00);
         },
         false},
        {"card modulus of 256 bytes", "",
         [](sim::Card& c) { c.Mf().Child(0x4570)->records[0] = sim::images::Key("rsa2048-a").Modulus(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start("vemo-rsa", Edition::Vemo, {}, c.values);
        c.arrange(Card());
        const CK_SESSION_HANDLE h = Open(kRw), other = Open(kRo);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_DEVICE_ERROR);
        bool pinSent = false;
        for (const std::string& command : Sent()) pinSent = pinSent || command.rfind("00200081", 0) == 0;
        EXPECT_EQ(pinSent, c.pinSent);
        EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
        EXPECT_EQ(StateOf(other), static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
        EXPECT_FALSE(CardObject().IsSecureMessagingActive());
        EXPECT_FALSE(CardHoldsPin());
        CK_BYTE random[40];
        Readers().ClearTrace(kReader);
        EXPECT_EQ(C_GenerateRandom(h, random, sizeof random), CKR_OK);
        EXPECT_EQ(Sent().at(0).substr(0, 4), "0084");
        CK_TOKEN_INFO info;
        EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        EXPECT_EQ(C_Logout(h), CKR_USER_NOT_LOGGED_IN);
        Stop();
    }
}

// A malformed setting fails the Vemo login with CKR_GENERAL_ERROR before any
// card command; the rest of the token works, and so does the login of an
// edition without device authentication.
TEST_F(DeviceAuthLoginTest, Malformed_setting_fails_the_login_before_any_card_command) {
    const std::string key(DefaultDeviceAuthHostKey());
    const struct {
        const char* what;
        std::string values;
    } cases[] = {
        {"host key as text", "\"DeviceAuthHostKey\"=\"3082\"\r\n"},
        {"host key cut short", "\"DeviceAuthHostKey\"=" + Hex(key.substr(0, key.size() - 1)) + "\r\n"},
        {"host key of 2048 bits", "\"DeviceAuthHostKey\"=" + [] {
             const sim::Bytes der = sim::images::Key("rsa2048-a").Pkcs8();
             return Hex(std::string(der.begin(), der.end()));
         }() + "\r\n"},
        {"certificate without its remainder",
         "\"DeviceAuthCertificate1\"=" + Hex(DefaultDeviceAuthCertificate1().substr(0, 132)) + "\r\n"},
        {"certificate beyond the room", "\"DeviceAuthCertificate2\"=" + Hex(std::string(3000, 'c')) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start("vemo-rsa", Edition::Vemo, {}, c.values);
        const CK_SESSION_HANDLE h = Open(kRw);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_GENERAL_ERROR);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
        CK_BYTE random[40];
        EXPECT_EQ(C_GenerateRandom(h, random, sizeof random), CKR_OK);
        CK_TOKEN_INFO info;
        EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        EXPECT_EQ(C_SetPIN(h, Pin("123456"), 6, Pin("654321"), 6), CKR_OK);  // the change stands, its login fails

        Start("porvid-z3", Edition::Porvid, {}, c.values);
        EXPECT_EQ(C_Login(Open(kRw), CKU_USER, Pin("123456"), 6), CKR_OK);
        Stop();
    }
}

}  // namespace
