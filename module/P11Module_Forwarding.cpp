// The calls whose P11Module method only hands the call on: it finds the slot
// by slot id or by session as the call's row says (CallRules.h), and OnSlot or
// OnSession makes the row's checks, loading and transaction around the token
// slot's operation of the same name, which gets the arguments unchanged: by
// slot id without the id, by session with the session handle (all but
// C_InitPIN's operation take it).
#include "module/P11Module.h"

// OnSlot finds the slot by id, so the row gets no CallInputs. This method does not test pInfo for
// null; it goes to the slot's GetSlotInfo exactly as the caller gave it.
CK_RV P11Module::GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    // The lambda captures the arguments by reference, so it is valid only while this call runs and
    // must not be kept after OnSlot returns.
    return OnSlot(Call::GetSlotInfo, slotID, [&](TokenSlot& slot) { return slot.GetSlotInfo(pInfo); });
}

// This takes the same path as GetSlotInfo. What the token must pass before the work (checks,
// loading, transaction) is decided by the row for Call::GetTokenInfo, not here.
CK_RV P11Module::GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return OnSlot(Call::GetTokenInfo, slotID, [&](TokenSlot& slot) { return slot.GetTokenInfo(pInfo); });
}

// pMechanismList and pulCount go on as a pair. Cryptoki's length query, where a null list asks
// only for the count, is left wholly to the slot's operation.
CK_RV P11Module::GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return OnSlot(Call::GetMechanismList, slotID,
                  [&](TokenSlot& slot) { return slot.GetMechanismList(pMechanismList, pulCount); });
}

// type goes on unchecked, so rejecting an unknown mechanism is left to the slot's
// GetMechanismInfo.
CK_RV P11Module::GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return OnSlot(Call::GetMechanismInfo, slotID, [&](TokenSlot& slot) { return slot.GetMechanismInfo(type, pInfo); });
}

// The slot's InitPIN gets no session handle, so the session is used only to find the slot and for
// the row's checks. This uses the overload with default CallInputs, so the row's PIN-length check
// sees a new PIN length of 0, not ulPinLen.
CK_RV P11Module::InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return OnSession(Call::InitPIN, hSession, [&](TokenSlot& slot) { return slot.InitPIN(pPin, ulPinLen); });
}

// hSession is used twice: OnSession uses it to find the slot, and the slot's operation uses it to
// pick the session within that slot.
CK_RV P11Module::GetCardInfo(CK_SESSION_HANDLE hSession, CK_CARD_INFO_PTR pInfo) {
    return OnSession(Call::GetCardInfo, hSession, [&](TokenSlot& slot) { return slot.GetCardInfo(hSession, pInfo); });
}

// A loading in the row may detect the token anew, which frees its sessions. The session's slot is
// then looked up again before the close reaches the slot.
CK_RV P11Module::CloseSession(CK_SESSION_HANDLE hSession) {
    return OnSession(Call::CloseSession, hSession, [&](TokenSlot& slot) { return slot.CloseSession(hSession); });
}

// The id only picks the slot. Because the work takes one TokenSlot, only the slot that OnSlot
// hands over has its sessions closed, even if two slots were configured with one id.
CK_RV P11Module::CloseAllSessions(CK_SLOT_ID slotID) {
    return OnSlot(Call::CloseAllSessions, slotID, [&](TokenSlot& slot) { return slot.CloseAllSessions(); });
}

// pInfo is filled, if at all, by the slot's operation; this method only routes the call by
// session.
CK_RV P11Module::GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return OnSession(Call::GetSessionInfo, hSession,
                     [&](TokenSlot& slot) { return slot.GetSessionInfo(hSession, pInfo); });
}

// Logout goes through the same row machinery as the data calls. Whether it holds a PC/SC
// transaction is set by the row for Call::Logout.
CK_RV P11Module::Logout(CK_SESSION_HANDLE hSession) {
    return OnSession(Call::Logout, hSession, [&](TokenSlot& slot) { return slot.Logout(hSession); });
}

// hObject is not put into CallInputs, so the row sees object 0. Unlike DestroyObject's row, it
// cannot use where this object lives to decide the transaction.
CK_RV P11Module::GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    return OnSession(Call::GetObjectSize, hSession,
                     [&](TokenSlot& slot) { return slot.GetObjectSize(hSession, hObject, pulSize); });
}

// The row gets default CallInputs (template null, count 0, object 0). Any loading it asks for
// therefore has no template to match; pTemplate and hObject reach only the slot's operation.
CK_RV P11Module::GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount) {
    return OnSession(Call::GetAttributeValue, hSession,
                     [&](TokenSlot& slot) { return slot.GetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}

// As with GetAttributeValue, neither the object nor the template reaches the row. The row cannot
// use either to decide its loading or its transaction.
CK_RV P11Module::SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount) {
    return OnSession(Call::SetAttributeValue, hSession,
                     [&](TokenSlot& slot) { return slot.SetAttributeValue(hSession, hObject, pTemplate, ulCount); });
}

// FindObjectsInit hands its template to the row for loading, but this call passes none. It is tied
// to the earlier Init only through hSession.
CK_RV P11Module::FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                             CK_ULONG_PTR pulObjectCount) {
    return OnSession(Call::FindObjects, hSession, [&](TokenSlot& slot) {
        return slot.FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
    });
}

// Like every part of a search, this ending is found again by session and goes through the row's
// checks on its own.
CK_RV P11Module::FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return OnSession(Call::FindObjectsFinal, hSession,
                     [&](TokenSlot& slot) { return slot.FindObjectsFinal(hSession); });
}

// hKey is not handed to the row, so this call's transaction cannot depend on whether the key is a
// token object or a host session object.
CK_RV P11Module::SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return OnSession(Call::SignInit, hSession,
                     [&](TokenSlot& slot) { return slot.SignInit(hSession, pMechanism, hKey); });
}

// pSignature and pulSignatureLen go on together. A Cryptoki length query (pSignature null) is
// answered, if at all, by the slot's Sign.
CK_RV P11Module::Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen) {
    return OnSession(Call::Sign, hSession, [&](TokenSlot& slot) {
        return slot.Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    });
}

// Each part of a multi-part signature is a separate OnSession call, with its own lookup, checks
// and transaction. Only hSession ties the parts together.
CK_RV P11Module::SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return OnSession(Call::SignUpdate, hSession,
                     [&](TokenSlot& slot) { return slot.SignUpdate(hSession, pPart, ulPartLen); });
}

// This is the last part of the multi-part signature. Its output buffer and length pointer reach
// the slot's SignFinal unchanged.
CK_RV P11Module::SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return OnSession(Call::SignFinal, hSession,
                     [&](TokenSlot& slot) { return slot.SignFinal(hSession, pSignature, pulSignatureLen); });
}

// As with SignInit, the key handle reaches only the slot, not the row.
CK_RV P11Module::SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return OnSession(Call::SignRecoverInit, hSession,
                     [&](TokenSlot& slot) { return slot.SignRecoverInit(hSession, pMechanism, hKey); });
}

// This has the same buffer-and-length shape as Sign, with the recovered-signature output passed
// through unchanged.
CK_RV P11Module::SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                             CK_ULONG_PTR pulSignatureLen) {
    return OnSession(Call::SignRecover, hSession, [&](TokenSlot& slot) {
        return slot.SignRecover(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    });
}

// hKey is not in CallInputs, so the row's loading and transaction do not depend on it.
CK_RV P11Module::VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return OnSession(Call::VerifyInit, hSession,
                     [&](TokenSlot& slot) { return slot.VerifyInit(hSession, pMechanism, hKey); });
}

// Unlike Sign, the signature length is passed by value, because the caller supplies the signature
// rather than receiving one.
CK_RV P11Module::Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG ulSignatureLen) {
    return OnSession(Call::Verify, hSession, [&](TokenSlot& slot) {
        return slot.Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen);
    });
}

// This is one part of a multi-part verification, dispatched on its own like SignUpdate.
CK_RV P11Module::VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return OnSession(Call::VerifyUpdate, hSession,
                     [&](TokenSlot& slot) { return slot.VerifyUpdate(hSession, pPart, ulPartLen); });
}

// The final signature is input here, so nothing is written back through a length pointer.
CK_RV P11Module::VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return OnSession(Call::VerifyFinal, hSession,
                     [&](TokenSlot& slot) { return slot.VerifyFinal(hSession, pSignature, ulSignatureLen); });
}

// As with VerifyInit, the key handle reaches only the slot.
CK_RV P11Module::VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return OnSession(Call::VerifyRecoverInit, hSession,
                     [&](TokenSlot& slot) { return slot.VerifyRecoverInit(hSession, pMechanism, hKey); });
}

// The argument order is the reverse of SignRecover: the signature is input, and pData with
// pulDataLen receives the recovered data.
CK_RV P11Module::VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                               CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return OnSession(Call::VerifyRecover, hSession, [&](TokenSlot& slot) {
        return slot.VerifyRecover(hSession, pSignature, ulSignatureLen, pData, pulDataLen);
    });
}

// No key is involved, so only the mechanism reaches the slot.
CK_RV P11Module::DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return OnSession(Call::DigestInit, hSession,
                     [&](TokenSlot& slot) { return slot.DigestInit(hSession, pMechanism); });
}

// pDigest and pulDigestLen are forwarded as a pair. Any length-only query is handled by the slot's
// Digest.
CK_RV P11Module::Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                        CK_ULONG_PTR pulDigestLen) {
    return OnSession(Call::Digest, hSession,
                     [&](TokenSlot& slot) { return slot.Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen); });
}

// Each digest part is its own dispatch through OnSession, tied to the others only by hSession.
CK_RV P11Module::DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return OnSession(Call::DigestUpdate, hSession,
                     [&](TokenSlot& slot) { return slot.DigestUpdate(hSession, pPart, ulPartLen); });
}

// This ends the digest started by DigestInit on the same session.
CK_RV P11Module::DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return OnSession(Call::DigestFinal, hSession,
                     [&](TokenSlot& slot) { return slot.DigestFinal(hSession, pDigest, pulDigestLen); });
}

// The key handle goes only to the slot, and the row gets default CallInputs.
CK_RV P11Module::EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return OnSession(Call::EncryptInit, hSession,
                     [&](TokenSlot& slot) { return slot.EncryptInit(hSession, pMechanism, hKey); });
}

// The output buffer and its in/out length pointer go to the slot unchanged.
CK_RV P11Module::Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                         CK_ULONG_PTR pulEncryptedDataLen) {
    return OnSession(Call::Encrypt, hSession, [&](TokenSlot& slot) {
        return slot.Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
    });
}

// Each part takes both an input part and an output buffer with its length pointer, all forwarded
// as given.
CK_RV P11Module::EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                               CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    return OnSession(Call::EncryptUpdate, hSession, [&](TokenSlot& slot) {
        return slot.EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    });
}

// This flushes the last encrypted part for hSession through the slot.
CK_RV P11Module::EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                              CK_ULONG_PTR pulLastEncryptedPartLen) {
    return OnSession(Call::EncryptFinal, hSession, [&](TokenSlot& slot) {
        return slot.EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen);
    });
}

// As with EncryptInit, hKey does not reach the row.
CK_RV P11Module::DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return OnSession(Call::DecryptInit, hSession,
                     [&](TokenSlot& slot) { return slot.DecryptInit(hSession, pMechanism, hKey); });
}

// The encrypted input and the plain output pair pass through unchanged.
CK_RV P11Module::Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                         CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return OnSession(Call::Decrypt, hSession, [&](TokenSlot& slot) {
        return slot.Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
    });
}

// This mirrors EncryptUpdate, with input and output swapped.
CK_RV P11Module::DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                               CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    return OnSession(Call::DecryptUpdate, hSession, [&](TokenSlot& slot) {
        return slot.DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    });
}

// This ends the decryption for hSession; the last part goes out through pLastPart.
CK_RV P11Module::DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    return OnSession(Call::DecryptFinal, hSession,
                     [&](TokenSlot& slot) { return slot.DecryptFinal(hSession, pLastPart, pulLastPartLen); });
}

// Both templates go only to the slot's operation. The row gets default CallInputs, so its loading
// and checks see neither template.
CK_RV P11Module::GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                 CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                 CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return OnSession(Call::GenerateKeyPair, hSession, [&](TokenSlot& slot) {
        return slot.GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                    pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
    });
}

// The derived key is a session object kept on the host (see IsSessionObject). hBaseKey and
// pTemplate reach only the slot's operation, not the row.
CK_RV P11Module::DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                           CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return OnSession(Call::DeriveKey, hSession, [&](TokenSlot& slot) {
        return slot.DeriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
    });
}

// The seed bytes and their length pass to the slot unchanged.
CK_RV P11Module::SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    return OnSession(Call::SeedRandom, hSession,
                     [&](TokenSlot& slot) { return slot.SeedRandom(hSession, pSeed, ulSeedLen); });
}

// RandomData is the output buffer of ulRandomLen bytes. It is not tested here for null or zero
// length; the slot's operation fills it.
CK_RV P11Module::GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
    return OnSession(Call::GenerateRandom, hSession,
                     [&](TokenSlot& slot) { return slot.GenerateRandom(hSession, RandomData, ulRandomLen); });
}
