// Object lookups, object search and attribute access.
#include "cryptoki/token/TokenSlot.h"

// Not built yet; their dispatch checks are.
CK_RV TokenSlot::FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
// Returns CKR_FUNCTION_NOT_SUPPORTED before any session lookup, so even an unknown handle gets it,
// and the count pointer is never written.
CK_RV TokenSlot::FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::FindObjectsFinal(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
// The size pointer is left as the caller set it; like its neighbours, it checks no handle or
// object.
CK_RV TokenSlot::GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV TokenSlot::GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV TokenSlot::SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
