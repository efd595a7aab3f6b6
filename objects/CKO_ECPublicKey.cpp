#include "objects/CKO_ECPublicKey.h"

// Attributes an EC public key answers beyond those of every public key: the
// parameters unchanged and the point as a DER OCTET STRING, with their lengths.
const AttributeRule<CKO_ECPublicKey> CKO_ECPublicKey::kAttributes[] = {
    {CKA_EC_PARAMS, [](const CKO_ECPublicKey& o) { return AttributeValue::Of(o.values_.params); }},
    {CKA_EC_POINT, [](const CKO_ECPublicKey& o) { return AttributeValue::Of(o.values_.point); }},
};

CKO_ECPublicKey::CKO_ECPublicKey(const KeyFields& key, const PublicKeyFields& fields,
                                 const std::vector<std::uint8_t>& params, const std::vector<std::uint8_t>& rawPoint,
                                 std::uint8_t curveCode)
    : CKO_PublicKey(key, fields), values_(params, rawPoint), curveCode_(curveCode) {}

bool CKO_ECPublicKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_PublicKey::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
