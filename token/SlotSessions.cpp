// The sessions of one slot and the login state of their groups
// (SlotSessions.h).
#include "token/SlotSessions.h"

namespace {

constexpr std::uint32_t kHandleNumbers = 0xFFFF;  // 1 to 65535 in the lower half

}  // namespace

// The lower 16 bits are the number, and the rest must equal the slot id: on slot 3, handle 0x30005
// gives 5, while 0x30000 and 0x40005 give none, as 0 is never a session number.
std::optional<std::uint16_t> SlotSessions::NumberOf(CK_SESSION_HANDLE handle) const {
    const CK_SESSION_HANDLE number = handle & kHandleNumbers;
    if (number == 0 || (handle >> 16) != slotId_) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

// operator[] creates a Public group on an application's first session; the count includes sessions
// that are closed but still kept as records.
SlotSessions::Group& SlotSessions::JoinGroup(CK_VOID_PTR application) {
    Group& group = groups_[application];
    ++group.sessions;
    return group;
}

// Called when a closed record is dropped; a group is erased only once it is empty and Public, so a
// logged-in group outlives all its sessions until logout.
void SlotSessions::LeaveGroup(CK_VOID_PTR application) {
    auto it = groups_.find(application);
    if (it == groups_.end()) return;
    if (it->second.sessions > 0) --it->second.sessions;
    if (it->second.sessions == 0 && it->second.login == LoginState::Public) groups_.erase(it);
}

CK_RV SlotSessions::OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                             CK_SESSION_HANDLE_PTR session,
                             const std::function<bool(CK_SESSION_HANDLE)>& handleTaken) {
    // Only serial sessions are offered; without CKF_SERIAL_SESSION the open fails.
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    if (readWrite ? !CanOpenRwSession() : !CanOpenRoSession()) return CKR_SESSION_COUNT;
    // A read-only session may not join a group that is logged in as SO.
    if (!readWrite && LoginStateOf(application) == LoginState::SO) return CKR_SESSION_READ_WRITE_SO_EXISTS;

    // The next number whose handle no open session holds, here or on another
    // slot with the same id; a closed session's handle is taken back.
    std::uint32_t counter = sessionCounter_;
    CK_SESSION_HANDLE handle = 0;
    for (std::uint32_t tries = 0;; ++tries) {
        // tries bounds the loop, which would otherwise spin for ever when every number is taken.
        if (tries >= kHandleNumbers) return CKR_SESSION_COUNT;
        ++counter;
        // Number 0 is skipped, since NumberOf treats it as no session.
        if ((counter & 0xFFFF) == 0) continue;
        const CK_SESSION_HANDLE candidate =
            (static_cast<CK_SESSION_HANDLE>(slotId_) << 16) | static_cast<CK_SESSION_HANDLE>(counter & 0xFFFF);
        if (sessions_.count(candidate) != 0) continue;
        // A number this slot keeps as closed is its own to take back without asking handleTaken;
        // any other number is checked against the other slots with the same id.
        if (!closed_.Contains(static_cast<std::uint16_t>(counter)) && handleTaken && handleTaken(candidate))
            continue;
        handle = candidate;
        break;
    }
    // Taking back a closed handle drops its record and leaves that record's group, which still
    // counted it.
    ClosedSessions::Origin old;
    if (closed_.Remove(static_cast<std::uint16_t>(handle & kHandleNumbers), old)) LeaveGroup(old.application);
    sessions_[handle] = std::make_unique<Session>(handle, slotId_, flags, notify, application);
    JoinGroup(application);
    // The counter moves only on success, so a refused open leaves it where it was.
    sessionCounter_ = counter;
    ++(readWrite ? rwCount_ : roCount_);
    *session = handle;
    return CKR_OK;
}

void SlotSessions::MarkClosed(std::unique_ptr<Session> session) {
    // The count is lowered and, for a handle of this slot, a closed record is added; the group is
    // not left, so its login state and count stay until the handle is taken back.
    CK_ULONG& count = session->IsReadWrite() ? rwCount_ : roCount_;
    if (count > 0) --count;
    if (const auto number = NumberOf(session->GetHandle()))
        closed_.Add(*number, ClosedSessions::Origin{session->GetApplication(), session->GetFlags()});
}

CK_RV SlotSessions::CloseSession(CK_SESSION_HANDLE handle) {
    Session* session = nullptr;
    // Looking up first tells a closed handle (CKR_SESSION_CLOSED) apart from an unknown one.
    CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    auto it = sessions_.find(handle);
    std::unique_ptr<Session> closing = std::move(it->second);
    sessions_.erase(it);
    MarkClosed(std::move(closing));
    return CKR_OK;
}

void SlotSessions::Clear() {
    sessions_.clear();
    closed_.Clear();
    groups_.clear();
    roCount_ = 0;
    rwCount_ = 0;
}

CK_RV SlotSessions::CloseAllSessions() {
    // Unlike Clear, every session becomes a closed record, and the groups keep their login states.
    for (auto& entry : sessions_) MarkClosed(std::move(entry.second));
    sessions_.clear();
    roCount_ = 0;
    rwCount_ = 0;
    return CKR_OK;
}

CK_RV SlotSessions::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) const {
    Session* session = nullptr;
    CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    session->GetInfo(info, LoginStateOf(session->GetApplication()));
    return CKR_OK;
}

SessionStatus SlotSessions::StatusOf(CK_SESSION_HANDLE handle) const {
    if (sessions_.count(handle) != 0) return SessionStatus::Open;
    const auto number = NumberOf(handle);
    // Only a handle of this slot can name a closed session.
    if (number && closed_.Contains(*number)) return SessionStatus::Closed;
    return SessionStatus::None;
}

Session* SlotSessions::FindSession(CK_SESSION_HANDLE handle) const {
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second.get();
}

CK_RV SlotSessions::LookUpOpenSession(CK_SESSION_HANDLE handle, Session*& session) const {
    session = FindSession(handle);
    if (session != nullptr) return CKR_OK;
    return StatusOf(handle) == SessionStatus::Closed ? CKR_SESSION_CLOSED : CKR_SESSION_HANDLE_INVALID;
}

CK_RV SlotSessions::LookUpOperationSession(CK_SESSION_HANDLE handle, OperationStep step, Session*& session) const {
    const CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    const LoginState login = LoginStateOf(session->GetApplication());
    const bool allowed = login == LoginState::User || (step == OperationStep::Init && login == LoginState::SO);
    return allowed ? CKR_OK : CKR_USER_NOT_LOGGED_IN;
}

bool SlotSessions::SessionOrigin(CK_SESSION_HANDLE handle, CK_VOID_PTR& application, CK_FLAGS& flags) const {
    if (const Session* open = FindSession(handle)) {
        application = open->GetApplication();
        flags = open->GetFlags();
        return true;
    }
    const auto number = NumberOf(handle);
    ClosedSessions::Origin origin;
    // A closed session answers from its record.
    if (!number || !closed_.Find(*number, origin)) return false;
    application = origin.application;
    flags = origin.flags;
    return true;
}

LoginState SlotSessions::LoginStateOf(CK_VOID_PTR application) const {
    auto it = groups_.find(application);
    // An application with no group is Public.
    return it == groups_.end() ? LoginState::Public : it->second.login;
}

bool SlotSessions::IsAnyUserLoggedIn() const {
    for (const auto& entry : groups_)
        if (entry.second.login == LoginState::User) return true;
    return false;
}

bool SlotSessions::IsAnySoLoggedIn() const {
    for (const auto& entry : groups_)
        if (entry.second.login == LoginState::SO) return true;
    return false;
}

void SlotSessions::LoginApplication(CK_VOID_PTR application, CK_USER_TYPE userType) {
    // operator[] may create a group with no sessions, which then holds only the login state.
    LoginState& login = groups_[application].login;
    login = AfterLogin(login, userType);
}

void SlotSessions::LogoutApplication(CK_VOID_PTR application) {
    auto it = groups_.find(application);
    if (it == groups_.end()) return;
    it->second.login = AfterLogout(it->second.login);
    // A group with no sessions left is dropped once it is public, as LeaveGroup does.
    if (it->second.sessions == 0) groups_.erase(it);
}

void SlotSessions::LogoutEveryApplication() {
    for (auto it = groups_.begin(); it != groups_.end();) {
        it->second.login = AfterLogout(it->second.login);
        // erase returns the next iterator, which keeps the loop valid while groups are removed.
        it = it->second.sessions == 0 ? groups_.erase(it) : std::next(it);
    }
}
