// An EC public key: the curve's DER parameters, the point and the card's
// code of the curve.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/CKO_PublicKey.h"
#include "objects/KeyValues.h"

class CKO_ECPublicKey : public CKO_PublicKey {
public:
    // rawPoint is the point without an OCTET STRING header (04 || X || Y).
    CKO_ECPublicKey(const KeyFields& key, const PublicKeyFields& fields, const std::vector<std::uint8_t>& params,
                    const std::vector<std::uint8_t>& rawPoint, std::uint8_t curveCode);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    std::vector<std::uint8_t> CopyPoint(bool raw) const { return values_.CopyPoint(raw); }
    CK_ULONG GetPointLength(bool raw) const { return values_.GetPointLength(raw); }
    const std::vector<std::uint8_t>& Params() const { return values_.params; }
    std::uint8_t GetCurveCode() const { return curveCode_; }

private:
    static const AttributeRule<CKO_ECPublicKey> kAttributes[];

    EcPublicValues values_;
    std::uint8_t curveCode_;
};
