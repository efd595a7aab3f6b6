/*
 * Pairs a key handle with a SignatureInput and ends both together whenever an update fails.
 */
#include "token/operations/SignOperation.h"

CK_RV SignOperation::Init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, std::size_t keyLength) {
    End();
    const CK_RV rv = input_.Start(mechanism, keyLength);
    // The key is kept only once the mechanism is accepted.
    if (rv == CKR_OK) key_ = key;
    return rv;
}

CK_RV SignOperation::Update(const std::uint8_t* data, std::size_t length) {
    const CK_RV rv = input_.Update(data, length);
    if (rv != CKR_OK) End();
    return rv;
}

void SignOperation::End() {
    input_.End();
    key_ = 0;
}
