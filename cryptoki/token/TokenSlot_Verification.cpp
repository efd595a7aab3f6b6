// Signature verification and verification with message recovery. Both run on
// the host with the public key's parts; only ECDSA signatures under keys of
// the key-directory card go to the card.
#include <algorithm>
#include <vector>

#include "cryptoki/hostcrypto/HostCrypto.h"
#include "cryptoki/token/TokenSlot.h"

// Not built yet; their dispatch checks are.
CK_RV TokenSlot::VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV TokenSlot::VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }

// ---- Verification with message recovery ----------------------------------------

// Checks in this order: session and login (user or SO), the mechanism given,
// a public key that may verify with recovery, the mechanism listed for
// verification with recovery, then listed for the key's size and being
// CKM_RSA_9796. A refused init leaves an operation under way as it was; a
// parameter is ignored.
CK_RV TokenSlot::VerifyRecoverInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOperationSession(handle, OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (!IsPublicKey(key) || !CanKeyVerifyRecover(key)) return CKR_KEY_HANDLE_INVALID;
    if (!MechanismCanVerifyRecover(mechanism->mechanism)) return CKR_MECHANISM_INVALID;
    if (!IsMechanismKeySizeSupported(mechanism->mechanism, GetKeyLength(key)) ||
        mechanism->mechanism != CKM_RSA_9796)
        return CKR_MECHANISM_INVALID;
    session->VerifyRecover().Init(key);
    return CKR_OK;
}

// Opens the signature with the public key and checks the recovery block it
// holds. A key without its parts, or a signature that opens to no PKCS #1
// type-1 block, fails and keeps the operation; so do a length query (the
// block's length) and a buffer too short for the message. Missing arguments
// end it, as does every block opened, valid or not.
CK_RV TokenSlot::VerifyRecover(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG signatureLength,
                               CK_BYTE_PTR data, CK_ULONG_PTR dataLength) {
    Session* session = nullptr;
    const CK_RV rv = LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    VerifyRecoverOperation& operation = session->VerifyRecover();
    if (!operation.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if ((signature == nullptr && signatureLength != 0) || dataLength == nullptr) {
        operation.End();
        return CKR_ARGUMENTS_BAD;
    }

    std::vector<std::uint8_t> modulus, exponent;
    if (!GetPublicKeyParts(operation.Key(), modulus, exponent)) {
        *dataLength = 0;
        return CKR_FUNCTION_FAILED;
    }
    std::vector<std::uint8_t> block;
    CK_MECHANISM_TYPE payloadKind = CKM_RSA_PKCS;
    if (RsaPublicRecover(signature, signatureLength, modulus.data(), modulus.size(), exponent.data(),
                         exponent.size(), block, payloadKind) != 0)
        return CKR_FUNCTION_FAILED;

    const RecoveredMessage message = OpenRecoveryBlock(block.data(), block.size());
    if (data == nullptr) {
        *dataLength = kRecoveryBlockLength;
        return CKR_OK;
    }
    if (*dataLength < message.length) {
        *dataLength = static_cast<CK_ULONG>(message.length);
        return CKR_BUFFER_TOO_SMALL;
    }
    operation.End();
    if (!message.valid) {
        *dataLength = 0;
        return CKR_SIGNATURE_INVALID;
    }
    std::copy_n(block.data() + message.offset, message.length, data);
    *dataLength = static_cast<CK_ULONG>(message.length);
    return CKR_OK;
}
