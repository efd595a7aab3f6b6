#include "token/writing/KeyImportObjects.h"

#include <utility>

#include "objects/ApplicationStore.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "profiles/KeyObjects.h"

namespace key_import {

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

PrivateKeyFields ImportedPrivateUsage(const KeyEntry& entry, bool alwaysAuthenticate) {
    PrivateKeyFields usage = PrivateKeyUsage(entry);
    usage.alwaysAuthenticate = alwaysAuthenticate;
    usage.signaturePadding = kHostPadsSignature;
    return usage;
}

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

}  // namespace key_import
