// The eSign application of a Vemo ECC card: one EC signature key whose public
// key comes from its certificate, loaded at once when the token is detected.
#include <memory>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "detection/TokenDetector.h"
#include "objects/CKO_Certificate.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/EcCurves.h"
#include "profiles/MechanismTables.h"
#include "token/TokenSlot.h"

namespace {

const std::vector<std::uint8_t> kEsignAid = {0xA0, 0x00, 0x00, 0x01, 0x67, 0x45, 0x53, 0x49, 0x47, 0x4E};
constexpr std::uint16_t kEsignApplicationNumber = 0xDF01;

// The eSign key: labels, card key reference, the file of its certificate and
// the certificate's label. The key has no public-key file of its own: its
// public key is the certificate's, and its public key object is named by
// the file 45xx whose low byte is that of the certificate's file.
constexpr const char* kPublicLabel = "Public eSign Signature Key ECC";
constexpr const char* kPrivateLabel = "Private eSign Signature Key ECC";
constexpr std::uint8_t kKeyReference = 0x84;
constexpr std::uint16_t kCertificateFile = 0xC001;
constexpr const char* kCertificateLabel = "ECC eSign Signature Certificate";
constexpr std::uint16_t kPublicKeyFileBase = 0x4500;
constexpr std::uint8_t kNoRecord = 0xFF;

// ECDSA with SHA-1 and SHA-256; SHA-384 and SHA-512 only on cards that are
// not ECC cards.
std::vector<CK_MECHANISM_TYPE> EsignMechanisms(bool eccCard) {
    std::vector<CK_MECHANISM_TYPE> mechanisms = {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256};
    if (!eccCard) mechanisms.insert(mechanisms.end(), {CKM_ECDSA_SHA384, CKM_ECDSA_SHA512});
    return mechanisms;
}

}  // namespace

void TokenDetector::BuildEsignProfile(TokenSlot& slot, bool modelIndicator) {
    ZEMA_Card* card = slot.CardObject();
    const bool eccCard = slot.State().Card().eccCard;
    const auto aidLength = static_cast<std::uint32_t>(kEsignAid.size());
    if (card != nullptr && card->Succeeded(card->SelectApplication(kEsignAid.data(), aidLength))) {
        ApplicationStore& store =
            slot.State().AddApplicationStore(kEsignAid.data(), aidLength, kEsignApplicationNumber);
        const std::unique_ptr<CKO_Certificate> certificate =
            ReadCertificateObject(slot, kCertificateFile, kEsignAid, kCertificateLabel);
        const std::vector<std::uint8_t> point = certificate ? certificate->GetEcPoint() : std::vector<std::uint8_t>();
        const std::vector<std::uint8_t> params = certificate ? certificate->GetEcParams() : std::vector<std::uint8_t>();
        const std::uint8_t curveCode =
            GetEcAlgorithmCode(params.data(), static_cast<std::uint32_t>(params.size()), eccCard).code;
        // A key without a public point, or on a curve the token does not
        // know, gets no objects.
        if (point.size() > 1 && params.size() > 2 && curveCode != 0 && curveCode != kCurveCodeUnknown) {
            KeyFields key;
            key.keyType = CKK_EC;
            key.aid = kEsignAid;
            key.id = certificate->Id();
            key.subject = ExtractCertificateFields(certificate->Value().data(),
                                                   static_cast<std::uint32_t>(certificate->Value().size()))
                              .subject;
            key.allowedMechanisms = EsignMechanisms(eccCard);
            key.keySize = static_cast<std::uint32_t>((point.size() - 1) / 2);
            key.keyNumber = kNoRecord;

            KeyFields publicKey = key;
            publicKey.label = kPublicLabel;
            publicKey.fid = static_cast<std::uint16_t>(kPublicKeyFileBase | (kCertificateFile & 0xFF));
            PublicKeyFields publicUsage;
            publicUsage.verify = true;
            publicUsage.cardKeyReference = kKeyReference;

            KeyFields privateKey = key;
            privateKey.label = kPrivateLabel;
            privateKey.fid = 0;
            PrivateKeyFields privateUsage;
            privateUsage.keyReference = kKeyReference;
            privateUsage.sensitive = privateUsage.alwaysSensitive = privateUsage.neverExtractable = true;
            privateUsage.sign = true;
            privateUsage.alwaysAuthenticate = !modelIndicator;

            BundleFields fields;
            fields.certificateLimit = 1;
            fields.id = key.id;
            fields.keyEntryIndex = 1;
            fields.recordNumber = kNoRecord;
            CKO_KeyCert_Bundle* bundle = store.AddBundle(
                std::make_unique<CKO_ECPrivateKey>(privateKey, privateUsage, params, point),
                std::make_unique<CKO_ECPublicKey>(publicKey, publicUsage, params, point, curveCode), fields);
            bundle->AddCertificate(*certificate);
        }
    }
    slot.State().AddMechanisms(EcMechanisms(256, 256, false, eccCard));
}
