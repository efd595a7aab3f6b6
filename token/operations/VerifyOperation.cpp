/*
 * Keeps a session's verify state: Init ends any operation under way before starting the input,
 * Update ends the state on any failure, and End clears both input and key.
 */
#include "token/operations/VerifyOperation.h"

CK_RV VerifyOperation::Init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, std::size_t keyLength) {
    End();
    const CK_RV rv = input_.Start(mechanism, keyLength);
    if (rv != CKR_OK) return rv;
    key_ = key;
    return CKR_OK;
}

CK_RV VerifyOperation::Update(const std::uint8_t* data, std::size_t length) {
    const CK_RV rv = input_.Update(data, length);
    if (rv != CKR_OK) End();
    return rv;
}

void VerifyOperation::End() {
    input_.End();
    key_ = 0;
}
