// C_Login and C_SetPIN: the token slot's login, followed on slots with device
// authentication by the authentication and secure messaging, on slots with
// several applications by a new reading of the data objects, and by the
// card's word on keys loaded before that nothing else tells; and the PIN
// change, followed by a login with the new PIN in the same transaction.
#include "module/P11Module.h"
#include "token/KeySelection.h"

CK_RV P11Module::LogInOnSlot(TokenSlot& s, CK_SESSION_HANDLE h, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
                             CK_ULONG length) {
    const CK_RV rv = s.Login(h, userType, pin, length);
    if (rv != CKR_OK) return rv;
    if (s.NeedsDeviceAuthentication()) return s.AuthenticateDevice(h);
    // Some data objects can be read only once the PIN is verified. A token
    // without the data-object application (detection found none) has no
    // store to add them to: nothing to read.
    if (s.IsMultiApplication() && s.State().HasDataObjectStore()) LoadDataObjects(s, true, false);
    // Keys the token took in before the login that may change and show no
    // public value: the card tells them now (KeySelection.h).
    if (userType == CKU_USER) TakeHeldKeys(s);
    return CKR_OK;
}

CK_RV P11Module::Login(CK_SESSION_HANDLE h, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return OnSession(Call::Login, h, [&](TokenSlot& s) { return LogInOnSlot(s, h, userType, pin, length); });
}

CK_RV P11Module::SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
                        CK_ULONG newLength) {
    CallInputs in;
    in.newPinLength = newLength;
    return OnSession(
        Call::SetPIN, h,
        [&](TokenSlot& s) {
            CK_VOID_PTR application = nullptr;
            CK_FLAGS flags = 0;
            const bool wasSo =
                s.Sessions().SessionOrigin(h, application, flags) && s.Sessions().IsSoLoggedIn(application);
            const CK_RV rv = s.SetPIN(h, oldPin, oldLength, newPin, newLength);
            if (rv != CKR_OK) return rv;
            // The card holds the new PIN now, whatever the login with it
            // gives; when that fails, the application's sessions stay
            // logged out.
            LogInOnSlot(s, h, wasSo ? CKU_SO : CKU_USER, newPin, newLength);
            return CKR_OK;
        },
        in);
}
