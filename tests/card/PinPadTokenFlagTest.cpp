// The token's protected-authentication-path flag follows the reader's PIN
// pad and the "PinPad" setting, through the module's exports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "card/ReaderFeatures.h"
#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/PinPadReader.h"

namespace {

// The slot the module gives the one reader in these tests, used for every token query below.
constexpr CK_SLOT_ID kSlot = 4096;
const char kReader[] = "Reader A";

class PinPadTokenFlagTest : public ModuleFixture {
protected:
    // Sets everything up before C_Initialize: a registry file with the given values, skipped when
    // the string is empty, then a reader offering one-step verification and the property list,
    // then a simulated card of the given kind.
    void Start(const char* kind, const std::string& values) {
        if (!values.empty()) registry = std::make_unique<RegistryFile>(RegistryFile::WithValues(values));
        Readers().AddReader(kReader);
        pad.features = {readerfeature::kVerifyPinDirect, readerfeature::kGetTlvProperties};
        pad.Install(kReader);
        Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    // EXPECT rather than ASSERT here, so a failed query is reported and the flag check still runs.
    CK_FLAGS TokenFlags() {
        CK_TOKEN_INFO token;
        EXPECT_EQ(C_GetTokenInfo(kSlot, &token), CKR_OK);
        return token.flags;
    }

    PinPadReader pad;
    // Held by the fixture so the registry file lasts for the whole test.
    std::unique_ptr<RegistryFile> registry;
};

TEST_F(PinPadTokenFlagTest, a_pin_pad_reader_gives_the_protected_path) {
    Start("porvid-z3", "");
    EXPECT_NE(TokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
}

TEST_F(PinPadTokenFlagTest, pin_pad_setting_off_keeps_the_flag_clear_and_the_reader_unasked) {
    Start("porvid-z3", "\"PinPad\"=\"false\"\r\n");
    EXPECT_EQ(TokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
    // The control count is taken after a first query, so the second query is shown to ask the
    // reader nothing; the property list is never requested at all.
    const int before = Readers().Counters(kReader).controls;
    EXPECT_EQ(TokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
    EXPECT_EQ(Readers().Counters(kReader).controls, before);
    EXPECT_TRUE(pad.CallsTo(PinPadReader::CodeOf(readerfeature::kGetTlvProperties)).empty());
}

// The keydir kind still reports no protected path, although the reader offers one-step
// verification.
TEST_F(PinPadTokenFlagTest, a_key_directory_card_never_has_the_protected_path) {
    Start("keydir", "");
    EXPECT_EQ(TokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
}

}  // namespace
