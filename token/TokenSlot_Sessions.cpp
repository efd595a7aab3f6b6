// The slot's session calls, answered by its session bookkeeping
// (SlotSessions.h).
#include "token/TokenSlot.h"

CK_RV TokenSlot::OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session,
                             const std::function<bool(CK_SESSION_HANDLE)>& handleTaken) {
    return sessions_.OpenSession(flags, application, notify, session, handleTaken);
}
CK_RV TokenSlot::CloseSession(CK_SESSION_HANDLE handle) { return sessions_.CloseSession(handle); }
CK_RV TokenSlot::CloseAllSessions() { return sessions_.CloseAllSessions(); }
CK_RV TokenSlot::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) const {
    return sessions_.GetSessionInfo(handle, info);
}
