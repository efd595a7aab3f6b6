// The objects of an imported key: made from its position's key entry and
// the caller's CKA_ID, and filed into the position's key pair.
#pragma once

#include <cstdint>
#include <memory>

#include "cryptoki/pkcs11.h"
#include "objects/CKO_Key.h"
#include "objects/CKO_PrivateKey.h"
#include "objects/CKO_PublicKey.h"
#include "profiles/AppProfile.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportValues.h"

namespace key_import {

// What an imported key's objects take from its key entry: the entry's
// labels, files, key reference, numbers, usage and mechanisms; the
// caller's CKA_ID; modifiable, and not made on the card.
KeyFields ImportedKeyFields(const AppProfile& profile, const KeyEntry& entry, bool privateKey, CK_KEY_TYPE keyType,
                            const Bytes& id, std::uint32_t keySize);

// An imported private key has its entry's usage, but it was neither always
// sensitive nor never extractable: it came from outside the card. The host
// pads its signatures.
PrivateKeyFields ImportedPrivateUsage(const KeyEntry& entry, bool alwaysAuthenticate);

// The key goes into the position's key pair, or into a new pair of the
// application that gets the entry's first certificate place; either way
// the position counts as loaded from now on.
CK_OBJECT_HANDLE FileKey(ImportTarget& target, std::unique_ptr<CKO_PrivateKey> privateKey,
                         std::unique_ptr<CKO_PublicKey> publicKey, const Bytes& id);

}  // namespace key_import
