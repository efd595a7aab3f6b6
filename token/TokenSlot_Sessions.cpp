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
SessionStatus TokenSlot::StatusOf(CK_SESSION_HANDLE handle) const { return sessions_.StatusOf(handle); }
Session* TokenSlot::FindSession(CK_SESSION_HANDLE handle) const { return sessions_.FindSession(handle); }
CK_RV TokenSlot::LookUpOpenSession(CK_SESSION_HANDLE handle, Session*& session) const {
    return sessions_.LookUpOpenSession(handle, session);
}
CK_RV TokenSlot::LookUpOperationSession(CK_SESSION_HANDLE handle, OperationStep step, Session*& session) const {
    return sessions_.LookUpOperationSession(handle, step, session);
}
bool TokenSlot::SessionOrigin(CK_SESSION_HANDLE handle, CK_VOID_PTR& application, CK_FLAGS& flags) const {
    return sessions_.SessionOrigin(handle, application, flags);
}
LoginState TokenSlot::LoginStateOf(CK_VOID_PTR application) const { return sessions_.LoginStateOf(application); }
bool TokenSlot::IsAnyUserLoggedIn() const { return sessions_.IsAnyUserLoggedIn(); }
bool TokenSlot::IsAnySoLoggedIn() const { return sessions_.IsAnySoLoggedIn(); }
void TokenSlot::LoginApplication(CK_VOID_PTR application, CK_USER_TYPE userType) {
    sessions_.LoginApplication(application, userType);
}
void TokenSlot::LogoutApplication(CK_VOID_PTR application) { sessions_.LogoutApplication(application); }
void TokenSlot::LogoutEveryApplication() { sessions_.LogoutEveryApplication(); }
