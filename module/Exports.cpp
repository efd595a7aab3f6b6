// The Cryptoki entry points. Each is a thin shell: check, lock, let the module
// refresh its slots where the call needs it, call the one P11Module method,
// release, and stop every exception at the boundary.
#include <new>
#include <utility>

#include "cryptoki/pkcs11.h"
#include "module/CallRules.h"
#include "module/ModuleState.h"

namespace {

P11Module& Module() { return *State().module.load(); }

// Runs work, turning an exception into a Cryptoki result.
template <class Work>
CK_RV Guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// The road of a locked call, by its row of the dispatch table. argCheck is
// the result of the export's own argument check, reported once the lock is
// held and before the refresh. Where the row says so, a lost security status
// (CKR_DEVICE_REMOVED) re-detects the session's token.
template <class Work>
CK_RV Road(Call call, CK_RV argCheck, Work&& work, CK_SESSION_HANDLE session = 0) noexcept {
    const CallRule& rule = RuleOf(call);
    CK_RV rv = EnterApi();
    if (rv != CKR_OK) return rv;
    if (argCheck != CKR_OK) return LeaveApi(argCheck);
    rv = Guarded([&] {
        plat::ForkSection section;
        if (rule.look == Look::Readers) Module().RefreshSlots();
        CK_RV result = work(Module());
        if (result == CKR_DEVICE_REMOVED && rule.deviceRemovedMap) return HandleDeviceRemoved(session);
        return result;
    });
    return LeaveApi(rv);
}

// A session call: the road with the session handle for the re-detection.
template <class Work>
CK_RV SessionRoad(Call call, CK_SESSION_HANDLE session, Work&& work, CK_RV argCheck = CKR_OK) noexcept {
    return Road(call, argCheck, std::forward<Work>(work), session);
}

CK_RV NullCheck(const void* p, CK_RV failure) { return p == nullptr ? failure : CKR_OK; }

}  // namespace

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return Guarded([&] { return InitializeModule(pInitArgs); });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return Guarded([&] { return FinalizeModule(pReserved); });
}

// Built from the edition alone: C_Finalize may be deleting the module object.
CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    if (!State().IsInitialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    *pInfo = P11Module::InfoOf(BuildEdition());
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return Road(Call::GetSlotList, NullCheck(pulCount, CKR_ARGUMENTS_BAD), [&](P11Module& m) {
        return m.GetSlotList(pSlotList, pulCount, tokenPresent == CK_TRUE);
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return Road(Call::GetSlotInfo, NullCheck(pInfo, CKR_ATTRIBUTE_VALUE_INVALID),
                [&](P11Module& m) { return m.GetSlotInfo(slotID, pInfo); });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return Road(Call::GetTokenInfo, NullCheck(pInfo, CKR_ATTRIBUTE_VALUE_INVALID),
                [&](P11Module& m) { return m.GetTokenInfo(slotID, pInfo); });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return Road(Call::GetMechanismList, NullCheck(pulCount, CKR_ARGUMENTS_BAD),
                [&](P11Module& m) { return m.GetMechanismList(slotID, pMechanismList, pulCount); });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return Road(Call::GetMechanismInfo, NullCheck(pInfo, CKR_ARGUMENTS_BAD),
                [&](P11Module& m) { return m.GetMechanismInfo(slotID, type, pInfo); });
}

CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return SessionRoad(Call::InitPIN, hSession, [&](P11Module& m) { return m.InitPIN(hSession, pPin, ulPinLen); });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
               CK_ULONG ulNewLen) {
    return SessionRoad(Call::SetPIN, hSession,
                       [&](P11Module& m) { return m.SetPIN(hSession, pOldPin, ulOldLen, pNewPin, ulNewLen); });
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession) {
    return Road(Call::OpenSession, NullCheck(phSession, CKR_ARGUMENTS_BAD),
                [&](P11Module& m) { return m.OpenSession(slotID, flags, pApplication, Notify, phSession); });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return SessionRoad(Call::CloseSession, hSession, [&](P11Module& m) { return m.CloseSession(hSession); });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return Road(Call::CloseAllSessions, CKR_OK, [&](P11Module& m) { return m.CloseAllSessions(slotID); });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return SessionRoad(Call::GetSessionInfo, hSession, [&](P11Module& m) { return m.GetSessionInfo(hSession, pInfo); },
                       NullCheck(pInfo, CKR_ARGUMENTS_BAD));
}

CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return SessionRoad(Call::Login, hSession, [&](P11Module& m) { return m.Login(hSession, userType, pPin, ulPinLen); });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return SessionRoad(Call::Logout, hSession, [&](P11Module& m) { return m.Logout(hSession); });
}

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject) {
    return SessionRoad(Call::CreateObject, hSession,
                       [&](P11Module& m) { return m.CreateObject(hSession, pTemplate, ulCount, phObject); });
}

CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                   CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
    return SessionRoad(Call::CopyObject, hSession, [&](P11Module& m) {
        return m.CopyObject(hSession, hObject, pTemplate, ulCount, phNewObject);
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return SessionRoad(Call::DestroyObject, hSession, [&](P11Module& m) { return m.DestroyObject(hSession, hObject); });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    return SessionRoad(Call::GetObjectSize, hSession, [&](P11Module& m) { return m.GetObjectSize(hSession, hObject, pulSize); });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return SessionRoad(Call::GetAttributeValue, hSession,
                       [&](P11Module& m) { return m.GetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return SessionRoad(Call::SetAttributeValue, hSession,
                       [&](P11Module& m) { return m.SetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return SessionRoad(Call::FindObjectsInit, hSession,
                       [&](P11Module& m) { return m.FindObjectsInit(hSession, pTemplate, ulCount); });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
    return SessionRoad(Call::FindObjects, hSession, [&](P11Module& m) {
        return m.FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return SessionRoad(Call::FindObjectsFinal, hSession, [&](P11Module& m) { return m.FindObjectsFinal(hSession); });
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return SessionRoad(Call::EncryptInit, hSession, [&](P11Module& m) { return m.EncryptInit(hSession, pMechanism, hKey); });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen) {
    return SessionRoad(Call::Encrypt, hSession, [&](P11Module& m) {
        return m.Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
    });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                      CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    return SessionRoad(Call::EncryptUpdate, hSession, [&](P11Module& m) {
        return m.EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                     CK_ULONG_PTR pulLastEncryptedPartLen) {
    return SessionRoad(Call::EncryptFinal, hSession, [&](P11Module& m) {
        return m.EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen);
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return SessionRoad(Call::DecryptInit, hSession, [&](P11Module& m) { return m.DecryptInit(hSession, pMechanism, hKey); });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return SessionRoad(Call::Decrypt, hSession, [&](P11Module& m) {
        return m.Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
    });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                      CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    return SessionRoad(Call::DecryptUpdate, hSession, [&](P11Module& m) {
        return m.DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    return SessionRoad(Call::DecryptFinal, hSession,
                       [&](P11Module& m) { return m.DecryptFinal(hSession, pLastPart, pulLastPartLen); });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return SessionRoad(Call::DigestInit, hSession, [&](P11Module& m) { return m.DigestInit(hSession, pMechanism); });
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen) {
    return SessionRoad(Call::Digest, hSession,
                       [&](P11Module& m) { return m.Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen); });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return SessionRoad(Call::DigestUpdate, hSession, [&](P11Module& m) { return m.DigestUpdate(hSession, pPart, ulPartLen); });
}

CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return SessionRoad(Call::DigestFinal, hSession,
                       [&](P11Module& m) { return m.DigestFinal(hSession, pDigest, pulDigestLen); });
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return SessionRoad(Call::SignInit, hSession, [&](P11Module& m) { return m.SignInit(hSession, pMechanism, hKey); });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
    return SessionRoad(Call::Sign, hSession, [&](P11Module& m) {
        return m.Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return SessionRoad(Call::SignUpdate, hSession, [&](P11Module& m) { return m.SignUpdate(hSession, pPart, ulPartLen); });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return SessionRoad(Call::SignFinal, hSession,
                       [&](P11Module& m) { return m.SignFinal(hSession, pSignature, pulSignatureLen); });
}

CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return SessionRoad(Call::SignRecoverInit, hSession,
                       [&](P11Module& m) { return m.SignRecoverInit(hSession, pMechanism, hKey); });
}

CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                    CK_ULONG_PTR pulSignatureLen) {
    return SessionRoad(Call::SignRecover, hSession, [&](P11Module& m) {
        return m.SignRecover(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return SessionRoad(Call::VerifyInit, hSession, [&](P11Module& m) { return m.VerifyInit(hSession, pMechanism, hKey); });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen) {
    return SessionRoad(Call::Verify, hSession, [&](P11Module& m) {
        return m.Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen);
    });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return SessionRoad(Call::VerifyUpdate, hSession, [&](P11Module& m) { return m.VerifyUpdate(hSession, pPart, ulPartLen); });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return SessionRoad(Call::VerifyFinal, hSession,
                       [&](P11Module& m) { return m.VerifyFinal(hSession, pSignature, ulSignatureLen); });
}

CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return SessionRoad(Call::VerifyRecoverInit, hSession,
                       [&](P11Module& m) { return m.VerifyRecoverInit(hSession, pMechanism, hKey); });
}

CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                      CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return SessionRoad(Call::VerifyRecover, hSession, [&](P11Module& m) {
        return m.VerifyRecover(hSession, pSignature, ulSignatureLen, pData, pulDataLen);
    });
}

CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                        CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return SessionRoad(Call::GenerateKeyPair, hSession, [&](P11Module& m) {
        return m.GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                 pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
    });
}

CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return SessionRoad(Call::DeriveKey, hSession, [&](P11Module& m) {
        return m.DeriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
    });
}

CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    return SessionRoad(Call::SeedRandom, hSession, [&](P11Module& m) { return m.SeedRandom(hSession, pSeed, ulSeedLen); });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
    return SessionRoad(Call::GenerateRandom, hSession,
                       [&](P11Module& m) { return m.GenerateRandom(hSession, RandomData, ulRandomLen); });
}

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }

CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR) {
    if (!State().IsInitialized() || State().module == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pSlot == nullptr) return CKR_ARGUMENTS_BAD;
    return Guarded([&] { return P11Module::WaitForSlotEvent((flags & CKF_DONT_BLOCK) == 0, pSlot); });
}

// Vendor functions: exported by name, not in the function list.

CK_RV C_ResetPIN(CK_SESSION_HANDLE hSession, CK_ULONG ulType, CK_BYTE_PTR pKey, CK_ULONG ulKeyLen,
                 CK_BYTE_PTR pNewPin, CK_ULONG ulNewPinLen) {
    return Road(Call::ResetPIN, CKR_OK, [&](P11Module& m) {
        return m.ResetPIN(hSession, ulType, pKey, ulKeyLen, pNewPin, ulNewPinLen);
    });
}

CK_RV C_ResetPINCR(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pKey, CK_ULONG ulKeyLen, CK_BYTE_PTR pNewPin,
                   CK_ULONG ulNewPinLen) {
    return Road(Call::ResetPIN, CKR_OK,
                [&](P11Module& m) { return m.ResetPIN(hSession, 2, pKey, ulKeyLen, pNewPin, ulNewPinLen); });
}

CK_RV C_ChangeCRKey(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOldKey, CK_ULONG ulOldKeyLen, CK_BYTE_PTR pNewKey,
                    CK_ULONG ulNewKeyLen) {
    return Road(Call::ChangeCRKey, CKR_OK, [&](P11Module& m) {
        return m.ChangeCRKey(hSession, pOldKey, ulOldKeyLen, pNewKey, ulNewKeyLen);
    });
}

CK_RV C_GetCardInfo(CK_SESSION_HANDLE hSession, CK_CARD_INFO_PTR pInfo) {
    return Road(Call::GetCardInfo, NullCheck(pInfo, CKR_ATTRIBUTE_VALUE_INVALID),
                [&](P11Module& m) { return m.GetCardInfo(hSession, pInfo); });
}

}  // extern "C"
