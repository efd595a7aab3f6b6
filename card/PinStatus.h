// What the card's answer to VERIFY without data says of a PIN, as the flags of
// the token information. One table serves the token's live flags and the PIN
// status of card recognition.
#pragma once

#include <cstdint>

#include "cryptoki/pkcs11.h"

struct PinStatusFlags {
    CK_FLAGS user;  // the flags when the PIN is the user PIN
    CK_FLAGS so;    // the flags when it is the SO PIN
};

// The flags for a status word; a word the table does not name locks the PIN.
PinStatusFlags PinStatusOf(std::uint16_t statusWord);
// The flags when VERIFY could not be exchanged at all: the PIN is locked.
PinStatusFlags PinStatusOfFailedQuery();
