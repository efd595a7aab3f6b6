#include <gtest/gtest.h>

#include <memory>

#include "card/ZEMA_Card.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/ScriptedCard.h"
#include "token/TokenSlot.h"

namespace {

class PinStatusFlagsTest : public ModuleFixture {};

struct PinCase {
    const char* userSw;
    const char* soSw;
    CK_FLAGS expected;
};

// VERIFY without data for the user PIN (reference 00) and the SO PIN (01)
// of a Porvid slot -> the token's PIN flags.
constexpr CK_FLAGS kUserPinFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                                   CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_INITIALIZED;

const PinCase kCases[] = {
    {"63C3", "63C3", CKF_USER_PIN_INITIALIZED},
    {"63C2", "63C3", CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_INITIALIZED},
    {"63C1", "63C1", CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_INITIALIZED | CKF_SO_PIN_FINAL_TRY},
    {"63C0", "6983",
     CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_INITIALIZED | CKF_SO_PIN_LOCKED |
         CKF_SO_PIN_TO_BE_CHANGED},
    {"6983", "63C2",
     CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_INITIALIZED | CKF_SO_PIN_COUNT_LOW},
    {"6985", "6985", CKF_USER_PIN_TO_BE_CHANGED | CKF_SO_PIN_LOCKED},
    // A PIN verified already (by another application on the card) is
    // initialised and not locked.
    {"9000", "9000", CKF_USER_PIN_INITIALIZED},
    // A card that allows more than three tries: no count flag.
    {"63C5", "63CF", CKF_USER_PIN_INITIALIZED},
    {"6A88", "6A82", CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED},
};

TEST_F(PinStatusFlagsTest, Answers_to_verify_without_data_become_token_flags) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.userSw) + "/" + c.soSw);
        auto card = std::make_shared<ScriptedCard>("3B 80 80 01 01");
        card->Answer("00 20 00 00", c.userSw);
        card->Answer("00 20 00 01", c.soSw);
        Readers().Clear();
        Readers().InsertCard("Reader A", card);
        TokenSlot slot(ProfileOf(Edition::Porvid), 4096, "Reader A");
        slot.SetCardObject(std::make_unique<ZEMA_Card>(slot.GetReaderName().c_str()));
        EXPECT_EQ(slot.GetPinStatusFlags(), c.expected);
        // Card recognition reads the user PIN with the same table.
        CK_FLAGS recognised = 0;
        ASSERT_EQ(slot.CardObject()->GetPinStatus(nullptr, 0, 0x00, recognised), plat::SCARD_S_SUCCESS);
        EXPECT_EQ(recognised & ~static_cast<CK_FLAGS>(CKF_TOKEN_INITIALIZED), c.expected & kUserPinFlags);
    }
}

// A card whose user and SO PIN are the same (the key-directory card's
// reference 01 serves both) is asked once; the one answer gives both flags.
TEST_F(PinStatusFlagsTest, One_pin_for_user_and_so_is_asked_once) {
    auto card = std::make_shared<ScriptedCard>("3B 80 80 01 01");
    card->Answer("00 20 00 01", "63C1");
    Readers().InsertCard("Reader A", card);
    TokenSlot slot(ProfileOf(Edition::Porvid), 4096, "Reader A");
    slot.SetCardObject(std::make_unique<ZEMA_Card>(slot.GetReaderName().c_str()));
    slot.SetUserPinRef(0x01);
    slot.SetSoPinRef(0x01);
    const int sent = Readers().Counters("Reader A").transmits;
    EXPECT_EQ(slot.GetPinStatusFlags(), CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_INITIALIZED | CKF_SO_PIN_FINAL_TRY);
    EXPECT_EQ(Readers().Counters("Reader A").transmits, sent + 1);
}

TEST_F(PinStatusFlagsTest, Failed_exchange_locks_and_failed_selection_gives_no_flags) {
    auto card = std::make_shared<ScriptedCard>("3B 80 80 01 01");
    Readers().InsertCard("Reader A", card);
    TokenSlot porvid(ProfileOf(Edition::Porvid), 4096, "Reader A");
    porvid.SetCardObject(std::make_unique<ZEMA_Card>(porvid.GetReaderName().c_str()));
    Readers().InjectFault("Reader A", {0x20, -1, 0x00, 1, 0, plat::SCARD_E_COMM_DATA_LOST});
    EXPECT_EQ(porvid.GetPinStatusFlags() & CKF_USER_PIN_LOCKED, static_cast<CK_FLAGS>(CKF_USER_PIN_LOCKED));

    // A single-application slot selects its application first; refused, no flags.
    TokenSlot vemo(ProfileOf(Edition::Vemo), 4096, "Reader A");
    vemo.SetCardObject(std::make_unique<ZEMA_Card>(vemo.GetReaderName().c_str()));
    card->received.clear();
    EXPECT_EQ(vemo.GetPinStatusFlags(), 0u);
    ASSERT_FALSE(card->received.empty());
    EXPECT_EQ(card->received[0].substr(0, 6), "00A404");
}

}  // namespace
