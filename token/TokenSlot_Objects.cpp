// The token's objects: its application stores and own objects, the object
// search with the session's cursor, and attribute access. Nothing here sends
// a card command; the objects of the card are loaded before a search.
#include <algorithm>
#include <cstring>
#include <utility>

#include "objects/ObjectLists.h"
#include "profiles/ProfileBuilders.h"
#include "settings/RegistryConfig.h"
#include "token/TokenSlot.h"

ApplicationStore& TokenSlot::AddApplicationStore(const std::uint8_t* aid, std::size_t length,
                                                 std::uint16_t applicationNumber) {
    stores_.push_back(std::make_unique<ApplicationStore>(aid, length, applicationNumber));
    return *stores_.back();
}

bool TokenSlot::HasDataObjectStore() const {
    return Objects().FindApplicationStore(kDataObjectApplication.bytes, kDataObjectApplication.length) != nullptr;
}

bool TokenSlot::ForgetApplication(const std::vector<std::uint8_t>& aid) {
    ApplicationStore* store = Objects().FindApplicationStore(aid.data(), aid.size());
    if (store == nullptr) return false;
    const bool dataObjects = aid.size() == kDataObjectApplication.length &&
                             std::equal(aid.begin(), aid.end(), kDataObjectApplication.bytes);
    if (!dataObjects && FindProfile(store->GetApplicationNumber()) == nullptr) return false;
    store->Clear();
    if (!dataObjects) cardFlags_.allObjectsLoaded = false;
    return true;
}

void TokenSlot::ReadApplicationAgain(const std::vector<std::uint8_t>& aid) {
    if (applicationReader_)
        applicationReader_(*this, aid);
    else
        ForgetApplication(aid);
}

void TokenSlot::AddSessionSecretKey(std::unique_ptr<CKO_SecretKey> key) {
    sessionSecretKeys_.push_back(std::move(key));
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
