// Keys imported on ZEMA 4.0 cards: into the records of a key position of
// the Ext. application, or (RSA) into the files of the key-recovery
// application.
#pragma once

#include <cstdint>

#include "card/SecretBytes.h"
#include "cryptoki/pkcs11.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportValues.h"
#include "token/writing/WriteContext.h"

class ZEMA_Card;

namespace key_import {

// The RSA key written at a ZEMA 4.0 position. A private key: its
// components into the entry's records, then its description. A public key:
// its record, then its description unless the position's private key has
// one already. The description goes last so that a card that refuses a step
// shows no key the module does not.
CK_RV WriteRsaKey(ZEMA_Card& card, const ImportTarget& target, const RsaKeyParts& key, bool privateKey);

// A key to write into a place of a record application of a ZEMA 4.0 card:
// the private key's records (the six RSA components, or the EC value), and
// the key's public half with what its description takes.
struct Zema4Key {
    bool privateKey;
    const RsaKeyParts* rsa;     // RSA: the parts
    const SecretBytes* ecValue; // EC private key: the value at the field length
    PublicHalf half;
    std::uint32_t keyLength;    // the description's key length: n, or the field length
    std::uint32_t secondLength; // the exponent's length, or the parameters'
    std::uint8_t curveCode;     // EC
};

// The key written into the place, in an order that a cut cannot turn into
// a key that does not work: the private key's records, the public-key
// record (a private import writes the public key too, where the pair shows
// none, so that a new process shows the pair whole and pairs the other
// half by its value), then the description that makes the card use the
// key and a new detection show it: for a private key its full description
// (over a description that named the key alone), for a public key alone
// one that names the key. Until the description is there nothing shows,
// and a public-key record left by a cut is this key's, which the next
// import of it takes. A step the card refuses is undone where the card
// answers: the public-key record and the private records this import
// wrote are cleared again, and the place is as it was.
CK_RV WriteZema4Position(ZEMA_Card& card, const ImportTarget& target, const Zema4Key& key);

// ZEMA 4.0 cards: a key position of the Ext. application, written into its
// records (WriteZema4Position). The entry's EC keys are of the key's curve
// from then on.
CK_RV ImportEcKeyToZema4Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                             const EcKeyParts& key, ImportTarget& target);

}  // namespace key_import
