/*
 * Keeps RSA and EC public values in the forms key objects answer with, and picks from any key
 * object the value that tells keys apart. Moduli lose their leading zero bytes on the way in. EC
 * points are wrapped once into a DER OCTET STRING, and the raw form is cut back out of that on
 * demand.
 */
#include "objects/KeyValues.h"

#include <algorithm>

#include "card/BerTlv.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"

namespace {

// The modulus from its first non-zero byte on; a modulus of zero bytes only
// (a key whose modulus the card does not show) keeps its length.
std::vector<std::uint8_t> WithoutSignBytes(const std::vector<std::uint8_t>& modulus) {
    const auto first = std::find_if(modulus.begin(), modulus.end(), [](std::uint8_t b) { return b != 0; });
    // 00 C1 5A gives C1 5A; an empty or all-zero modulus comes back whole.
    return first == modulus.end() ? modulus : std::vector<std::uint8_t>(first, modulus.end());
}

}  // namespace

RsaPublicValues::RsaPublicValues(const std::vector<std::uint8_t>& modulus, const std::vector<std::uint8_t>& exponent)
    : modulus(WithoutSignBytes(modulus)), exponent(exponent) {}

KeyFields RsaPublicValues::SizedFields(KeyFields key) const {
    // Bytes, not bits: a 256-byte modulus gives 256; an empty modulus leaves the given size as it
    // was.
    if (!modulus.empty()) key.keySize = static_cast<std::uint32_t>(modulus.size());
    return key;
}

EcPublicValues::EcPublicValues(const std::vector<std::uint8_t>& params, const std::vector<std::uint8_t>& rawPoint)
    : params(params) {
    // An empty raw point, or an encoding that fails, leaves point empty and rawLength 0, so
    // RawPoint then gives nothing.
    if (rawPoint.empty()) return;
    const BerTlv octetString(0x04, rawPoint.data(), static_cast<std::int32_t>(rawPoint.size()));
    if (octetString.Length() == 0) return;  // too long to encode
    point.assign(octetString.Bytes(), octetString.Bytes() + octetString.Length());
    rawLength = static_cast<CK_ULONG>(rawPoint.size());
}

std::vector<std::uint8_t> EcPublicValues::RawPoint() const {
    // The raw point is the last rawLength bytes, after the header: a 65-byte point is kept as 67
    // bytes (04 41, then the point).
    return std::vector<std::uint8_t>(point.end() - static_cast<std::ptrdiff_t>(rawLength), point.end());
}

std::vector<std::uint8_t> ShownPublicValue(const CKO_Key* key, bool& rsa) {
    std::vector<std::uint8_t> value;
    // An object of neither kind leaves rsa true and the value empty.
    rsa = true;
    if (const auto* k = dynamic_cast<const CKO_RSAPublicKey*>(key)) {
        value = k->CopyModulus();
    } else if (const auto* k = dynamic_cast<const CKO_RSAPrivateKey*>(key)) {
        value = k->CopyModulus();
    } else if (const auto* k = dynamic_cast<const CKO_ECPublicKey*>(key)) {
        rsa = false;
        value = k->CopyPoint(true);
    } else if (const auto* k = dynamic_cast<const CKO_ECPrivateKey*>(key)) {
        rsa = false;
        value = k->CopyPoint(true);
    }
    // An all-zero modulus is emptied here. For EC, the check below skips the first byte, so 04 00
    // .. 00 is cleared.
    if (rsa) value.erase(value.begin(), std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; }));
    // A point shows nothing when its coordinates are zero bytes only.
    const auto digits = rsa || value.empty() ? value.begin() : value.begin() + 1;
    if (std::all_of(digits, value.end(), [](std::uint8_t b) { return b == 0; })) value.clear();
    return value;
}
