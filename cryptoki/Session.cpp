/*
 * Holds one session's handle, slot, flags, application pointer and login state, and moves that
 * state through a fixed table on login and logout. The static helpers apply a login or logout to
 * every session in a list that shares the application pointer, whether open or closed. A separate
 * cursor hands out the handles copied in by FindInit, in chunks through FindNext, until FindFinal
 * clears them.
 */
#include "cryptoki/Session.h"

#include <algorithm>

Session::Session(CK_SESSION_HANDLE handle, CK_SLOT_ID slotId, CK_FLAGS flags, CK_STATE state, CK_NOTIFY notify,
                 CK_VOID_PTR application)
    : handle_(handle), slotId_(slotId), flags_(flags), notify_(notify), application_(application), state_(state) {}

namespace {

// State before -> after login as user, after login as SO, after logout.
struct Transition {
    CK_STATE before, user, so, logout;
};
// Login never lowers a state: an already logged-in session keeps its state for either user type,
// and SO login on a read-only public session leaves it public. Logout always returns to the public
// state of the same read/write kind.
const Transition kTransitions[] = {
    {CKS_RO_PUBLIC_SESSION, CKS_RO_USER_FUNCTIONS, CKS_RO_PUBLIC_SESSION, CKS_RO_PUBLIC_SESSION},
    {CKS_RO_USER_FUNCTIONS, CKS_RO_USER_FUNCTIONS, CKS_RO_USER_FUNCTIONS, CKS_RO_PUBLIC_SESSION},
    {CKS_RW_PUBLIC_SESSION, CKS_RW_USER_FUNCTIONS, CKS_RW_SO_FUNCTIONS, CKS_RW_PUBLIC_SESSION},
    {CKS_RW_USER_FUNCTIONS, CKS_RW_USER_FUNCTIONS, CKS_RW_USER_FUNCTIONS, CKS_RW_PUBLIC_SESSION},
    {CKS_RW_SO_FUNCTIONS, CKS_RW_SO_FUNCTIONS, CKS_RW_SO_FUNCTIONS, CKS_RW_PUBLIC_SESSION},
};

const Transition* TransitionFrom(CK_STATE state) {
    for (const auto& t : kTransitions)
        if (t.before == state) return &t;
    return nullptr;
}

}  // namespace

void Session::ApplyLogin(CK_USER_TYPE userType) {
    const Transition* t = TransitionFrom(state_);
    // A state missing from the table leaves the session unchanged, and so does any user type other
    // than CKU_USER or CKU_SO.
    if (t == nullptr) return;
    if (userType == CKU_USER) state_ = t->user;
    else if (userType == CKU_SO) state_ = t->so;
}

void Session::ApplyLogout() {
    if (const Transition* t = TransitionFrom(state_)) state_ = t->logout;
}

void Session::ApplyLoginToApplication(const SessionList& sessions, CK_VOID_PTR application,
                                      CK_USER_TYPE userType) {
    for (const auto& s : sessions)
        if (s->application_ == application) s->ApplyLogin(userType);
}

void Session::ApplyLogoutToApplication(const SessionList& sessions, CK_VOID_PTR application) {
    for (const auto& s : sessions)
        if (s->application_ == application) s->ApplyLogout();
}

void Session::GetInfo(CK_SESSION_INFO* info) const {
    info->slotID = slotId_;
    info->state = state_;
    info->flags = flags_;
    info->ulDeviceError = deviceError_;
}

void Session::FindInit(const CK_OBJECT_HANDLE* handles, CK_ULONG count) {
    findActive_ = true;
    findHandles_.clear();
    // Null handles or a zero count give an empty result, so the first FindNext returns 0.
    if (handles != nullptr && count != 0) findHandles_.assign(handles, handles + count);
    findPosition_ = 0;
}

void Session::FindNext(CK_OBJECT_HANDLE* out, CK_ULONG* count) {
    const std::size_t remaining = findHandles_.size() - findPosition_;
    // Example: five handles, position 3 and *count 4 copy two handles, move the position to 5 and
    // set *count to 2. The next call then returns 0 and writes nothing.
    const std::size_t n = std::min<std::size_t>(remaining, *count);
    std::copy_n(findHandles_.begin() + static_cast<std::ptrdiff_t>(findPosition_), n, out);
    findPosition_ += n;
    *count = static_cast<CK_ULONG>(n);
}

void Session::FindFinal() {
    findHandles_.clear();
    findPosition_ = 0;
    findActive_ = false;
}
