/*
 * Takes key parts out of data from the card or token. EC points and curve parameters come from
 * either a DER SubjectPublicKeyInfo or a card 7F49 template, and an RSA modulus and exponent from
 * a SEQUENCE or a 7F49 template. The SubjectPublicKeyInfo and RSA paths read through BerTlv and
 * turn any exception into an empty result and false. The template paths walk offsets with
 * ReadDerElement. A template whose OID names no curve is matched by its prime p against a table of
 * curve signatures.
 */
#include "objects/KeyPartExtraction.h"

#include <memory>

#include "card/BerTlv.h"
#include "objects/DerElement.h"
#include "objects/EcCurves.h"

namespace {

// Tags of the card's public-key template.
constexpr std::uint16_t kTagPublicKeyTemplate = 0x7F49;
constexpr std::uint8_t kTagPrime = 0x81;
constexpr std::uint8_t kTagPoint = 0x86;

// The domain-parameter elements that follow the OID of an explicit template,
// in order, before the point.
constexpr std::uint8_t kExplicitParameterTags[] = {0x81, 0x82, 0x83, 0x84, 0x85};

// brainpoolP320r1, 1.3.36.3.3.2.8.1.1.9: known to templates only.
constexpr std::uint8_t kOidBrainpoolP320r1[] = {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x09};
// Puts the brainpoolP320r1 row's OID in the same CurveBytes form as the curve table's OIDs.
constexpr CurveBytes kBrainpoolP320r1 = {kOidBrainpoolP320r1, sizeof kOidBrainpoolP320r1};

struct PrimeSignature {
    std::uint32_t length;  // 0: any length above 32 other than 48 and 64
    std::uint8_t at0;
    std::uint8_t at7;
    std::uint8_t at20;
    const CurveBytes* oid;
};

// Curves recognised from the prime p of a template: p's length, its bytes
// at offsets 0, 7 and 20 (those of the published primes) and the curve's OID
// element; the rows are tried in order.
const PrimeSignature kPrimeSignatures[] = {
    {32, 0xFF, 0x01, 0xFF, &kCurveP256.oid},
    {32, 0xFF, 0xFF, 0xFF, &kCurveSecp256k1.oid},
    {32, 0xA9, 0xBC, 0xD5, &kCurveBrainpoolP256r1.oid},
    {48, 0xFF, 0xFF, 0xFF, &kCurveSecp384r1.oid},
    {48, 0x8C, 0x28, 0xED, &kCurveBrainpoolP384r1.oid},
    {64, 0xAA, 0x8B, 0xB3, &kCurveBrainpoolP512r1.oid},
    {0, 0xD3, 0xB7, 0xF6, &kBrainpoolP320r1},
};

// Length 0 marks the row that takes any other prime above 32 bytes, so it never claims one of the
// named lengths.
bool LengthFits(const PrimeSignature& row, std::uint32_t length) {
    if (row.length != 0) return row.length == length;
    return length > 32 && length != 48 && length != 64;
}

// The value bytes of an element read through BerTlv.
const std::uint8_t* ValueOf(const BerTlv& tlv) { return tlv.Bytes() + tlv.TagSize() + tlv.LengthFieldSize(); }

void CopyValue(const BerTlv& tlv, std::vector<std::uint8_t>& out) {
    out.assign(ValueOf(tlv), ValueOf(tlv) + tlv.ValueLength());
}

// The modulus without the INTEGER's sign byte or any other leading zero.
void AssignModulus(const BerTlv& tlv, std::vector<std::uint8_t>& modulus) {
    const std::uint32_t length = tlv.ValueLength();
    // SkipLeadingZeros gives an offset from the value's start; an all-zero value leaves the
    // modulus empty.
    modulus.assign(ValueOf(tlv) + SkipLeadingZeros(ValueOf(tlv), 0, length), ValueOf(tlv) + length);
}

// A 7F49 template that lies wholly inside the data.
bool OpenPublicKeyTemplate(const std::uint8_t* data, std::uint32_t length, DerElement& keyTemplate) {
    return ReadDerElement(data, 0, length, kTagPublicKeyTemplate, keyTemplate);
}

}  // namespace

bool ExtractEcPoint(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& point) {
    point.clear();
    if (data == nullptr || length == 0) return false;
    // A leading 30 is read as a SubjectPublicKeyInfo; anything else is tried as a 7F49 template.
    return data[0] == kTagSequence ? ExtractEcPointFromSpki(data, length, point)
                                   : ExtractEcPointFromTemplate(data, length, point);
}

bool ExtractEcParams(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& params) {
    params.clear();
    if (data == nullptr || length == 0) return false;
    return data[0] == kTagSequence ? ExtractEcParamsFromSpki(data, length, params)
                                   : ExtractEcParamsFromTemplate(data, length, params);
}

bool ExtractEcPointFromSpki(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& point) {
    point.clear();
    try {
        const BerTlv spki(data, static_cast<std::int32_t>(length));
        if (!spki.HasTag(kTagSequence)) return false;
        const std::unique_ptr<BerTlv> bitString = spki.FindChild(kTagBitString);
        if (!bitString) return false;
        CopyValue(*bitString, point);
        // The BIT STRING's first value byte counts unused bits. It is dropped only when zero,
        // leaving the point, such as 04 || X || Y.
        if (!point.empty() && point[0] == 0x00) point.erase(point.begin());
    } catch (...) {
        point.clear();
    }
    return !point.empty();
}

bool ExtractEcParamsFromSpki(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& params) {
    params.clear();
    try {
        const BerTlv spki(data, static_cast<std::int32_t>(length));
        if (!spki.HasTag(kTagSequence)) return false;
        const std::unique_ptr<BerTlv> algorithm = spki.FindChild(kTagSequence);
        if (!algorithm) return false;
        const std::unique_ptr<BerTlv> parameters = algorithm->ChildAt(1);
        if (!parameters) return false;
        // The second child of the AlgorithmIdentifier is copied whole, tag and length included.
        params.assign(parameters->Bytes(), parameters->Bytes() + parameters->TotalSize());
    } catch (...) {
        params.clear();
    }
    return !params.empty();
}

bool ExtractEcPointFromTemplate(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& point) {
    point.clear();
    DerElement keyTemplate, e;
    if (!OpenPublicKeyTemplate(data, length, keyTemplate)) return false;
    const std::uint32_t end = keyTemplate.End();
    if (!ReadDerElement(data, keyTemplate.value, end, kTagOid, e)) return false;
    std::uint32_t at = e.End();
    // An 81 right after the OID marks the explicit form. Then 81 to 85 must all follow in order,
    // and the loop rereads 81 from at; otherwise the point follows the OID directly.
    if (ReadDerElement(data, at, end, kTagPrime, e)) {
        for (std::uint8_t tag : kExplicitParameterTags) {
            if (!ReadDerElement(data, at, end, tag, e)) return false;
            at = e.End();
        }
    }
    // The cofactor 87 after the point is not read.
    if (!ReadDerElement(data, at, end, kTagPoint, e)) return false;
    point.assign(data + e.value, data + e.End());
    return !point.empty();
}

bool ExtractEcParamsFromTemplate(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& params) {
    params.clear();
    DerElement keyTemplate, oid, prime;
    if (!OpenPublicKeyTemplate(data, length, keyTemplate)) return false;
    if (!ReadDerElement(data, keyTemplate.value, keyTemplate.End(), kTagOid, oid)) return false;
    // TR-03110 identifiers under 0.4.0.127.0.7 name the key format or the
    // signature algorithm, not the curve.
    const std::uint8_t* value = data + oid.value;
    // Such an identifier has a 10-byte value starting 04, as in the key-format OID the templates
    // carry, or a 9-byte value starting 04 00 7F. Any other OID is taken to be the curve's and
    // returned whole.
    const bool algorithmIdentifier =
        (oid.Size() == 12 && oid.length == 10 && value[0] == 0x04) ||
        (oid.Size() == 11 && oid.length == 9 && value[0] == 0x04 && value[1] == 0x00 && value[2] == 0x7F);
    if (!algorithmIdentifier) {
        params.assign(data + oid.start, data + oid.End());
        return true;
    }
    if (!ReadDerElement(data, oid.End(), keyTemplate.End(), kTagPrime, prime)) return false;
    const std::uint8_t* p = data + prime.value;
    for (const PrimeSignature& row : kPrimeSignatures) {
        // LengthFits runs first, so p is read at 0, 7 and 20 only when it has 32 bytes or more. A
        // 32-byte p reading FF, 01, FF there hits the first row; the second row differs only at
        // offset 7.
        if (!LengthFits(row, prime.length) || p[0] != row.at0 || p[7] != row.at7 || p[20] != row.at20) continue;
        params.assign(row.oid->data, row.oid->data + row.oid->size);
        return true;
    }
    // An explicit template whose prime matches no row names no curve.
    return false;
}

bool ExtractRsaPublicKey(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& modulus,
                         std::vector<std::uint8_t>& exponent) {
    modulus.clear();
    exponent.clear();
    try {
        const BerTlv key(data, static_cast<std::int32_t>(length));
        std::unique_ptr<BerTlv> n, e;
        // A SEQUENCE gives n and e as its first two children, and a 7F49 template gives them as
        // its 81 and 82 elements. Any other tag leaves n null and returns false.
        if (key.HasTag(kTagSequence)) {
            n = key.ChildAt(0);
            if (n) e = key.ChildAt(1);
        } else if (key.HasTag(kTagPublicKeyTemplate)) {
            n = key.FindChild(0x81);
            if (n) e = key.FindChild(0x82);
        }
        if (!n) return false;
        AssignModulus(*n, modulus);
        // The exponent is copied only for a non-empty modulus, so a false return leaves both
        // outputs empty.
        if (e && !modulus.empty()) CopyValue(*e, exponent);
    } catch (...) {
        modulus.clear();
        exponent.clear();
    }
    return !modulus.empty();
}
