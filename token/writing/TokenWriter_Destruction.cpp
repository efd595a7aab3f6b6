// Objects destroyed. The container data that names a certificate or key goes
// first; then the card file or record behind the object is cleared or
// deleted, every command judged on the card's answer, and a failure with the
// card still there read back (a lost answer to a deletion the card did is a
// deletion). The object leaves memory only once the card took the change,
// so that after any failure the token shows what the card holds.
#include <algorithm>
#include <functional>
#include <vector>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "objects/CKO_Data.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/DerCertificate.h"
#include "objects/ObjectHandle.h"
#include "token/writing/ContainerFiles.h"
#include "token/writing/TokenWriter.h"

namespace {

// Zero bytes that clear a certificate file, a certificate file of RVX on
// ZEMA 4.0 cards whose identifier's low four bits are not 0, and an ECC
// token's public-key file.
constexpr std::size_t kCertificateClear = 2048;
constexpr std::size_t kLongCertificateClear = 3072;
constexpr std::size_t kEccPublicKeyClear = 548;
// A record cleared, and a key description retired.
constexpr std::uint8_t kClearedRecord[] = {0x00};
constexpr std::uint8_t kRetiredKeyDescription[] = {0xA0, 0x03, 0x83, 0x01, 0xFE};
// The ECC card's key whose private key the card keeps by itself.
constexpr std::uint8_t kExternalKeyReference = 0x85;
// ZEMA 4.0 key files: six records per RSA private key, EC private keys in
// the record of their pair's number plus 80.
constexpr unsigned kRsaRecordsPerKey = 6;
constexpr unsigned kEcPrivateRecordBase = 80;
// The data-object application.
constexpr std::uint8_t kDataObjectAid[] = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0E, 0x01};

// The master file and the application, unless the application is the
// current DF already (and the master file, unless it is).
bool ApplicationSelected(ZEMA_Card& card, const std::vector<std::uint8_t>& aid) {
    return card.Succeeded(card.SelectApplicationFromMasterFile(aid.data(), static_cast<std::uint32_t>(aid.size())));
}

// Then the EF, unless it is the current one.
bool Selected(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid) {
    return ApplicationSelected(card, aid) && card.Succeeded(card.SelectEF(fid));
}

// The key description of a pair of a ZEMA 4.0 record application, by the
// key's reference, in the application's key-information file: retired when
// nothing of the pair stays, else made to name the key alone (the place then
// holds its public key or certificate, and no private key). A pair whose key
// has no description on the card has none to change.
bool KeyDescriptionFollowed(ZEMA_Card& card, const CKO_KeyCert_Bundle& pair, std::uint8_t keyReference,
                            bool pairStays) {
    if (!ApplicationSelected(card, pair.Aid())) return false;
    if (pairStays) return CardStorage(card).WriteKeyNaming(pair.GetKeyInfoFid(), keyReference) == plat::SCARD_S_SUCCESS;
    return CardStorage(card).RetireKeyRecord(pair.GetKeyInfoFid(), keyReference) == plat::SCARD_S_SUCCESS;
}

bool WriteZeros(ZEMA_Card& card, std::size_t count) {
    const std::vector<std::uint8_t> zeros(count, 0x00);
    return card.Succeeded(card.UpdateBinaryAt(0, zeros.data(), static_cast<std::uint32_t>(zeros.size())));
}

// The certificate file, which starts with the certificate (confirmed), left
// as count zero bytes written over it leave it: its first count bytes read
// (one read), and zeros written over them up to the last that is not zero,
// from the first byte on, so that from the first command on no certificate
// starts there. A read that does not bring the certificate first tells
// nothing: all count bytes are written.
bool ClearCertificateFile(ZEMA_Card& card, std::size_t count, const std::vector<std::uint8_t>& certificate) {
    if (!card.Succeeded(card.ReadBinaryUpTo(static_cast<std::uint32_t>(count)))) return WriteZeros(card, count);
    const std::vector<std::uint8_t>& held = card.Response();
    if (certificate.empty() || held.size() < certificate.size() ||
        !std::equal(certificate.begin(), certificate.end(), held.begin()))
        return WriteZeros(card, count);
    const auto last = std::find_if(held.rbegin(), held.rend(), [](std::uint8_t b) { return b != 0x00; });
    return WriteZeros(card, static_cast<std::size_t>(held.rend() - last));
}

bool ClearRecord(ZEMA_Card& card, unsigned record) {
    return record >= 1 && record <= 0xFE &&
           card.Succeeded(card.UpdateRecord(static_cast<std::uint8_t>(record), kClearedRecord, sizeof kClearedRecord));
}

// After a clearing or deletion that failed while the card stayed: whether
// the card did it all the same (its answer lost on the way back), read back
// as loading reads the place. Unknown when the card does not answer that
// either.
enum class Place { Held, Gone, Unknown };
constexpr std::uint16_t kSwFileNotFound = 0x6A82;

Place FileLeft(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid) {
    if (!card.Succeeded(card.SelectMasterFile()) ||
        !card.Succeeded(card.SelectApplication(aid.data(), static_cast<std::uint32_t>(aid.size()))))
        return Place::Unknown;
    if (card.Succeeded(card.SelectEF(fid))) return Place::Held;
    return card.GetStatusWord() == kSwFileNotFound ? Place::Gone : Place::Unknown;
}

// A certificate's place read back: held while a whole certificate starts
// there; gone when the file is gone or starts with the zero byte a
// clearing writes (and no certificate); anything else tells nothing. A read
// whose answer cannot be used is made once more: the answer before it (the
// clearing's) may have been odd too.
Place CertificateLeftOnce(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid, bool record,
                          unsigned recordNumber) {
    const Place file = FileLeft(card, aid, fid);
    if (file != Place::Held) return file;
    const bool read = record ? card.Succeeded(card.ReadRecord(static_cast<std::uint8_t>(recordNumber)))
                             : card.Succeeded(card.ReadBinary(0));
    if (!read) return Place::Unknown;
    const std::vector<std::uint8_t>& content = card.Response();
    if (DerCertificateLength(content.data(), content.size()) > 0) return Place::Held;
    return !content.empty() && content[0] == 0x00 ? Place::Gone : Place::Unknown;
}

Place CertificateLeft(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid, bool record,
                      unsigned recordNumber) {
    const Place left = CertificateLeftOnce(card, aid, fid, record, recordNumber);
    return left != Place::Unknown ? left : CertificateLeftOnce(card, aid, fid, record, recordNumber);
}

// SEARCH RECORD for the pattern in the current record file, then the first
// record the card names retired. The answer's first byte is read only when
// the card sent one with its 9000.
enum class Retirement { NotFound, Retired, Failed };

Retirement RetireKeyDescription(ZEMA_Card& card, const std::vector<std::uint8_t>& pattern) {
    if (!card.Succeeded(card.SearchRecord(pattern.data(), static_cast<std::uint32_t>(pattern.size()))))
        return Retirement::NotFound;
    const std::vector<std::uint8_t>& found = card.Response();
    if (found.empty() || found[0] == 0) return Retirement::Failed;
    const std::uint8_t record = found[0];
    return card.Succeeded(card.UpdateRecord(record, kRetiredKeyDescription, sizeof kRetiredKeyDescription))
               ? Retirement::Retired
               : Retirement::Failed;
}

// The label the container data knows the key by: the card's, whatever this
// process calls it now.
std::string KeyLabelOf(const CKO_Key* key) { return key != nullptr ? key->CardLabel() : std::string(); }

}  // namespace

// The CKA_ID a new detection gives a key pair: that of its first
// certificate, in the order of its key entry's certificate places, that has
// one (in the order it holds them where no key entry tells the places);
// without one its place's: the application's number, the public-key file (a
// certificate's 45xx where the key entry has none) and the public key's
// record.
std::vector<std::uint8_t> TokenWriter::PairIdAsRead(const CKO_KeyCert_Bundle& pair) const {
    const ApplicationStore* store = context_.objects.FindApplicationStore(pair.Aid().data(), pair.Aid().size());
    const AppProfile* profile = store != nullptr ? context_.state.FindProfile(store->GetApplicationNumber()) : nullptr;
    const std::size_t index = pair.GetKeyEntryIndex();
    const KeyEntry* entry =
        profile != nullptr && index >= 1 && index <= profile->keys.size() ? &profile->keys[index - 1] : nullptr;
    if (entry != nullptr) {
        const std::size_t places = std::min<std::size_t>(entry->certificateCount, KeyEntry::kMaxCertificates);
        for (std::size_t l = 0; l < places; ++l) {
            if (!entry->certificates[l].present) continue;
            for (const auto& certificate : pair.Certificates())
                if (certificate->GetFid() == entry->certificates[l].fid && !certificate->Id().empty())
                    return certificate->Id();
        }
    }
    for (const auto& certificate : pair.Certificates())
        if (!certificate->Id().empty()) return certificate->Id();
    if (entry == nullptr) return pair.CopyId();
    std::uint16_t fid = entry->publicKeyFid;
    if (fid == KeyEntry::kNoFile && pair.GetCertificateCount() > 0)
        fid = static_cast<std::uint16_t>(0x4500 | (pair.Certificates().front()->GetFid() & 0xFF));
    return {static_cast<std::uint8_t>(profile->number >> 8), static_cast<std::uint8_t>(profile->number),
            static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid), entry->publicRecord};
}

CK_RV TokenWriter::SelectedHolding(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid,
                                   const std::function<PlaceCheck::Verdict(PlaceCheck&)>& holds) {
    if (!ApplicationSelected(card, aid)) return CKR_FUNCTION_FAILED;
    PlaceCheck check(card);
    switch (card.PresenceOf(card.SelectEF(fid))) {
        case ZEMA_Card::Presence::There:
            return Confirmed(holds(check), aid);
        case ZEMA_Card::Presence::Missing:
            return Confirmed(PlaceCheck::Verdict::Differs, aid);
        case ZEMA_Card::Presence::Unknown:
            break;
    }
    return CKR_FUNCTION_FAILED;
}

bool TokenWriter::CertificateInRecord(bool zema4Card) const {
    return zema4Card && !context_.IsRVXEdition() && !context_.cardFlags.eccCard;
}

CK_RV TokenWriter::PairCertificateHeld(const CKO_KeyCert_Bundle& pair, const CKO_Certificate& certificate) {
    ZEMA_Card& card = *context_.card;
    const bool record = CertificateInRecord(card.IsZema4Card());
    return SelectedHolding(card, pair.Aid(), static_cast<std::uint16_t>(certificate.GetFid()), [&](PlaceCheck& check) {
        return record ? check.CertificateRecord(static_cast<std::uint8_t>(pair.GetRecordNumber()), certificate.Value())
                      : check.CertificateFile(true, certificate.Value());
    });
}

CK_RV TokenWriter::SelectedKeyOf(ZEMA_Card& card, const CKO_KeyCert_Bundle& pair) {
    if (!ApplicationSelected(card, pair.Aid())) return CKR_FUNCTION_FAILED;
    const std::optional<PlaceCheck::PublicKeyPlace> key = PairKey(pair);
    if (!key) return CKR_OK;
    PlaceCheck check(card);
    return Confirmed(check.PublicKey(*key), pair.Aid());
}

CK_RV TokenWriter::DestroyTokenObject(CK_OBJECT_HANDLE handle) {
    const TokenObjects& objects = context_.objects;
    // A handle two objects share names neither of them: nothing is destroyed
    // that the caller may not have meant.
    if (objects.CountObjects(handle) > 1) return CKR_FUNCTION_FAILED;

    const bool pairCertificate = objects.IsBundleCertificate(handle);
    const bool storeCertificate = objects.IsStoreCertificate(handle);
    const bool privateKey = objects.IsPrivateKey(handle);
    const bool publicKey = objects.IsPublicKey(handle);
    const bool secretKey = objects.IsSessionSecretKey(handle);
    const bool dataObject = IsDataObjectHandle(handle);
    if (!pairCertificate && !storeCertificate && !privateKey && !publicKey && !secretKey && !dataObject)
        return CKR_TOKEN_WRITE_PROTECTED;
    if (secretKey) return context_.state.RemoveSessionSecretKey(handle) ? CKR_OK : CKR_FUNCTION_FAILED;
    if ((pairCertificate || storeCertificate) && context_.IsVemoEdition()) return CKR_TOKEN_WRITE_PROTECTED;
    if (context_.card == nullptr) return CKR_FUNCTION_FAILED;
    if (storeCertificate) return DestroyStandAloneCertificate(handle);

    CKO_KeyCert_Bundle* pair = objects.FindBundleByHandle(handle);
    if (context_.cardFlags.eccCard && !pairCertificate && pair != nullptr && pair->GetPublicKey() != nullptr &&
        !pair->GetPublicKey()->IsModifiable())
        return CKR_TOKEN_WRITE_PROTECTED;
    if (pair == nullptr) return dataObject ? DestroyDataObject(handle) : CKR_TEMPLATE_INCONSISTENT;

    std::uint8_t keyReference = 0;  // 0: none to retire
    CK_RV rv = CKR_OK;
    if (pairCertificate)
        rv = DestroyPairCertificate(*pair, handle, keyReference);
    else if (publicKey)
        rv = DestroyPublicKey(*pair, keyReference);
    else
        rv = DestroyPrivateKey(*pair);
    if (rv != CKR_OK) return rv;

    // A pair left with nothing on a ZEMA 4.0 token: its key description,
    // which named the key alone, is retired. The object is gone from the
    // card by now (a cut before this shows nothing there); a failure here is
    // reported all the same.
    if (context_.cardFlags.zema4 && pair->GetCertificateCount() == 0 && !pair->HasPrivateKey() &&
        !pair->HasPublicKey() && keyReference != 0 &&
        !KeyDescriptionFollowed(*context_.card, *pair, keyReference, false))
        return CKR_FUNCTION_FAILED;
    return CKR_OK;
}

// On an ECC token or in the RVX edition the file is overwritten with zero
// bytes, elsewhere deleted.
CK_RV TokenWriter::DestroyStandAloneCertificate(CK_OBJECT_HANDLE handle) {
    const TokenObjects& objects = context_.objects;
    const CKO_Certificate* certificate = objects.FindCertificateByHandle(handle);
    if (certificate == nullptr) return CKR_FUNCTION_FAILED;
    ZEMA_Card& card = *context_.card;
    const CK_RV rv = SelectedHolding(card, certificate->Aid(), static_cast<std::uint16_t>(certificate->GetFid()),
                                     [&](PlaceCheck& check) { return check.CertificateFile(true, certificate->Value()); });
    if (rv != CKR_OK) return rv;
    const bool cleared = context_.cardFlags.eccCard || context_.IsRVXEdition()
                             ? ClearCertificateFile(card, kCertificateClear, certificate->Value())
                             : card.Succeeded(card.DeleteFile());
    if (!cleared) return CKR_FUNCTION_FAILED;
    objects.RemoveCertificate(handle);
    return CKR_OK;
}

// The certificate's file is cleared (ECC tokens, and RVX on ZEMA 4.0
// cards: zero bytes; ZEMA 4.0 cards otherwise: its record) or deleted; the
// file goes back to the pair as an open certificate slot with the
// certificate's label. The container data that names the certificate goes
// first: a container step the card refuses leaves the certificate, and a
// certificate the card will not clear gets its container data back.
CK_RV TokenWriter::DestroyPairCertificate(CKO_KeyCert_Bundle& pair, CK_OBJECT_HANDLE handle,
                                          std::uint8_t& keyReference) {
    const CKO_Certificate* certificate = pair.FindCertificateByHandle(handle);
    if (certificate == nullptr) return CKR_FUNCTION_FAILED;
    if (!certificate->IsModifiable()) return CKR_TOKEN_WRITE_PROTECTED;
    const auto fid = static_cast<std::uint16_t>(certificate->GetFid());
    ZEMA_Card& card = *context_.card;
    const bool zema4Card = card.IsZema4Card();

    // The container data that names the certificate, by the label of the
    // pair's key (on ZEMA 4.0 cards its private key's when its public key
    // has none); read before the certificate is confirmed, so that a step
    // with nothing to change leaves the certificate's place selected.
    const bool emulated = zema4Card && !context_.cardFlags.eccCard;
    std::string keyLabel = KeyLabelOf(pair.GetPublicKey());
    if (emulated && keyLabel.empty()) keyLabel = KeyLabelOf(pair.GetPrivateKey());
    const bool stepped = !keyLabel.empty() && (emulated || !zema4Card);
    ContainerFiles containers(card);
    if (stepped) containers.ReadAhead(zema4Card);

    // The certificate must still be the one the token shows.
    const bool record = CertificateInRecord(zema4Card);
    const CK_RV held = PairCertificateHeld(pair, *certificate);
    if (held != CKR_OK) return held;

    bool inStep = true;
    if (stepped && emulated)
        inStep = containers.RemoveEmulatedContainer(keyLabel);
    else if (stepped)
        inStep = ContainerFiles::IsNativeContainerLabel(keyLabel) ? containers.RemoveNativeContainer(keyLabel)
                                                                  : containers.RemoveNativeCertificateLink(keyLabel);
    if (!inStep) return CKR_FUNCTION_FAILED;

    // Zero bytes (ECC tokens; RVX on ZEMA 4.0 cards), the pair's record
    // (ZEMA 4.0 cards otherwise) or the file deleted; after container steps
    // that selected elsewhere, the certificate's EF is selected again.
    const auto clear = [&] {
        if (context_.cardFlags.eccCard) return ClearCertificateFile(card, kCertificateClear, certificate->Value());
        if (zema4Card && context_.IsRVXEdition())
            return ClearCertificateFile(card, (fid & 0x0F) == 0 ? kCertificateClear : kLongCertificateClear,
                                        certificate->Value());
        if (zema4Card) return ClearRecord(card, pair.GetRecordNumber());
        return card.Succeeded(card.DeleteFile());
    };
    const bool cleared = Selected(card, pair.Aid(), fid) && clear();
    if (!cleared) {
        // The card's answer lost: the certificate gone all the same is
        // destroyed; one still held gets its container data back.
        const Place left = CertificateLeft(card, pair.Aid(), fid, record, pair.GetRecordNumber());
        if (left != Place::Gone) {
            if (left == Place::Held) containers.Undo();
            return CKR_FUNCTION_FAILED;
        }
    }

    const std::uint8_t certificateKeyReference = certificate->GetKeyReference();
    OpenCertificatePlace(pair, handle);
    if (zema4Card) keyReference = certificateKeyReference;
    return CKR_OK;
}

void TokenWriter::OpenCertificatePlace(CKO_KeyCert_Bundle& pair, CK_OBJECT_HANDLE handle) {
    const CKO_Certificate* certificate = pair.FindCertificateByHandle(handle);
    if (certificate == nullptr) return;
    const std::string label = certificate->CardLabel();
    pair.AddCertificateSlot(static_cast<std::uint16_t>(certificate->GetFid()), label.c_str());
    pair.RemoveCertificate(handle);
    pair.SetId(PairIdAsRead(pair));
}

// The key's file must be selectable (a key the card has no file of cannot
// be destroyed on it); then its record is cleared (ZEMA 4.0 cards), its file
// overwritten with zero bytes (ECC tokens) or deleted.
CK_RV TokenWriter::DestroyPublicKey(CKO_KeyCert_Bundle& pair, std::uint8_t& keyReference) {
    const CKO_PublicKey* key = pair.GetPublicKey();
    if (key == nullptr) return CKR_FUNCTION_FAILED;
    if (!key->IsModifiable()) return CKR_TOKEN_WRITE_PROTECTED;
    ZEMA_Card& card = *context_.card;
    // The key must still be the one the token shows; its check leaves its
    // file selected.
    const CK_RV rv = SelectedKeyOf(card, pair);
    if (rv != CKR_OK) return rv;
    if (!card.Succeeded(card.SelectEF(static_cast<std::uint16_t>(key->GetFid())))) return CKR_FUNCTION_FAILED;
    const bool zema4Card = card.IsZema4Card();
    bool cleared = false;
    if (zema4Card)
        cleared = ClearRecord(card, pair.GetRecordNumber());
    else if (context_.cardFlags.eccCard)
        cleared = WriteZeros(card, kEccPublicKeyClear);
    else
        cleared = card.Succeeded(card.DeleteFile());
    if (!cleared) return CKR_FUNCTION_FAILED;
    if (zema4Card) keyReference = key->GetKeyReference();  // the card's public-key reference
    pair.DeletePublicKey();
    return CKR_OK;
}

// ZEMA 4.0 cards: the key's description goes first (retired, or made to
// name the key alone while the pair's public key or certificate stays): from
// then on the card uses no key there and no detection shows one, so a cut
// leaves the whole key or none. Then the key's records are cleared (all six
// of an RSA key, the one of an EC key); a failure there leaves no key
// either, and the call fails. Other cards: the key file is deleted and its
// key description retired. A key whose records cannot be named, and the ECC
// card's own key 85, are not destroyed at all.
CK_RV TokenWriter::DestroyPrivateKey(CKO_KeyCert_Bundle& pair) {
    const CKO_PrivateKey* key = pair.GetPrivateKey();
    if (key == nullptr) return CKR_FUNCTION_FAILED;
    const std::uint8_t reference = key->GetKeyReference();
    if (!key->IsModifiable()) return CKR_TOKEN_WRITE_PROTECTED;
    if (context_.cardFlags.eccCard && reference == kExternalKeyReference) return CKR_TOKEN_WRITE_PROTECTED;

    ZEMA_Card& card = *context_.card;
    const bool zema4Card = card.IsZema4Card();
    const unsigned number = pair.GetRecordNumber();
    const CK_KEY_TYPE type = key->GetKeyType();
    std::vector<unsigned> records;
    if (zema4Card && type == CKK_RSA) {
        if (number < 1 || number * kRsaRecordsPerKey > 0xFE) return CKR_FUNCTION_FAILED;
        for (unsigned r = 1; r <= kRsaRecordsPerKey; ++r) records.push_back((number - 1) * kRsaRecordsPerKey + r);
    } else if (zema4Card && type == CKK_EC) {
        if (number < 1 || number + kEcPrivateRecordBase > 0xFE) return CKR_FUNCTION_FAILED;
        records.push_back(number + kEcPrivateRecordBase);
    } else if (zema4Card) {
        return CKR_FUNCTION_FAILED;
    }

    // Other cards: the key's container, read before the key is confirmed (a
    // container step with nothing to change then leaves the key's
    // application selected).
    const std::string label = key->CardLabel();
    ContainerFiles containers(card);
    if (!zema4Card && !label.empty()) containers.ReadAhead(false);

    // The key must still be the one the token shows, as the card uses it.
    if (!ApplicationSelected(card, pair.Aid())) return CKR_FUNCTION_FAILED;
    const CK_RV held = Confirmed(
        PlaceCheck(card).PrivateKey(reference, ConfirmationOf(context_.objects, key->GetHandle())), pair.Aid());
    if (held != CKR_OK) return held;

    if (zema4Card) {
        const bool pairStays = pair.HasPublicKey() || pair.GetCertificateCount() != 0;
        if (!KeyDescriptionFollowed(card, pair, reference, pairStays)) return CKR_FUNCTION_FAILED;
        const auto keyFid = static_cast<std::uint16_t>(key->GetFid());
        pair.DeletePrivateKey();
        if (!card.Succeeded(card.SelectEF(keyFid))) return CKR_FUNCTION_FAILED;
        for (unsigned record : records)
            if (!ClearRecord(card, record)) return CKR_FUNCTION_FAILED;
        return CKR_OK;
    }

    // A key file gone already is not this call's to delete. The key's
    // container goes before the key: a container step the card refuses
    // leaves the key, and a key the card will not delete gets its container
    // back.
    const auto keyFile = static_cast<std::uint16_t>(key->GetFid());
    const CK_RV there =
        SelectedHolding(card, pair.Aid(), keyFile, [](PlaceCheck&) { return PlaceCheck::Verdict::Holds; });
    if (there != CKR_OK) return there;
    if (!label.empty() && !containers.RemoveNativeContainer(label)) return CKR_FUNCTION_FAILED;
    if (!Selected(card, pair.Aid(), keyFile) || !card.Succeeded(card.DeleteFile())) {
        const Place left = FileLeft(card, pair.Aid(), static_cast<std::uint16_t>(key->GetFid()));
        if (left != Place::Gone) {
            if (left == Place::Held) containers.Undo();
            return CKR_FUNCTION_FAILED;
        }
    }
    // The key is gone from the card: it leaves memory whatever follows.
    const auto keyFid = static_cast<std::uint16_t>(key->GetFid());
    const std::uint16_t keyInfoFid = pair.GetKeyInfoFid();
    pair.DeletePrivateKey();

    // Its description, where the application keeps them: a card that holds
    // one but refuses to retire it reports the failure.
    bool retired = true;
    if (keyInfoFid != 0 && card.Succeeded(card.SelectEF(keyInfoFid))) {
        const std::vector<std::uint8_t> pattern = {0x60, static_cast<std::uint8_t>(keyFid >> 8),
                                                   static_cast<std::uint8_t>(keyFid), 0x01};
        retired = RetireKeyDescription(card, pattern) != Retirement::Failed;
    }
    return retired ? CKR_OK : CKR_FUNCTION_FAILED;
}

// A data-object file of the data-object application is deleted.
CK_RV TokenWriter::DestroyDataObject(CK_OBJECT_HANDLE handle) {
    ApplicationStore* store = context_.objects.FindApplicationStore(kDataObjectAid, sizeof kDataObjectAid);
    const CKO_Data* object = store != nullptr ? store->FindDataObject(handle) : nullptr;
    if (object == nullptr) return CKR_FUNCTION_FAILED;
    const std::vector<std::uint8_t> aid(std::begin(kDataObjectAid), std::end(kDataObjectAid));
    ZEMA_Card& card = *context_.card;
    const std::uint16_t fid = FileIdOfHandle(handle);
    const CK_RV rv = SelectedHolding(card, aid, fid, [&](PlaceCheck& check) { return check.DataObject(*object); });
    if (rv != CKR_OK) return rv;
    // A deletion whose answer is lost or odd is read back: a file the card
    // deleted all the same is destroyed. A read that cannot be used is made
    // once more.
    if (!card.Succeeded(card.DeleteFile())) {
        Place left = FileLeft(card, aid, fid);
        if (left == Place::Unknown) left = FileLeft(card, aid, fid);
        if (left != Place::Gone) return CKR_FUNCTION_FAILED;
    }
    store->RemoveDataObject(handle);
    return CKR_OK;
}
