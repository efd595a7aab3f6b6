/*
 * Holds what every key shares and answers those attributes after the CKO_Object rows. Subclasses
 * pass the handle, class, token and private flags, and the key reference. The constructor takes
 * the rest from KeyFields. It cuts the allowed mechanisms to kMaxAllowedMechanisms and stores
 * derive and local as CK_BBOOL, so table rows can point at them.
 */
#include "objects/CKO_Key.h"

#include <algorithm>

// Attributes every key answers beyond those of every object: value and
// length as stored; CKA_LOCAL is CK_TRUE for the card's own keys and those
// generated or derived, CK_FALSE for keys imported from outside.
const AttributeRule<CKO_Key> CKO_Key::kAttributes[] = {
    {CKA_KEY_TYPE, [](const CKO_Key& o) { return AttributeValue::Of(o.keyType_); }},
    {CKA_SUBJECT, [](const CKO_Key& o) { return AttributeValue::Of(o.subject_); }},
    {CKA_ID, [](const CKO_Key& o) { return AttributeValue::Of(o.id_); }},
    {CKA_DERIVE, [](const CKO_Key& o) { return AttributeValue::Of(o.derive_); }},
    {CKA_LOCAL, [](const CKO_Key& o) { return AttributeValue::Of(o.local_); }},
    {CKA_ALLOWED_MECHANISMS, [](const CKO_Key& o) { return AttributeValue::Of(o.allowedMechanisms_); }},
};

// Only the first kMaxAllowedMechanisms entries are kept. For example, 120 given means entries 0 to
// 99 are stored and the rest dropped without error.
CKO_Key::CKO_Key(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, bool token, bool isPrivate,
                 const KeyFields& fields, std::uint8_t keyReference)
    : CKO_Object(handle, objectClass, token, isPrivate, fields.modifiable, fields.fid, fields.aid.data(),
                 static_cast<std::uint32_t>(fields.aid.size()), keyReference),
      keyType_(fields.keyType),
      keySize_(fields.keySize),
      allowedMechanisms_(
          fields.allowedMechanisms.begin(),
          fields.allowedMechanisms.begin() +
              static_cast<std::ptrdiff_t>(std::min(fields.allowedMechanisms.size(), kMaxAllowedMechanisms))),
      id_(fields.id),
      subject_(fields.subject),
      derive_(fields.derive ? CK_TRUE : CK_FALSE),
      local_(fields.local ? CK_TRUE : CK_FALSE),
      keyNumber_(fields.keyNumber) {
    SetLabel(fields.label);
}

bool CKO_Key::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_Object::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}

// This is a linear search over the kept list, so a mechanism cut off by the limit counts as not
// allowed.
bool CKO_Key::AllowsMechanism(CK_MECHANISM_TYPE type) const {
    return std::find(allowedMechanisms_.begin(), allowedMechanisms_.end(), type) != allowedMechanisms_.end();
}
