// The sessions of one slot and the login state of their groups.
//
// A session handle is the slot id in its upper 16 bits and the slot's
// session counter in its lower 16. The counter is never reset, so handles are
// not reused before the counter has gone round.
//
// The login state belongs to the group of sessions opened with one
// application pointer, not to a session: it survives the closing of every
// session of the group and ends with C_Logout or a new detection. A closed
// session keeps only what the rules on closed sessions need (its application
// pointer and flags), until its handle comes round again, in runs of
// consecutive handles (ClosedSessions): a server that opens and closes
// sessions for ever keeps one record, not one per handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "cryptoki/pkcs11.h"
#include "token/ClosedSessions.h"
#include "token/Session.h"

// What a session handle names on a slot.
enum class SessionStatus { None, Open, Closed };

class SlotSessions {
public:
    explicit SlotSessions(CK_SLOT_ID slotId) : slotId_(slotId) {}

    // Every session gone, open and closed, and every login state; the
    // session counter stays.
    void Clear();

    // handleTaken tells whether another slot (one with the same id) already
    // uses a candidate handle.
    CK_RV OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session,
                      const std::function<bool(CK_SESSION_HANDLE)>& handleTaken);
    CK_RV CloseSession(CK_SESSION_HANDLE handle);
    CK_RV CloseAllSessions();
    CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) const;
    // Whether the handle names an open or a closed session of this slot.
    SessionStatus StatusOf(CK_SESSION_HANDLE handle) const;
    bool HasSession(CK_SESSION_HANDLE handle) const { return StatusOf(handle) != SessionStatus::None; }
    // The open session with this handle; null when none is open.
    Session* FindSession(CK_SESSION_HANDLE handle) const;
    // The open session of a handle: CKR_OK, or CKR_SESSION_CLOSED for a
    // closed one, or CKR_SESSION_HANDLE_INVALID.
    CK_RV LookUpOpenSession(CK_SESSION_HANDLE handle, Session*& session) const;
    // The open session of a handle for a step of a cryptographic operation:
    // as LookUpOpenSession, then an init needs a logged-in user or SO, every
    // later step a logged-in user (else CKR_USER_NOT_LOGGED_IN).
    enum class OperationStep { Init, Continue };
    CK_RV LookUpOperationSession(CK_SESSION_HANDLE handle, OperationStep step, Session*& session) const;
    // The application pointer and flags a session, open or closed, was
    // opened with; false when the handle names none.
    bool SessionOrigin(CK_SESSION_HANDLE handle, CK_VOID_PTR& application, CK_FLAGS& flags) const;
    std::size_t OpenSessionCount() const { return sessions_.size(); }
    std::size_t ClosedSessionCount() const { return closed_.Count(); }
    // How many records keep the closed sessions (ClosedSessions.h).
    std::size_t ClosedSessionRecords() const { return closed_.Runs(); }
    bool CanOpenRoSession() const { return roCount_ < roLimit_; }
    bool CanOpenRwSession() const { return rwCount_ < rwLimit_; }
    CK_ULONG RoSessionCount() const { return roCount_; }
    CK_ULONG RwSessionCount() const { return rwCount_; }
    CK_ULONG RoSessionLimit() const { return roLimit_; }
    CK_ULONG RwSessionLimit() const { return rwLimit_; }

    // The login state of the sessions opened with an application pointer,
    // and of the slot as a whole.
    LoginState LoginStateOf(CK_VOID_PTR application) const;
    bool IsAnyUserLoggedIn() const;
    bool IsAnySoLoggedIn() const;
    bool IsAnyoneLoggedIn() const { return IsAnyUserLoggedIn() || IsAnySoLoggedIn(); }
    bool IsUserLoggedIn(CK_VOID_PTR application) const { return LoginStateOf(application) == LoginState::User; }
    bool IsSoLoggedIn(CK_VOID_PTR application) const { return LoginStateOf(application) == LoginState::SO; }
    // Login and logout of every session opened with the application pointer.
    void LoginApplication(CK_VOID_PTR application, CK_USER_TYPE userType);
    void LogoutApplication(CK_VOID_PTR application);
    // Every session of the slot public again.
    void LogoutEveryApplication();

private:
    // The login state of one application pointer's sessions, and how many
    // sessions, open or closed, it holds.
    struct Group {
        LoginState login = LoginState::Public;
        std::size_t sessions = 0;
    };
    // The number of a handle of this slot, or none.
    std::optional<std::uint16_t> NumberOf(CK_SESSION_HANDLE handle) const;
    Group& JoinGroup(CK_VOID_PTR application);
    void LeaveGroup(CK_VOID_PTR application);
    void MarkClosed(std::unique_ptr<Session> session);

    CK_SLOT_ID slotId_;
    // The open sessions by handle and, for the closed ones, what the rules
    // on closed sessions still need (by the lower half of their handles).
    std::unordered_map<CK_SESSION_HANDLE, std::unique_ptr<Session>> sessions_;
    ClosedSessions closed_;
    std::unordered_map<CK_VOID_PTR, Group> groups_;
    std::uint32_t sessionCounter_ = 0;  // never reset
    CK_ULONG roLimit_ = 0xFFFFFFFF;
    CK_ULONG roCount_ = 0;
    CK_ULONG rwLimit_ = 0xFFFFFFFF;
    CK_ULONG rwCount_ = 0;
};
