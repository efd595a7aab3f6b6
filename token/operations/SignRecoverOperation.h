// The sign-recover state of a session: the private key that signs with
// message recovery (CKM_RSA_9796, the only mechanism). Independent of the
// sign state. A new init replaces it; a length query, a buffer too short and
// a signature made keep it; too much data and a failed signature end it.
#pragma once

#include "cryptoki/pkcs11.h"

class SignRecoverOperation {
public:
    void Init(CK_OBJECT_HANDLE key) {
        active_ = true;
        key_ = key;
    }
    bool IsActive() const { return active_; }
    CK_OBJECT_HANDLE Key() const { return key_; }
    void End() {
        active_ = false;
        key_ = 0;
    }

private:
    bool active_ = false;
    CK_OBJECT_HANDLE key_ = 0;
};
