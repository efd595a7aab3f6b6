// Keys imported on ZEMA 4.0 cards: into the records of a key position of
// the Ext. application.
#pragma once

#include "cryptoki/pkcs11.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportValues.h"
#include "token/writing/WriteContext.h"

class ZEMA_Card;

namespace key_import {

// ZEMA 4.0 cards: an RSA key goes to a key position of the card's Ext.
// application, written into its records (WriteZema4Position); a card that
// does not answer its selection with 9000 takes none. Then its objects are
// filed, a private key's public key beside it where the import wrote that
// too.
CK_RV ImportRsaKeyToZema4Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                              const RsaKeyParts& key, bool privateKey, ImportTarget& target,
                              CK_OBJECT_HANDLE_PTR object);

// ZEMA 4.0 cards: an EC key goes to a key position of the Ext.
// application, written into its records (WriteZema4Position); the entry's
// EC keys are of the key's curve from then on. Then its objects are filed,
// a private key's public key beside it where the import wrote that too.
CK_RV ImportEcKeyToZema4Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                             const EcKeyParts& key, ImportTarget& target, CK_OBJECT_HANDLE_PTR object);

}  // namespace key_import
