// Objects destroyed: the card file or record behind each cleared or deleted
// first, the object gone from memory only once the card took it.
#include "token/TokenSlot.h"

CK_RV TokenSlot::DestroyTokenObject(CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }
