// EC keys imported on ECC cards.
#pragma once

#include "cryptoki/pkcs11.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportValues.h"
#include "token/writing/WriteContext.h"

class ZEMA_Card;

namespace key_import {

// ECC cards: the application's fourth key, written as the card's key
// template (the private template with the entry's key reference, or the
// public one into the entry's public-key file) inside a transaction of its
// own; then its object is filed.
CK_RV ImportEcKeyToEccCard(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                           const EcKeyParts& key, ImportTarget& target, CK_OBJECT_HANDLE_PTR object);

}  // namespace key_import
