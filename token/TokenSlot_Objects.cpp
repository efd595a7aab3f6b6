// The token's objects: its application stores and own objects, the object
// search with the session's cursor, and attribute access. Nothing here sends
// a card command; the objects of the card are loaded before a search.
#include <cstring>
#include <utility>

#include "settings/RegistryConfig.h"
#include "token/TokenSlot.h"
#include "objects/ObjectLists.h"

ApplicationStore& TokenSlot::AddApplicationStore(const std::uint8_t* aid, std::size_t length,
                                                 std::uint16_t applicationNumber) {
    stores_.push_back(std::make_unique<ApplicationStore>(aid, length, applicationNumber));
    return *stores_.back();
}

ApplicationStore* TokenSlot::FindApplicationStore(const std::uint8_t* aid, std::size_t length) const {
    for (const auto& store : stores_)
        if (aid != nullptr && store->GetAidLength() == length && std::memcmp(store->Aid().data(), aid, length) == 0)
            return store.get();
    return nullptr;
}

const ApplicationStore* TokenSlot::StoreHolding(CK_OBJECT_HANDLE handle) const {
    for (const auto& store : stores_)
        if (store->ContainsHandle(handle)) return store.get();
    return nullptr;
}

void TokenSlot::AddSessionSecretKey(std::unique_ptr<CKO_SecretKey> key) {
    sessionSecretKeys_.push_back(std::move(key));
}

// ---- Lookups over the stores ----

template <class Ask>
auto TokenSlot::FirstOfStores(Ask ask) const -> decltype(ask(std::declval<ApplicationStore&>())) {
    for (const auto& store : stores_)
        if (auto answer = ask(*store)) return answer;
    return {};
}

CKO_KeyCert_Bundle* TokenSlot::AddKeyBundle(const std::uint8_t* aid, std::size_t aidLength,
                                            std::unique_ptr<CKO_PrivateKey> privateKey,
                                            std::unique_ptr<CKO_PublicKey> publicKey, const BundleFields& fields) {
    ApplicationStore* store = FindApplicationStore(aid, aidLength);
    return store != nullptr ? store->AddBundle(std::move(privateKey), std::move(publicKey), fields) : nullptr;
}

CKO_Data* TokenSlot::AddDataObject(const std::uint8_t* aid, std::size_t aidLength, const DataObjectFields& fields) {
    ApplicationStore* store = FindApplicationStore(aid, aidLength);
    return store != nullptr ? store->AddDataObject(fields) : nullptr;
}

bool TokenSlot::AddCertificateToBundle(const std::uint8_t* aid, std::size_t aidLength,
                                       const CKO_Certificate& certificate, const std::vector<std::uint8_t>& id) {
    ApplicationStore* store = FindApplicationStore(aid, aidLength);
    CKO_KeyCert_Bundle* bundle = store != nullptr ? store->FindBundleById(id.data(), id.size()) : nullptr;
    return bundle != nullptr && bundle->AddCertificateWithId(certificate, id);
}

CKO_KeyCert_Bundle* TokenSlot::FindBundleById(const std::uint8_t* id, std::size_t length) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleById(id, length); });
}

CKO_KeyCert_Bundle* TokenSlot::FindBundleByLabel(const std::uint8_t* label, std::size_t length) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByLabel(label, length); });
}

CKO_KeyCert_Bundle* TokenSlot::FindBundleByHandle(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByHandle(handle); });
}

CKO_KeyCert_Bundle* TokenSlot::FindBundleByCertificateLabel(const std::uint8_t* label, std::size_t length) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByCertificateLabel(label, length); });
}

CKO_KeyCert_Bundle* TokenSlot::FindBundleByPublicKey(const std::uint8_t* data, std::size_t length,
                                                     bool onlyWithSlots) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByPublicKey(data, length, onlyWithSlots); });
}

std::uint16_t TokenSlot::GetCertificateRefId(const std::uint8_t* label, std::size_t length) const {
    const CKO_KeyCert_Bundle* bundle = FindBundleByCertificateLabel(label, length);
    return bundle != nullptr ? bundle->FindCertificateFidByLabel(label, length) : 0xFFFF;
}

CKO_Certificate* TokenSlot::FindBundleCertificate(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleCertificate(handle); });
}

CKO_Certificate* TokenSlot::FindCertificateByHandle(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindCertificateByHandle(handle); });
}

bool TokenSlot::RemoveCertificate(CK_OBJECT_HANDLE handle) {
    for (const auto& store : stores_) {
        if (!store->HasCertificateHandle(handle)) continue;
        store->RemoveCertificate(handle);
        return true;
    }
    return false;
}

bool TokenSlot::HasCertEntry(const std::uint8_t* label, std::size_t length) const {
    return FindCertEntry(label, length, false).has_value();
}

bool TokenSlot::IsCertEntryFree(const std::uint8_t* label, std::size_t length) const {
    return FindCertEntry(label, length, true).has_value();
}

std::optional<CertEntry> TokenSlot::FindCertEntry(const std::uint8_t* label, std::size_t length,
                                                  bool onlyFree) const {
    return FirstOfStores([&](ApplicationStore& s) {
        return !onlyFree || s.HasUnloadedCaCertificate(label, length) ? s.FindCaCertificateEntry(label, length)
                                                                      : std::nullopt;
    });
}

CKO_Certificate* TokenSlot::CreateCertificateObject(const std::uint8_t* der, std::size_t derLength,
                                                    const std::uint8_t* label, std::size_t labelLength) {
    if (der == nullptr || derLength == 0) return nullptr;
    for (const auto& store : stores_) {
        const std::optional<CertEntry> place = store->FindCaCertificateEntry(label, labelLength);
        if (!place) continue;
        CertificateFields fields;
        fields.label.assign(reinterpret_cast<const char*>(label), labelLength);
        fields.aid = place->aid;
        fields.fid = place->fid;
        fields.keyReference = 0;
        fields.certificateType = CKC_X_509;
        fields.value.assign(der, der + derLength);
        fields.trusted = true;
        fields.modifiable = true;
        fields.number = 0xFF;
        const CKO_Certificate certificate(fields);
        store->AddCertificate(&certificate);
        return store->Certificates().back().get();
    }
    return nullptr;
}

bool TokenSlot::IsPrivateObject(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsPrivateObject(handle); });
}

bool TokenSlot::CanKeySign(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanSign(handle); });
}

bool TokenSlot::CanKeySignRecover(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanSignRecover(handle); });
}

bool TokenSlot::CanKeyDecrypt(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanDecrypt(handle); });
}

bool TokenSlot::CanKeyDerive(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanDerive(handle); });
}

bool TokenSlot::CanKeyEncrypt(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PublicKeyCanEncrypt(handle); });
}

bool TokenSlot::IsPrivateKey(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsPrivateKeyHandle(handle); });
}

bool TokenSlot::IsDecipherKey(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsDecipherPrivateKey(handle); });
}

bool TokenSlot::IsSessionSecretKey(CK_OBJECT_HANDLE handle) const {
    return FindByHandle(sessionSecretKeys_, handle) != nullptr;
}

bool TokenSlot::CanKeyVerify(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PublicKeyCanVerify(handle); });
}

bool TokenSlot::CanKeyVerifyRecover(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PublicKeyCanVerifyRecover(handle); });
}

bool TokenSlot::IsPublicKey(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsPublicKeyHandle(handle); });
}

bool TokenSlot::IsMechanismAllowedForKey(CK_OBJECT_HANDLE handle, CK_MECHANISM_TYPE mechanism) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.KeyAllowsMechanism(handle, mechanism); });
}

CK_ULONG TokenSlot::GetKeyLength(CK_OBJECT_HANDLE handle) const {
    if (const CK_ULONG size = FirstOfStores([&](ApplicationStore& s) { return CK_ULONG{s.GetKeySize(handle)}; }))
        return size;
    const CKO_SecretKey* key = FindByHandle(sessionSecretKeys_, handle);
    return key != nullptr ? key->GetKeySize() : 0;
}

std::uint32_t TokenSlot::GetKeyPaddingMode(CK_OBJECT_HANDLE handle) const {
    for (const auto& store : stores_)
        if (store->IsPrivateKeyHandle(handle)) return store->GetSignaturePadding(handle);
    return kHostPadsSignature;
}

bool TokenSlot::GetPublicKeyParts(CK_OBJECT_HANDLE handle, std::vector<std::uint8_t>& first,
                                  std::vector<std::uint8_t>& second) const {
    for (const auto& store : stores_)
        if (store->IsPublicKeyHandle(handle)) return store->GetPublicKeyComponents(handle, first, second);
    return false;
}

std::uint8_t TokenSlot::GetPublicKeyCurveId(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.GetPublicKeyCurve(handle); });
}

std::uint8_t TokenSlot::GetPublicKeyRef(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.GetPublicKeyReference(handle); });
}

bool TokenSlot::HasAlwaysAuthenticateKey() const {
    return FirstOfStores([](ApplicationStore& s) { return s.HasAlwaysAuthenticateKey(); });
}

// Private objects are visible, and readable, to a session on which a normal
// user is logged in.
CK_RV TokenSlot::FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    Session* session = nullptr;
    CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    std::vector<CK_OBJECT_HANDLE> found;
    rv = Objects().CollectObjectHandles(templ, count, IsUserLoggedIn(session->GetApplication()), found);
    if (rv != CKR_OK) return rv;
    // A search under way is replaced.
    session->FindInit(found.data(), static_cast<CK_ULONG>(found.size()));
    return CKR_OK;
}

CK_RV TokenSlot::FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                             CK_ULONG_PTR count) {
    Session* session = FindSession(handle);
    if (session == nullptr && StatusOf(handle) == SessionStatus::None) return CKR_SESSION_HANDLE_INVALID;
    if (session == nullptr) return CKR_SESSION_CLOSED;
    if (!session->IsFindActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (count == nullptr || (objects == nullptr && maxCount != 0)) return CKR_ARGUMENTS_BAD;
    *count = maxCount;
    session->FindNext(objects, count);
    return CKR_OK;
}

CK_RV TokenSlot::FindObjectsFinal(CK_SESSION_HANDLE handle) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    if (!session->IsFindActive()) return CKR_OPERATION_NOT_INITIALIZED;
    session->FindFinal();
    return CKR_OK;
}

CK_RV TokenSlot::GetObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    return Objects().GetObjectSize(object, size, IsUserLoggedIn(session->GetApplication()));
}

CK_RV TokenSlot::GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                   CK_ULONG count) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    return Objects().GetAttributeValue(object, templ, count, IsUserLoggedIn(session->GetApplication()));
}

// Only labels change, and only in memory: the card's label returns when the
// token is detected again.
CK_RV TokenSlot::SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                   CK_ULONG count) {
    if (count == 0) return CKR_OK;
    Session* session = nullptr;
    const CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    if (!session->IsReadWrite()) return CKR_SESSION_READ_ONLY;
    if (RegistryConfig::IsReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    return Objects().SetAttributeValue(object, templ, count, IsUserLoggedIn(session->GetApplication()));
}
