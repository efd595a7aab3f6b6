// The verify-recover state of a session: the public key whose CKM_RSA_9796
// signatures it opens. Idle until an init; a new init replaces one under way.
// A length query, a buffer too short, and a key or signature that yields no
// recovery block keep it; opening a block, valid or not, ends it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/pkcs11.h"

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

// A CKM_RSA_9796 recovery block is 100 bytes: a header (4A, or 4B, a run of
// BB and BA), the message, the 15-byte DigestInfo prefix of RIPEMD-160 or
// SHA-1, the 20-byte hash of the message under it, and BC.
constexpr std::size_t kRecoveryBlockLength = 100;

// The message that a recovered block carries: where it lies in the block and
// how long it is (0 when the header, trailer or length does not fit), and
// whether the block is sound: header and trailer in place, a known hash
// prefix, and the hash of the message after it.
struct RecoveredMessage {
    bool valid = false;
    std::size_t offset = 0;
    std::size_t length = 0;
};
RecoveredMessage OpenRecoveryBlock(const std::uint8_t* block, std::size_t length);
