/*
 * An RSA public key object that adds CKA_MODULUS, CKA_MODULUS_BITS and CKA_PUBLIC_EXPONENT to the
 * public-key attributes. Its public constructor wraps the vectors in RsaPublicValues and delegates
 * to a private one, which sizes the key fields from them.
 */
#include "objects/CKO_RSAPublicKey.h"

#include <utility>

// Attributes an RSA public key answers beyond those of every public key:
// value and length as stored.
const AttributeRule<CKO_RSAPublicKey> CKO_RSAPublicKey::kAttributes[] = {
    {CKA_MODULUS, [](const CKO_RSAPublicKey& o) { return AttributeValue::Of(o.values_.modulus); }},
    {CKA_MODULUS_BITS, [](const CKO_RSAPublicKey& o) { return AttributeValue::Of(o.modulusBits_); }},
    {CKA_PUBLIC_EXPONENT, [](const CKO_RSAPublicKey& o) { return AttributeValue::Of(o.values_.exponent); }},
};

CKO_RSAPublicKey::CKO_RSAPublicKey(const KeyFields& key, const PublicKeyFields& fields,
                                   const std::vector<std::uint8_t>& modulus, const std::vector<std::uint8_t>& exponent)
    : CKO_RSAPublicKey(key, fields, RsaPublicValues(modulus, exponent)) {}

// modulusBits_ reads values_ after the move, which works only because values_ is declared before
// it. For example, a 256-byte modulus gives 2048 bits.
CKO_RSAPublicKey::CKO_RSAPublicKey(const KeyFields& key, const PublicKeyFields& fields, RsaPublicValues values)
    : CKO_PublicKey(values.SizedFields(key), fields),
      values_(std::move(values)),
      modulusBits_(static_cast<CK_ULONG>(values_.modulus.size()) * 8) {}

bool CKO_RSAPublicKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    // The public-key attributes answer first; kAttributes is consulted only for the rest.
    return CKO_PublicKey::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
