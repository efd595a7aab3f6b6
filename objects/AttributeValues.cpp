/*
 * Compares a stored attribute value with a caller's bytes, and copies a stored value into one
 * template entry following the PKCS #11 length-query convention.
 */
#include "objects/AttributeValues.h"

#include <cstring>

bool CompareAttributeValue(const void* stored, CK_ULONG storedLength, const void* bytes, CK_ULONG length) {
    return stored != nullptr && bytes != nullptr && storedLength == length && std::memcmp(stored, bytes, length) == 0;
}

CK_RV CopyAttributeValueOut(const void* stored, CK_ULONG storedLength, CK_ATTRIBUTE& entry) {
    if (entry.pValue == nullptr) {
        entry.ulValueLen = storedLength;
        return CKR_OK;
    }
    // Example: 20 stored bytes and a 16-byte buffer mark the length unavailable and copy nothing.
    if (entry.ulValueLen < storedLength) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(entry.pValue, stored, storedLength);
    entry.ulValueLen = storedLength;
    return CKR_OK;
}
