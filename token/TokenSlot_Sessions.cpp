// The slot's session calls, answered by its session bookkeeping
// (SlotSessions.h); the session objects go with their sessions.
#include "token/TokenSlot.h"

CK_RV TokenSlot::OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session,
                             const std::function<bool(CK_SESSION_HANDLE)>& handleTaken) {
    return sessions_.OpenSession(flags, application, notify, session, handleTaken);
}

// A session object goes with the session that made it.
CK_RV TokenSlot::CloseSession(CK_SESSION_HANDLE handle) {
    const CK_RV rv = sessions_.CloseSession(handle);
    if (rv == CKR_OK) state_.RemoveSessionKeysOf(handle);
    return rv;
}

CK_RV TokenSlot::CloseAllSessions() {
    const CK_RV rv = sessions_.CloseAllSessions();
    if (rv == CKR_OK) state_.RemoveSessionKeys();
    return rv;
}

CK_RV TokenSlot::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) const {
    return sessions_.GetSessionInfo(handle, info);
}
