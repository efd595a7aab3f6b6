// The calls whose P11Module method is written out because their row reads
// their arguments (the PIN lengths, the template that loading matches, the
// object whose place decides the transaction) or because they do more than
// the token slot's operation. The calls that only forward are in
// P11Module_Forwarding.cpp; C_Login and C_SetPIN are in P11Module_Login.cpp,
// the slot list in P11Module.cpp.
#include "module/P11Module.h"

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

CK_RV P11Module::OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                             CK_SESSION_HANDLE_PTR session) {
    return OnSlot(Call::OpenSession, id, [&](TokenSlot& s) {
        // A handle stays unique among the module's sessions, also when two
        // slots were configured with one slot id.
        const auto takenElsewhere = [&](CK_SESSION_HANDLE candidate) {
            for (const auto& other : slots_)
                if (other.get() != &s && other->Sessions().HasSession(candidate)) return true;
            return false;
        };
        return s.OpenSession(flags, application, notify, session, takenElsewhere);
    });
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

CK_RV P11Module::FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    CallInputs in;
    in.templ = templ;
    in.count = count;
    return OnSession(
        Call::FindObjectsInit, h, [&](TokenSlot& s) { return s.FindObjectsInit(h, templ, count); }, in);
}
