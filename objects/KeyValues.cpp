#include "objects/KeyValues.h"

#include <algorithm>

#include "card/BerTlv.h"

RsaPublicValues::RsaPublicValues(const std::vector<std::uint8_t>& modulus, const std::vector<std::uint8_t>& exponent)
    : modulus(std::find_if(modulus.begin(), modulus.end(), [](std::uint8_t b) { return b != 0; }), modulus.end()),
      exponent(exponent) {}

KeyFields RsaPublicValues::SizedFields(KeyFields key) const {
    if (!modulus.empty()) key.keySize = static_cast<std::uint32_t>(modulus.size());
    return key;
}

EcPublicValues::EcPublicValues(const std::vector<std::uint8_t>& params, const std::vector<std::uint8_t>& rawPoint)
    : params(params) {
    if (rawPoint.empty()) return;
    const BerTlv octetString(0x04, rawPoint.data(), static_cast<std::int32_t>(rawPoint.size()));
    if (octetString.Length() == 0) return;  // too long to encode
    point.assign(octetString.Bytes(), octetString.Bytes() + octetString.Length());
    rawLength = static_cast<CK_ULONG>(rawPoint.size());
}

std::vector<std::uint8_t> EcPublicValues::RawPoint() const {
    return std::vector<std::uint8_t>(point.end() - static_cast<std::ptrdiff_t>(rawLength), point.end());
}
