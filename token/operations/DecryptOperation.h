// The decryption state of a session: the card deciphers with a private key
// of the token and the host removes the padding, one cryptogram at a time
// (BlockBuffer holds it and the rules of the steps). A block holds one
// cryptogram of at most the key's length; more is
// CKR_ENCRYPTED_DATA_LEN_RANGE.
#pragma once

#include <cstddef>

#include "token/operations/BlockBuffer.h"

class DecryptOperation : public BlockBuffer {
public:
    DecryptOperation() : BlockBuffer(CKR_ENCRYPTED_DATA_LEN_RANGE, CryptogramLength) {}

private:
    static std::size_t CryptogramLength(const RsaCipherMechanism&, std::size_t keyLength) { return keyLength; }
};
