// Keys imported on ZEMA 4.0 cards (KeyImportZema4.h).
#include "token/writing/KeyImportZema4.h"

#include <vector>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "profiles/ProfileBuilders.h"
#include "token/writing/KeyImportCardWrites.h"
#include "token/writing/KeyImportObjects.h"
#include "token/writing/KeyImportRecovery.h"

namespace key_import {

namespace {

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
CK_RV WriteZema4Position(ZEMA_Card& card, const ImportTarget& target, const Zema4Key& key) {
    const KeyEntry& entry = target.profile->keys[target.entry];
    const std::uint16_t keyInfoFile = KeyInfoFileOf(*target.profile);
    const unsigned privateRecords = key.rsa != nullptr ? 6 : 1;
    const bool writePublic = target.pair == nullptr || !target.pair->HasPublicKey();
    const bool nameOnly = !key.privateKey && (target.pair == nullptr || !target.pair->HasPrivateKey());
    bool wrotePrivate = false, wrotePublic = false;
    plat::LONG rv = plat::SCARD_S_SUCCESS;
    if (key.privateKey) {
        wrotePrivate = true;
        rv =
            key.rsa != nullptr
                ? CardStorage(card).WriteRsaPrivateKey(
                      entry.privateKeyFid, key.keyLength, key.secondLength, KeyPartOf(key.rsa->p),
                      KeyPartOf(key.rsa->q), KeyPartOf(key.rsa->dP), KeyPartOf(key.rsa->dQ), KeyPartOf(key.rsa->qInv),
                      key.rsa->exponent.data(), false, nullptr, entry.privateRecord)
                : CardStorage(card).WriteRsaPrivateKey(entry.privateKeyFid, key.keyLength, key.secondLength, {}, {}, {},
                                                       {}, {}, nullptr, true, key.ecValue->data(), entry.privateRecord);
    }
    if (rv == plat::SCARD_S_SUCCESS && writePublic) {
        wrotePublic = true;
        const PublicHalf& h = key.half;
        rv = h.rsa ? CardStorage(card).WritePublicKey(entry.publicKeyFid, Length(h.a), Length(h.b), h.a.data(),
                                                      h.b.data(), nullptr, nullptr, entry.publicRecord)
                   : CardStorage(card).WritePublicKey(entry.publicKeyFid, Length(h.b), Length(h.a), nullptr, nullptr,
                                                      h.b.data(), h.a.data(), entry.publicRecord);
    }
    bool unanswered = card.Unanswered();
    if (rv == plat::SCARD_S_SUCCESS) {
        if (key.privateKey)
            rv = CardStorage(card).WriteKeyRecord(entry.privateKeyFid, keyInfoFile, entry.keyReference, key.keyLength,
                                                  key.secondLength, entry.privateRecord, key.curveCode,
                                                  key.rsa == nullptr);
        else if (nameOnly)
            rv = CardStorage(card).WriteKeyNaming(keyInfoFile, entry.keyReference);
        if (rv == plat::SCARD_S_SUCCESS) return CKR_OK;
        // The description's answer lost, or a refusal: what the card did is
        // read back, for a card may refuse a command it carried out (a
        // memory fault it reports after the write, another application's
        // reset that took the PIN before the answer). A card that took it
        // holds the key whole, and the import is done; one that did not is
        // undone as after a refusal; one that does not tell is left as it
        // is, its records kept, for clearing them under a description the
        // card may hold would leave a key that does not work.
        const std::vector<std::uint8_t> description =
            key.privateKey ? CardStorage(card).KeyDescriptionOf(entry.privateKeyFid, entry.keyReference,
                                                                key.keyLength, key.secondLength, entry.privateRecord,
                                                                key.curveCode, key.rsa == nullptr)
                           : CardStorage::KeyNamingOf(entry.keyReference);
        switch (CardStorage(card).KeyDescriptionState(keyInfoFile, entry.keyReference, description)) {
            case CardStorage::Description::Holds:
                return CKR_OK;
            case CardStorage::Description::Other:
                unanswered = false;
                break;
            case CardStorage::Description::Unknown:
                unanswered = true;
                break;
        }
    }
    // Undone where the card answered the failing step; without an answer
    // the card may hold the key whole, or what nothing shows.
    const CK_RV failure = unanswered ? CKR_DEVICE_ERROR : WriteFailure(rv);
    if (!unanswered) {
        if (wrotePublic) ClearRecordOf(card, entry.publicKeyFid, entry.publicRecord, 1);
        if (wrotePrivate) ClearRecordOf(card, entry.privateKeyFid, entry.privateRecord, privateRecords);
    }
    return failure;
}

// The application of a ZEMA 4.0 card an RSA key goes to: the card's Ext.
// application, which the token shows (its EF.DIR names it). An answer that
// it is not there contradicts the token and, like any answer that does not
// say it is there, ends the import before any write.
CK_RV EnterZema4RsaApplication(const WriteContext& context, ZEMA_Card& card, ImportTarget& target) {
    target.profile = context.state.FindProfile(kExt4ProfileNumber);
    if (target.profile == nullptr) return CKR_FUNCTION_FAILED;
    if (!card.Succeeded(card.SelectApplication(target.profile->aid.data(), Length(target.profile->aid))))
        return card.Unanswered() ? CKR_DEVICE_ERROR : CKR_FUNCTION_FAILED;
    target.store = context.objects.FindApplicationStore(target.profile->aid.data(), target.profile->aid.size());
    return target.store != nullptr ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace

CK_RV ImportRsaKeyToZema4Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                              const RsaKeyParts& key, bool privateKey, ImportTarget& target,
                              CK_OBJECT_HANDLE_PTR object) {
    CK_RV rv = EnterZema4RsaApplication(context, card, target);
    if (rv != CKR_OK) return rv;
    const PublicHalf publicHalf = {true, key.modulus, key.exponent};
    rv = ChoosePosition(card, kZema4RsaPositions, values, publicHalf, privateKey, true, target);
    if (rv == CKR_OK) rv = PairStillThere(context, card, target);
    if (rv != CKR_OK) return rv;
    if (target.held) {
        *object = HeldKeyOf(target, privateKey);
        return CKR_OK;
    }

    const bool publicWritten = PublicKeyWritten(target, privateKey, true);
    const Zema4Key written = {privateKey, &key, nullptr, publicHalf, Length(key.modulus), Length(key.exponent), 0};
    rv = WriteZema4Position(card, target, written);
    if (rv != CKR_OK) return rv;
    // The card holds the key: its objects.
    *object = FileRsaKey(target, key, values.id.bytes, privateKey, publicWritten);
    return CKR_OK;
}

CK_RV ImportEcKeyToZema4Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                             const EcKeyParts& key, ImportTarget& target, CK_OBJECT_HANDLE_PTR object) {
    if (!card.Succeeded(
            card.SelectApplication(kExtApplication.bytes, static_cast<std::uint32_t>(kExtApplication.length))))
        return card.Unanswered() ? CKR_DEVICE_ERROR : CKR_FUNCTION_FAILED;
    CK_RV rv = TargetApplication(context, kExt4ProfileNumber, target);
    if (rv != CKR_OK) return rv;
    rv = ChoosePosition(card, kZema4EcPositions, values, key.half, key.privateKey, false, target);
    if (rv == CKR_OK) rv = PairStillThere(context, card, target);
    if (rv != CKR_OK) return rv;
    if (target.held) {
        *object = HeldKeyOf(target, key.privateKey);
        return CKR_OK;
    }
    const bool publicWritten = PublicKeyWritten(target, key.privateKey, true);
    const Zema4Key written = {key.privateKey,
                              nullptr,
                              &key.value,
                              key.half,
                              static_cast<std::uint32_t>(key.field),
                              Length(key.parameters),
                              key.curveCode};
    rv = WriteZema4Position(card, target, written);
    if (rv != CKR_OK) return rv;
    target.profile->keys[target.entry].curveCode = key.curveCode;
    *object = FileEcKey(target, key, values.id.bytes, publicWritten);
    return CKR_OK;
}

}  // namespace key_import
