// One method per Cryptoki call: its row of the dispatch table and the token
// slot's operation of the same name, with the arguments unchanged. C_Login
// and C_SetPIN, which do more, are in P11Module_Login.cpp.
#include "module/P11Module.h"

CK_RV P11Module::GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
    return OnSlot(Call::GetSlotInfo, id, [&](TokenSlot& s) { return s.GetSlotInfo(info); });
}
CK_RV P11Module::GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
    return OnSlot(Call::GetTokenInfo, id, [&](TokenSlot& s) { return s.GetTokenInfo(info); });
}
CK_RV P11Module::GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    return OnSlot(Call::GetMechanismList, id, [&](TokenSlot& s) { return s.GetMechanismList(list, count); });
}
CK_RV P11Module::GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return OnSlot(Call::GetMechanismInfo, id, [&](TokenSlot& s) { return s.GetMechanismInfo(type, info); });
}

CK_RV P11Module::InitPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return OnSession(Call::InitPIN, h, [&](TokenSlot& s) { return s.InitPIN(pin, length); });
}
CK_RV P11Module::ResetPIN(CK_SESSION_HANDLE h, CK_ULONG type, CK_BYTE_PTR key, CK_ULONG keyLength,
                          CK_BYTE_PTR newPin, CK_ULONG newPinLength) {
    CallInputs in;
    in.newPinLength = newPinLength;
    in.resetType = type;
    in.keyLength = keyLength;
    return OnSession(
        Call::ResetPIN, h, [&](TokenSlot& s) { return s.ResetPIN(h, type, key, keyLength, newPin, newPinLength); },
        in);
}
CK_RV P11Module::ChangeCRKey(CK_SESSION_HANDLE h, CK_BYTE_PTR oldKey, CK_ULONG oldKeyLength, CK_BYTE_PTR newKey,
                             CK_ULONG newKeyLength) {
    CallInputs in;
    in.oldKeyLength = oldKeyLength;
    in.keyLength = newKeyLength;
    return OnSession(
        Call::ChangeCRKey, h,
        [&](TokenSlot& s) { return s.ChangeCRKey(h, oldKey, oldKeyLength, newKey, newKeyLength); }, in);
}
CK_RV P11Module::GetCardInfo(CK_SESSION_HANDLE h, CK_CARD_INFO_PTR info) {
    return OnSession(Call::GetCardInfo, h, [&](TokenSlot& s) { return s.GetCardInfo(h, info); });
}
CK_RV P11Module::Logout(CK_SESSION_HANDLE h) {
    return OnSession(Call::Logout, h, [&](TokenSlot& s) { return s.Logout(h); });
}

CK_RV P11Module::OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                             CK_SESSION_HANDLE_PTR session) {
    return OnSlot(Call::OpenSession, id, [&](TokenSlot& s) {
        // A handle stays unique among the module's sessions, also when two
        // slots were configured with one slot id.
        const auto takenElsewhere = [&](CK_SESSION_HANDLE candidate) {
            for (const auto& other : slots_)
                if (other.get() != &s && other->HasSession(candidate)) return true;
            return false;
        };
        return s.OpenSession(flags, application, notify, session, takenElsewhere);
    });
}
CK_RV P11Module::CloseSession(CK_SESSION_HANDLE h) {
    return OnSession(Call::CloseSession, h, [&](TokenSlot& s) { return s.CloseSession(h); });
}
CK_RV P11Module::CloseAllSessions(CK_SLOT_ID id) {
    return OnSlot(Call::CloseAllSessions, id, [&](TokenSlot& s) { return s.CloseAllSessions(); });
}
CK_RV P11Module::GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
    return OnSession(Call::GetSessionInfo, h, [&](TokenSlot& s) { return s.GetSessionInfo(h, info); });
}

CK_RV P11Module::CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                              CK_OBJECT_HANDLE_PTR object) {
    CallInputs in;
    in.templ = templ;
    in.count = count;
    return OnSession(
        Call::CreateObject, h, [&](TokenSlot& s) { return s.CreateObject(h, templ, count, object); }, in);
}
CK_RV P11Module::CopyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                            CK_OBJECT_HANDLE_PTR newObject) {
    CallInputs in;
    in.templ = templ;
    in.count = count;
    return OnSession(
        Call::CopyObject, h, [&](TokenSlot& s) { return s.CopyObject(h, object, templ, count, newObject); }, in);
}
CK_RV P11Module::DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object) {
    CallInputs in;
    in.object = object;
    return OnSession(
        Call::DestroyObject, h, [&](TokenSlot& s) { return s.DestroyObject(h, object); }, in);
}
CK_RV P11Module::GetObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    return OnSession(Call::GetObjectSize, h, [&](TokenSlot& s) { return s.GetObjectSize(h, object, size); });
}
CK_RV P11Module::GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                   CK_ULONG count) {
    return OnSession(Call::GetAttributeValue, h,
                     [&](TokenSlot& s) { return s.GetAttributeValue(h, object, templ, count); });
}
CK_RV P11Module::SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                                   CK_ULONG count) {
    return OnSession(Call::SetAttributeValue, h,
                     [&](TokenSlot& s) { return s.SetAttributeValue(h, object, templ, count); });
}
CK_RV P11Module::FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    CallInputs in;
    in.templ = templ;
    in.count = count;
    return OnSession(
        Call::FindObjectsInit, h, [&](TokenSlot& s) { return s.FindObjectsInit(h, templ, count); }, in);
}
CK_RV P11Module::FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                             CK_ULONG_PTR count) {
    return OnSession(Call::FindObjects, h, [&](TokenSlot& s) { return s.FindObjects(h, objects, maxCount, count); });
}
CK_RV P11Module::FindObjectsFinal(CK_SESSION_HANDLE h) {
    return OnSession(Call::FindObjectsFinal, h, [&](TokenSlot& s) { return s.FindObjectsFinal(h); });
}

CK_RV P11Module::EncryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
    return OnSession(Call::EncryptInit, h, [&](TokenSlot& s) { return s.EncryptInit(h, m, key); });
}
CK_RV P11Module::Encrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                         CK_ULONG_PTR outLength) {
    return OnSession(Call::Encrypt, h, [&](TokenSlot& s) { return s.Encrypt(h, data, length, out, outLength); });
}
CK_RV P11Module::EncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                               CK_ULONG_PTR outLength) {
    return OnSession(Call::EncryptUpdate, h,
                     [&](TokenSlot& s) { return s.EncryptUpdate(h, part, length, out, outLength); });
}
CK_RV P11Module::EncryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return OnSession(Call::EncryptFinal, h, [&](TokenSlot& s) { return s.EncryptFinal(h, out, outLength); });
}
CK_RV P11Module::DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
    return OnSession(Call::DecryptInit, h, [&](TokenSlot& s) { return s.DecryptInit(h, m, key); });
}
CK_RV P11Module::Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                         CK_ULONG_PTR outLength) {
    return OnSession(Call::Decrypt, h, [&](TokenSlot& s) { return s.Decrypt(h, data, length, out, outLength); });
}
CK_RV P11Module::DecryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                               CK_ULONG_PTR outLength) {
    return OnSession(Call::DecryptUpdate, h,
                     [&](TokenSlot& s) { return s.DecryptUpdate(h, part, length, out, outLength); });
}
CK_RV P11Module::DecryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return OnSession(Call::DecryptFinal, h, [&](TokenSlot& s) { return s.DecryptFinal(h, out, outLength); });
}
CK_RV P11Module::DigestInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m) {
    return OnSession(Call::DigestInit, h, [&](TokenSlot& s) { return s.DigestInit(h, m); });
}
CK_RV P11Module::Digest(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                        CK_ULONG_PTR outLength) {
    return OnSession(Call::Digest, h, [&](TokenSlot& s) { return s.Digest(h, data, length, out, outLength); });
}
CK_RV P11Module::DigestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG length) {
    return OnSession(Call::DigestUpdate, h, [&](TokenSlot& s) { return s.DigestUpdate(h, part, length); });
}
CK_RV P11Module::DigestFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return OnSession(Call::DigestFinal, h, [&](TokenSlot& s) { return s.DigestFinal(h, out, outLength); });
}
CK_RV P11Module::SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
    return OnSession(Call::SignInit, h, [&](TokenSlot& s) { return s.SignInit(h, m, key); });
}
CK_RV P11Module::Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                      CK_ULONG_PTR signatureLength) {
    return OnSession(Call::Sign, h,
                     [&](TokenSlot& s) { return s.Sign(h, data, length, signature, signatureLength); });
}
CK_RV P11Module::SignUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG length) {
    return OnSession(Call::SignUpdate, h, [&](TokenSlot& s) { return s.SignUpdate(h, part, length); });
}
CK_RV P11Module::SignFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    return OnSession(Call::SignFinal, h, [&](TokenSlot& s) { return s.SignFinal(h, signature, signatureLength); });
}
CK_RV P11Module::SignRecoverInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
    return OnSession(Call::SignRecoverInit, h, [&](TokenSlot& s) { return s.SignRecoverInit(h, m, key); });
}
CK_RV P11Module::SignRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                             CK_ULONG_PTR signatureLength) {
    return OnSession(Call::SignRecover, h,
                     [&](TokenSlot& s) { return s.SignRecover(h, data, length, signature, signatureLength); });
}
CK_RV P11Module::VerifyInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
    return OnSession(Call::VerifyInit, h, [&](TokenSlot& s) { return s.VerifyInit(h, m, key); });
}
CK_RV P11Module::Verify(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                        CK_ULONG signatureLength) {
    return OnSession(Call::Verify, h,
                     [&](TokenSlot& s) { return s.Verify(h, data, length, signature, signatureLength); });
}
CK_RV P11Module::VerifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG length) {
    return OnSession(Call::VerifyUpdate, h, [&](TokenSlot& s) { return s.VerifyUpdate(h, part, length); });
}
CK_RV P11Module::VerifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    return OnSession(Call::VerifyFinal, h,
                     [&](TokenSlot& s) { return s.VerifyFinal(h, signature, signatureLength); });
}
CK_RV P11Module::VerifyRecoverInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
    return OnSession(Call::VerifyRecoverInit, h, [&](TokenSlot& s) { return s.VerifyRecoverInit(h, m, key); });
}
CK_RV P11Module::VerifyRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR signature, CK_ULONG signatureLength,
                               CK_BYTE_PTR data, CK_ULONG_PTR dataLength) {
    return OnSession(Call::VerifyRecover, h, [&](TokenSlot& s) {
        return s.VerifyRecover(h, signature, signatureLength, data, dataLength);
    });
}
CK_RV P11Module::GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR publicTemplate,
                                 CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                                 CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    return OnSession(Call::GenerateKeyPair, h, [&](TokenSlot& s) {
        return s.GenerateKeyPair(h, m, publicTemplate, publicCount, privateTemplate, privateCount, publicKey,
                                 privateKey);
    });
}
CK_RV P11Module::DeriveKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE baseKey,
                           CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    return OnSession(Call::DeriveKey, h,
                     [&](TokenSlot& s) { return s.DeriveKey(h, m, baseKey, templ, count, key); });
}
CK_RV P11Module::SeedRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR seed, CK_ULONG length) {
    return OnSession(Call::SeedRandom, h, [&](TokenSlot& s) { return s.SeedRandom(h, seed, length); });
}
CK_RV P11Module::GenerateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length) {
    return OnSession(Call::GenerateRandom, h, [&](TokenSlot& s) { return s.GenerateRandom(h, data, length); });
}
