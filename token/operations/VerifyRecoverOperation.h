// The verify-recover state of a session: the public key whose CKM_RSA_9796
// signatures it opens. Idle until an init; a new init replaces one under way.
// A length query, a buffer too short, and a key or signature that yields no
// recovery block keep it; opening a block, valid or not, ends it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/pkcs11.h"
#include "token/operations/SignatureMechanisms.h"

class VerifyRecoverOperation {
public:
    void Init(CK_OBJECT_HANDLE key);
    bool IsActive() const { return active_; }
    CK_OBJECT_HANDLE Key() const { return key_; }
    void End();

private:
    bool active_ = false;
    CK_OBJECT_HANDLE key_ = 0;
};

// The message that a recovered CKM_RSA_9796 block carries (the layout of
// SignatureMechanisms.h, the hash under the DigestInfo prefix of RIPEMD-160
// or of SHA-1): where it lies in the block and
// how long it is (0 when the header, trailer or length does not fit), and
// whether the block is sound: header and trailer in place, a known hash
// prefix, and the hash of the message after it.
struct RecoveredMessage {
    bool valid = false;
    std::size_t offset = 0;
    std::size_t length = 0;
};
RecoveredMessage OpenRecoveryBlock(const std::uint8_t* block, std::size_t length);
