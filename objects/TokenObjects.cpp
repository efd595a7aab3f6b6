#include "objects/TokenObjects.h"

#include "objects/ObjectLists.h"
#include "objects/ObjectTemplate.h"

namespace {

template <class T>
void AddMatching(const std::vector<std::unique_ptr<T>>& list, const CK_ATTRIBUTE* entries, CK_ULONG count,
                 bool privateVisible, std::vector<CK_OBJECT_HANDLE>& found) {
    for (const auto& object : list)
        if (MatchTemplateVisible(*object, entries, count, privateVisible) == CKR_OK)
            found.push_back(object->GetHandle());
}

}  // namespace

CK_RV TokenObjects::CollectObjectHandles(const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible,
                                         std::vector<CK_OBJECT_HANDLE>& found) const {
    if (entries == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    std::vector<CK_OBJECT_HANDLE> all;
    for (const auto& store : stores_) {
        std::vector<CK_OBJECT_HANDLE> inStore;
        const CK_RV rv = store->FindHandles(entries, count, privateVisible, inStore);
        if (rv != CKR_OK) return rv;
        all.insert(all.end(), inStore.begin(), inStore.end());
    }
    AddMatching(vendorObjects_, entries, count, privateVisible, all);
    AddMatching(sessionSecretKeys_, entries, count, privateVisible, all);
    found = std::move(all);
    return CKR_OK;
}

ApplicationStore* TokenObjects::FindStore(CK_OBJECT_HANDLE handle) const {
    for (const auto& store : stores_)
        if (store->ContainsHandle(handle)) return store.get();
    return nullptr;
}

CKO_Object* TokenObjects::FindObject(CK_OBJECT_HANDLE handle) const {
    if (const ApplicationStore* store = FindStore(handle)) return store->FindObject(handle);
    if (CKO_Vendor* vendor = FindByHandle(vendorObjects_, handle)) return vendor;
    return FindByHandle(sessionSecretKeys_, handle);
}

CK_RV TokenObjects::CheckAccess(const CKO_Object* object, bool userLoggedIn) const {
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    return object->IsPrivate() && !userLoggedIn ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
}

CK_RV TokenObjects::GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count,
                                      bool userLoggedIn) const {
    if (entries == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    const CKO_Object* object = FindObject(handle);
    const CK_RV rv = CheckAccess(object, userLoggedIn);
    return rv != CKR_OK ? rv : GetAttributeValues(*object, entries, count);
}

CK_RV TokenObjects::SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count,
                                      bool userLoggedIn) const {
    if (entries == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = CheckAccess(FindObject(handle), userLoggedIn);
    if (rv != CKR_OK) return rv;
    ApplicationStore* store = FindStore(handle);
    return store != nullptr ? store->SetAttributeValue(handle, entries, count) : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV TokenObjects::GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* size, bool userLoggedIn) const {
    if (size == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = CheckAccess(FindObject(handle), userLoggedIn);
    if (rv != CKR_OK) return rv;
    const ApplicationStore* store = FindStore(handle);
    if (store != nullptr) {
        *size = store->GetObjectSize(handle);
        return CKR_OK;
    }
    // The token's own objects, which a search finds too: their value's length.
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    *size = FindObject(handle)->ReadAttribute(value) == CKR_OK ? value.ulValueLen : 0;
    return CKR_OK;
}
