#include "detection/ProfileLoadPass.h"

#include <algorithm>

#include "card/ZEMA_Card.h"
#include "detection/CertificateElement.h"
#include "detection/TokenDetector.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "objects/EcCurves.h"
#include "objects/KeyPartExtraction.h"
#include "profiles/KeyObjects.h"
#include "profiles/ProfileBuilders.h"
#include "token/KeySelection.h"
#include "token/TokenSlot.h"

namespace {

// The file whose presence gives a key-recovery key its private key when
// the key's own file is missing.
constexpr std::uint16_t kRecoveryPrivateKeyFile = 0x5283;
// The Porvid application's key that has a private key exactly when its
// public key can be read.
constexpr std::uint8_t kExternalKeyReference = 0x85;

// The curves a key-information record names by code, with the length of a
// point coordinate: 4 brainpoolP256r1, 6 brainpoolP384r1, 7 brainpoolP512r1,
// 16 prime256v1, 17 secp384r1, 18 secp256k1.
struct RecordCurve {
    std::uint32_t code;
    const EcCurve& curve;
    std::size_t coordinateLength;
};
const RecordCurve kRecordCurves[] = {
    {4, kCurveBrainpoolP256r1, 32}, {6, kCurveBrainpoolP384r1, 48}, {7, kCurveBrainpoolP512r1, 64},
    {16, kCurveP256, 32},           {17, kCurveSecp384r1, 48},      {18, kCurveSecp256k1, 32},
};

std::vector<std::uint8_t> WithoutLeadingZeros(const std::vector<std::uint8_t>& bytes) {
    return std::vector<std::uint8_t>(std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }),
                                     bytes.end());
}

bool IsApplication(const AppProfile& profile, const AidBytes& aid) {
    return aid.Is(profile.aid.data(), profile.aid.size());
}

std::uint32_t Length(const std::vector<std::uint8_t>& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

}  // namespace

ProfileLoadPass::ProfileLoadPass(TokenSlot& slot, AppProfile& profile, ApplicationStore& store)
    : slot_(slot),
      card_(*slot.CardObject()),
      profile_(profile),
      store_(store),
      state_(store.LoadState()),
      work_(profile.keys.size()) {
    for (std::size_t k = 0; k < work_.size(); ++k) work_[k].publicFid = profile.keys[k].publicKeyFid;
}

bool ProfileLoadPass::Takes(const TokenSlot& slot, const StoreLoadState& state, std::size_t k) {
    const auto index = static_cast<std::uint32_t>(k);
    if (state.unmatchedKeys.count(index) != 0 || state.visitedKeys.count(index) != 0) return false;
    return !(slot.State().Card().zema4 && state.keyInfoScanned && state.pendingKeys.count(index) == 0);
}

bool ProfileLoadPass::HasWork(const TokenSlot& slot, const AppProfile& profile, const StoreLoadState& state) {
    if (!state.caCertificatesLoaded) return true;
    for (std::size_t k = 0; k < profile.keys.size(); ++k)
        if (Takes(slot, state, k)) return true;
    return false;
}

void ProfileLoadPass::Run() {
    if (card_.Succeeded(card_.ListFiles())) {
        files_ = card_.Response();
        haveFiles_ = true;
    }
    LoadCaCertificates();
    if (profile_.keys.empty()) return;

    const KeyEntry& first = profile_.keys.front();
    if (first.publicKeyFid != KeyEntry::kNoFile) {
        if (!profile_.recordStructured) {
            ReadPublicKeyFiles();
        } else if (!slot_.State().Card().zema4 || slot_.GetSlotKind() != SlotKind::Porvid || !ReadPublicKeyRecords()) {
            return;
        }
    } else if (profile_.recordStructured) {
        return;
    }
    ReadCertificates();
    MakeObjects();
}

void ProfileLoadPass::LoadCaCertificates() {
    if (state_.caCertificatesLoaded) return;
    for (const CertEntry& entry : profile_.caCertificates) {
        if (!entry.present) continue;
        store_.AddCaCertificateEntry(entry);
        const auto certificate = TokenDetector::ReadCertificateObject(slot_, entry.fid, profile_.aid, entry.label);
        if (certificate) store_.AddCertificate(certificate.get());
    }
    state_.caCertificatesLoaded = true;
}

void ProfileLoadPass::ReadPublicKeyFiles() {
    // The Ext. application of ZEMA 3.0 cards may lack a key's private key;
    // so may a key-recovery place whose public-key file is there (a private
    // key destroyed leaves it): their key files tell. Everywhere else a key
    // has one (a key-recovery key that only its certificate shows too).
    const CardTypeFlags& card = slot_.State().Card();
    const bool zema3Files = !card.zema4 && !card.keyDirectory && !card.eccCard;
    const bool extOnZema3 = IsApplication(profile_, kExtApplication) && zema3Files;
    const bool recoveryOnZema3 = IsApplication(profile_, kKeyRecoveryApplication) && zema3Files;
    for (std::size_t k = 0; k < work_.size(); ++k) {
        work_[k].privatePresent = !extOnZema3;
        work_[k].publicAvailable = false;
        const std::uint16_t fid = profile_.keys[k].publicKeyFid;
        std::uint8_t lifeCycle = 0;
        if (!Takes(k) || fid == KeyEntry::kNoFile || !card_.Succeeded(card_.SelectEFLifeCycle(fid, lifeCycle)))
            continue;
        if (!ZEMA_Card::IsUnfinished(lifeCycle)) {
            ReadPublicKeyFile(k);
            if (recoveryOnZema3 && work_[k].publicAvailable) work_[k].privatePresent = false;
            continue;
        }
        // An unfinished public-key file beside a key file that is not
        // finished either: an import of the whole pair that did not end.
        const std::uint16_t keyFile = profile_.keys[k].privateKeyFid;
        work_[k].interrupted = keyFile == KeyEntry::kNoFile || keyFile == 0 || !SelectFinished(keyFile);
    }
}

// A key file the card still holds in the state it was made in belongs to an
// import that did not end (the writer finishes a key's files last, once all
// that belongs with them is written): it counts as absent, and a key whose
// key file and public-key file are both so shows nothing at all.
bool ProfileLoadPass::SelectFinished(std::uint16_t fid) {
    std::uint8_t lifeCycle = 0;
    return card_.Succeeded(card_.SelectEFLifeCycle(fid, lifeCycle)) && !ZEMA_Card::IsUnfinished(lifeCycle);
}

// ECC cards and EC keys keep a subjectPublicKeyInfo or a 7F49 template in a
// transparent file; RVX slots read RSA keys the same way (7F49 or
// SEQUENCE { n, e }); Porvid slots keep the modulus in record 1 and the
// exponent in record 2.
void ProfileLoadPass::ReadPublicKeyFile(std::size_t k) {
    const KeyEntry& entry = profile_.keys[k];
    KeyMaterial& w = work_[k];
    const bool ecc = slot_.State().Card().eccCard;
    if (ecc || entry.IsEc() || slot_.GetSlotKind() == SlotKind::Rvx) {
        if (!card_.Succeeded(card_.ReadBinary(0))) return;
        const std::vector<std::uint8_t>& data = card_.Response();
        if (ecc && (data.empty() || data[0] == 0x00)) return;
        if (ecc || entry.IsEc()) {
            ExtractEcPoint(data.data(), Length(data), w.modulusOrPoint);
            ExtractEcParams(data.data(), Length(data), w.exponentOrParameters);
            w.rsa = false;
        } else {
            ExtractRsaPublicKey(data.data(), Length(data), w.modulusOrPoint, w.exponentOrParameters);
            w.rsa = true;
        }
    } else {
        if (card_.Succeeded(card_.ReadRecord(1))) w.modulusOrPoint = WithoutLeadingZeros(card_.Response());
        if (!w.modulusOrPoint.empty() && card_.Succeeded(card_.ReadRecord(2)))
            w.exponentOrParameters = card_.Response();
        w.rsa = true;
    }
    w.publicAvailable = !w.modulusOrPoint.empty();
}

bool ProfileLoadPass::DescriptionsTellPrivateKeys() const {
    return profile_.recordStructured && slot_.State().Card().zema4 && state_.keyInfoScanned;
}

bool ProfileLoadPass::DescribesPrivateKey(std::size_t k) const {
    const auto pending = state_.pendingKeys.find(static_cast<std::uint32_t>(k));
    return pending != state_.pendingKeys.end() && pending->second != 0;
}

bool ProfileLoadPass::ReadPublicKeyRecords() {
    if (!card_.Succeeded(card_.SelectEF(profile_.keys.front().publicKeyFid))) return false;
    // The card's private-key records cannot be read: a key's description,
    // where the records were scanned, says whether its place holds a
    // private key (a place of the token's writes may hold a public key or a
    // certificate alone); without them a public key stands for its pair.
    const bool described = DescriptionsTellPrivateKeys();
    for (std::size_t k = 0; k < work_.size(); ++k) {
        if (!Takes(k)) continue;
        const KeyEntry& entry = profile_.keys[k];
        KeyMaterial& w = work_[k];
        w.privatePresent = entry.fixed != 0 || (described && DescribesPrivateKey(k));
        w.publicAvailable = false;
        if (!card_.Succeeded(card_.ReadRecord(entry.publicRecord)) || card_.Response().size() <= 1) continue;
        if (!described) w.privatePresent = true;
        const std::vector<std::uint8_t>& data = card_.Response();
        if (entry.IsRsa()) {
            ExtractRsaPublicKey(data.data(), Length(data), w.modulusOrPoint, w.exponentOrParameters);
            w.rsa = true;
        } else if (entry.keyType == CKK_EC) {
            ExtractEcPointFromSpki(data.data(), Length(data), w.modulusOrPoint);
            ExtractEcParamsFromSpki(data.data(), Length(data), w.exponentOrParameters);
            w.rsa = false;
        }
        w.publicAvailable = !w.modulusOrPoint.empty();
    }
    return true;
}

void ProfileLoadPass::ReadCertificates() {
    const KeyEntry& first = profile_.keys.front();
    if (first.certificateCount == 0) {
        AddPlaceholders();
        return;
    }
    // Record-structured applications keep every certificate in records of
    // the first entry's certificate file.
    if (profile_.recordStructured && !card_.Succeeded(card_.SelectEF(first.certificates[0].fid))) return;
    for (std::size_t k = 0; k < work_.size(); ++k) {
        if (!Takes(k)) continue;
        const KeyEntry& entry = profile_.keys[k];
        KeyMaterial& w = work_[k];
        w.id.clear();
        w.subject.clear();
        w.publicFid = entry.publicKeyFid;
        const std::size_t positions = std::min<std::size_t>(entry.certificateCount, KeyEntry::kMaxCertificates);
        for (std::size_t l = 0; l < positions; ++l) {
            const CertEntry& place = entry.certificates[l];
            if (!place.present) continue;
            auto certificate = profile_.recordStructured
                                   ? ReadCertificateRecord(entry, place)
                                   : TokenDetector::ReadCertificateObject(slot_, place.fid, profile_.aid, place.label);
            if (!certificate) continue;
            TakeFromCertificate(k, *certificate);
            w.certificates[l] = std::move(certificate);
        }
        if (w.id.empty())
            w.id = {static_cast<std::uint8_t>(profile_.number >> 8), static_cast<std::uint8_t>(profile_.number),
                    static_cast<std::uint8_t>(w.publicFid >> 8), static_cast<std::uint8_t>(w.publicFid),
                    entry.publicRecord};
        LookForPrivateKey(k);
    }
    AddPlaceholders();
}

// A certificate record holds the DER certificate followed by unused bytes;
// an element that runs past the record is no certificate.
std::unique_ptr<CKO_Certificate> ProfileLoadPass::ReadCertificateRecord(const KeyEntry& entry,
                                                                        const CertEntry& place) {
    if (!card_.Succeeded(card_.ReadRecord(place.recordNumber))) return nullptr;
    CertificateFields fields;
    fields.label = place.label;
    fields.aid = profile_.aid;
    fields.keyReference = entry.keyReference;
    fields.fid = place.fid;
    fields.certificateType = CKC_X_509;
    fields.trusted = true;
    fields.modifiable = true;
    fields.number = place.recordNumber;
    return CertificateFromElement(card_.Response(), fields);
}

// A certificate names the public key file of keys that have none, gives the
// public key where none was read, and its ID and subject to a key without.
void ProfileLoadPass::TakeFromCertificate(std::size_t k, const CKO_Certificate& certificate) {
    const KeyEntry& entry = profile_.keys[k];
    KeyMaterial& w = work_[k];
    const CardTypeFlags& card = slot_.State().Card();
    if (w.publicFid == KeyEntry::kNoFile)
        w.publicFid = static_cast<std::uint16_t>(0x4500 | (certificate.GetFid() & 0xFF));
    if (!w.publicAvailable) {
        if (entry.IsEc() && (card.eccCard || card.eccProfile || card.zema4)) {
            w.modulusOrPoint = certificate.GetEcPoint();
            w.exponentOrParameters = certificate.GetEcParams();
            w.rsa = false;
            w.publicAvailable = !w.modulusOrPoint.empty();
            if ((card.zema4 && !DescriptionsTellPrivateKeys()) || card.eccCard || card.eccProfile)
                w.privatePresent = true;
        } else if (entry.IsRsa() && !card.eccCard) {
            w.modulusOrPoint = certificate.GetRsaModulus();
            w.exponentOrParameters = certificate.GetRsaExponent();
            w.rsa = true;
            w.publicAvailable = !w.modulusOrPoint.empty();
            if ((card.zema4 && !DescriptionsTellPrivateKeys()) || card.eccProfile) w.privatePresent = true;
        }
        if ((card.eccCard || card.eccProfile) && !w.privatePresent && entry.IsEc() &&
            entry.keyReference == kExternalKeyReference && IsApplication(profile_, kPorvidApplication))
            w.privatePresent = !w.modulusOrPoint.empty();
    }
    if (w.id.empty() && !certificate.Id().empty()) {
        w.id = certificate.Id();
        const void* subject = nullptr;
        CK_ULONG length = 0;
        if (certificate.GetAttribute(CKA_SUBJECT, &subject, &length))
            w.subject.assign(static_cast<const std::uint8_t*>(subject),
                             static_cast<const std::uint8_t*>(subject) + length);
    }
}

void ProfileLoadPass::LookForPrivateKey(std::size_t k) {
    KeyEntry& entry = profile_.keys[k];
    KeyMaterial& w = work_[k];
    if (!w.privatePresent && !card_.IsZema4Card()) {
        if (!profile_.recordStructured) {
            std::uint8_t lifeCycle = 0;
            const bool there = card_.Succeeded(card_.SelectEFLifeCycle(entry.privateKeyFid, lifeCycle));
            w.keyFileUnfinished = there && ZEMA_Card::IsUnfinished(lifeCycle);
            w.privatePresent = there && !w.keyFileUnfinished;
        } else {
            w.privatePresent = card_.Succeeded(card_.SelectEF(entry.privateKeyFid)) &&
                               card_.Succeeded(card_.ReadRecord(entry.privateRecord)) &&
                               card_.Response().size() > 1;
        }
    }
    if (w.privatePresent) return;
    if (IsApplication(profile_, kKeyRecoveryApplication) && card_.Succeeded(card_.SelectEF(kRecoveryPrivateKeyFile))) {
        entry.privateKeyFid = kRecoveryPrivateKeyFile;
        w.privatePresent = true;
    } else if (IsApplication(profile_, kPorvidApplication) && !entry.mechanisms.empty() &&
               entry.mechanisms.front() == CKM_ECDH1_DERIVE && entry.keyReference == kExternalKeyReference) {
        w.privatePresent = w.publicAvailable;
    }
}

// Keys the key-information records name but whose public key could not be
// read: on ZEMA 4.0 cards a private key with a zero-filled modulus or point
// of the size the record gives; in the Ext. application of ZEMA 3.0 cards
// (0xDF02) a private key when its file is listed, unless an import of it
// did not end (its key file, or both its files, unfinished).
void ProfileLoadPass::AddPlaceholders() {
    const CardTypeFlags& card = slot_.State().Card();
    if (card.zema4) {
        for (const auto& [index, code] : state_.pendingKeys) {
            if (index >= work_.size() || !Takes(index)) continue;
            KeyMaterial& w = work_[index];
            if (!w.modulusOrPoint.empty() || code == 0) continue;
            const auto rsa = state_.rsaKeys.find(index);
            if (rsa != state_.rsaKeys.end() && rsa->second != 0) {
                w.modulusOrPoint.assign(2 * std::size_t(code), 0x00);
                w.exponentOrParameters.clear();
                w.rsa = true;
            } else {
                const auto curve = std::find_if(std::begin(kRecordCurves), std::end(kRecordCurves),
                                                [&](const RecordCurve& c) { return c.code == code; });
                if (curve == std::end(kRecordCurves)) continue;
                w.exponentOrParameters.assign(curve->curve.oid.data, curve->curve.oid.data + curve->curve.oid.size);
                w.modulusOrPoint.assign(2 * curve->coordinateLength + 1, 0x00);
                w.rsa = false;
            }
            w.privatePresent = true;
            w.publicAvailable = false;
        }
    } else if (!card.eccCard && !card.keyDirectory && profile_.number == kExtProfileNumber) {
        for (const auto& [index, code] : state_.pendingKeys) {
            if (index >= work_.size() || !Takes(index) || work_[index].interrupted) continue;
            KeyMaterial& w = work_[index];
            const std::uint16_t keyFile = profile_.keys[index].privateKeyFid;
            w.privatePresent = haveFiles_ && !w.keyFileUnfinished &&
                               TokenDetector::FindFidInList(files_.data(), files_.size(), keyFile);
            if (w.publicAvailable) continue;
            w.modulusOrPoint.assign(2 * std::size_t(code), 0x00);
            w.rsa = true;
        }
    }
}

// The objects of the keys taken; a private key that may change and shows
// no public value is told by the card while the user is logged in
// (KeySelection.h), in the application the pass selected.
void ProfileLoadPass::MakeObjects() {
    const bool userLoggedIn = slot_.Sessions().IsAnyUserLoggedIn();
    for (std::size_t k = 0; k < work_.size(); ++k) {
        if (!Takes(k)) continue;
        const auto index = static_cast<std::uint32_t>(k);
        state_.pendingKeys.erase(index);
        state_.visitedKeys.insert(index);
        if (work_[k].modulusOrPoint.empty()) continue;
        CKO_KeyCert_Bundle* pair = MakeKeyObjects(store_, profile_, k, work_[k], slot_.State().Card().eccCard);
        if (userLoggedIn && pair != nullptr && pair->GetPrivateKey() != nullptr)
            TakeHeldKey(card_, *pair->GetPrivateKey(), profile_.number);
    }
}
