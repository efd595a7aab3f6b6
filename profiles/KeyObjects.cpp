/*
 * Builds a key pair's objects from a profile key entry and the material known for it. Shared
 * KeyFields are filled once and copied for each side. The public key is made only when its value
 * is available, and the private key only when the card holds one; each is RSA or EC according to
 * the material's rsa flag. Both go into a new bundle in the store, which then receives each of the
 * entry's certificate places.
 */
#include "profiles/KeyObjects.h"

#include <algorithm>

#include "objects/ApplicationStore.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "objects/EcCurves.h"

namespace {

std::uint32_t Length(const std::vector<std::uint8_t>& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

}  // namespace

// The entry keeps usage as bytes where nonzero means true; every private key made here is
// sensitive.
PrivateKeyFields PrivateKeyUsage(const KeyEntry& entry) {
    PrivateKeyFields usage;
    usage.keyReference = entry.keyReference;
    usage.sensitive = true;
    usage.decrypt = entry.decrypt != 0;
    usage.sign = entry.sign != 0;
    usage.signRecover = entry.signRecover != 0;
    usage.alwaysAuthenticate = entry.alwaysAuthenticate != 0;
    usage.signaturePadding = entry.paddingMode;
    return usage;
}

PublicKeyFields PublicKeyUsage(const KeyEntry& entry) {
    PublicKeyFields usage;
    // Each public right mirrors a private one: decrypt gives encrypt, sign gives verify,
    // sign-recover gives verify-recover.
    usage.encrypt = entry.decrypt != 0;
    usage.verify = entry.sign != 0;
    usage.verifyRecover = entry.signRecover != 0;
    usage.cardKeyReference = entry.keyReference;
    return usage;
}

CKO_KeyCert_Bundle* MakeKeyObjects(ApplicationStore& store, const AppProfile& profile, std::size_t keyIndex,
                                   const KeyMaterial& w, bool eccCard) {
    if (keyIndex >= profile.keys.size() || w.modulusOrPoint.empty()) return nullptr;
    const KeyEntry& entry = profile.keys[keyIndex];
    KeyFields key;
    key.keyType = entry.keyType;
    key.aid = profile.aid;
    key.id = w.id;
    key.subject = w.subject;
    key.allowedMechanisms = entry.mechanisms;
    // RSA uses the modulus byte count; EC uses half of the point without its first byte, so a
    // 65-byte point gives (65 - 1) / 2 = 32.
    key.keySize = static_cast<std::uint32_t>(w.rsa ? w.modulusOrPoint.size() : (w.modulusOrPoint.size() - 1) / 2);
    key.modifiable = entry.fixed == 0;

    std::unique_ptr<CKO_PublicKey> publicKey;
    if (w.publicAvailable) {
        KeyFields fields = key;
        fields.label = entry.publicLabel;
        fields.fid = w.publicFid;
        fields.keyNumber = entry.publicRecord;
        const PublicKeyFields usage = PublicKeyUsage(entry);
        if (!w.rsa) {
            // A key whose parameters name no known curve gets no objects.
            const std::uint8_t code =
                GetEcAlgorithmCode(w.exponentOrParameters.data(), Length(w.exponentOrParameters), eccCard).code;
            // Parameters of two bytes or fewer, or a code of 0 or unknown, abandon the whole pair,
            // the private key included.
            if (w.exponentOrParameters.size() <= 2 || code == 0 || code == kCurveCodeUnknown) return nullptr;
            fields.derive = entry.derive != 0;
            publicKey =
                std::make_unique<CKO_ECPublicKey>(fields, usage, w.exponentOrParameters, w.modulusOrPoint, code);
        } else if (!w.exponentOrParameters.empty()) {
            // An empty RSA exponent skips only the public object; the private key can still be
            // made.
            fields.derive = false;
            publicKey = std::make_unique<CKO_RSAPublicKey>(fields, usage, w.modulusOrPoint, w.exponentOrParameters);
        }
    }

    std::unique_ptr<CKO_PrivateKey> privateKey;
    if (w.privatePresent) {
        KeyFields fields = key;
        fields.label = entry.privateLabel;
        fields.fid = entry.privateKeyFid;
        fields.derive = entry.derive != 0;
        fields.keyNumber = entry.privateRecord;
        PrivateKeyFields usage = PrivateKeyUsage(entry);
        usage.alwaysSensitive = true;
        usage.neverExtractable = true;
        // The RSA and EC constructors take the two values in opposite orders: modulus then
        // exponent, but parameters then point.
        if (w.rsa)
            privateKey = std::make_unique<CKO_RSAPrivateKey>(fields, usage, w.modulusOrPoint, w.exponentOrParameters);
        else
            privateKey = std::make_unique<CKO_ECPrivateKey>(fields, usage, w.exponentOrParameters, w.modulusOrPoint);
    }
    if (!privateKey && !publicKey) return nullptr;

    BundleFields bundleFields;
    bundleFields.certificateLimit = entry.certificateCount;
    bundleFields.id = w.id;
    // Stored one-based, so keyIndex 0 is kept as 1.
    bundleFields.keyEntryIndex = static_cast<std::uint16_t>(keyIndex + 1);
    bundleFields.recordNumber = entry.publicRecord;
    CKO_KeyCert_Bundle* bundle = store.AddBundle(std::move(privateKey), std::move(publicKey), bundleFields);
    if (bundle == nullptr) return nullptr;
    // A certificate count above the array size is clamped so that certificates[l] stays in range.
    const std::size_t positions = std::min<std::size_t>(entry.certificateCount, KeyEntry::kMaxCertificates);
    for (std::size_t l = 0; l < positions; ++l) {
        const CertEntry& place = entry.certificates[l];
        const auto& certificate = w.certificates[l];
        // An empty place becomes a slot named by the entry's fid and label; a certificate without
        // its own id takes the key's id.
        if (!certificate)
            bundle->AddCertificateSlot(place.fid, place.label.c_str());
        else if (certificate->Id().empty())
            bundle->AddCertificateWithId(*certificate, w.id);
        else
            bundle->AddCertificate(*certificate);
    }
    return bundle;
}
