// The encryption state of a session: RSA encryption on the host with a
// public key of the token, one block at a time (BlockBuffer holds the block
// and the rules of the steps). A block holds as much data as the mechanism
// encrypts at once; more is CKR_DATA_LEN_RANGE.
#pragma once

#include "token/operations/BlockBuffer.h"

class EncryptOperation : public BlockBuffer {
public:
    EncryptOperation() : BlockBuffer(CKR_DATA_LEN_RANGE, MaximumEncryptLength) {}
};
