/*
 * An RSA private key object that answers CKA_MODULUS and CKA_PUBLIC_EXPONENT from its stored
 * RsaPublicValues, after the private-key attributes have had their turn. The public constructor
 * packs the two byte vectors into RsaPublicValues and hands them to the private one, which sizes
 * the key fields from them before keeping them.
 */
#include "objects/CKO_RSAPrivateKey.h"

#include <utility>

// Attributes an RSA private key answers beyond those of every private key:
// value and length as stored.
const AttributeRule<CKO_RSAPrivateKey> CKO_RSAPrivateKey::kAttributes[] = {
    {CKA_MODULUS, [](const CKO_RSAPrivateKey& o) { return AttributeValue::Of(o.values_.modulus); }},
    {CKA_PUBLIC_EXPONENT, [](const CKO_RSAPrivateKey& o) { return AttributeValue::Of(o.values_.exponent); }},
};

CKO_RSAPrivateKey::CKO_RSAPrivateKey(const KeyFields& key, const PrivateKeyFields& fields,
                                     const std::vector<std::uint8_t>& modulus,
                                     const std::vector<std::uint8_t>& exponent)
    : CKO_RSAPrivateKey(key, fields, RsaPublicValues(modulus, exponent)) {}

// values.SizedFields(key) runs while the base is being built, before values_ takes the values by
// move, because a base is initialized before any member.
CKO_RSAPrivateKey::CKO_RSAPrivateKey(const KeyFields& key, const PrivateKeyFields& fields, RsaPublicValues values)
    : CKO_PrivateKey(values.SizedFields(key), fields), values_(std::move(values)) {}

bool CKO_RSAPrivateKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    // Short-circuit: the private-key attributes answer first, and only a type they leave
    // unanswered is looked up in kAttributes.
    return CKO_PrivateKey::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
