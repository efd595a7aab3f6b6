// The key-recovery application, where an RSA import puts the key when the
// card lacks the application the token's profile names for it: entered,
// made on the card where it is missing, its profile and store added to the
// token.
#pragma once

#include <cstdint>

#include "cryptoki/pkcs11.h"
#include "profiles/AppProfile.h"
#include "token/writing/WriteContext.h"

class ApplicationStore;
class ZEMA_Card;

namespace key_import {

// The key-recovery application that an RSA import makes when the profile's
// own application cannot be selected: DF 4101 with its security-environment
// file and a key-information file of three records.
constexpr std::uint16_t kRecoveryDf = 0x4101;
constexpr std::uint16_t kRecoverySecurityEnvironment = 0x5345;
constexpr std::uint16_t kRecoveryKeyInfoFile = 0x5183;
constexpr std::uint8_t kRecoveryKeyCount = 3;

// The key-information file of an application. The key-recovery application
// keeps its key descriptions in 5183, also when its profile was built
// without naming it.
std::uint16_t KeyInfoFileOf(const AppProfile& profile);

// What entering the key-recovery application made on the card: what it
// created and the card did not refuse to create (a take-back deletes
// nothing it did not make).
struct RecoveryMade {
    bool application = false;
    bool recordFile = false;
};

// What entering the key-recovery application made goes again: the
// application (selected from the master file), or its key-description file.
// Best done; the card may be gone.
void RemoveRecoveryApplicationMade(ZEMA_Card& card, const RecoveryMade& made);

// The key-recovery application, selected, for a private key with its
// key-description file. When the card has no such application it is made
// for a private key (a public key cannot go to a new one:
// CKR_TEMPLATE_INCONSISTENT); what a refused creation made goes again. A
// key-description file that a cut (or another maker) left out is made. The
// token's profile and store of it are added once the card holds it.
CK_RV EnterRecoveryApplication(const WriteContext& context, ZEMA_Card& card, AppProfile*& profile,
                               ApplicationStore*& store, RecoveryMade& made, bool forPrivateKey = true);

}  // namespace key_import
