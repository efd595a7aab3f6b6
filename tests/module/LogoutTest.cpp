// C_Logout through the exports: its checks, the logout of the calling
// session's application, and the reset of the card, after which the card
// object is usable without a new detection: the key-directory card's logical
// channel is open again, and a PACE channel is established again where the
// reader offers one.
#include <gtest/gtest.h>

#include "module/ModuleState.h"
#include "tests/support/LoginFixture.h"
#include "tests/support/PinPadReader.h"

namespace {

class LogoutTest : public LoginFixture {
protected:
    unsigned Detections() const { return State().module.load()->FindSlotById(kSlot)->DetectionCount(); }
};

TEST_F(LogoutTest, Logout_ends_the_application_login_and_resets_the_card) {
    Start("porvid-z3", Edition::Porvid);
    int appA = 0, appB = 0;
    const CK_SESSION_HANDLE a = Open(kRw, &appA), a2 = Open(kRo, &appA), b = Open(kRo, &appB);
    const CK_SESSION_HANDLE closed = Open(kRo, &appA);
    ASSERT_EQ(C_CloseSession(closed), CKR_OK);
    EXPECT_EQ(C_Logout(a), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(C_Logout(closed), CKR_SESSION_CLOSED);
    EXPECT_EQ(C_Logout(a + 100), CKR_SESSION_HANDLE_INVALID);
    ASSERT_EQ(C_Login(a, CKU_USER, Pin("123456"), 6), CKR_OK);
    ASSERT_EQ(C_Login(b, CKU_USER, Pin("123456"), 6), CKR_OK);

    const int resets = Readers().Counters(kReader).resets;
    const int transactions = Readers().Counters(kReader).beginTransactions;
    EXPECT_EQ(C_Logout(a2), CKR_OK);
    EXPECT_EQ(Readers().Counters(kReader).resets, resets + 1);
    EXPECT_EQ(Readers().Counters(kReader).beginTransactions, transactions);  // no transaction held
    EXPECT_EQ(StateOf(a), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    EXPECT_EQ(StateOf(a2), static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
    // Another application's sessions stay logged in, though the card forgot the PIN.
    EXPECT_EQ(StateOf(b), static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    EXPECT_EQ(C_Logout(a), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(C_Login(a, CKU_USER, Pin("123456"), 6), CKR_OK);
}

// The key-directory card talks on a logical channel, which the reset
// closes: it is opened again, and the card's class byte finds it.
TEST_F(LogoutTest, Key_directory_card_has_its_logical_channel_again) {
    Start("keydir", Edition::Porvid);
    const CK_SESSION_HANDLE h = Open(kRw);
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    const unsigned detections = Detections();
    Readers().ClearTrace(kReader);
    ASSERT_EQ(C_Logout(h), CKR_OK);
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent().at(0), "0070000000");  // MANAGE CHANNEL: open one
    // The PIN state is read on the channel, the PIN taken again.
    CK_FLAGS flags = TokenFlags();
    EXPECT_NE(flags & CKF_USER_PIN_INITIALIZED, 0u);
    EXPECT_EQ(flags & CKF_USER_PIN_LOCKED, 0u);
    EXPECT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    CK_BYTE random[8];
    EXPECT_EQ(C_GenerateRandom(h, random, sizeof random), CKR_OK);
    EXPECT_EQ(Detections(), detections);
}

// A reader that offers PACE has its channel established again after the reset.
TEST_F(LogoutTest, Pace_channel_is_established_again) {
    constexpr std::uint8_t kExecutePace = 0x20;
    PinPadReader reader;
    reader.features = {kExecutePace};
    reader.paceCapabilities = {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    Readers().AddReader(kReader);
    reader.Install(kReader);
    const auto establishments = [&] {
        int n = 0;
        for (const sim::Bytes& in : reader.CallsTo(PinPadReader::CodeOf(kExecutePace))) n += in.at(0) == 0x02 ? 1 : 0;
        return n;
    };
    file_ = std::make_unique<RegistryFile>(
        RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n\"PaceCan\"=\"314159\"\r\n"));
    card_ = std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z3"));
    Readers().InsertCard(kReader, card_);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE h = Open(kRw);
    const int before = establishments();
    ASSERT_GE(before, 1);
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_EQ(establishments(), before + 1);
    const sim::Bytes last = reader.CallsTo(PinPadReader::CodeOf(kExecutePace)).back();
    EXPECT_EQ(sim::ToHex(last), "020900020006" + sim::ToHex(sim::Bytes{'3', '1', '4', '1', '5', '9'}));
    EXPECT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    C_Finalize(nullptr);
    Readers().SetControlHandler(kReader, nullptr);
}

}  // namespace
