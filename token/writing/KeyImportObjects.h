// The objects of an imported key: made from its position's key entry and
// the caller's CKA_ID, and filed into the position's key pair.
#pragma once

#include "cryptoki/pkcs11.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportValues.h"

namespace key_import {

// The objects of an RSA key the card took: the private key (privateKey)
// and the public key (publicKey), filed into the position's pair; the
// handle of the private key, or without one of the public key.
CK_OBJECT_HANDLE FileRsaKey(ImportTarget& target, const RsaKeyParts& key, const Bytes& id, bool privateKey,
                            bool publicKey);

// The objects of an EC key the card took, as FileRsaKey: the private key
// when the key is one, the public key when publicKey.
CK_OBJECT_HANDLE FileEcKey(ImportTarget& target, const EcKeyParts& key, const Bytes& id, bool publicKey);

// The handle of the key the position's pair shows already (ImportTarget::held).
CK_OBJECT_HANDLE HeldKeyOf(const ImportTarget& target, bool privateKey);

}  // namespace key_import
