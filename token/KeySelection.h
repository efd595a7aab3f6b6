// Before a private key of the card works: the key's application selected and
// the card's security environment set for the key (MANAGE SECURITY
// ENVIRONMENT SET with its reference), decided here once for every
// operation. Each operation keeps its own rule, one row of a table: on which
// slots it selects, whether the master file goes first, and which template
// and which form of the environment data it sends. Any step the card refuses
// fails the selection.
//
// A key that may have changed since the token loaded it is confirmed first:
// one in a place the module writes (CKA_MODIFIABLE true), which another
// application may have destroyed and given another key, and one of the
// application in which ZEMA 4.0 cards generate pairs anew (MSCP), which
// another application may have had the card generate again. Once its
// application is selected the card is asked for the public key it holds
// under the key's reference (one command), and a key that is not the one the
// token showed is not used. What tells the key is its public value as the
// token shows it (the pair's public key, or the private key's own); where the
// token shows none (a private key whose public key is gone), the public key
// the card gave for it when the token took the key in, while the user was
// logged in. A key that nothing tells is not trusted: its use is refused as
// that of a stale handle. Keys the card keeps fixed are not asked about; a
// card that refuses the read (other than with "no such key", and other than
// with an answer that cannot tell) leaves the key to its own commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/KeyIdentity.h"
#include "settings/Edition.h"

class CKO_PrivateKey;
class TokenObjects;
class TokenSlot;
class ZEMA_Card;

enum class KeyUse { Signature, SignatureWithRecovery, Deciphering, Derivation };

// What the slot and the key bring to the decision.
struct KeyUseSetting {
    bool severalApplications = false;  // the slot's several-applications option
    bool secureChannel = false;        // the slot's device-authentication option
    Edition edition = Edition::Porvid;
    bool decipherKey = false;          // the key deciphers (and signs through DECIPHER)
};

// How a private key is confirmed before the card uses or destroys it:
// Nothing, a key that cannot change; Identity, by the key the card must
// still hold; NeverTells, a key whose card refused to tell it when the
// token took it in; Refusal, a key that may have changed and that nothing
// tells.
struct KeyConfirmation {
    enum class By { Nothing, Identity, NeverTells, Refusal };
    By by = By::Nothing;
    KeyIdentity identity;
};

// Ready: the operation needs nothing of this kind on the slot, or the card
// accepted every step. Refused: the card refused a step, or its answer to
// the confirmation could not tell. SecurityLost: that answer was "security
// status not satisfied" (the PIN is no longer verified). Replaced: the card
// holds another key under the key's reference, or none, or nothing tells
// the key.
enum class KeyReady { Ready, Refused, SecurityLost, Replaced };

// aid is the key's application, key its handle (whose low byte is its card
// key reference); confirmation how the key is confirmed once its
// application is selected (none: not at all). A card that never tells
// (KeyHeld::NeverTells) leaves the key to the operation's commands.
KeyReady SelectKeyForUse(ZEMA_Card& card, KeyUse use, const KeyUseSetting& setting,
                         const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key,
                         const KeyConfirmation* confirmation = nullptr);

// What the card says, in the application selected, of the key under a
// reference, asked with one command (the read of the key's public key,
// GENERATE ASYMMETRIC KEY PAIR with P1 81): Key, the public key it holds
// there (an empty value: none, "no such key"); NeverTells, it refuses the
// read otherwise; CannotTell, an answer that tells nothing: none at all
// (lost, the card pulled), "security status not satisfied" (another
// application's reset took the PIN), or 9000 with bytes that are no public
// key (junk, one byte, nothing).
struct KeyRead {
    enum class Word { Key, NeverTells, CannotTell };
    Word word = Word::CannotTell;
    KeyIdentity key;
};
KeyRead ReadKeyHeld(ZEMA_Card& card, std::uint8_t reference);

// The read above against the identity: Same, that very key; Other, another
// key, or none; NeverTells and CannotTell as the read's.
enum class KeyHeld { Same, Other, NeverTells, CannotTell };
KeyHeld ConfirmKey(ZEMA_Card& card, std::uint8_t reference, const KeyIdentity& identity);

// Whether a private key of the application may change while a token shows
// it, and so is confirmed before the card uses or destroys it.
bool ConfirmedBeforeUse(const CKO_PrivateKey& key, std::uint16_t applicationNumber);
// A private key that may change, shows no public value, and of which the
// card has told nothing yet: the card's word on it (ReadKeyHeld, in its
// application, which is selected), kept on the key. The token takes a key
// in so when it loads it with the user logged in, and at the user's login.
void TakeHeldKey(ZEMA_Card& card, CKO_PrivateKey& key, std::uint16_t applicationNumber);
// At the user's login: TakeHeldKey for every key the token took in before,
// each in its application.
void TakeHeldKeys(TokenSlot& slot);

// How the token's private key is confirmed (KeyConfirmation).
KeyConfirmation ConfirmationOf(const TokenObjects& objects, CK_OBJECT_HANDLE key);

// The slot's key readied for the card step of an operation: the slot's
// options and the key's confirmation, then SelectKeyForUse. CKR_OK;
// CKR_FUNCTION_FAILED when the card refused a step or could not tell (a
// signature whose confirmation found the PIN no longer verified answers as
// the card's refusal of the signature would: CKR_DEVICE_REMOVED);
// CKR_KEY_HANDLE_INVALID when the card holds another key there now, or
// nothing tells the key: nothing is used, and the key's application is
// forgotten, so that the next search reads it again.
CK_RV ReadyKeyForUse(TokenSlot& slot, ZEMA_Card& card, KeyUse use, bool decipherKey,
                     const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key);

// The AID D2 76 00 00 03 01 02 of the Porvid application.
bool IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length);
