#include "module/CallRules.h"

namespace {

constexpr Look R = Look::Readers;
constexpr Look T = Look::Transaction;
constexpr Look C = Look::CardCommands;
constexpr Look o = Look::None;
constexpr bool M = true;   // device-removed map
constexpr bool n = false;
constexpr SlotBy kId = SlotBy::SlotId;
constexpr SlotBy kSession = SlotBy::Session;
constexpr CK_RV kNoSession = CKR_SESSION_HANDLE_INVALID;
constexpr unsigned P = kPresent;
constexpr unsigned PR = kPresentRecognized;
constexpr PinLengthCheck kNoPin = PinLengthCheck::None;
constexpr Transaction kNoTx = Transaction::None;
constexpr Transaction kTx = Transaction::Whole;
constexpr Loading kNoLoad = Loading::None;

// call | export | look | device-removed map | slot by | no slot | checks |
// PIN lengths | transaction | loading
//
// A call that holds a transaction sees in its beginning that its card is
// still there: that is its look, and it makes no other (one PC/SC call
// instead of two). The calls that hand out what the token holds, open
// sessions and tell of slots and tokens look at every reader, as the
// calls of another slot's card may not have. The init steps of signing
// and decryption send no card command and look at nothing: a card taken
// out meanwhile shows at the step that sends the card its commands.
// C_GenerateRandom's own command shows whether the card is there.
//
// The calls that sign, verify, digest, encrypt or decrypt check only that the
// token is present: an unrecognised token has no keys, and their operations
// fail with their own codes. C_DecryptUpdate may send card commands without a
// transaction. C_SetPIN's transaction brackets the PIN change only; the
// login that follows it runs in a transaction of its own.
//
// Verification, digests and encryption work on the host: they make no PC/SC
// call at all, neither the look at the readers nor a transaction (each
// would be a round trip to the service for nothing). The key-directory
// card's ECDSA verification, which the card does, takes its transaction
// around its card commands itself.
constexpr CallRule kRules[] = {
    {Call::GetSlotList, "C_GetSlotList", R, n, SlotBy::None, CKR_OK, kNoCheck, kNoPin, kNoTx, kNoLoad},
    {Call::GetSlotInfo, "C_GetSlotInfo", R, n, kId, CKR_SLOT_ID_INVALID, kNoCheck, kNoPin, kNoTx, kNoLoad},
    {Call::GetTokenInfo, "C_GetTokenInfo", R, n, kId, CKR_TOKEN_NOT_PRESENT, PR, kNoPin, kNoTx, kNoLoad},
    {Call::GetMechanismList, "C_GetMechanismList", o, n, kId, CKR_FUNCTION_FAILED, kRecognized, kNoPin, kNoTx,
     kNoLoad},
    {Call::GetMechanismInfo, "C_GetMechanismInfo", o, n, kId, CKR_FUNCTION_FAILED, PR, kNoPin, kNoTx, kNoLoad},
    {Call::InitPIN, "C_InitPIN", T, M, kSession, kNoSession, PR, kNoPin, kTx, kNoLoad},
    {Call::SetPIN, "C_SetPIN", T, M, kSession, kNoSession, PR, PinLengthCheck::NewPin, kTx, kNoLoad},
    {Call::ResetPIN, "C_ResetPIN", T, n, kSession, kNoSession, PR, PinLengthCheck::NewPinAndKey, kTx, kNoLoad},
    {Call::ChangeCRKey, "C_ChangeCRKey", T, n, kSession, kNoSession, PR, PinLengthCheck::Keys, kTx, kNoLoad},
    {Call::GetCardInfo, "C_GetCardInfo", T, n, kSession, kNoSession, PR, kNoPin, kTx, kNoLoad},
    {Call::OpenSession, "C_OpenSession", R, n, kId, CKR_FUNCTION_FAILED, PR, kNoPin, kNoTx, kNoLoad},
    {Call::CloseSession, "C_CloseSession", o, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::CloseAllSessions, "C_CloseAllSessions", o, n, kId, CKR_SLOT_ID_INVALID, PR, kNoPin, kNoTx, kNoLoad},
    {Call::GetSessionInfo, "C_GetSessionInfo", o, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::Login, "C_Login", T, M, kSession, kNoSession, PR, kNoPin, kTx, kNoLoad},
    {Call::Logout, "C_Logout", o, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::CreateObject, "C_CreateObject", T, M, kSession, kNoSession, PR, kNoPin, kTx, Loading::ForCreation},
    {Call::CopyObject, "C_CopyObject", T, M, kSession, kNoSession, PR, kNoPin, kTx, Loading::ForCreation},
    {Call::DestroyObject, "C_DestroyObject", T, M, kSession, kNoSession, PR, kNoPin, Transaction::WholeForTokenObject,
     kNoLoad},
    {Call::GetObjectSize, "C_GetObjectSize", R, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::GetAttributeValue, "C_GetAttributeValue", R, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::SetAttributeValue, "C_SetAttributeValue", R, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::FindObjectsInit, "C_FindObjectsInit", T, M, kSession, kNoSession, PR, kNoPin, Transaction::AroundLoading,
     Loading::ForSearch},
    {Call::FindObjects, "C_FindObjects", R, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::FindObjectsFinal, "C_FindObjectsFinal", R, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::SignInit, "C_SignInit", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::Sign, "C_Sign", T, M, kSession, kNoSession, P, kNoPin, kTx, kNoLoad},
    {Call::SignUpdate, "C_SignUpdate", R, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::SignFinal, "C_SignFinal", T, M, kSession, kNoSession, P, kNoPin, kTx, kNoLoad},
    {Call::SignRecoverInit, "C_SignRecoverInit", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::SignRecover, "C_SignRecover", T, M, kSession, kNoSession, P, kNoPin, kTx, kNoLoad},
    {Call::VerifyInit, "C_VerifyInit", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::Verify, "C_Verify", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::VerifyUpdate, "C_VerifyUpdate", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::VerifyFinal, "C_VerifyFinal", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::VerifyRecoverInit, "C_VerifyRecoverInit", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::VerifyRecover, "C_VerifyRecover", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::DigestInit, "C_DigestInit", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::Digest, "C_Digest", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::DigestUpdate, "C_DigestUpdate", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::DigestFinal, "C_DigestFinal", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::EncryptInit, "C_EncryptInit", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::Encrypt, "C_Encrypt", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::EncryptUpdate, "C_EncryptUpdate", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::EncryptFinal, "C_EncryptFinal", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::DecryptInit, "C_DecryptInit", o, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::Decrypt, "C_Decrypt", T, M, kSession, kNoSession, P, kNoPin, kTx, kNoLoad},
    {Call::DecryptUpdate, "C_DecryptUpdate", R, M, kSession, kNoSession, P, kNoPin, kNoTx, kNoLoad},
    {Call::DecryptFinal, "C_DecryptFinal", T, M, kSession, kNoSession, P, kNoPin, kTx, kNoLoad},
    {Call::GenerateKeyPair, "C_GenerateKeyPair", T, M, kSession, kNoSession, P, kNoPin, kTx,
     Loading::ForKeyGeneration},
    {Call::DeriveKey, "C_DeriveKey", T, M, kSession, kNoSession, P, kNoPin, kTx, kNoLoad},
    {Call::SeedRandom, "C_SeedRandom", R, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
    {Call::GenerateRandom, "C_GenerateRandom", C, M, kSession, kNoSession, PR, kNoPin, kNoTx, kNoLoad},
};

constexpr bool RowsFollowTheEnumeration() {
    for (std::size_t i = 0; i < sizeof kRules / sizeof kRules[0]; ++i)
        if (static_cast<std::size_t>(kRules[i].call) != i) return false;
    return true;
}
static_assert(RowsFollowTheEnumeration(), "one row per call, in the order of the enumeration");

}  // namespace

const CallRule& RuleOf(Call call) { return kRules[static_cast<std::size_t>(call)]; }

const CallRule* CallRules(std::size_t& count) {
    count = sizeof kRules / sizeof kRules[0];
    return kRules;
}
