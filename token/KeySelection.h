// Before a private key of the card works: the key's application selected and
// the card's security environment set for the key (MANAGE SECURITY
// ENVIRONMENT SET with its reference), decided here once for every
// operation. Each operation keeps its own rule, one row of a table: on which
// slots it selects, whether the master file goes first, and which template
// and which form of the environment data it sends. Any step the card refuses
// fails the selection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "settings/Edition.h"

class ZEMA_Card;

enum class KeyUse { Signature, SignatureWithRecovery, Deciphering, Derivation };

// What the slot and the key bring to the decision.
struct KeyUseSetting {
    bool severalApplications = false;  // the slot's several-applications option
    bool secureChannel = false;        // the slot's device-authentication option
    Edition edition = Edition::Porvid;
    bool decipherKey = false;          // the key deciphers (and signs through DECIPHER)
};

// True when the operation needs nothing of this kind on the slot, or the card
// accepted every step; false at the first step it refused. aid is the key's
// application, key its handle (whose low byte is its card key reference).
bool SelectKeyForUse(ZEMA_Card& card, KeyUse use, const KeyUseSetting& setting, const std::vector<std::uint8_t>& aid,
                     CK_OBJECT_HANDLE key);

// The AID D2 76 00 00 03 01 02 of the Porvid application.
bool IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length);
