// RSA keys imported on ZEMA 3.0 cards.
//
// On ZEMA 3.0 cards a key place is files of its own: the key file (the
// private key's components), the public-key file (modulus and exponent),
// the first certificate file, and the key's description in the
// application's key-information file, which the card needs to use the key.
// Detection shows a place from them: in the Ext. application a private key
// by its description or by its key file beside a public key, in the
// key-recovery application the whole pair by its public key (it reads no
// descriptions there and takes the private key for granted). So:
//   - a private key goes in with its public key (the template carries both
//     halves' values): every later process shows the pair the import made;
//   - a public key goes to the place of its private key, or (Ext. only) to a
//     free place alone: in the key-recovery application it would show a
//     private key the card does not have;
//   - the files are made unfinished, the description written, and the files
//     finished last, the key file before the public-key file: detection
//     takes a key whose files are both unfinished for nothing, so a card
//     pulled before the end shows the place as it was;
//   - a failure with the card present puts the place back: the description
//     retired, the files the import made deleted;
//   - a place the token shows no pair at, with no certificate file and no
//     finished public-key file, is free: files an interrupted import left
//     there go first.
#pragma once

#include "cryptoki/pkcs11.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportValues.h"
#include "token/writing/WriteContext.h"

class ContainerFiles;
class ZEMA_Card;

namespace key_import {

// ZEMA 3.0 cards: the key into its place (above), then, for a private key,
// its container where the card keeps container data; a container step the
// card refused puts the place back too. Only then the objects: a private
// key's pair with the public key written beside it.
CK_RV ImportRsaKeyToZema3Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                              const RsaKeyParts& key, bool privateKey, ContainerFiles* containers,
                              ImportTarget& target, CK_OBJECT_HANDLE_PTR object);

}  // namespace key_import
