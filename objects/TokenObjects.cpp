/*
 * Answers the Cryptoki object calls and the token's lookups by searching its objects in a fixed
 * order: the application stores in list order, then the vendor-information objects, then the
 * session secret keys that pass the view's filter. An object call first resolves the handle
 * through FindObject. CheckAccess then rejects a missing object or a private one without a
 * logged-in user. Only then is the attribute or size work handed on. Most lookups go through
 * FirstOfStores, where the first store giving a true-converting answer wins. Nothing is cached:
 * every call reads the borrowed lists afresh.
 */
#include "objects/TokenObjects.h"

#include <cstring>

#include "objects/ObjectLists.h"
#include "objects/ObjectTemplate.h"
#include "objects/TemplateReader.h"

namespace {

// Appends, without clearing found, the handle of each object in list that shown accepts and the
// template matches, keeping list order; callers use it to accumulate handles across lists.
template <class T, class Shown>
void AddMatching(const std::vector<std::unique_ptr<T>>& list, const CK_ATTRIBUTE* entries, CK_ULONG count,
                 bool privateVisible, const Shown& shown, std::vector<CK_OBJECT_HANDLE>& found) {
    for (const auto& object : list)
        if (shown(*object) && MatchTemplateVisible(*object, entries, count, privateVisible) == CKR_OK)
            found.push_back(object->GetHandle());
}

}  // namespace

CK_RV TokenObjects::CollectObjectHandles(const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible,
                                         std::vector<CK_OBJECT_HANDLE>& found) const {
    // A null template is accepted only together with a count of 0.
    if (entries == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    // Handles gather in a local vector and reach found only at the end, so a store failing partway
    // leaves the caller's vector as it was.
    std::vector<CK_OBJECT_HANDLE> all;
    for (const auto& store : stores_) {
        std::vector<CK_OBJECT_HANDLE> inStore;
        const CK_RV rv = store->FindHandles(entries, count, privateVisible, inStore);
        // The first failing store's code is returned and the handles of earlier stores are
        // dropped.
        if (rv != CKR_OK) return rv;
        all.insert(all.end(), inStore.begin(), inStore.end());
    }
    // Vendor objects always pass the shown predicate; only the template and private visibility
    // filter them.
    AddMatching(vendorObjects_, entries, count, privateVisible, [](const CKO_Vendor&) { return true; }, all);
    // Secret keys hidden by the view's filter never appear in results, whatever the template.
    AddMatching(sessionSecretKeys_, entries, count, privateVisible,
                [this](const CKO_SecretKey& key) { return Shows(key); }, all);
    found = std::move(all);
    return CKR_OK;
}

ApplicationStore* TokenObjects::StoreHolding(CK_OBJECT_HANDLE handle) const {
    // List order decides: when two stores hold the same handle, only the first is ever returned.
    for (const auto& store : stores_)
        if (store->ContainsHandle(handle)) return store.get();
    return nullptr;
}

CKO_Object* TokenObjects::FindObject(CK_OBJECT_HANDLE handle) const {
    // A store's object shadows a vendor object or secret key with the same handle; CountObjects is
    // the way to detect such a clash.
    if (const ApplicationStore* store = StoreHolding(handle)) return store->FindObject(handle);
    if (CKO_Vendor* vendor = FindByHandle(vendorObjects_, handle)) return vendor;
    return FindSecretKey(handle);
}

CKO_SecretKey* TokenObjects::FindSecretKey(CK_OBJECT_HANDLE handle) const {
    CKO_SecretKey* key = FindByHandle(sessionSecretKeys_, handle);
    // A key that exists but that the filter hides comes back null, exactly as if it were absent.
    return key != nullptr && Shows(*key) ? key : nullptr;
}

// Unlike FindObject, this scans every list without stopping, so clashes add up. For example, a
// handle held by one store and by one shown secret key gives 2. Hidden keys are not counted.
std::size_t TokenObjects::CountObjects(CK_OBJECT_HANDLE handle) const {
    std::size_t count = 0;
    for (const auto& store : stores_) count += store->CountObjects(handle);
    for (const auto& vendor : vendorObjects_) count += vendor->GetHandle() == handle ? 1 : 0;
    for (const auto& key : sessionSecretKeys_) count += key->GetHandle() == handle && Shows(*key) ? 1 : 0;
    return count;
}

CK_RV TokenObjects::CheckAccess(const CKO_Object* object, bool userLoggedIn) const {
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    // A non-private object is always readable, logged in or not.
    return object->IsPrivate() && !userLoggedIn ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
}

CK_RV TokenObjects::GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count,
                                      bool userLoggedIn) const {
    if (entries == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    const CKO_Object* object = FindObject(handle);
    // A handle that resolved to nothing yields CKR_OBJECT_HANDLE_INVALID here, so object is
    // dereferenced only when non-null.
    const CK_RV rv = CheckAccess(object, userLoggedIn);
    return rv != CKR_OK ? rv : GetAttributeValues(*object, entries, count);
}

CK_RV TokenObjects::SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count,
                                      bool userLoggedIn) const {
    if (entries == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    CKO_Object* object = FindObject(handle);
    CK_RV rv = CheckAccess(object, userLoggedIn);
    // The template is checked only after access passes, so an unknown handle reports
    // CKR_OBJECT_HANDLE_INVALID before any template error.
    if (rv == CKR_OK) rv = TemplateReader(entries, count).CheckWellFormed();
    if (rv != CKR_OK) return rv;
    // A CA certificate's label is the name of its place on the card.
    const ApplicationStore* store = StoreHolding(handle);
    // True only when the resolved object is the very certificate the store keeps for this handle
    // (a pointer comparison); the store's keys and data objects keep labels that can change.
    const bool labelFixed = store != nullptr && object == store->FindCertificateByHandle(handle);
    return SetAttributeValues(*object, entries, count, labelFixed);
}

CK_RV TokenObjects::GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* size, bool userLoggedIn) const {
    // The output pointer is checked before any lookup, so a null size fails even for an unknown
    // handle.
    if (size == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = CheckAccess(FindObject(handle), userLoggedIn);
    if (rv != CKR_OK) return rv;
    // CheckAccess passed, so the handle names an object; a store that holds it gives the size.
    const ApplicationStore* store = StoreHolding(handle);
    if (store != nullptr) {
        *size = store->GetObjectSize(handle);
        return CKR_OK;
    }
    // The token's own objects, which a search finds too: their value's length.
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    *size = FindObject(handle)->ReadAttribute(value) == CKR_OK ? value.ulValueLen : 0;
    return CKR_OK;
}

// ---- Lookups over the stores ----

ApplicationStore* TokenObjects::FindApplicationStore(const std::uint8_t* aid, std::size_t length) const {
    for (const auto& store : stores_)
        if (aid != nullptr && store->GetAidLength() == length && std::memcmp(store->Aid().data(), aid, length) == 0)
            return store.get();
    return nullptr;
}

// The return type is whatever ask returns, and {} value-initializes it: null, false, 0 or
// std::nullopt. An answer that is itself 0 or false cannot be told apart from no answer, so later
// stores are consulted.
template <class Ask>
auto TokenObjects::FirstOfStores(Ask ask) const -> decltype(ask(std::declval<ApplicationStore&>())) {
    for (const auto& store : stores_)
        if (auto answer = ask(*store)) return answer;
    return {};
}

CKO_KeyCert_Bundle* TokenObjects::AddKeyBundle(const std::uint8_t* aid, std::size_t aidLength,
                                            std::unique_ptr<CKO_PrivateKey> privateKey,
                                            std::unique_ptr<CKO_PublicKey> publicKey, const BundleFields& fields) const {
    ApplicationStore* store = FindApplicationStore(aid, aidLength);
    // Without a matching store nothing is added, and the key objects are destroyed along with the
    // parameters.
    return store != nullptr ? store->AddBundle(std::move(privateKey), std::move(publicKey), fields) : nullptr;
}

CKO_Data* TokenObjects::AddDataObject(const std::uint8_t* aid, std::size_t aidLength, const DataObjectFields& fields) const {
    ApplicationStore* store = FindApplicationStore(aid, aidLength);
    return store != nullptr ? store->AddDataObject(fields) : nullptr;
}

bool TokenObjects::AddCertificateToBundle(const std::uint8_t* aid, std::size_t aidLength,
                                       const CKO_Certificate& certificate, const std::vector<std::uint8_t>& id) const {
    ApplicationStore* store = FindApplicationStore(aid, aidLength);
    // The bundle is sought only within that application's store, by the given ID. False comes back
    // when the store is missing, the bundle is missing, or AddCertificateWithId refuses.
    CKO_KeyCert_Bundle* bundle = store != nullptr ? store->FindBundleById(id.data(), id.size()) : nullptr;
    return bundle != nullptr && bundle->AddCertificateWithId(certificate, id);
}

CKO_KeyCert_Bundle* TokenObjects::FindBundleById(const std::uint8_t* id, std::size_t length) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleById(id, length); });
}

CKO_KeyCert_Bundle* TokenObjects::FindBundleByLabel(const std::uint8_t* label, std::size_t length) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByLabel(label, length); });
}

CKO_KeyCert_Bundle* TokenObjects::FindBundleByHandle(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByHandle(handle); });
}

CKO_KeyCert_Bundle* TokenObjects::FindBundleByCertificateLabel(const std::uint8_t* label, std::size_t length) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByCertificateLabel(label, length); });
}

CKO_KeyCert_Bundle* TokenObjects::FindBundleByPublicKey(const std::uint8_t* data, std::size_t length,
                                                     bool onlyWithSlots) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleByPublicKey(data, length, onlyWithSlots); });
}

std::uint16_t TokenObjects::GetCertificateRefId(const std::uint8_t* label, std::size_t length) const {
    const CKO_KeyCert_Bundle* bundle = FindBundleByCertificateLabel(label, length);
    // 0xFFFF when no store's bundle carries a certificate with that label.
    return bundle != nullptr ? bundle->FindCertificateFidByLabel(label, length) : 0xFFFF;
}

CKO_Certificate* TokenObjects::FindBundleCertificate(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindBundleCertificate(handle); });
}

CKO_Certificate* TokenObjects::FindCertificateByHandle(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.FindCertificateByHandle(handle); });
}

bool TokenObjects::RemoveCertificate(CK_OBJECT_HANDLE handle) const {
    for (const auto& store : stores_) {
        // Only the first store that knows the handle is asked to remove it; true is returned
        // without checking what that removal did.
        if (!store->HasCertificateHandle(handle)) continue;
        store->RemoveCertificate(handle);
        return true;
    }
    return false;
}

bool TokenObjects::HasCertEntry(const std::uint8_t* label, std::size_t length) const {
    return FindCertEntry(label, length, false).has_value();
}

bool TokenObjects::IsCertEntryFree(const std::uint8_t* label, std::size_t length) const {
    // A place counts as free only when the store reports an unloaded CA certificate with that
    // label.
    return FindCertEntry(label, length, true).has_value();
}

std::optional<CertEntry> TokenObjects::FindCertEntry(const std::uint8_t* label, std::size_t length,
                                                  bool onlyFree) const {
    return FirstOfStores([&](ApplicationStore& s) {
        // With onlyFree set, a store whose place is already loaded answers nullopt, so the search
        // moves on to later stores.
        return !onlyFree || s.HasUnloadedCaCertificate(label, length) ? s.FindCaCertificateEntry(label, length)
                                                                      : std::nullopt;
    });
}

CKO_Certificate* TokenObjects::CreateCertificateObject(const std::uint8_t* der, std::size_t derLength,
                                                    const std::uint8_t* label, std::size_t labelLength) const {
    // A missing or empty DER value is rejected before any store is searched.
    if (der == nullptr || derLength == 0) return nullptr;
    for (const auto& store : stores_) {
        // The place is taken from the first store that has one with this label, whether or not a
        // certificate is already loaded there.
        const std::optional<CertEntry> place = store->FindCaCertificateEntry(label, labelLength);
        if (!place) continue;
        CertificateFields fields;
        // The certificate takes the label verbatim, so the label must not be null when labelLength
        // is non-zero.
        fields.label.assign(reinterpret_cast<const char*>(label), labelLength);
        fields.aid = place->aid;
        fields.fid = place->fid;
        fields.keyReference = 0;
        fields.certificateType = CKC_X_509;
        fields.value.assign(der, der + derLength);
        fields.trusted = true;
        fields.modifiable = true;
        fields.number = 0xFF;
        // The certificate is built on the stack and goes out of scope on return. Callers must hold
        // only the returned pointer.
        const CKO_Certificate certificate(fields);
        store->AddCertificate(&certificate);
        // The returned pointer is the store's last certificate, taken right after AddCertificate;
        // it is the new one only if AddCertificate appends at the end.
        return store->Certificates().back().get();
    }
    return nullptr;
}

bool TokenObjects::IsPrivateObject(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsPrivateObject(handle); });
}

bool TokenObjects::CanKeySign(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanSign(handle); });
}

bool TokenObjects::CanKeySignRecover(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanSignRecover(handle); });
}

bool TokenObjects::CanKeyDecrypt(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanDecrypt(handle); });
}

bool TokenObjects::CanKeyDerive(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PrivateKeyCanDerive(handle); });
}

bool TokenObjects::CanKeyEncrypt(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PublicKeyCanEncrypt(handle); });
}

bool TokenObjects::IsPrivateKey(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsPrivateKeyHandle(handle); });
}

bool TokenObjects::IsDecipherKey(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsDecipherPrivateKey(handle); });
}

// Only secret keys that the view's filter shows count.
bool TokenObjects::IsSessionSecretKey(CK_OBJECT_HANDLE handle) const { return FindSecretKey(handle) != nullptr; }

bool TokenObjects::CanKeyVerify(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PublicKeyCanVerify(handle); });
}

bool TokenObjects::CanKeyVerifyRecover(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.PublicKeyCanVerifyRecover(handle); });
}

bool TokenObjects::IsPublicKey(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.IsPublicKeyHandle(handle); });
}

bool TokenObjects::IsMechanismAllowedForKey(CK_OBJECT_HANDLE handle, CK_MECHANISM_TYPE mechanism) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.KeyAllowsMechanism(handle, mechanism); });
}

CK_ULONG TokenObjects::GetKeyLength(CK_OBJECT_HANDLE handle) const {
    // Widening to CK_ULONG fixes FirstOfStores' type. A size of 0 means no store knows the key,
    // and the search falls through to the session secret keys.
    if (const CK_ULONG size = FirstOfStores([&](ApplicationStore& s) { return CK_ULONG{s.GetKeySize(handle)}; }))
        return size;
    const CKO_SecretKey* key = FindSecretKey(handle);
    return key != nullptr ? key->GetKeySize() : 0;
}

std::uint32_t TokenObjects::GetKeyPaddingMode(CK_OBJECT_HANDLE handle) const {
    for (const auto& store : stores_)
        if (store->IsPrivateKeyHandle(handle)) return store->GetSignaturePadding(handle);
    return kHostPadsSignature;
}

bool TokenObjects::GetPublicKeyParts(CK_OBJECT_HANDLE handle, std::vector<std::uint8_t>& first,
                                  std::vector<std::uint8_t>& second) const {
    for (const auto& store : stores_)
        if (store->IsPublicKeyHandle(handle)) return store->GetPublicKeyComponents(handle, first, second);
    return false;
}

std::uint8_t TokenObjects::GetPublicKeyCurveId(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.GetPublicKeyCurve(handle); });
}

std::uint8_t TokenObjects::GetPublicKeyRef(CK_OBJECT_HANDLE handle) const {
    return FirstOfStores([&](ApplicationStore& s) { return s.GetPublicKeyReference(handle); });
}

bool TokenObjects::HasAlwaysAuthenticateKey() const {
    // True as soon as any store has such a key.
    return FirstOfStores([](ApplicationStore& s) { return s.HasAlwaysAuthenticateKey(); });
}
