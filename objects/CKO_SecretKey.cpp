#include "objects/CKO_SecretKey.h"

// Attributes a secret key answers beyond those it shares with the public
// keys: its value and length.
const AttributeRule<CKO_SecretKey> CKO_SecretKey::kAttributes[] = {
    {CKA_VALUE, [](const CKO_SecretKey& o) { return AttributeValue::Of(o.value_); }},
};

CKO_SecretKey::CKO_SecretKey(const KeyFields& key, const PublicKeyFields& fields,
                             const std::vector<std::uint8_t>& value)
    : CKO_PublicKey(CKO_SECRET_KEY, false, true, key, fields), value_(value) {}

bool CKO_SecretKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_PublicKey::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
