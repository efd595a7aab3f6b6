// Before a private key of the card works: the key's application selected and
// the card's security environment set for the key (MANAGE SECURITY
// ENVIRONMENT SET with its reference), decided here once for every
// operation. Each operation keeps its own rule, one row of a table: on which
// slots it selects, whether the master file goes first, and which template
// and which form of the environment data it sends. Any step the card refuses
// fails the selection.
//
// A key in a place the module can write (CKA_MODIFIABLE true) may have been
// destroyed and its place given another key by another application since
// the token loaded it: once its application is selected, the card is asked
// for the public key it holds under the key's reference (one command), and
// a key that is not the one the token shows is not used. Keys the card keeps
// fixed are not asked about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "settings/Edition.h"

class TokenObjects;
class TokenSlot;
class ZEMA_Card;

// The key the token shows, as the card must still hold it: its public value
// (an RSA modulus without leading zero bytes, or an EC point).
struct KeyIdentity {
    bool rsa = true;
    std::vector<std::uint8_t> value;
};

enum class KeyUse { Signature, SignatureWithRecovery, Deciphering, Derivation };

// What the slot and the key bring to the decision.
struct KeyUseSetting {
    bool severalApplications = false;  // the slot's several-applications option
    bool secureChannel = false;        // the slot's device-authentication option
    Edition edition = Edition::Porvid;
    bool decipherKey = false;          // the key deciphers (and signs through DECIPHER)
};

// Ready: the operation needs nothing of this kind on the slot, or the card
// accepted every step. Refused: the card refused a step. Replaced: the card
// holds another key under the key's reference, or none.
enum class KeyReady { Ready, Refused, Replaced };

// aid is the key's application, key its handle (whose low byte is its card
// key reference); identity the key to confirm once its application is
// selected (none for a key the card keeps fixed). A card that cannot tell
// (ConfirmKey: Untold) leaves the key to the operation's commands.
KeyReady SelectKeyForUse(ZEMA_Card& card, KeyUse use, const KeyUseSetting& setting,
                         const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key,
                         const KeyIdentity* identity = nullptr);

// What the card says, in the application selected, of the key under a
// reference, asked with one command (the read of the key's public key):
// Same, a key (given an identity: that very key); Other, another key, or
// none ("no such key"); Untold, the card refused the read otherwise;
// Unanswered, it gave no answer.
enum class KeyHeld { Same, Other, Untold, Unanswered };
KeyHeld ConfirmKey(ZEMA_Card& card, std::uint8_t reference, const KeyIdentity* identity);

// The identity to confirm of a private key of the token: none for a key the
// card keeps fixed, or one whose public value the token does not show.
std::optional<KeyIdentity> IdentityToConfirm(const TokenObjects& objects, CK_OBJECT_HANDLE key);

// The slot's key readied for the card step of an operation: the slot's
// options and the key's identity, then SelectKeyForUse. CKR_OK;
// CKR_FUNCTION_FAILED when the card refused a step; CKR_KEY_HANDLE_INVALID
// when the card holds another key there now: nothing is used, and the key's
// application is forgotten, so that the next search reads it again.
CK_RV ReadyKeyForUse(TokenSlot& slot, ZEMA_Card& card, KeyUse use, bool decipherKey,
                     const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key);

// The AID D2 76 00 00 03 01 02 of the Porvid application.
bool IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length);
