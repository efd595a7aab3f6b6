// The sign state of a session: the private key, and the mechanism with what
// went in so far (SignatureInput). Idle until an init; a new init replaces a
// signature under way. A length query, a buffer too short and C_Sign's own
// refusal of too much data keep it; a failed update, the final step and
// every C_Sign that got past its checks end it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/pkcs11.h"
#include "token/operations/SignatureInput.h"

class SignOperation {
public:
    // Starts a signature with the key, whose length is keyLength bytes,
    // ending one under way; the mechanism's refusal (CKR_MECHANISM_INVALID,
    // CKR_MECHANISM_PARAM_INVALID) leaves the state ended.
    CK_RV Init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, std::size_t keyLength);
    bool IsActive() const { return input_.IsActive(); }
    CK_OBJECT_HANDLE Key() const { return key_; }
    // Valid while active.
    const SignatureMechanism& Mechanism() const { return input_.Mechanism(); }
    std::size_t SignatureLength() const { return input_.SignatureLength(); }
    std::size_t MaximumDataLength() const { return input_.MaximumDataLength(); }
    // Bytes fed since the init, hashed or buffered.
    std::size_t Count() const { return input_.Count(); }
    SignatureInput& Input() { return input_; }

    // Feeds a part; any result other than CKR_OK ends the signature.
    CK_RV Update(const std::uint8_t* data, std::size_t length);
    // Drops what went in; the signature stays initialised.
    void ResetData() { input_.Reset(); }
    void End();

private:
    CK_OBJECT_HANDLE key_ = 0;
    SignatureInput input_;
};
