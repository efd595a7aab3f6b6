// Objects destroyed. The card file or record behind each is cleared or
// deleted first, every command judged on the card's answer; the object
// leaves memory only once the card took the change, so that after any
// failure the token shows what the card holds.
#include <vector>

#include "card/ZEMA_Card.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/ObjectHandle.h"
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

bool Selected(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid) {
    return card.Succeeded(card.SelectMasterFile()) &&
           card.Succeeded(card.SelectApplication(aid.data(), static_cast<std::uint32_t>(aid.size()))) &&
           card.Succeeded(card.SelectEF(fid));
}

bool WriteZeros(ZEMA_Card& card, std::size_t count) {
    const std::vector<std::uint8_t> zeros(count, 0x00);
    return card.Succeeded(card.UpdateBinaryAt(0, zeros.data(), static_cast<std::uint32_t>(zeros.size())));
}

bool ClearRecord(ZEMA_Card& card, unsigned record) {
    return record >= 1 && record <= 0xFE &&
           card.Succeeded(card.UpdateRecord(static_cast<std::uint8_t>(record), kClearedRecord, sizeof kClearedRecord));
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

std::string KeyLabelOf(const CKO_Key* key) { return key != nullptr ? key->Label() : std::string(); }

}  // namespace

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
    if (secretKey) return context_.removeSessionSecretKey(handle) ? CKR_OK : CKR_FUNCTION_FAILED;
    if (context_.card == nullptr) return CKR_FUNCTION_FAILED;
    if (storeCertificate) return DestroyStandAloneCertificate(handle);

    CKO_KeyCert_Bundle* pair = objects.FindBundleByHandle(handle);
    if (context_.cardFlags.eccCard && !pairCertificate && pair != nullptr && pair->GetPublicKey() != nullptr &&
        !pair->GetPublicKey()->IsModifiable())
        return CKR_TOKEN_WRITE_PROTECTED;
    if (pair == nullptr) return dataObject ? DestroyDataObject(handle) : CKR_TEMPLATE_INCONSISTENT;

    std::uint8_t keyReference = 0;  // 0: none to retire
    bool containersInStep = true;
    CK_RV rv = CKR_OK;
    if (pairCertificate)
        rv = DestroyPairCertificate(*pair, handle, keyReference, containersInStep);
    else if (publicKey)
        rv = DestroyPublicKey(*pair, keyReference);
    else
        rv = DestroyPrivateKey(*pair, keyReference, containersInStep);
    if (rv != CKR_OK) return rv;

    // A pair left with nothing on a ZEMA 4.0 token: its key description is
    // retired. The object is gone from the card by now; a failure here is
    // reported all the same.
    if (context_.cardFlags.zema4 && pair->GetCertificateCount() == 0 && !pair->HasPrivateKey() &&
        !pair->HasPublicKey() && keyReference != 0) {
        ZEMA_Card& card = *context_.card;
        if (!Selected(card, pair->Aid(), pair->GetKeyInfoFid()) ||
            RetireKeyDescription(card, {0x83, 0x01, keyReference}) != Retirement::Retired)
            return CKR_FUNCTION_FAILED;
    }
    // Container data the card refused to bring in step (put back as it was)
    // is reported; the object is gone from the card all the same.
    return containersInStep ? CKR_OK : CKR_FUNCTION_FAILED;
}

// On an ECC token or in the RVX edition the file is overwritten with zero
// bytes, elsewhere deleted.
CK_RV TokenWriter::DestroyStandAloneCertificate(CK_OBJECT_HANDLE handle) {
    const TokenObjects& objects = context_.objects;
    const CKO_Certificate* certificate = objects.FindCertificateByHandle(handle);
    if (certificate == nullptr) return CKR_FUNCTION_FAILED;
    ZEMA_Card& card = *context_.card;
    const bool cleared =
        Selected(card, certificate->Aid(), static_cast<std::uint16_t>(certificate->GetFid())) &&
        (context_.cardFlags.eccCard || context_.IsRVXEdition() ? WriteZeros(card, kCertificateClear)
                                                               : card.Succeeded(card.DeleteFile()));
    if (!cleared) return CKR_FUNCTION_FAILED;
    objects.RemoveCertificate(handle);
    return CKR_OK;
}

// The certificate's file is cleared (ECC tokens, and RVX on ZEMA 4.0
// cards: zero bytes; ZEMA 4.0 cards otherwise: its record) or deleted; the
// file goes back to the pair as an open certificate slot with the
// certificate's label.
CK_RV TokenWriter::DestroyPairCertificate(CKO_KeyCert_Bundle& pair, CK_OBJECT_HANDLE handle,
                                          std::uint8_t& keyReference, bool& containersInStep) {
    const CKO_Certificate* certificate = pair.FindCertificateByHandle(handle);
    if (certificate == nullptr) return CKR_FUNCTION_FAILED;
    if (!certificate->IsModifiable()) return CKR_TOKEN_WRITE_PROTECTED;
    const auto fid = static_cast<std::uint16_t>(certificate->GetFid());
    ZEMA_Card& card = *context_.card;
    if (!Selected(card, pair.Aid(), fid)) return CKR_FUNCTION_FAILED;

    const bool zema4Card = card.IsZema4Card();
    bool cleared = false;
    if (context_.cardFlags.eccCard)
        cleared = WriteZeros(card, kCertificateClear);
    else if (zema4Card && context_.IsRVXEdition())
        cleared = WriteZeros(card, (fid & 0x0F) == 0 ? kCertificateClear : kLongCertificateClear);
    else if (zema4Card)
        cleared = ClearRecord(card, pair.GetRecordNumber());
    else
        cleared = card.Succeeded(card.DeleteFile());
    if (!cleared) return CKR_FUNCTION_FAILED;

    const std::string label = certificate->Label();
    const std::uint8_t certificateKeyReference = certificate->GetKeyReference();
    pair.AddCertificateSlot(fid, label.c_str());
    pair.RemoveCertificate(handle);

    if (const std::unique_ptr<ContainerFiles> containers = Containers()) {
        if (zema4Card && !context_.cardFlags.eccCard) {
            std::string keyLabel = KeyLabelOf(pair.GetPublicKey());
            if (keyLabel.empty()) keyLabel = KeyLabelOf(pair.GetPrivateKey());
            if (!keyLabel.empty()) containersInStep = containers->RemoveEmulatedContainer(keyLabel);
        } else if (!zema4Card) {
            const std::string keyLabel = KeyLabelOf(pair.GetPublicKey());
            if (!keyLabel.empty()) {
                if (ContainerFiles::IsNativeContainerLabel(keyLabel))
                    containersInStep = containers->RemoveNativeContainer(keyLabel);
                else
                    containersInStep = containers->RemoveNativeCertificateLink(keyLabel);
            }
        }
    }
    if (zema4Card) keyReference = certificateKeyReference;
    return CKR_OK;
}

// The key's file must be selectable (a key the card has no file of cannot
// be destroyed on it); then its record is cleared (ZEMA 4.0 cards), its file
// overwritten with zero bytes (ECC tokens) or deleted.
CK_RV TokenWriter::DestroyPublicKey(CKO_KeyCert_Bundle& pair, std::uint8_t& keyReference) {
    const CKO_PublicKey* key = pair.GetPublicKey();
    if (key == nullptr) return CKR_FUNCTION_FAILED;
    if (!key->IsModifiable()) return CKR_TOKEN_WRITE_PROTECTED;
    ZEMA_Card& card = *context_.card;
    if (!Selected(card, pair.Aid(), static_cast<std::uint16_t>(key->GetFid()))) return CKR_FUNCTION_FAILED;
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

// ZEMA 4.0 cards: the key's records are cleared (all six of an RSA key, the
// one of an EC key). Other cards: the key file is deleted and its key
// description retired. A key whose records cannot be named, and the ECC
// card's own key 85, are not destroyed at all.
CK_RV TokenWriter::DestroyPrivateKey(CKO_KeyCert_Bundle& pair, std::uint8_t& keyReference, bool& containersInStep) {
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

    if (!Selected(card, pair.Aid(), static_cast<std::uint16_t>(key->GetFid()))) return CKR_FUNCTION_FAILED;
    if (zema4Card) {
        for (unsigned record : records)
            if (!ClearRecord(card, record)) return CKR_FUNCTION_FAILED;
        keyReference = reference;
        pair.DeletePrivateKey();
        return CKR_OK;
    }

    if (!card.Succeeded(card.DeleteFile())) return CKR_FUNCTION_FAILED;
    // The key is gone from the card: it leaves memory whatever follows.
    const std::string label = key->Label();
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
    if (!label.empty())
        if (const std::unique_ptr<ContainerFiles> containers = Containers())
            containersInStep = containers->RemoveNativeContainer(label);
    return retired ? CKR_OK : CKR_FUNCTION_FAILED;
}

// A data-object file of the data-object application is deleted.
CK_RV TokenWriter::DestroyDataObject(CK_OBJECT_HANDLE handle) {
    ApplicationStore* store = context_.objects.FindApplicationStore(kDataObjectAid, sizeof kDataObjectAid);
    if (store == nullptr || store->FindDataObject(handle) == nullptr) return CKR_FUNCTION_FAILED;
    const std::vector<std::uint8_t> aid(std::begin(kDataObjectAid), std::end(kDataObjectAid));
    ZEMA_Card& card = *context_.card;
    if (!Selected(card, aid, FileIdOfHandle(handle)) || !card.Succeeded(card.DeleteFile()))
        return CKR_FUNCTION_FAILED;
    store->RemoveDataObject(handle);
    return CKR_OK;
}
