/*
 * Groups one key pair, where either key may be absent, with its certificates and labelled
 * certificate slots, and owns all of them. Handle lookups go through FindObject: private key, then
 * public key, then certificates, with valueless certificates hidden. Attribute reads, writes and
 * privacy checks start from that lookup. The bundle's file info takes its AID from the keys, and
 * that AID selects the key-information file. SetId keeps the bundle's ID and both keys' IDs equal.
 */
#include "objects/CKO_KeyCert_Bundle.h"

#include <algorithm>
#include <cstring>

#include "objects/ObjectBytes.h"
#include "objects/ObjectHandle.h"
#include "objects/ObjectLists.h"
#include "objects/ObjectTemplate.h"

namespace {

struct KeyInfoFile {
    AidBytes aid;
    std::uint16_t fid;
};

// The key-information file of each card application that has one, by the
// application's AID (equal length and bytes); any other application has none (0).
const KeyInfoFile kKeyInfoFiles[] = {
    {{{0xD2, 0x76, 0x00, 0x00, 0x66, 0x01}, 6}, 0x5349},
    {{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02}, 7}, 0x5349},
    {{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01}, 7}, 0x5349},
    {{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0D, 0x01}, 7}, 0x5349},
    {{{0xD2, 0x76, 0x00, 0x01, 0x05, 0x00, 0x02}, 7}, 0x5183},
};

// The private key's AID wins. With neither key, a static empty vector is returned, so the
// reference stays valid after the call.
const std::vector<std::uint8_t>& KeysAid(const CKO_PrivateKey* privateKey, const CKO_PublicKey* publicKey) {
    static const std::vector<std::uint8_t> kNone;
    if (privateKey != nullptr) return privateKey->Aid();
    return publicKey != nullptr ? publicKey->Aid() : kNone;
}

// The length of a label read up to its first zero byte.
std::size_t TextLength(const std::uint8_t* label, std::size_t length) {
    // Null gives 0, and with no zero byte the whole length counts. For example, bytes A, B, 0, C
    // with length 4 give 2.
    return label != nullptr ? static_cast<std::size_t>(std::find(label, label + length, 0) - label) : 0;
}

// A null object never matches. Any status other than CKR_OK counts as no match.
bool Matches(const CKO_Object* object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible) {
    return object != nullptr && MatchTemplateVisible(*object, entries, count, privateVisible) == CKR_OK;
}

}  // namespace

// The base is built before the members, so KeysAid still sees both keys before they are moved. The
// file info gets FID 0 and key reference 0xFF.
CKO_KeyCert_Bundle::CKO_KeyCert_Bundle(std::unique_ptr<CKO_PrivateKey> privateKey,
                                       std::unique_ptr<CKO_PublicKey> publicKey, const BundleFields& fields)
    : ZEMA_FileInfo(0, KeysAid(privateKey.get(), publicKey.get()).data(),
                    static_cast<std::uint32_t>(KeysAid(privateKey.get(), publicKey.get()).size()), 0xFF),
      privateKey_(std::move(privateKey)),
      publicKey_(std::move(publicKey)),
      certificateLimit_(fields.certificateLimit),
      id_(fields.id),
      keyEntryIndex_(fields.keyEntryIndex),
      recordNumber_(fields.recordNumber) {}

CK_OBJECT_HANDLE CKO_KeyCert_Bundle::GetPrivateKeyHandle() const { return privateKey_ ? privateKey_->GetHandle() : 0; }

CK_OBJECT_HANDLE CKO_KeyCert_Bundle::GetPublicKeyHandle() const { return publicKey_ ? publicKey_->GetHandle() : 0; }

bool CKO_KeyCert_Bundle::IsPublicKeyHandle(CK_OBJECT_HANDLE handle) const {
    return publicKey_ && publicKey_->GetHandle() == handle;
}

bool CKO_KeyCert_Bundle::IsPrivateKeyHandle(CK_OBJECT_HANDLE handle) const {
    return privateKey_ && privateKey_->GetHandle() == handle;
}

CK_KEY_TYPE CKO_KeyCert_Bundle::GetKeyType() const {
    if (privateKey_) return privateKey_->GetKeyType();
    return publicKey_ ? publicKey_->GetKeyType() : kNoKeyType;
}

// The private key's file-info reference wins. For a public key, 0xFF in its file info means none,
// so the key's own GetKeyReference answers instead. With no key at all, the result is 0.
std::uint8_t CKO_KeyCert_Bundle::GetKeyReference() const {
    if (privateKey_) return privateKey_->ZEMA_FileInfo::GetKeyReference();
    if (!publicKey_) return 0;
    const std::uint8_t reference = publicKey_->ZEMA_FileInfo::GetKeyReference();
    return reference != 0xFF ? reference : publicKey_->GetKeyReference();
}

// An application whose AID has no row in kKeyInfoFiles gives 0.
std::uint16_t CKO_KeyCert_Bundle::GetKeyInfoFid() const {
    const KeyInfoFile* row = FindApplicationRow(kKeyInfoFiles, Aid().data(), Aid().size());
    return row != nullptr ? row->fid : 0;
}

bool CKO_KeyCert_Bundle::IdEquals(const std::uint8_t* bytes, std::size_t length) const {
    return BytesEqual(id_, bytes, length);
}

// Both keys get the ID too, so their CKA_ID answers agree with IdEquals.
void CKO_KeyCert_Bundle::SetId(const std::vector<std::uint8_t>& id) {
    id_ = id;
    if (privateKey_) privateKey_->SetId(id);
    if (publicKey_) publicKey_->SetId(id);
}

bool CKO_KeyCert_Bundle::AddCertificate(const CKO_Certificate& certificate) {
    return AddCertificateCopy(std::make_unique<CKO_Certificate>(certificate));
}

bool CKO_KeyCert_Bundle::AddCertificateWithId(const CKO_Certificate& certificate, const std::vector<std::uint8_t>& id) {
    return AddCertificateCopy(std::make_unique<CKO_Certificate>(certificate, id));
}

// A full list refuses the copy unless the limit is 1, in which case the old certificate is
// replaced. For example, limit 3 holding three returns false and frees the copy. A limit of 0
// never accepts one.
bool CKO_KeyCert_Bundle::AddCertificateCopy(std::unique_ptr<CKO_Certificate> copy) {
    if (certificates_.size() >= certificateLimit_) {
        if (certificateLimit_ != 1) return false;
        certificates_.clear();
    }
    certificates_.push_back(std::move(copy));
    return true;
}

// Returns the count left, with placeholders included, whether or not the handle was found.
std::size_t CKO_KeyCert_Bundle::RemoveCertificate(CK_OBJECT_HANDLE handle) {
    RemoveByHandle(certificates_, handle);
    return certificates_.size();
}

CKO_Certificate* CKO_KeyCert_Bundle::FindCertificateByHandle(CK_OBJECT_HANDLE handle) const {
    return FindByHandle(certificates_, handle);
}

std::vector<CK_OBJECT_HANDLE> CKO_KeyCert_Bundle::ListCertificateHandles() const {
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const auto& certificate : certificates_) handles.push_back(certificate->GetHandle());
    return handles;
}

std::size_t CKO_KeyCert_Bundle::GetCertificateValueLength(CK_OBJECT_HANDLE handle) const {
    const CKO_Certificate* certificate = FindCertificateByHandle(handle);
    return certificate != nullptr ? certificate->GetValueLength() : 0;
}

// The label counts up to its first zero byte and must fit kMaxLabel. The first slot not yet open
// is taken. Returns false, changing nothing, when the label is too long or every slot is open.
bool CKO_KeyCert_Bundle::StoreCertificateSlot(std::uint16_t fid, const std::uint8_t* label, std::size_t length) {
    const std::size_t textLength = TextLength(label, length);
    if (textLength > CertificateSlot::kMaxLabel) return false;
    const auto free = std::find_if(slots_.begin(), slots_.end(), [](const CertificateSlot& s) { return !s.open; });
    if (free == slots_.end()) return false;
    free->open = true;
    free->fid = fid;
    free->label.assign(reinterpret_cast<const char*>(label), textLength);
    return true;
}

bool CKO_KeyCert_Bundle::AddCertificateSlot(std::uint16_t fid, const char* label) {
    return StoreCertificateSlot(fid, reinterpret_cast<const std::uint8_t*>(label),
                                label != nullptr ? std::strlen(label) : 0);
}

bool CKO_KeyCert_Bundle::HasCertificateSlots() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const CertificateSlot& s) { return s.open; });
}

// Certificates with a value are tried first, by label over the full length given. Open slots are
// tried next, by the label cut at its first zero byte. An empty cut label never matches a slot.
// 0xFFFF means not found.
std::uint16_t CKO_KeyCert_Bundle::FindCertificateFidByLabel(const std::uint8_t* label, std::size_t length) const {
    for (const auto& certificate : certificates_)
        if (!certificate->IsValueEmpty() && certificate->LabelEquals(label, length))
            return static_cast<std::uint16_t>(certificate->GetFid());
    const std::string text(reinterpret_cast<const char*>(label), TextLength(label, length));
    if (text.empty()) return 0xFFFF;
    for (const auto& slot : slots_)
        if (slot.open && slot.label == text) return slot.fid;
    return 0xFFFF;
}

bool CKO_KeyCert_Bundle::MatchesLabel(const std::uint8_t* label, std::size_t length) const {
    // Only one key's label is checked: the private key's when present, otherwise the public key's.
    const CKO_Key* key = privateKey_ ? static_cast<const CKO_Key*>(privateKey_.get()) : publicKey_.get();
    return (key != nullptr && key->LabelEquals(label, length)) || HasCertificateLabel(label, length);
}

// Key handles are tried before certificates. A valueless placeholder certificate is not returned,
// so reads, writes and privacy checks treat its handle as unknown.
CKO_Object* CKO_KeyCert_Bundle::FindObject(CK_OBJECT_HANDLE handle) const {
    if (IsPrivateKeyHandle(handle)) return privateKey_.get();
    if (IsPublicKeyHandle(handle)) return publicKey_.get();
    CKO_Certificate* certificate = FindCertificateByHandle(handle);
    return certificate != nullptr && !certificate->IsValueEmpty() ? certificate : nullptr;
}

bool CKO_KeyCert_Bundle::IsPrivateObject(CK_OBJECT_HANDLE handle) const {
    const CKO_Object* object = FindObject(handle);
    return object != nullptr && object->IsPrivate();
}

bool CKO_KeyCert_Bundle::PrivateKeyMatchesTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count,
                                                   bool privateVisible) const {
    return Matches(privateKey_.get(), entries, count, privateVisible);
}

bool CKO_KeyCert_Bundle::PublicKeyMatchesTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count,
                                                  bool privateVisible) const {
    return Matches(publicKey_.get(), entries, count, privateVisible);
}

// Placeholders are skipped, and handles come back in list order.
std::vector<CK_OBJECT_HANDLE> CKO_KeyCert_Bundle::FindCertificatesByTemplate(const CK_ATTRIBUTE* entries,
                                                                             CK_ULONG count,
                                                                             bool privateVisible) const {
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const auto& certificate : certificates_)
        if (!certificate->IsValueEmpty() && Matches(certificate.get(), entries, count, privateVisible))
            handles.push_back(certificate->GetHandle());
    return handles;
}

// An unknown or placeholder handle gives CKR_OBJECT_HANDLE_INVALID before any entry is touched.
CK_RV CKO_KeyCert_Bundle::GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count) const {
    const CKO_Object* object = FindObject(handle);
    return object != nullptr ? GetAttributeValues(*object, entries, count) : CKR_OBJECT_HANDLE_INVALID;
}

// The lookup returns the owned object itself, so the writes change the key or certificate held in
// the bundle.
CK_RV CKO_KeyCert_Bundle::SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    CKO_Object* object = FindObject(handle);
    return object != nullptr ? SetAttributeValues(*object, entries, count) : CKR_OBJECT_HANDLE_INVALID;
}
