// Template primitives: CK_ATTRIBUTE templates applied to one object through
// its attribute answers, and values taken out of a caller's template. A null
// template counts as empty; a null pValue is never read.
#pragma once

#include <cstdint>
#include <vector>

#include "cryptoki/pkcs11.h"

class CKO_Object;

// The class GetTemplateClass gives for a template without CKA_CLASS.
constexpr CK_OBJECT_CLASS kNoTemplateClass = 0x80000001;

// Both values non-null, of equal length and equal bytes.
bool CompareAttributeValue(const void* stored, CK_ULONG storedLength, const void* bytes, CK_ULONG length);
// A stored value into one template entry: no pValue, the length only; a
// buffer too small, CK_UNAVAILABLE_INFORMATION and CKR_BUFFER_TOO_SMALL;
// otherwise the bytes and their length.
CK_RV CopyAttributeValueOut(const void* stored, CK_ULONG storedLength, CK_ATTRIBUTE& entry);

// CKR_OK when every entry equals the object's attribute (same length and
// bytes), CKR_ATTRIBUTE_VALUE_INVALID at the first that does not. An empty
// template matches.
CK_RV MatchTemplate(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count);
// As MatchTemplate, but a private object never matches.
CK_RV MatchTemplateIfPublic(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count);
// MatchTemplate when private objects are visible, else MatchTemplateIfPublic.
CK_RV MatchTemplateVisible(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible);

// Answers every entry of the template (CKO_Object::ReadAttribute). When an
// entry failed: CKR_ATTRIBUTE_SENSITIVE, else CKR_ATTRIBUTE_TYPE_INVALID,
// else CKR_BUFFER_TOO_SMALL; CKR_OK when none did.
CK_RV GetAttributeValues(const CKO_Object& object, CK_ATTRIBUTE* entries, CK_ULONG count);
// Writes every entry the object knows and may change (the label); every
// other entry is passed over. Always CKR_OK.
CK_RV SetAttributeValues(CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count);

// pValue and ulValueLen of the first entry of type; CKR_ATTRIBUTE_TYPE_INVALID
// when there is none.
CK_RV FindTemplateAttribute(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE* entries, CK_ULONG count, const void** value,
                            CK_ULONG* length);
// A copy of the value of the first entry of type; empty when there is none
// or it has no pValue.
std::vector<std::uint8_t> CopyTemplateValue(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type);
// The value of the first entry of type at the end of size bytes, zero bytes
// before it; false when there is none or it is longer than size.
bool CopyTemplateValueRightAligned(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                                   std::size_t size, std::vector<std::uint8_t>& out);
// The value of the first entry of type into buffer; length starts at 0;
// false when there is none or it is longer than capacity.
bool CopyTemplateValueInto(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type, std::uint8_t* buffer,
                           CK_ULONG* length, CK_ULONG capacity);

// A CK_ULONG template value (CKA_CLASS, CKA_KEY_TYPE): CKR_ATTRIBUTE_VALUE_INVALID
// when pValue is null or ulValueLen is not sizeof(CK_ULONG).
CK_RV ReadTemplateUlong(const CK_ATTRIBUTE& entry, CK_ULONG& value);
// The class of the first CKA_CLASS entry; kNoTemplateClass without one.
CK_RV GetTemplateClass(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_CLASS& objectClass);
// The class of the last CKA_CLASS entry; found is false without one. Any
// CKA_CLASS entry that cannot be read gives CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV GetLastTemplateClass(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_CLASS& objectClass, bool& found);
// isEc: some CKA_CLASS entry holds CKO_PRIVATE_KEY, some CKA_KEY_TYPE entry
// CKK_EC and some CKA_EC_PARAMS entry has a pValue. A CKA_CLASS or
// CKA_KEY_TYPE entry that cannot be read gives CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV IsEcPrivateKeyTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, bool& isEc);
