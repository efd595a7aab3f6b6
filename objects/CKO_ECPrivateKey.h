// An EC private key: the curve's DER parameters and the public point of the
// pair; the private value stays on the card.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/CKO_PrivateKey.h"
#include "objects/KeyValues.h"

class CKO_ECPrivateKey : public CKO_PrivateKey {
public:
    // rawPoint is the point without an OCTET STRING header. The signature
    // padding mode is always kHostPadsSignature.
    CKO_ECPrivateKey(const KeyFields& key, const PrivateKeyFields& fields, const std::vector<std::uint8_t>& params,
                     const std::vector<std::uint8_t>& rawPoint);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    std::vector<std::uint8_t> CopyPoint(bool raw) const { return values_.CopyPoint(raw); }
    CK_ULONG GetPointLength(bool raw) const { return values_.GetPointLength(raw); }
    const std::vector<std::uint8_t>& Params() const { return values_.params; }

private:
    static const AttributeRule<CKO_ECPrivateKey> kAttributes[];

    EcPublicValues values_;
};
