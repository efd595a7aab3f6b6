// Key import: RSA and EC keys written into the key positions of the card's
// applications.
#include "token/TokenSlot.h"

// Not built yet.
CK_RV TokenSlot::ImportRsaKey(const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV TokenSlot::ImportEcKey(const CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

void TokenSlot::SetRsaKeyMechanisms(KeyEntry&) {}
