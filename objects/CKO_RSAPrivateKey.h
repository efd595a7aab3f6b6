// An RSA private key: the modulus and public exponent of the pair; the
// private exponent stays on the card.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/CKO_PrivateKey.h"
#include "objects/KeyValues.h"

class CKO_RSAPrivateKey : public CKO_PrivateKey {
public:
    // The modulus is kept without leading zero bytes; the key size follows
    // from its length.
    CKO_RSAPrivateKey(const KeyFields& key, const PrivateKeyFields& fields, const std::vector<std::uint8_t>& modulus,
                      const std::vector<std::uint8_t>& exponent);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    std::vector<std::uint8_t> CopyModulus() const { return values_.modulus; }
    std::vector<std::uint8_t> CopyExponent() const { return values_.exponent; }
    std::size_t GetModulusLength() const { return values_.modulus.size(); }
    std::size_t GetExponentLength() const { return values_.exponent.size(); }

private:
    CKO_RSAPrivateKey(const KeyFields& key, const PrivateKeyFields& fields, RsaPublicValues values);

    static const AttributeRule<CKO_RSAPrivateKey> kAttributes[];

    RsaPublicValues values_;
};
