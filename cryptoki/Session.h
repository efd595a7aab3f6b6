// One PKCS#11 session of a slot: handle, flags, the application pointer it
// was opened with, its login state, whether it is still open, and the cursor
// of an object search. The login state applies to every session of the slot
// opened with the same application pointer.
#pragma once

#include <memory>
#include <vector>

#include "cryptoki/pkcs11.h"

class Session;
// A slot's sessions in the order they were opened; each node owns its session.
using SessionList = std::vector<std::unique_ptr<Session>>;

class Session {
public:
    Session(CK_SESSION_HANDLE handle, CK_SLOT_ID slotId, CK_FLAGS flags, CK_STATE state, CK_NOTIFY notify,
            CK_VOID_PTR application);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_SESSION_HANDLE GetHandle() const { return handle_; }
    CK_VOID_PTR GetApplication() const { return application_; }
    CK_STATE GetState() const { return state_; }
    bool IsReadWrite() const { return (flags_ & CKF_RW_SESSION) != 0; }
    bool IsOpen() const { return open_; }
    void MarkClosed() { open_ = false; }
    bool IsUserLoggedIn() const { return state_ == CKS_RO_USER_FUNCTIONS || state_ == CKS_RW_USER_FUNCTIONS; }
    bool IsSoLoggedIn() const { return state_ == CKS_RW_SO_FUNCTIONS; }

    // Login-state transitions of one session.
    void ApplyLogin(CK_USER_TYPE userType);
    void ApplyLogout();
    // The same for every session of the list, open or closed, opened with
    // the given application pointer.
    static void ApplyLoginToApplication(const SessionList& sessions, CK_VOID_PTR application,
                                        CK_USER_TYPE userType);
    static void ApplyLogoutToApplication(const SessionList& sessions, CK_VOID_PTR application);

    void GetInfo(CK_SESSION_INFO* info) const;

    // The object-search cursor.
    void FindInit(const CK_OBJECT_HANDLE* handles, CK_ULONG count);
    void FindNext(CK_OBJECT_HANDLE* out, CK_ULONG* count);
    void FindFinal();
    bool IsFindActive() const { return findActive_; }

private:
    CK_SESSION_HANDLE handle_;
    CK_SLOT_ID slotId_;
    CK_FLAGS flags_;
    CK_ULONG deviceError_ = 0;
    CK_NOTIFY notify_;  // kept, never called
    CK_VOID_PTR application_;
    bool findActive_ = false;
    bool open_ = true;
    std::vector<CK_OBJECT_HANDLE> findHandles_;
    std::size_t findPosition_ = 0;
    CK_STATE state_;
};
