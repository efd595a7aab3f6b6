// Data objects written to the card, one transparent file each in the
// data-object application.
#include "token/TokenSlot.h"

// Not built yet.
CK_RV TokenSlot::CreateDataObject(const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
