/*
 * The vendor-information object: a CKO_VENDOR_DEFINED object with the fixed handle kHandle. Its
 * CKA_VALUE, CKA_SUBJECT and CKA_ID carry the flag word, the version text and the identification
 * data, each answered only after the attributes common to every object.
 */
#include "objects/CKO_Vendor.h"

#include <algorithm>
#include <cstring>

// Attributes the vendor-information object answers beyond those of every
// object: the flag word, the version text without terminator and the
// identification data.
const AttributeRule<CKO_Vendor> CKO_Vendor::kAttributes[] = {
    {CKA_VALUE, [](const CKO_Vendor& o) { return AttributeValue::Of(o.flags_); }},
    {CKA_SUBJECT, [](const CKO_Vendor& o) { return AttributeValue::Of(o.version_); }},
    {CKA_ID, [](const CKO_Vendor& o) { return AttributeValue::Of(o.identification_); }},
};

// The objectNumber parameter is unnamed and never used. A null version is kept as empty text.
CKO_Vendor::CKO_Vendor(const std::uint8_t* identification, std::size_t identificationLength, const char* label,
                       const char* version, std::uint32_t flags, std::uint16_t, bool isPrivate)
    : CKO_Object(kHandle, CKO_VENDOR_DEFINED, true, isPrivate, false, 0, nullptr, 0, 0xFF),
      version_(version != nullptr ? version : ""),
      flags_(flags) {
    // Identification is cut to kMaxIdentification bytes: given 600 bytes, the first 512 are kept.
    // A null pointer leaves it empty.
    if (identification != nullptr)
        identification_.assign(identification, identification + std::min(identificationLength, kMaxIdentification));
    // The label takes the C string's bytes without the terminator. A null label leaves the label
    // the base set.
    if (label != nullptr) SetLabel(reinterpret_cast<const std::uint8_t*>(label), std::strlen(label));
}

bool CKO_Vendor::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_Object::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
