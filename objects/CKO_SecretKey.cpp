/*
 * A derived secret key that reuses the public key's attributes and usage flags as a session,
 * private object of class CKO_SECRET_KEY, and adds its value and four CK_BBOOL flags. Each query
 * here asks this class's own rule and the base's, then combines the answers. CheckNewValue and
 * WriteNewValue let CKA_SENSITIVE only rise to true and CKA_EXTRACTABLE only fall to false.
 */
#include "objects/CKO_SecretKey.h"

#include "card/SecretBytes.h"

// Attributes a secret key answers beyond those it shares with the public
// keys: its value and what its maker chose for it.
const AttributeRule<CKO_SecretKey> CKO_SecretKey::kAttributes[] = {
    {CKA_VALUE, [](const CKO_SecretKey& o) { return AttributeValue::Of(o.value_); }},
    {CKA_SENSITIVE, [](const CKO_SecretKey& o) { return AttributeValue::Of(o.sensitive_); }},
    {CKA_EXTRACTABLE, [](const CKO_SecretKey& o) { return AttributeValue::Of(o.extractable_); }},
    {CKA_ALWAYS_SENSITIVE, [](const CKO_SecretKey& o) { return AttributeValue::Of(o.alwaysSensitive_); }},
    {CKA_NEVER_EXTRACTABLE, [](const CKO_SecretKey& o) { return AttributeValue::Of(o.neverExtractable_); }},
};

// The four flags keep their member defaults: not sensitive, extractable, and neither always
// sensitive nor never extractable.
CKO_SecretKey::CKO_SecretKey(const KeyFields& key, const PublicKeyFields& fields,
                             const std::vector<std::uint8_t>& value)
    : CKO_PublicKey(CKO_SECRET_KEY, false, true, key, fields), value_(value) {}

// alwaysSensitive_ copies sensitive_, which works because sensitive_ is declared, and so
// initialized, before it.
CKO_SecretKey::CKO_SecretKey(CK_OBJECT_HANDLE handle, const KeyFields& key, const PublicKeyFields& fields,
                             const SecretKeyFields& secret, const std::vector<std::uint8_t>& value)
    : CKO_PublicKey(handle, CKO_SECRET_KEY, false, true, key, fields),
      value_(value),
      sensitive_(secret.sensitive ? CK_TRUE : CK_FALSE),
      extractable_(secret.extractable ? CK_TRUE : CK_FALSE),
      alwaysSensitive_(sensitive_),
      neverExtractable_(secret.extractable ? CK_FALSE : CK_TRUE) {}

CKO_SecretKey::~CKO_SecretKey() { WipeBytes(value_); }

bool CKO_SecretKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_PublicKey::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}

bool CKO_SecretKey::IsAttributeSensitive(CK_ATTRIBUTE_TYPE type) const {
    // Example: a key that is not sensitive but is unextractable still hides CKA_VALUE. Only a key
    // that is neither sensitive nor unextractable shows its value.
    return type == CKA_VALUE && (sensitive_ == CK_TRUE || extractable_ == CK_FALSE);
}

bool CKO_SecretKey::IsAttributeReadOnly(CK_ATTRIBUTE_TYPE type) const {
    return type != CKA_SENSITIVE && type != CKA_EXTRACTABLE && CKO_PublicKey::IsAttributeReadOnly(type);
}

namespace {

// A CK_BBOOL of a caller's template (its size checked before): any byte but
// CK_FALSE is true.
bool IsTrue(const void* bytes) { return *static_cast<const CK_BBOOL*>(bytes) != CK_FALSE; }

}  // namespace

// Example: with sensitive_ true, a new byte 00 gives CKR_ATTRIBUTE_READ_ONLY, while with
// sensitive_ false either byte passes. Rewriting the value the flag already has always passes.
CK_RV CKO_SecretKey::CheckNewValue(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const {
    if (type != CKA_SENSITIVE && type != CKA_EXTRACTABLE) return CKO_PublicKey::CheckNewValue(type, bytes, length);
    // A value that is null or not exactly one CK_BBOOL wide is refused here, before IsTrue reads
    // it.
    if (bytes == nullptr || length != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
    const bool oneWay = type == CKA_SENSITIVE ? IsTrue(bytes) || sensitive_ == CK_FALSE
                                              : !IsTrue(bytes) || extractable_ == CK_TRUE;
    return oneWay ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY;
}

// A write in the forbidden direction leaves the flag as it is, so CKA_SENSITIVE only moves from
// false to true and CKA_EXTRACTABLE only from true to false.
void CKO_SecretKey::WriteNewValue(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) {
    if (type == CKA_SENSITIVE)
        sensitive_ = IsTrue(bytes) ? CK_TRUE : sensitive_;
    else if (type == CKA_EXTRACTABLE)
        extractable_ = IsTrue(bytes) ? extractable_ : CK_FALSE;
    else
        CKO_PublicKey::WriteNewValue(type, bytes, length);
}
