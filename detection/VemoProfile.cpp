// The Vemo slot profile: an RSA card with the signature application, or an
// ECC card with the eSign application, recognised and described in one
// pass. Every object and mechanism of the token is made here; a Vemo token
// loads nothing later.
#include <memory>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "detection/TokenDetector.h"
#include "objects/CKO_Certificate.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "profiles/MechanismTables.h"
#include "profiles/VemoIndicators.h"
#include "token/TokenSlot.h"

namespace {

const std::vector<std::uint8_t> kVemoAid = {0xD2, 0x76, 0x00, 0x00, 0x66, 0x01};
constexpr std::uint8_t kEsignAid[] = {0xA0, 0x00, 0x00, 0x01, 0x67, 0x45, 0x53, 0x49, 0x47, 0x4E};
constexpr std::uint16_t kVemoApplicationNumber = 0xDF01;
constexpr const char* kModelM = "ZEMA 3.0 Vemo M";

constexpr std::uint16_t kDirectoryFile = 0x2F00;
constexpr std::uint16_t kKeyDescriptionFile = 0x5349;
constexpr std::uint16_t kPublicKeyFile = 0x4531;  // record 1 the modulus, record 2 the exponent
constexpr std::uint16_t kRootKeyInfoFile = 0xB000;
constexpr std::uint8_t kVemoKeyReference = 0x81;
constexpr std::uint32_t kVemoKeySize = 256;
constexpr std::uint32_t kVemoCertificateLimit = 3;
constexpr const char* kRootKeyInfoLabel = "Vemo PublicRootKeyInfo";

// The signature certificates of the RSA card: file and label, in the order
// in which the first one read gives the key pair its ID and subject.
struct CertificatePlace {
    std::uint16_t fid;
    const char* label;
};
// Order matters twice. Walking this table top to bottom, the first certificate read supplies the
// key pair's ID and subject. Each index also names the fid and label of the place reserved when
// that file cannot be read.
const CertificatePlace kVemoCertificates[] = {
    {0xC000, "Vemo Signature Certificate 1"},
    {0xC008, "Vemo Signature Certificate 2"},
    {0xC00E, "Vemo Signature Certificate 3"},
};

// The allowed mechanisms of both keys of the RSA card.
const std::vector<CK_MECHANISM_TYPE> kVemoKeyMechanisms = {
    CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP,   CKM_RSA_9796, CKM_SHA1_RSA_PKCS,   CKM_SHA_1,  CKM_SHA256_RSA_PKCS,
    CKM_SHA256,   CKM_SHA384_RSA_PKCS, CKM_SHA384,   CKM_SHA512_RSA_PKCS, CKM_SHA512, CKM_RIPEMD160_RSA_PKCS,
};

// Builds the fields shared by both RSA key objects. With a null first, the ID and subject keep
// their defaults, so a card with no readable certificate still yields a key pair without them.
KeyFields VemoKeyFields(const char* label, std::uint16_t fid, const CKO_Certificate* first) {
    KeyFields fields;
    fields.keyType = CKK_RSA;
    fields.label = label;
    fields.aid = kVemoAid;
    fields.fid = fid;
    if (first != nullptr) {
        fields.id = first->Id();
        fields.subject =
            ExtractCertificateFields(first->Value().data(), static_cast<std::uint32_t>(first->Value().size())).subject;
    }
    fields.allowedMechanisms = kVemoKeyMechanisms;
    fields.keySize = kVemoKeySize;
    fields.keyNumber = 0;
    return fields;
}

}  // namespace

void TokenDetector::LoadVemoProfile(TokenSlot& slot) {
    ZEMA_Card& card = *slot.CardObject();
    // eccCard is reset before the ATR tests. The second ATR is tested first, so a card matching
    // both is taken as an ECC card without eccVariant being set.
    slot.State().Card().eccCard = false;
    if (card.MatchesEccAtr2()) {
        slot.State().Card().eccCard = true;
    } else if (card.MatchesEccAtr1()) {
        slot.State().Card().eccCard = true;
        slot.State().Card().eccVariant = true;
    }
    if (slot.State().Card().eccCard) {
        LoadVemoEccCard(slot, card);
    } else {
        LoadVemoRsaCard(slot, card);
    }
}

void TokenDetector::LoadVemoEccCard(TokenSlot& slot, ZEMA_Card& card) {
    slot.State().Card().eccProfile = true;
    slot.SetSecureChannel(false);
    slot.SetUserPinRef(0x81);
    slot.SetSoPinRef(0x82);
    slot.SetSlotAid(kEsignAid, sizeof kEsignAid);
    RecognizeToken(slot);
    bool indicator = false;
    // The indicator is searched in the directory file, read from offset 0 under the master file.
    // If any of the three steps fails it stays false, no model is set, and BuildEsignProfile is
    // told so.
    if (card.Succeeded(card.SelectMasterFile()) && card.Succeeded(card.SelectEF(kDirectoryFile)) &&
        card.Succeeded(card.ReadBinary(0)))
        indicator = HasEsignModelMarker(card.GetResponse(), card.GetResponseLength());
    if (indicator) slot.SetTokenModel(kModelM);
    BuildEsignProfile(slot, indicator);
}

void TokenDetector::LoadVemoRsaCard(TokenSlot& slot, ZEMA_Card& card) {
    const auto aidLength = static_cast<std::uint32_t>(kVemoAid.size());
    slot.SetSecureChannel(true);
    slot.SetSlotAid(kVemoAid.data(), aidLength);
    slot.SetUserPinRef(0x81);
    slot.SetSoPinRef(0x00);
    // Without a connection, or when EF.DIR does not list the application, the slot keeps only its
    // AID, PIN references and secure-channel setting.
    if (!card.IsConnected()) return;
    if (card.FindAidInEfDir(kVemoAid.data(), aidLength) != plat::SCARD_S_SUCCESS) return;
    AddVendorInfoObject(slot);
    if (!RecognizeToken(slot) || !slot.IsTokenRecognized()) return;
    // Everything below is read inside the application, so failing to select it ends with empty
    // token info and no application store.
    if (!card.Succeeded(card.SelectMasterFile()) ||
        !card.Succeeded(card.SelectApplication(kVemoAid.data(), aidLength))) {
        SetEmptyTokenInfo(slot);
        return;
    }
    ApplicationStore& store = slot.State().AddApplicationStore(kVemoAid.data(), aidLength, kVemoApplicationNumber);

    // A card that describes its signature key in EF 5349 is not a model M card.
    bool indicator = true;
    // The indicator starts true, so a card whose EF 5349 cannot be selected, or whose record 1
    // cannot be read, is still treated as model M.
    if (card.Succeeded(card.SelectEF(kKeyDescriptionFile)) && card.Succeeded(card.ReadRecord(1)))
        indicator = !HasVemoSignatureKeyDescription(card.GetResponse(), card.GetResponseLength());
    if (indicator) slot.SetTokenModel(kModelM);

    std::vector<std::unique_ptr<CKO_Certificate>> certificates;
    const CKO_Certificate* first = nullptr;
    for (const CertificatePlace& place : kVemoCertificates) {
        certificates.push_back(ReadCertificateObject(slot, place.fid, kVemoAid, place.label));
        // first ends as the first non-null certificate in table order. For example, if 0xC000
        // fails but 0xC008 reads, certificate 2 gives the ID and subject. Null entries are pushed
        // too, keeping index i aligned with kVemoCertificates[i].
        if (first == nullptr) first = certificates.back().get();
    }

    // The key pair is described only when its public key can be read:
    // record 1 the modulus, record 2 the exponent.
    std::vector<std::uint8_t> modulus, exponent;
    // Copies the response only on success. In the && chain below, the exponent is read only after
    // the modulus, both from EF 4531 while it stays selected.
    const auto readRecord = [&card](std::uint8_t record, std::vector<std::uint8_t>& into) {
        if (!card.Succeeded(card.ReadRecord(record))) return false;
        into = card.Response();
        return true;
    };
    const bool publicKeyRead =
        card.Succeeded(card.SelectEF(kPublicKeyFile)) && readRecord(1, modulus) && readRecord(2, exponent);
    if (!publicKeyRead) {
        // An unreadable public key leaves the token unrecognized, yet the mechanisms and root key
        // info below are still added.
        slot.SetTokenRecognized(false);
    } else {
        PrivateKeyFields privateUsage;
        privateUsage.keyReference = kVemoKeyReference;
        privateUsage.sensitive = privateUsage.alwaysSensitive = privateUsage.neverExtractable = true;
        privateUsage.sign = privateUsage.signRecover = true;
        // Only a card that is not model M gets alwaysAuthenticate, so its private key needs a
        // login for each operation.
        privateUsage.alwaysAuthenticate = !indicator;
        // The private key gets fid 0 and the public key EF 4531. Both take the ID and subject from
        // first, and both take the same modulus and exponent.
        auto privateKey = std::make_unique<CKO_RSAPrivateKey>(VemoKeyFields("Vemo Private Key", 0, first), privateUsage,
                                                              modulus, exponent);
        PublicKeyFields publicUsage;
        publicUsage.verify = publicUsage.verifyRecover = true;
        auto publicKey = std::make_unique<CKO_RSAPublicKey>(VemoKeyFields("Vemo Public Key", kPublicKeyFile, first),
                                                            publicUsage, modulus, exponent);
        BundleFields fields;
        fields.certificateLimit = kVemoCertificateLimit;
        // The bundle takes the private key's ID. That is the first read certificate's ID, or the
        // default when none was read.
        fields.id = privateKey->Id();
        fields.keyEntryIndex = 1;
        fields.recordNumber = 0;
        CKO_KeyCert_Bundle* bundle = store.AddBundle(std::move(privateKey), std::move(publicKey), fields);
        // Each certificate read joins the pair with its ID; a place whose
        // file could not be read waits for a certificate.
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            if (certificates[i] != nullptr) {
                bundle->AddCertificateWithId(*certificates[i], fields.id);
            } else {
                bundle->AddCertificateSlot(kVemoCertificates[i].fid, kVemoCertificates[i].label);
            }
        }
    }

    // Mechanisms are added whether or not the key pair was built.
    slot.State().AddMechanisms(VemoRsaMechanisms());

    // Root key info is read from offset 0 of EF B000. On failure the token info is set empty,
    // after the objects and mechanisms above were already added.
    if (!card.Succeeded(card.SelectEF(kRootKeyInfoFile)) || !card.Succeeded(card.ReadBinary(0))) {
        SetEmptyTokenInfo(slot);
        return;
    }
    DataObjectFields rootKeyInfo;
    rootKeyInfo.label = kRootKeyInfoLabel;
    rootKeyInfo.aid = kVemoAid;
    rootKeyInfo.fid = kRootKeyInfoFile;
    const std::string application = kRootKeyInfoLabel;
    // The application attribute holds the label's characters without a terminating null.
    rootKeyInfo.application.assign(application.begin(), application.end());
    rootKeyInfo.value = card.Response();
    rootKeyInfo.isPrivate = false;
    store.AddDataObject(rootKeyInfo);
}
