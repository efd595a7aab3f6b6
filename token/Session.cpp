/*
 * Maps C_Login and C_Logout onto a group's login state and derives the PKCS#11 session state from
 * it. Each session keeps an object-search cursor over a handle list fixed at FindInit.
 */
#include "token/Session.h"

#include <algorithm>

LoginState AfterLogin(LoginState state, CK_USER_TYPE userType) {
    if (state != LoginState::Public) return state;
    if (userType == CKU_USER) return LoginState::User;
    if (userType == CKU_SO) return LoginState::SO;
    return state;
}

CK_STATE SessionStateOf(LoginState state, bool readWrite) {
    switch (state) {
        case LoginState::User:
            return readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        case LoginState::SO:
            return readWrite ? CKS_RW_SO_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
        case LoginState::Public:
            break;
    }
    return readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

Session::Session(CK_SESSION_HANDLE handle, CK_SLOT_ID slotId, CK_FLAGS flags, CK_NOTIFY notify,
                 CK_VOID_PTR application)
    : handle_(handle), slotId_(slotId), flags_(flags), notify_(notify), application_(application) {}

void Session::GetInfo(CK_SESSION_INFO* info, LoginState login) const {
    info->slotID = slotId_;
    info->state = SessionStateOf(login, IsReadWrite());
    info->flags = flags_;
    info->ulDeviceError = deviceError_;
}

// The handles are copied; a null list or a zero count gives an empty search that is still active.
void Session::FindInit(const CK_OBJECT_HANDLE* handles, CK_ULONG count) {
    findActive_ = true;
    findHandles_.clear();
    if (handles != nullptr && count != 0) findHandles_.assign(handles, handles + count);
    findPosition_ = 0;
}

void Session::FindNext(CK_OBJECT_HANDLE* out, CK_ULONG* count) {
    // findPosition_ never exceeds the list's size, since it only grows by n, which is at most what
    // remains.
    const std::size_t remaining = findHandles_.size() - findPosition_;
    // With 5 handles and *count 2, successive calls return 2, 2, 1, then 0 handles.
    const std::size_t n = std::min<std::size_t>(remaining, *count);
    std::copy_n(findHandles_.begin() + static_cast<std::ptrdiff_t>(findPosition_), n, out);
    findPosition_ += n;
    *count = static_cast<CK_ULONG>(n);
}

void Session::FindFinal() {
    findHandles_.clear();
    // shrink_to_fit also gives back the memory of a large result, not only its contents.
    findHandles_.shrink_to_fit();
    findPosition_ = 0;
    findActive_ = false;
}
