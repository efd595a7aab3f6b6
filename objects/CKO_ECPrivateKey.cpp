#include "objects/CKO_ECPrivateKey.h"

namespace {

PrivateKeyFields WithHostPadding(PrivateKeyFields fields) {
    fields.signaturePadding = kHostPadsSignature;
    return fields;
}

}  // namespace

// Attributes an EC private key answers beyond those of every private key:
// the parameters unchanged and the point as a DER OCTET STRING, with their
// lengths.
const AttributeRule<CKO_ECPrivateKey> CKO_ECPrivateKey::kAttributes[] = {
    {CKA_EC_PARAMS, [](const CKO_ECPrivateKey& o) { return AttributeValue::Of(o.values_.params); }},
    {CKA_EC_POINT, [](const CKO_ECPrivateKey& o) { return AttributeValue::Of(o.values_.point); }},
};

CKO_ECPrivateKey::CKO_ECPrivateKey(const KeyFields& key, const PrivateKeyFields& fields,
                                   const std::vector<std::uint8_t>& params, const std::vector<std::uint8_t>& rawPoint)
    : CKO_PrivateKey(key, WithHostPadding(fields)), values_(params, rawPoint) {}

bool CKO_ECPrivateKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_PrivateKey::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
