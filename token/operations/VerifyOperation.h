// The verify state of a session: the public key, and the mechanism with what
// went in so far (hashed, or buffered up to the mechanism's maximum). Idle
// until an init; a new init replaces one under way. A failed update ends it,
// and so does every final step that reached the key's parts; the one-shot
// call's own data-length check keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/pkcs11.h"
#include "token/operations/SignatureInput.h"

class VerifyOperation {
public:
    // Starts with the caller's mechanism and the public key of keyLength
    // bytes, ending one under way. CKR_MECHANISM_INVALID for a mechanism that
    // does not verify, CKR_MECHANISM_PARAM_INVALID for a PSS parameter that
    // is missing or refused; either leaves the state ended.
    CK_RV Init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, std::size_t keyLength);
    bool IsActive() const { return input_.IsActive(); }
    CK_OBJECT_HANDLE Key() const { return key_; }
    // The mechanism and the data; valid while active.
    SignatureInput& Input() { return input_; }

    // Feeds a part; a result other than CKR_OK (data missing behind its
    // length, more than the mechanism buffers, a hash failure) ends the state.
    CK_RV Update(const std::uint8_t* data, std::size_t length);
    // Drops what went in; the operation stays.
    void Reset() { input_.Reset(); }
    void End();

private:
    CK_OBJECT_HANDLE key_ = 0;
    SignatureInput input_;
};
