// Key import: RSA and EC keys from the caller's template written into a key
// position of one of the card's applications, then shown as key objects of
// that position's key pair.
//
// An import goes in three steps, and memory changes only in the last:
//   1. the template read (once, bounded) and the key position chosen: a pair
//      of the application with the caller's CKA_ID, else the position the
//      label names, else the first free one;
//   2. the key written to the card, every command judged on its answer;
//   3. the key object made from the position's key entry and filed into the
//      position's key pair (a new pair when it has none), the position
//      marked as loaded so that no later loading pass makes it again.
// A position already holding a key of the same kind is never written over.
//
// The entry points here read the template and take the card's route: RSA
// keys on ZEMA 3.0 cards (KeyImportZema3.h), RSA and EC keys on ZEMA 4.0
// cards (KeyImportZema4.h), EC keys on ECC cards (KeyImportEccCard.h). Each
// route chooses the position (KeyImportPositions.h), writes the key and
// files its objects (KeyImportObjects.h).
#include <cstddef>

#include "card/ZEMA_Card.h"
#include "profiles/ProfileBuilders.h"
#include "token/writing/KeyImportEccCard.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportValues.h"
#include "token/writing/KeyImportZema3.h"
#include "token/writing/KeyImportZema4.h"
#include "token/writing/TokenWriter.h"

using namespace key_import;

namespace {

// RSA moduli: a multiple of 128 bytes, at most 511 bytes on ZEMA 4.0 cards
// (1024, 2048 or 3072 bits) and 383 on the others (1024 or 2048 bits).
constexpr std::size_t kModulusStep = 128;
constexpr std::size_t kMaxModulusZema4 = 511;
constexpr std::size_t kMaxModulusOther = 383;

}  // namespace

void TokenWriter::SetRsaKeyMechanisms(KeyEntry& entry) { ::SetRsaKeyMechanisms(&entry); }

CK_RV TokenWriter::ImportRsaKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    ZEMA_Card* card = context_.card;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (card == nullptr) return CKR_FUNCTION_FAILED;

    // The template: the key's kind, its CKA_ID and parts.
    ImportValues values;
    RsaKeyParts key;
    bool privateKey = false;
    CK_RV rv = ReadRsaKey(templ, count, values, key, privateKey);
    if (rv != CKR_OK) return rv;
    // A modulus the card takes.
    const bool zema4 = card->IsZema4Card();
    const std::size_t n = key.modulus.size();
    if (n < kModulusStep || n % kModulusStep != 0 || n > (zema4 ? kMaxModulusZema4 : kMaxModulusOther))
        return CKR_KEY_SIZE_RANGE;
    // The key into a position of the card's application, then its objects;
    // the application where the card differs from the token noted for the
    // call to read again.
    ImportTarget target;
    rv = zema4 ? ImportRsaKeyToZema4Card(context_, *card, values, key, privateKey, target, object)
               : ImportRsaKeyToZema3Card(context_, *card, values, key, privateKey, Containers().get(), target, object);
    if (rv == kCardDiffers && target.profile != nullptr) differing_ = target.profile->aid;
    return rv;
}

CK_RV TokenWriter::ImportEcKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    ZEMA_Card* card = context_.card;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (card == nullptr) return CKR_FUNCTION_FAILED;

    // The template: the key's kind and values.
    ImportValues values;
    bool privateKey = false;
    CK_RV rv = ReadEcValues(templ, count, values, privateKey);
    if (rv != CKR_OK) return rv;
    // EC keys go to ECC cards and ZEMA 4.0 cards only.
    const bool eccCard = context_.cardFlags.eccCard;
    const bool zema4 = card->IsZema4Card();
    if (!eccCard && !zema4) return CKR_TEMPLATE_INCONSISTENT;
    // The curve, and the key at its size.
    EcKeyParts key;
    rv = ReadEcKey(templ, count, privateKey, context_.cardFlags.keyDirectory, values, key);
    if (rv != CKR_OK) return rv;
    // The key into a position of the card's application, then its objects;
    // the application where the card differs from the token noted for the
    // call to read again.
    ImportTarget target;
    rv = eccCard ? ImportEcKeyToEccCard(context_, *card, values, key, target, object)
                 : ImportEcKeyToZema4Card(context_, *card, values, key, target, object);
    if (rv == kCardDiffers && target.profile != nullptr) differing_ = target.profile->aid;
    return rv;
}
