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

void TokenSlot::ReadApplicationAgain(const std::vector<std::uint8_t>& aid) {
    if (applicationReader_)
        applicationReader_(*this, aid);
    else
        state_.ForgetApplication(aid);
}

// Private objects are visible, and readable, to a session on which a normal
// user is logged in; a session key only to the sessions of the application
// whose session made it.
CK_RV TokenSlot::FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    Session* session = nullptr;
    CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    std::vector<CK_OBJECT_HANDLE> found;
    rv = ObjectsSeenBy(*session).CollectObjectHandles(templ, count, sessions_.IsUserLoggedIn(session->GetApplication()),
                                                      found);
    if (rv != CKR_OK) return rv;
    // A search under way is replaced.
    session->FindInit(found.data(), static_cast<CK_ULONG>(found.size()));
    return CKR_OK;
}

CK_RV TokenSlot::FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                             CK_ULONG_PTR count) {
    Session* session = sessions_.FindSession(handle);
    if (session == nullptr && sessions_.StatusOf(handle) == SessionStatus::None) return CKR_SESSION_HANDLE_INVALID;
    if (session == nullptr) return CKR_SESSION_CLOSED;
    if (!session->IsFindActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (count == nullptr || (objects == nullptr && maxCount != 0)) return CKR_ARGUMENTS_BAD;
    *count = maxCount;
    session->FindNext(objects, count);
    return CKR_OK;
}

CK_RV TokenSlot::FindObjectsFinal(CK_SESSION_HANDLE handle) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    if (!session->IsFindActive()) return CKR_OPERATION_NOT_INITIALIZED;
    session->FindFinal();
    return CKR_OK;
}

CK_RV TokenSlot::GetObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    return ObjectsSeenBy(*session).GetObjectSize(object, size, sessions_.IsUserLoggedIn(session->GetApplication()));
}

CK_RV TokenSlot::GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                   CK_ULONG count) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    return ObjectsSeenBy(*session).GetAttributeValue(object, templ, count,
                                                     sessions_.IsUserLoggedIn(session->GetApplication()));
}

// Changes stay in memory: a label, whose card label returns when the token
// is detected again, and the one-way changes of a session key. A session
// object changes in a read-only session too, the token's objects only in a
// read-write one with the "ReadOnly" setting off.
CK_RV TokenSlot::SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                   CK_ULONG count) {
    if (count == 0) return CKR_OK;
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    const TokenObjects objects = ObjectsSeenBy(*session);
    if (!objects.IsSessionSecretKey(object)) {
        if (!session->IsReadWrite()) return CKR_SESSION_READ_ONLY;
        if (RegistryConfig::IsReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    }
    return objects.SetAttributeValue(object, templ, count, sessions_.IsUserLoggedIn(session->GetApplication()));
}
