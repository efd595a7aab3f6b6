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
#include <memory>
#include <vector>

#include "card/SecretBytes.h"
#include "card/ZEMA_Card.h"
#include "hostcrypto/HostCrypto.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "objects/CreationTemplate.h"
#include "objects/EcCurves.h"
#include "profiles/KeyObjects.h"
#include "profiles/ProfileBuilders.h"
#include "token/writing/KeyImportCardWrites.h"
#include "token/writing/KeyImportEccCard.h"
#include "token/writing/KeyImportObjects.h"
#include "token/writing/KeyImportPositions.h"
#include "token/writing/KeyImportRecovery.h"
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

// A private key imported into a record application's place whose pair
// shows no public key: the public key was written too, and is filed with it.
bool PublicKeyWrittenAlong(const ImportTarget& target, bool privateKey, bool records) {
    return records && privateKey && (target.pair == nullptr || !target.pair->HasPublicKey());
}

}  // namespace

void TokenWriter::SetRsaKeyMechanisms(KeyEntry& entry) { ::SetRsaKeyMechanisms(&entry); }

CK_RV TokenWriter::ImportRsaKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    ZEMA_Card* card = context_.card;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (card == nullptr) return CKR_FUNCTION_FAILED;

    // The template: the kind from the last CKA_CLASS, as the creation's
    // route read it; then the key's parts.
    CreationTemplate read;
    CK_RV rv = CreationTemplate::Read(templ, count, read);
    if (rv != CKR_OK) return rv;
    ImportValues values;
    rv = ReadValue(templ, count, CKA_ID, values.id);
    if (rv != CKR_OK) return rv;
    if (!read.hasClass || !values.id.given) return CKR_TEMPLATE_INCOMPLETE;
    const bool privateKey = read.objectClass == CKO_PRIVATE_KEY;
    rv = privateKey ? ReadValues(templ, count, kRsaPrivateValues, kRsaPrivateSecrets, values)
                    : ReadValues(templ, count, kRsaPublicValues, values);
    if (rv != CKR_OK) return rv;
    RsaKeyParts key;
    key.modulus = values.modulus.bytes;
    key.exponent = values.exponent.bytes;
    const std::size_t n = key.modulus.size();
    const std::size_t half = n / 2;
    if (privateKey) {
        // The primes fill half the modulus; the CRT values take at most that,
        // zero bytes before them.
        if (values.prime1.bytes.size() != half || values.prime2.bytes.size() != half ||
            !RightAligned(values.exponent1.bytes, half, key.dP) ||
            !RightAligned(values.exponent2.bytes, half, key.dQ) ||
            !RightAligned(values.coefficient.bytes, half, key.qInv))
            return CKR_TEMPLATE_INCONSISTENT;
        key.p = values.prime1.bytes;
        key.q = values.prime2.bytes;
    }
    const bool zema4 = card->IsZema4Card();
    if (n < kModulusStep || n % kModulusStep != 0 || n > (zema4 ? kMaxModulusZema4 : kMaxModulusOther))
        return CKR_KEY_SIZE_RANGE;
    // The application where the card differs from the token, for the call
    // to read again.
    ImportTarget target;
    const auto answer = [&](CK_RV result) {
        if (result == kCardDiffers && target.profile != nullptr) differing_ = target.profile->aid;
        return result;
    };
    if (!zema4)
        return answer(
            ImportRsaKeyToZema3Card(context_, *card, values, key, privateKey, Containers().get(), target, object));

    // ZEMA 4.0 cards: the application is the Ext. application of the card,
    // or the key-recovery application when the card says it has none; an
    // answer that says neither ends the import.
    target.profile = context_.findProfile(kExt4ProfileNumber);
    if (target.profile == nullptr) return CKR_FUNCTION_FAILED;
    const PositionRule* rule = &kZema4RsaPositions;
    switch (card->PresenceOf(card->SelectApplication(target.profile->aid.data(), Length(target.profile->aid)))) {
        case ZEMA_Card::Presence::There:
            target.store =
                context_.objects.FindApplicationStore(target.profile->aid.data(), target.profile->aid.size());
            if (target.store == nullptr) return CKR_FUNCTION_FAILED;
            break;
        case ZEMA_Card::Presence::Missing: {
            RecoveryMade made;
            rv = EnterRecoveryApplication(context_, *card, target.profile, target.store, made);
            if (rv != CKR_OK) return rv;
            rule = &kRecoveryPositions;
            break;
        }
        case ZEMA_Card::Presence::Unknown:
            return card->Unanswered() ? CKR_DEVICE_ERROR : CKR_FUNCTION_FAILED;
    }
    const PublicHalf publicHalf = {true, key.modulus, key.exponent};
    rv = ChoosePosition(*card, *rule, values, publicHalf, privateKey, true, target);
    if (rv == CKR_OK) rv = PairStillThere(context_, *card, target);
    if (rv != CKR_OK) return answer(rv);
    if (target.held) {
        *object = privateKey ? target.pair->GetPrivateKeyHandle() : target.pair->GetPublicKeyHandle();
        return CKR_OK;
    }
    const KeyEntry& entry = target.profile->keys[target.entry];

    const bool publicAlong = PublicKeyWrittenAlong(target, privateKey, rule->records);
    if (rule->records) {
        const Zema4Key written = {privateKey, &key, nullptr, publicHalf, static_cast<std::uint32_t>(n),
                                  Length(key.exponent), 0};
        rv = WriteZema4Position(*card, target, written);
    } else {
        rv = WriteRsaKey(*card, target, key, privateKey);
    }
    if (rv != CKR_OK) return rv;

    // The card holds the key: its object.
    const KeyFields fields = ImportedKeyFields(*target.profile, entry, privateKey, CKK_RSA, values.id.bytes,
                                               static_cast<std::uint32_t>(n));
    if (privateKey) {
        std::unique_ptr<CKO_PublicKey> publicKey;
        if (publicAlong)
            publicKey = std::make_unique<CKO_RSAPublicKey>(
                ImportedKeyFields(*target.profile, entry, false, CKK_RSA, values.id.bytes, static_cast<std::uint32_t>(n)),
                PublicKeyUsage(entry), key.modulus, key.exponent);
        *object = FileKey(target,
                          std::make_unique<CKO_RSAPrivateKey>(fields, ImportedPrivateUsage(entry, false), key.modulus,
                                                              key.exponent),
                          std::move(publicKey), values.id.bytes);
    } else {
        *object = FileKey(target, nullptr,
                          std::make_unique<CKO_RSAPublicKey>(fields, PublicKeyUsage(entry), key.modulus,
                                                             key.exponent),
                          values.id.bytes);
    }
    return CKR_OK;
}

CK_RV TokenWriter::ImportEcKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    ZEMA_Card* card = context_.card;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (card == nullptr) return CKR_FUNCTION_FAILED;

    CreationTemplate read;
    CK_RV rv = CreationTemplate::Read(templ, count, read);
    if (rv != CKR_OK) return rv;
    if (!read.IsKey()) return CKR_TEMPLATE_INCOMPLETE;
    const bool privateKey = read.IsPrivateKey();
    ImportValues values;
    rv = privateKey ? ReadValues(templ, count, kEcPrivateValues, kEcPrivateSecrets, values)
                    : ReadValues(templ, count, kEcPublicValues, values);
    if (rv != CKR_OK) return rv;
    const bool eccCard = context_.cardFlags.eccCard;
    const bool zema4 = card->IsZema4Card();
    if (!eccCard && !zema4) return CKR_TEMPLATE_INCONSISTENT;

    // The curve, from its object identifier; the key's value at its size.
    const Bytes& parameters = values.ecParameters.bytes;
    const std::uint8_t curveCode =
        GetEcAlgorithmCode(parameters.data(), Length(parameters), context_.cardFlags.keyDirectory).code;
    const EcCurve* curve = CurveNamedBy(parameters);
    if (curveCode == kCurveCodeUnknown || curve == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
    const std::size_t field = FieldLength(*curve);
    SecretBytes value;  // the private value, or the public point
    Bytes point;
    if (privateKey ? !PrivateValueOf(values.ecValue.bytes, field, value)
                   : !UncompressedPointOf(values.ecPoint.bytes, field, point))
        return CKR_TEMPLATE_INCONSISTENT;

    // The key's public point: the one given, or the private value's. A
    // point given beside the private value must be that value's point.
    PublicHalf half = {false, point, parameters};
    if (privateKey) {
        half.a = EcPublicPointOf(curve->oid.data, curve->oid.size, value.data(), value.size());
        if (half.a.empty()) return CKR_TEMPLATE_INCONSISTENT;
        rv = ReadValue(templ, count, CKA_EC_POINT, values.ecPoint);
        if (rv != CKR_OK) return rv;
        Bytes given;
        if (values.ecPoint.given && (!UncompressedPointOf(values.ecPoint.bytes, field, given) || given != half.a))
            return CKR_TEMPLATE_INCONSISTENT;
    } else {
        value.assign(point.begin(), point.end());
    }
    const EcKeyParts key = {*curve, parameters, field, curveCode, value, privateKey, half};
    ImportTarget target;
    rv = eccCard ? ImportEcKeyToEccCard(context_, *card, values, key, target)
                 : ImportEcKeyToZema4Card(context_, *card, values, key, target);
    if (rv == kCardDiffers && target.profile != nullptr) differing_ = target.profile->aid;
    if (rv != CKR_OK) return rv;
    if (target.held) {
        *object = privateKey ? target.pair->GetPrivateKeyHandle() : target.pair->GetPublicKeyHandle();
        return CKR_OK;
    }

    const KeyEntry& entry = target.profile->keys[target.entry];
    const KeyFields fields = ImportedKeyFields(*target.profile, entry, privateKey, CKK_EC, values.id.bytes,
                                               static_cast<std::uint32_t>(field));
    if (privateKey) {
        const PrivateKeyFields usage = ImportedPrivateUsage(entry, entry.alwaysAuthenticate != 0);
        std::unique_ptr<CKO_PublicKey> publicKey;
        if (PublicKeyWrittenAlong(target, true, !eccCard))
            publicKey = std::make_unique<CKO_ECPublicKey>(
                ImportedKeyFields(*target.profile, entry, false, CKK_EC, values.id.bytes,
                                  static_cast<std::uint32_t>(field)),
                PublicKeyUsage(entry), parameters, half.a, entry.curveCode);
        *object = FileKey(target, std::make_unique<CKO_ECPrivateKey>(fields, usage, parameters, Bytes()),
                          std::move(publicKey), values.id.bytes);
    } else {
        *object = FileKey(target, nullptr,
                          std::make_unique<CKO_ECPublicKey>(fields, PublicKeyUsage(entry), parameters, half.a,
                                                            entry.curveCode),
                          values.id.bytes);
    }
    return CKR_OK;
}
