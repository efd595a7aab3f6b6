// The dispatch of every Cryptoki call that reaches the module object, as one
// constant table: what the export does around the call (check a pointer, look
// at the cards first, re-detect the token after a lost security status) and
// how the module runs it (how the slot is found, what a missing slot answers,
// which token checks come first, what is loaded, where the PC/SC transaction
// stands). The exports and P11Module read it; nothing else decides these.
//
// One row, and what it becomes. The row of C_Sign,
//
//   X(Sign, Forward, F, M, Session, kNoSession, P, kNoPin, kTxFirst, kNoLoad, kPassNull)
//
// gives the enumerator Call::Sign and, in CallRules.cpp, the constant
//
//   {Call::Sign, "C_Sign", Work::Forward, Look::FirstCommand, true, SlotBy::Session,
//    CKR_SESSION_HANDLE_INVALID, kPresent, PinLengthCheck::None, Transaction::AtFirstCommand,
//    Loading::None, CKR_OK}
//
// that RuleOf(Call::Sign) returns. The export C_Sign (Exports.cpp, made from
// the Sign row of ZEMA_CK_FUNCTIONS in cryptoki/pkcs11.h) finds the row by
// its name and runs Road: it passes a NULL last argument on (kPassNull),
// takes the API mutex, does not look at the readers first (the look is the
// transaction's), calls
//
//   CK_RV P11Module::Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
//                         CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
//       return OnSession(Call::Sign, hSession, [&](TokenSlot& slot) {
//           return slot.Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
//       });
//   }
//
// (P11Module_Forwarding.cpp), and turns CKR_DEVICE_REMOVED into a new
// detection of the session's token (M). OnSession finds the slot by the
// session (none: CKR_SESSION_HANDLE_INVALID), checks that the token is
// present (P), loads nothing and runs TokenSlot::Sign, whose first card
// command begins the transaction, the call's look at the card (F,
// kTxFirst); it ends the transaction after the work. A length query sends
// no command: it holds no transaction and makes no PC/SC call.
//
// Every row must name an export and the P11Module method of the same name,
// and every export must have a row, steps of its own or a place among the
// unsupported ones (Exports.cpp): a misspelt row does not compile. A new call
// that only forwards is its row here and its method in
// P11Module_Forwarding.cpp (work Forward); a call whose method does more
// has it written out (work Own).
#pragma once

#include <cstddef>

#include "cryptoki/pkcs11.h"

// How the call finds its slot.
enum class SlotBy { None, SlotId, Session };

// Whether P11Module's method of the call only hands it on to the token slot
// (P11Module_Forwarding.cpp) or does more.
enum class Work { Forward, Own };

// Token checks, made in this order after the slot is found.
enum TokenCheck : unsigned {
    kNoCheck = 0,
    kPresent = 1,     // else CKR_TOKEN_NOT_PRESENT
    kRecognized = 2,  // else CKR_TOKEN_NOT_RECOGNIZED
    kPresentRecognized = kPresent | kRecognized,
};

// The length checks of the PIN calls, made after the token checks and before
// any card command; a length out of range is CKR_PIN_LEN_RANGE.
enum class PinLengthCheck {
    None,
    NewPin,        // the new PIN within the token's ulMinPinLen..ulMaxPinLen
    NewPinAndKey,  // that, and a challenge-response key (type 2) of 24 bytes
    Keys,          // old and new challenge-response keys of 24 bytes each
};

// Where the PC/SC transaction on the token's card stands.
enum class Transaction {
    None,           // card commands, if any, go without one
    Whole,          // around the token work
    AroundLoading,  // around the object loading only; the work runs after it
    // Around the token work, except for an object of the session (a derived
    // key), which lives on the host: its work needs neither the card nor a
    // look at it.
    WholeForTokenObject,
    // From the work's first card command to its end: a call that sends
    // none (a length query, which the operation under way answers; an
    // update that only gathers data; work on the host) holds none.
    AtFirstCommand,
};

// How the call sees, before its work, that the card of its slot is still the
// one its token was detected with (a token whose card went or was replaced
// is detected anew, and its sessions go).
enum class Look {
    None,     // not at all: the call works on the host
    Readers,  // every slot's reader in one PC/SC call, before the call is dispatched
    // The beginning of the call's transaction, which the service answers
    // with the news of a card removed or replaced (then the readers are
    // looked at) or reset by another application (which the first card
    // command brings in step). A call that holds no transaction this time,
    // or whose card object has no connection, looks at the readers.
    Transaction,
    // Its card commands: a command that does not reach the card has the
    // readers looked at after it, and a token detected anew then answers
    // as a look before would have. A card object without a connection
    // looks at the readers first.
    CardCommands,
    // The beginning of the transaction that its first card command opens
    // (Transaction::AtFirstCommand): a card found gone or replaced there is
    // sent nothing more, and the readers are looked at after the work,
    // which then answers as a look before would have. A call that sends
    // no command looks at nothing.
    FirstCommand,
};

// What is loaded before the work. Every loading step can re-detect the token
// and free its sessions, so the session is looked up again after it.
enum class Loading {
    None,
    // The token's objects before the transaction; inside it the lazily
    // loaded objects that match the call's template.
    ForSearch,
    // The token's objects before the transaction; inside it every lazily
    // loaded object, except on ZEMA 4.0 cards for a template of a public
    // or private key.
    ForCreation,
    // Inside the transaction: the token's objects, then every lazily loaded
    // object.
    ForKeyGeneration,
};

// The short names of the table's cells.
namespace call_cells {
constexpr Look R = Look::Readers;
constexpr Look T = Look::Transaction;
constexpr Look C = Look::CardCommands;
constexpr Look F = Look::FirstCommand;
constexpr Look o = Look::None;
constexpr bool M = true;  // device-removed map
constexpr bool n = false;
constexpr CK_RV kOk = CKR_OK;
constexpr CK_RV kNoSlotId = CKR_SLOT_ID_INVALID;
constexpr CK_RV kNoToken = CKR_TOKEN_NOT_PRESENT;
constexpr CK_RV kFailed = CKR_FUNCTION_FAILED;
constexpr CK_RV kNoSession = CKR_SESSION_HANDLE_INVALID;
constexpr unsigned no = kNoCheck;
constexpr unsigned P = kPresent;
constexpr unsigned Rc = kRecognized;
constexpr unsigned PR = kPresentRecognized;
constexpr PinLengthCheck kNoPin = PinLengthCheck::None;
constexpr PinLengthCheck kNewPin = PinLengthCheck::NewPin;
constexpr PinLengthCheck kNewPinKey = PinLengthCheck::NewPinAndKey;
constexpr PinLengthCheck kKeys = PinLengthCheck::Keys;
constexpr Transaction kNoTx = Transaction::None;
constexpr Transaction kTx = Transaction::Whole;
constexpr Transaction kTxLoading = Transaction::AroundLoading;
constexpr Transaction kTxToken = Transaction::WholeForTokenObject;
constexpr Transaction kTxFirst = Transaction::AtFirstCommand;
constexpr Loading kNoLoad = Loading::None;
constexpr Loading kForSearch = Loading::ForSearch;
constexpr Loading kForCreation = Loading::ForCreation;
constexpr Loading kForKeyPair = Loading::ForKeyGeneration;
constexpr CK_RV kPassNull = CKR_OK;
constexpr CK_RV kNullBad = CKR_ARGUMENTS_BAD;
constexpr CK_RV kNullInvalid = CKR_ATTRIBUTE_VALUE_INVALID;
}  // namespace call_cells

// call (its export is C_<call>) | work | look | device-removed map |
// slot by | no slot | checks | PIN lengths | transaction | loading |
// null last argument
//
// A call whose commands another application's could come between holds one
// transaction across all of them: a SELECT or MANAGE SECURITY ENVIRONMENT
// of another application between ours would have the card use the other
// application's file or key. C_SetPIN's transaction holds the login with
// the new PIN that follows the change too. Only calls whose commands each
// stand alone hold none: C_GenerateRandom's GET CHALLENGEs, and the
// application selection (and the key-directory card's logical channel)
// with which C_Logout brings the card back in step after its reset. The
// service makes a command of another connection, and a reset, wait while a
// transaction is held, so these never break into another application's.
//
// A call that holds a transaction sees in its beginning that its card is
// still there: that is its look, and it makes no other (one PC/SC call
// instead of two). The calls that hand out what the token holds, open
// sessions and tell of slots look at every reader, as the calls of another
// slot's card may not have; C_GetTokenInfo, which asks the card for its PIN
// states, looks with its transaction. The steps of signing, decryption and
// verification take their transaction at their first card command: a
// length query (answered from the operation under way), an init step, an
// update that only gathers data and a verification on the host send none,
// and make no PC/SC call at all; a card taken out meanwhile shows at the
// step that sends the card its commands. C_GenerateRandom's own command
// shows whether the card is there.
//
// The calls that sign, verify, digest, encrypt or decrypt check only that the
// token is present: an unrecognised token has no keys, and their operations
// fail with their own codes.
//
// Digests and encryption work on the host: they make no PC/SC call at all,
// neither the look at the readers nor a transaction (each would be a round
// trip to the service for nothing).
//
// The calls whose work is Own: the slot list, which walks every slot; opening a
// session, whose handle must be unique among all slots; login and the PIN
// change, which do more after the token slot's work; and the calls whose
// row reads their arguments (the PIN lengths, the template that loading
// matches, the object whose place decides the transaction).
#define ZEMA_CALLS(X) \
    X(GetSlotList,       Own,     R, n, None,    kOk,        no, kNoPin,     kNoTx,      kNoLoad,      kNullBad)     \
    X(GetSlotInfo,       Forward, R, n, SlotId,  kNoSlotId,  no, kNoPin,     kNoTx,      kNoLoad,      kNullInvalid) \
    X(GetTokenInfo,      Forward, T, n, SlotId,  kNoToken,   PR, kNoPin,     kTx,        kNoLoad,      kNullInvalid) \
    X(GetMechanismList,  Forward, o, n, SlotId,  kFailed,    Rc, kNoPin,     kNoTx,      kNoLoad,      kNullBad)     \
    X(GetMechanismInfo,  Forward, o, n, SlotId,  kFailed,    PR, kNoPin,     kNoTx,      kNoLoad,      kNullBad)     \
    X(InitPIN,           Forward, T, M, Session, kNoSession, PR, kNoPin,     kTx,        kNoLoad,      kPassNull)    \
    X(SetPIN,            Own,     T, M, Session, kNoSession, PR, kNewPin,    kTx,        kNoLoad,      kPassNull)    \
    X(ResetPIN,          Own,     T, n, Session, kNoSession, PR, kNewPinKey, kTx,        kNoLoad,      kPassNull)    \
    X(ChangeCRKey,       Own,     T, n, Session, kNoSession, PR, kKeys,      kTx,        kNoLoad,      kPassNull)    \
    X(GetCardInfo,       Forward, T, n, Session, kNoSession, PR, kNoPin,     kTx,        kNoLoad,      kNullInvalid) \
    X(OpenSession,       Own,     R, n, SlotId,  kFailed,    PR, kNoPin,     kNoTx,      kNoLoad,      kNullBad)     \
    X(CloseSession,      Forward, o, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(CloseAllSessions,  Forward, o, n, SlotId,  kNoSlotId,  PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(GetSessionInfo,    Forward, o, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kNullBad)     \
    X(Login,             Own,     T, M, Session, kNoSession, PR, kNoPin,     kTx,        kNoLoad,      kPassNull)    \
    X(Logout,            Forward, o, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(CreateObject,      Own,     T, M, Session, kNoSession, PR, kNoPin,     kTx,        kForCreation, kPassNull)    \
    X(CopyObject,        Own,     T, M, Session, kNoSession, PR, kNoPin,     kTx,        kForCreation, kPassNull)    \
    X(DestroyObject,     Own,     T, M, Session, kNoSession, PR, kNoPin,     kTxToken,   kNoLoad,      kPassNull)    \
    X(GetObjectSize,     Forward, R, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(GetAttributeValue, Forward, R, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(SetAttributeValue, Forward, R, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(FindObjectsInit,   Own,     T, M, Session, kNoSession, PR, kNoPin,     kTxLoading, kForSearch,   kPassNull)    \
    X(FindObjects,       Forward, R, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(FindObjectsFinal,  Forward, R, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(SignInit,          Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(Sign,              Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(SignUpdate,        Forward, R, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(SignFinal,         Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(SignRecoverInit,   Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(SignRecover,       Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(VerifyInit,        Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(Verify,            Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(VerifyUpdate,      Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(VerifyFinal,       Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(VerifyRecoverInit, Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(VerifyRecover,     Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(DigestInit,        Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(Digest,            Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(DigestUpdate,      Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(DigestFinal,       Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(EncryptInit,       Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(Encrypt,           Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(EncryptUpdate,     Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(EncryptFinal,      Forward, o, M, Session, kNoSession, P,  kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(DecryptInit,       Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(Decrypt,           Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(DecryptUpdate,     Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(DecryptFinal,      Forward, F, M, Session, kNoSession, P,  kNoPin,     kTxFirst,   kNoLoad,      kPassNull)    \
    X(GenerateKeyPair,   Forward, T, M, Session, kNoSession, P,  kNoPin,     kTx,        kForKeyPair,  kPassNull)    \
    X(DeriveKey,         Forward, T, M, Session, kNoSession, P,  kNoPin,     kTx,        kNoLoad,      kPassNull)    \
    X(SeedRandom,        Forward, R, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)    \
    X(GenerateRandom,    Forward, C, M, Session, kNoSession, PR, kNoPin,     kNoTx,      kNoLoad,      kPassNull)

enum class Call {
#define ZEMA_CALL_NAME(call, ...) call,
    ZEMA_CALLS(ZEMA_CALL_NAME)
#undef ZEMA_CALL_NAME
};

struct CallRule {
    Call call;
    const char* name;       // the export
    Work work;
    Look look;              // how the call sees that its card is still there
    bool deviceRemovedMap;  // CKR_DEVICE_REMOVED re-detects the session's token
    SlotBy slotBy;
    CK_RV noSlot;           // the answer when no slot has the id or session
    unsigned checks;        // TokenCheck flags
    PinLengthCheck pinLength;
    Transaction transaction;
    Loading loading;
    // The export's answer to a NULL last argument, given once the API mutex
    // is held and before the look at the readers; CKR_OK: passed on.
    CK_RV nullLast;
};

// The row of a call.
const CallRule& RuleOf(Call call);
// Every row, in the order of the enumeration (both made from ZEMA_CALLS).
const CallRule* CallRules(std::size_t& count);
