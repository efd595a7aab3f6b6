// An RSA public key: modulus, its size in bits and the public exponent.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/CKO_PublicKey.h"
#include "objects/KeyValues.h"

class CKO_RSAPublicKey : public CKO_PublicKey {
public:
    // The modulus is kept without leading zero bytes; the key size and
    // CKA_MODULUS_BITS follow from its length.
    CKO_RSAPublicKey(const KeyFields& key, const PublicKeyFields& fields, const std::vector<std::uint8_t>& modulus,
                     const std::vector<std::uint8_t>& exponent);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    const std::vector<std::uint8_t>& Modulus() const { return values_.modulus; }
    std::vector<std::uint8_t> CopyModulus() const { return values_.modulus; }
    std::vector<std::uint8_t> CopyExponent() const { return values_.exponent; }
    std::size_t GetModulusLength() const { return values_.modulus.size(); }
    std::size_t GetExponentLength() const { return values_.exponent.size(); }

private:
    CKO_RSAPublicKey(const KeyFields& key, const PublicKeyFields& fields, RsaPublicValues values);

    static const AttributeRule<CKO_RSAPublicKey> kAttributes[];

    RsaPublicValues values_;
    CK_ULONG modulusBits_;
};
