// One open PKCS#11 session of a slot: handle, flags, the application pointer
// it was opened with, the cursor of an object search and the states of its
// cryptographic operations. Its login state is
// not its own: it is the state of its application pointer's group on the
// slot (TokenSlot), which every session opened with that pointer shares.
#pragma once

#include <cstddef>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "token/operations/DecryptOperation.h"
#include "token/operations/DigestOperation.h"
#include "token/operations/EncryptOperation.h"
#include "token/operations/SignOperation.h"
#include "token/operations/SignRecoverOperation.h"
#include "token/operations/VerifyOperation.h"
#include "token/operations/VerifyRecoverOperation.h"

// What a group of sessions opened with one application pointer is logged in as.
enum class LoginState { Public, User, SO };

// The login transitions of a group: the state after C_Login as the user
// type, and after C_Logout. A user type other than CKU_USER and CKU_SO
// changes nothing, and a group already logged in stays as it is.
LoginState AfterLogin(LoginState state, CK_USER_TYPE userType);
inline LoginState AfterLogout(LoginState) { return LoginState::Public; }

// The session state a session shows in a group of that login state:
//   login state   read-only session        read-write session
//   Public        CKS_RO_PUBLIC_SESSION    CKS_RW_PUBLIC_SESSION
//   User          CKS_RO_USER_FUNCTIONS    CKS_RW_USER_FUNCTIONS
//   SO            CKS_RO_PUBLIC_SESSION    CKS_RW_SO_FUNCTIONS
CK_STATE SessionStateOf(LoginState state, bool readWrite);

class Session {
public:
    Session(CK_SESSION_HANDLE handle, CK_SLOT_ID slotId, CK_FLAGS flags, CK_NOTIFY notify,
            CK_VOID_PTR application);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_SESSION_HANDLE GetHandle() const { return handle_; }
    CK_SLOT_ID GetSlotId() const { return slotId_; }
    CK_VOID_PTR GetApplication() const { return application_; }
    CK_FLAGS GetFlags() const { return flags_; }
    bool IsReadWrite() const { return (flags_ & CKF_RW_SESSION) != 0; }

    // CK_SESSION_INFO with the state of the session's group.
    void GetInfo(CK_SESSION_INFO* info, LoginState login) const;

    // The object-search cursor.
    void FindInit(const CK_OBJECT_HANDLE* handles, CK_ULONG count);
    void FindNext(CK_OBJECT_HANDLE* out, CK_ULONG* count);
    void FindFinal();
    bool IsFindActive() const { return findActive_; }

    // The cryptographic operation states, each independent of the others.
    DigestOperation& Digest() { return digest_; }
    SignOperation& Sign() { return sign_; }
    SignRecoverOperation& SignRecover() { return signRecover_; }
    VerifyOperation& Verify() { return verify_; }
    VerifyRecoverOperation& VerifyRecover() { return verifyRecover_; }
    EncryptOperation& Encrypt() { return encrypt_; }
    DecryptOperation& Decrypt() { return decrypt_; }

private:
    CK_SESSION_HANDLE handle_;
    CK_SLOT_ID slotId_;
    CK_FLAGS flags_;
    CK_ULONG deviceError_ = 0;
    CK_NOTIFY notify_;  // kept, never called
    CK_VOID_PTR application_;
    bool findActive_ = false;
    std::vector<CK_OBJECT_HANDLE> findHandles_;
    std::size_t findPosition_ = 0;
    DigestOperation digest_;
    SignOperation sign_;
    SignRecoverOperation signRecover_;
    VerifyOperation verify_;
    VerifyRecoverOperation verifyRecover_;
    EncryptOperation encrypt_;
    DecryptOperation decrypt_;
};
