// The key-directory card describes its keys itself: EF 4F01 holds one
// key-information record per key, EF 4F02 one certificate-information record
// per certificate and EF 4F03 one domain-parameter record per curve, all in
// the card's key-directory application. Every key, certificate and bundle of
// the card is made at once from them.
#include <memory>
#include <string>
#include <vector>

#include "card/BerTlv.h"
#include "card/ZEMA_Card.h"
#include "detection/TokenDetector.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "objects/KeyValues.h"
#include "profiles/CertInfoList.h"
#include "profiles/DomainInfoList.h"
#include "profiles/KeyInfoList.h"
#include "token/TokenSlot.h"

namespace {

const std::vector<std::uint8_t> kKeyDirectoryAid = {0xD2, 0x76, 0x00, 0x01, 0x32, 0x44,
                                                    0x45, 0x42, 0x4F, 0x53, 0x30, 0x33};
constexpr std::uint16_t kApplicationNumber = 0x7F92;
constexpr std::uint16_t kKeyInfoFile = 0x4F01;
constexpr std::uint16_t kCertInfoFile = 0x4F02;
constexpr std::uint16_t kDomainInfoFile = 0x4F03;
// The records of each file that are looked at: 1 to 32.
constexpr int kLastRecord = 32;

// The allowed mechanisms of the card's keys, public and private alike.
const std::vector<CK_MECHANISM_TYPE> kRsaMechanisms = {CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS};
const std::vector<CK_MECHANISM_TYPE> kEcMechanisms = {CKM_ECDSA, CKM_ECDSA_SHA1};

// The public-key template of a public-key file, and its elements.
constexpr std::uint16_t kPublicKeyTemplateTag = 0x7F49;
constexpr std::uint8_t kModulusTag = 0x81;
constexpr std::uint8_t kExponentTag = 0x82;
constexpr std::uint8_t kPointTag = 0x86;

// Records 1 to 32 of the selected record file. A record counts when it was
// read and is not empty or cleared (first byte 00).
template <class Record>
void ReadRecords(ZEMA_Card& card, RecordList<Record>& list) {
    for (int n = 1; n <= kLastRecord; ++n) {
        if (!card.Succeeded(card.ReadRecord(static_cast<std::uint8_t>(n)))) continue;
        const std::vector<std::uint8_t>& record = card.Response();
        if (record.empty() || record[0] == 0x00) continue;
        list.Append(Record(record.data(), record.size()));
    }
}

std::vector<std::uint8_t> ChildValue(const BerTlv& element, std::uint8_t tag) {
    const std::unique_ptr<BerTlv> child = element.FindChild(tag);
    if (child == nullptr || child->ValueLength() == 0) return {};
    const std::uint8_t* value = child->Bytes() + child->TagSize() + child->LengthFieldSize();
    return std::vector<std::uint8_t>(value, value + child->ValueLength());
}

// What a key's public-key file holds: an RSA modulus and exponent, or an EC
// point.
struct PublicValues {
    std::vector<std::uint8_t> modulus;
    std::vector<std::uint8_t> exponent;
    std::vector<std::uint8_t> point;
};

// The public-key file of a key with a public-key reference, when it holds a
// public-key template (7F49).
PublicValues ReadPublicValues(ZEMA_Card& card, const KeyInfoRecord& key) {
    PublicValues values;
    if (!key.HasPublicKeyReference() || key.GetPublicKeyFid() == 0) return values;
    if (!card.Succeeded(card.SelectEF(key.GetPublicKeyFid())) || !card.Succeeded(card.ReadBinary(0))) return values;
    const std::vector<std::uint8_t>& file = card.Response();
    const BerTlv element(file.data(), static_cast<std::int32_t>(file.size()));
    if (!element.HasTag(kPublicKeyTemplateTag)) return values;
    if (key.IsRsa()) {
        values.modulus = ChildValue(element, kModulusTag);
        values.exponent = ChildValue(element, kExponentTag);
    } else {
        values.point = ChildValue(element, kPointTag);
    }
    return values;
}

// One key of the card as its records and files describe it.
struct DirectoryKey {
    const KeyInfoRecord& record;
    std::uint8_t index;  // n: the key's place among the key records, from 1
    std::vector<std::uint8_t> id;
    // The curve of an EC key: its domain record, when that names a known curve.
    const DomainInfoRecord* domain;
    RsaPublicValues rsa;
    std::vector<std::uint8_t> point;

    // In bytes: the modulus length, or half the point's length; 0 when the
    // public value is unknown.
    std::uint32_t Size() const {
        return static_cast<std::uint32_t>(record.IsRsa() ? rsa.modulus.size() : point.size() / 2);
    }
    KeyFields Fields(const std::string& label, std::uint16_t fid) const {
        KeyFields fields;
        fields.keyType = record.GetKeyType();
        fields.label = label;
        fields.aid = kKeyDirectoryAid;
        fields.fid = fid;
        fields.id = id;
        fields.allowedMechanisms = record.IsRsa() ? kRsaMechanisms : kEcMechanisms;
        fields.keySize = Size();
        return fields;
    }
};

std::unique_ptr<CKO_PublicKey> MakePublicKey(const DirectoryKey& key) {
    const KeyInfoRecord& record = key.record;
    if (!record.HasPublicKeyReference() || key.Size() == 0) return nullptr;
    KeyFields fields = key.Fields(record.GetPublicLabel(), record.GetPublicKeyFid());
    // Public keys are named by their place in the directory: two keys may
    // share a public-key file, never a place.
    fields.keyNumber = key.index;
    PublicKeyFields usage;
    usage.encrypt = record.IsPublicEncipherKey();
    usage.verify = record.IsPublicVerifyKey();
    usage.verifyRecover = record.IsPublicVerifyKey();
    usage.cardKeyReference = record.GetPublicKeyReference();
    if (record.IsRsa()) {
        if (key.rsa.exponent.empty()) return nullptr;
        return std::make_unique<CKO_RSAPublicKey>(fields, usage, key.rsa.modulus, key.rsa.exponent);
    }
    if (key.domain == nullptr) return nullptr;
    fields.derive = record.HasKeyReference();
    return std::make_unique<CKO_ECPublicKey>(fields, usage, key.domain->CurveDerOid(), key.point, record.GetCurveId());
}

// A private key needs its size: the card's signature is as long as the key,
// and a key of size 0 could take none. A key whose public value cannot be
// read (an EC key without its point, an RSA key without its modulus) is
// therefore not made.
std::unique_ptr<CKO_PrivateKey> MakePrivateKey(const DirectoryKey& key) {
    const KeyInfoRecord& record = key.record;
    if (!record.HasPrivateKeyReference() || key.Size() == 0) return nullptr;
    if (record.HasCurve() && key.domain == nullptr) return nullptr;
    KeyFields fields = key.Fields(record.GetPrivateLabel(), 0);
    PrivateKeyFields usage;
    usage.keyReference = record.GetPrivateKeyReference();
    usage.sensitive = usage.alwaysSensitive = usage.neverExtractable = true;
    usage.decrypt = record.IsPrivateDecipherKey();
    usage.sign = usage.signRecover = record.IsPrivateSignatureKey();
    if (record.IsRsa()) return std::make_unique<CKO_RSAPrivateKey>(fields, usage, key.rsa.modulus, key.rsa.exponent);
    fields.derive = true;
    return std::make_unique<CKO_ECPrivateKey>(fields, usage, key.domain->CurveDerOid(), key.point);
}

std::string CertificateLabel(const KeyInfoRecord& key, std::size_t m) {
    return key.GetPlainLabel() + " Certificate " + std::to_string(m);
}

}  // namespace

void TokenDetector::LoadKeyDirectoryObjects(TokenSlot& slot) {
    ZEMA_Card* card = slot.CardObject();
    const auto aidLength = static_cast<std::uint32_t>(kKeyDirectoryAid.size());
    if (card == nullptr || !card->Succeeded(card->SelectApplication(kKeyDirectoryAid.data(), aidLength))) return;
    ApplicationStore& store = slot.State().AddApplicationStore(kKeyDirectoryAid.data(), aidLength, kApplicationNumber);

    KeyInfoList keys;
    CertInfoList certificates;
    DomainInfoList domains;
    if (!card->Succeeded(card->SelectEF(kKeyInfoFile))) return;
    ReadRecords(*card, keys);
    if (!card->Succeeded(card->SelectEF(kCertInfoFile))) return;
    ReadRecords(*card, certificates);
    if (!card->Succeeded(card->SelectEF(kDomainInfoFile))) return;
    ReadRecords(*card, domains);

    std::uint8_t index = 0;
    for (const KeyInfoRecord& record : keys) {
        ++index;
        // The key's certificates: those placed under its public-key reference.
        const std::vector<const CertInfoRecord*> places =
            record.HasPublicKeyReference() ? certificates.FindAllByKeyRef(record.GetPublicKeyReference())
                                           : std::vector<const CertInfoRecord*>();
        // The ID: n followed by the first certificate's ID, else 00 00 00 n.
        // That certificate, read once, is the key's first.
        std::unique_ptr<CKO_Certificate> first;
        std::vector<std::uint8_t> id = {0x00, 0x00, 0x00, index};
        if (!places.empty()) {
            first = ReadCertificateObject(slot, places[0]->GetCertificateFid(), kKeyDirectoryAid,
                                          CertificateLabel(record, 1));
            if (first != nullptr && !first->Id().empty()) {
                id = {index};
                id.insert(id.end(), first->Id().begin(), first->Id().end());
            }
        }
        const DomainInfoRecord* domain = record.HasCurve() ? domains.FindByCurveId(record.GetCurveId()) : nullptr;
        // Only a curve the module knows gives EC keys.
        if (domain != nullptr && !domain->GetCurve()) domain = nullptr;
        const PublicValues values = ReadPublicValues(*card, record);
        const RsaPublicValues rsa(values.modulus, values.exponent);
        const DirectoryKey key{record, index, id, domain, rsa, values.point};

        std::unique_ptr<CKO_PublicKey> publicKey = MakePublicKey(key);
        std::unique_ptr<CKO_PrivateKey> privateKey = MakePrivateKey(key);
        if (publicKey == nullptr && privateKey == nullptr) continue;
        BundleFields fields;
        fields.certificateLimit = static_cast<std::uint32_t>(places.size());
        fields.id = id;
        fields.keyEntryIndex = index;
        fields.recordNumber = 0;
        CKO_KeyCert_Bundle* bundle = store.AddBundle(std::move(privateKey), std::move(publicKey), fields);
        for (std::size_t m = 0; m < places.size(); ++m) {
            const std::unique_ptr<CKO_Certificate> certificate =
                m == 0 ? std::move(first)
                       : ReadCertificateObject(slot, places[m]->GetCertificateFid(), kKeyDirectoryAid,
                                               CertificateLabel(record, m + 1));
            if (certificate != nullptr) bundle->AddCertificateWithId(*certificate, id);
        }
    }
}
