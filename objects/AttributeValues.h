// Value primitives of one attribute, below the objects that store the values
// and the templates that ask for them: a stored value compared with a
// caller's bytes, and copied out into one entry of a caller's template.
#pragma once

#include "cryptoki/pkcs11.h"

// Both values non-null, of equal length and equal bytes.
bool CompareAttributeValue(const void* stored, CK_ULONG storedLength, const void* bytes, CK_ULONG length);
// A stored value into one template entry: no pValue, the length only; a
// buffer too small, CK_UNAVAILABLE_INFORMATION and CKR_BUFFER_TOO_SMALL;
// otherwise the bytes and their length.
CK_RV CopyAttributeValueOut(const void* stored, CK_ULONG storedLength, CK_ATTRIBUTE& entry);
