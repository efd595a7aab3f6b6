#include "card/PinStatus.h"

#include "iso7816/StatusWordRules.h"

namespace {

constexpr CK_FLAGS kUserLocked = CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_INITIALIZED;
constexpr CK_FLAGS kSoLocked = CKF_SO_PIN_LOCKED | CKF_SO_PIN_TO_BE_CHANGED;

// Status word (or, with a mask, a range) -> user PIN flags, SO PIN flags; the
// first match wins.
// A PIN already verified (9000, by another application sharing the card) is
// initialised and not locked; a card that allows more than three tries
// reports no count flag for 63C3 to 63CF, nor for a 63xx without a count.
constexpr iso7816::StatusWordRule<PinStatusFlags> kRules[] = {
    {0x63C0, {kUserLocked, kSoLocked}},
    {0x6983, {kUserLocked, kSoLocked}},
    {0x63C1, {CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_INITIALIZED, CKF_SO_PIN_FINAL_TRY}},
    {0x63C2, {CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_INITIALIZED, CKF_SO_PIN_COUNT_LOW}},
    {0x6300, {CKF_USER_PIN_INITIALIZED, 0}, 0xFF00},
    {0x9000, {CKF_USER_PIN_INITIALIZED, 0}},
    {0x6985, {CKF_USER_PIN_TO_BE_CHANGED, CKF_SO_PIN_LOCKED}},
};
constexpr PinStatusFlags kLocked = {CKF_USER_PIN_LOCKED, CKF_SO_PIN_LOCKED};

}  // namespace

PinStatusFlags PinStatusOf(std::uint16_t statusWord) { return iso7816::LookUpStatusWord(kRules, statusWord, kLocked); }

PinStatusFlags PinStatusOfFailedQuery() { return kLocked; }
