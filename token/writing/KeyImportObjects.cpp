// The objects of an imported key (KeyImportObjects.h).
#include "token/writing/KeyImportObjects.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "objects/ApplicationStore.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "profiles/AppProfile.h"
#include "profiles/KeyObjects.h"

namespace key_import {

namespace {

// What an imported key's objects take from its key entry: the entry's
// labels, files, key reference, numbers, usage and mechanisms; the
// caller's CKA_ID; modifiable, and not made on the card.
KeyFields ImportedKeyFields(const AppProfile& profile, const KeyEntry& entry, bool privateKey, CK_KEY_TYPE keyType,
                            const Bytes& id, std::uint32_t keySize) {
    KeyFields key;
    key.keyType = keyType;
    key.label = privateKey ? entry.privateLabel : entry.publicLabel;
    key.aid = profile.aid;
    key.fid = privateKey ? entry.privateKeyFid : entry.publicKeyFid;
    key.id = id;
    key.allowedMechanisms = entry.mechanisms;
    key.keySize = keySize;
    key.modifiable = true;
    key.derive = entry.derive != 0;
    key.keyNumber = privateKey ? entry.privateRecord : entry.publicRecord;
    key.local = false;
    return key;
}

// An imported private key has its entry's usage, but it was neither always
// sensitive nor never extractable: it came from outside the card. The host
// pads its signatures.
PrivateKeyFields ImportedPrivateUsage(const KeyEntry& entry, bool alwaysAuthenticate) {
    PrivateKeyFields usage = PrivateKeyUsage(entry);
    usage.alwaysAuthenticate = alwaysAuthenticate;
    usage.signaturePadding = kHostPadsSignature;
    return usage;
}

// The key goes into the position's key pair, or into a new pair of the
// application that gets the entry's first certificate place; either way
// the position counts as loaded from now on.
CK_OBJECT_HANDLE FileKey(ImportTarget& target, std::unique_ptr<CKO_PrivateKey> privateKey,
                         std::unique_ptr<CKO_PublicKey> publicKey, const Bytes& id) {
    const CK_OBJECT_HANDLE handle = privateKey ? privateKey->GetHandle() : publicKey->GetHandle();
    const KeyEntry& entry = target.profile->keys[target.entry];
    if (target.pair != nullptr) {
        if (privateKey) target.pair->SetPrivateKey(std::move(privateKey));
        if (publicKey) target.pair->SetPublicKey(std::move(publicKey));
    } else {
        BundleFields fields;
        fields.certificateLimit = entry.certificateCount;
        fields.id = id;
        fields.keyEntryIndex = static_cast<std::uint16_t>(target.entry + 1);
        fields.recordNumber = entry.publicRecord;
        CKO_KeyCert_Bundle* pair = target.store->AddBundle(std::move(privateKey), std::move(publicKey), fields);
        const CertEntry& place = entry.certificates[0];
        if (pair != nullptr && entry.certificateCount > 0 && place.present)
            pair->AddCertificateSlot(place.fid, place.label.c_str());
    }
    StoreLoadState& state = target.store->LoadState();
    const auto index = static_cast<std::uint32_t>(target.entry);
    state.pendingKeys.erase(index);
    state.unmatchedKeys.erase(index);
    state.visitedKeys.insert(index);
    return handle;
}

}  // namespace

CK_OBJECT_HANDLE FileRsaKey(ImportTarget& target, const RsaKeyParts& key, const Bytes& id, bool privateKey,
                            bool publicKey) {
    const KeyEntry& entry = target.profile->keys[target.entry];
    const auto n = static_cast<std::uint32_t>(key.modulus.size());
    std::unique_ptr<CKO_RSAPrivateKey> privateObject;
    std::unique_ptr<CKO_RSAPublicKey> publicObject;
    if (privateKey)
        privateObject = std::make_unique<CKO_RSAPrivateKey>(
            ImportedKeyFields(*target.profile, entry, true, CKK_RSA, id, n), ImportedPrivateUsage(entry, false),
            key.modulus, key.exponent);
    if (publicKey)
        publicObject = std::make_unique<CKO_RSAPublicKey>(
            ImportedKeyFields(*target.profile, entry, false, CKK_RSA, id, n), PublicKeyUsage(entry), key.modulus,
            key.exponent);
    return FileKey(target, std::move(privateObject), std::move(publicObject), id);
}

CK_OBJECT_HANDLE FileEcKey(ImportTarget& target, const EcKeyParts& key, const Bytes& id, bool publicKey) {
    const KeyEntry& entry = target.profile->keys[target.entry];
    const auto size = static_cast<std::uint32_t>(key.field);
    std::unique_ptr<CKO_ECPrivateKey> privateObject;
    std::unique_ptr<CKO_ECPublicKey> publicObject;
    if (key.privateKey)
        privateObject = std::make_unique<CKO_ECPrivateKey>(
            ImportedKeyFields(*target.profile, entry, true, CKK_EC, id, size),
            ImportedPrivateUsage(entry, entry.alwaysAuthenticate != 0), key.parameters, Bytes());
    if (publicKey)
        publicObject = std::make_unique<CKO_ECPublicKey>(
            ImportedKeyFields(*target.profile, entry, false, CKK_EC, id, size), PublicKeyUsage(entry), key.parameters,
            key.half.a, entry.curveCode);
    return FileKey(target, std::move(privateObject), std::move(publicObject), id);
}

CK_OBJECT_HANDLE HeldKeyOf(const ImportTarget& target, bool privateKey) {
    return privateKey ? target.pair->GetPrivateKeyHandle() : target.pair->GetPublicKeyHandle();
}

}  // namespace key_import
