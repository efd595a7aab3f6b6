// Digesting, encryption and decryption.
#include "cryptoki/token/TokenSlot.h"

// Digesting runs on the host. The init needs a logged-in user or SO, every
// later step a logged-in user; a new init replaces a digest under way.
CK_RV TokenSlot::DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOperationSession(handle, OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (!IsMechanismKeySizeSupported(mechanism->mechanism, 0) || !MechanismCanDigest(mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    return session->Digest().Init(mechanism->mechanism);
}

CK_RV TokenSlot::DigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    DigestOperation& digest = session->Digest();
    if (!digest.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (part == nullptr && partLength != 0) {
        digest.End();
        return CKR_ARGUMENTS_BAD;
    }
    digest.Update(part, partLength);
    return CKR_OK;
}

// A length query and a buffer too short keep the digest.
CK_RV TokenSlot::DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    DigestOperation& digest = session->Digest();
    if (!digest.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (outLength == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_ULONG needed = static_cast<CK_ULONG>(digest.HashLength());
    if (out == nullptr) {
        *outLength = needed;
        return CKR_OK;
    }
    if (*outLength < needed) {
        *outLength = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    digest.Final(out);
    *outLength = needed;
    return CKR_OK;
}

// The one-shot digest hashes the data and finishes; after a length query the
// hash starts over, so the application repeats the call with the same data.
// It does not follow C_DigestUpdate.
CK_RV TokenSlot::Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                        CK_ULONG_PTR outLength) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    DigestOperation& digest = session->Digest();
    if (!digest.IsActive() || digest.BytesHashed() != 0) return CKR_OPERATION_NOT_INITIALIZED;
    if (data == nullptr && dataLength != 0) {
        digest.End();
        return CKR_ARGUMENTS_BAD;
    }
    digest.Update(data, dataLength);
    const CK_RV result = DigestFinal(handle, out, outLength);
    digest.Restart();
    return result;
}

// Encryption and decryption are not built yet; their dispatch checks are.
CK_RV TokenSlot::EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV TokenSlot::DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
