// The dispatch of every Cryptoki call that reaches the module object, as one
// constant table: what the export does around the call (look at the cards
// first, re-detect the token after a lost security status) and how the
// module runs it (how the slot is found, what a missing slot answers, which
// token checks come first, what is loaded, where the PC/SC transaction
// stands). The exports and P11Module read it; nothing else decides these.
#pragma once

#include <cstddef>

#include "cryptoki/pkcs11.h"

enum class Call {
    GetSlotList, GetSlotInfo, GetTokenInfo, GetMechanismList, GetMechanismInfo,
    InitPIN, SetPIN, ResetPIN, ChangeCRKey, GetCardInfo,
    OpenSession, CloseSession, CloseAllSessions, GetSessionInfo, Login, Logout,
    CreateObject, CopyObject, DestroyObject, GetObjectSize, GetAttributeValue, SetAttributeValue,
    FindObjectsInit, FindObjects, FindObjectsFinal,
    SignInit, Sign, SignUpdate, SignFinal, SignRecoverInit, SignRecover,
    VerifyInit, Verify, VerifyUpdate, VerifyFinal, VerifyRecoverInit, VerifyRecover,
    DigestInit, Digest, DigestUpdate, DigestFinal,
    EncryptInit, Encrypt, EncryptUpdate, EncryptFinal,
    DecryptInit, Decrypt, DecryptUpdate, DecryptFinal,
    GenerateKeyPair, DeriveKey, SeedRandom, GenerateRandom,
};

// How the call finds its slot.
enum class SlotBy { None, SlotId, Session };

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

struct CallRule {
    Call call;
    const char* name;       // the export
    Look look;              // how the call sees that its card is still there
    bool deviceRemovedMap;  // CKR_DEVICE_REMOVED re-detects the session's token
    SlotBy slotBy;
    CK_RV noSlot;           // the answer when no slot has the id or session
    unsigned checks;        // TokenCheck flags
    PinLengthCheck pinLength;
    Transaction transaction;
    Loading loading;
};

// The row of a call.
const CallRule& RuleOf(Call call);
// Every row, in the order of the enumeration.
const CallRule* CallRules(std::size_t& count);
