// What a key import reads from the caller's template, and the key it makes
// of it (KeyImportValues.h).
#include "token/writing/KeyImportValues.h"

#include <algorithm>
#include <utility>

#include "hostcrypto/HostCrypto.h"
#include "objects/CreationTemplate.h"
#include "objects/TemplateReader.h"
#include "token/writing/KeyImportCardWrites.h"

namespace key_import {

namespace {

// Every value taken from the caller's template fits this many bytes; a
// longer one is refused, never cut.
constexpr CK_ULONG kMaxTemplateValue = 1024;

template <class Buffer>
CK_RV ReadValue(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type, ValueOf<Buffer>& out) {
    out = {};
    Bytes read;
    const TemplateReader::Bounded bounded = TemplateReader(templ, count).CopyAtMost(type, kMaxTemplateValue, read);
    out.bytes.assign(read.begin(), read.end());
    WipeBytes(read);
    if (bounded == TemplateReader::Bounded::TooLong) return CKR_TEMPLATE_INCONSISTENT;
    out.given = !out.bytes.empty();
    return CKR_OK;
}

template <class Value>
struct ValueRow {
    CK_ATTRIBUTE_TYPE type;
    Value ImportValues::*value;
    bool required;  // missing: CKR_TEMPLATE_INCONSISTENT
};

const ValueRow<TemplateValue> kRsaPrivateValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_MODULUS, &ImportValues::modulus, true},
    {CKA_PUBLIC_EXPONENT, &ImportValues::exponent, true},
};
const ValueRow<SecretValue> kRsaPrivateSecrets[] = {
    {CKA_PRIME_1, &ImportValues::prime1, true},
    {CKA_PRIME_2, &ImportValues::prime2, true},
    {CKA_EXPONENT_1, &ImportValues::exponent1, true},
    {CKA_EXPONENT_2, &ImportValues::exponent2, true},
    {CKA_COEFFICIENT, &ImportValues::coefficient, true},
};
const ValueRow<TemplateValue> kRsaPublicValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_MODULUS, &ImportValues::modulus, true},
    {CKA_PUBLIC_EXPONENT, &ImportValues::exponent, true},
};
const ValueRow<TemplateValue> kEcPrivateValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_EC_PARAMS, &ImportValues::ecParameters, true},
};
const ValueRow<SecretValue> kEcPrivateSecrets[] = {
    {CKA_VALUE, &ImportValues::ecValue, true},
};
const ValueRow<TemplateValue> kEcPublicValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_EC_PARAMS, &ImportValues::ecParameters, true},
    {CKA_EC_POINT, &ImportValues::ecPoint, true},
};

template <class Value, std::size_t N>
CK_RV ReadValues(const CK_ATTRIBUTE* templ, CK_ULONG count, const ValueRow<Value> (&rows)[N], ImportValues& values) {
    for (const ValueRow<Value>& row : rows) {
        Value& value = values.*row.value;
        const CK_RV rv = ReadValue(templ, count, row.type, value);
        if (rv != CKR_OK) return rv;
        if (row.required && !value.given) return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

// A private key's values, read after the values of its public half.
template <std::size_t N, std::size_t M>
CK_RV ReadValues(const CK_ATTRIBUTE* templ, CK_ULONG count, const ValueRow<TemplateValue> (&values)[N],
                 const ValueRow<SecretValue> (&secrets)[M], ImportValues& out) {
    const CK_RV rv = ReadValues(templ, count, values, out);
    return rv != CKR_OK ? rv : ReadValues(templ, count, secrets, out);
}

// A private value right-aligned in width bytes, zero bytes before it; false
// when it is longer.
bool RightAligned(const SecretBytes& value, std::size_t width, SecretBytes& out) {
    if (value.size() > width) return false;
    out.clear();
    out.reserve(width);
    out.assign(width - value.size(), 0x00);
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

const EcCurve* const kCurves[] = {&kCurveP256,           &kCurveSecp384r1,       &kCurveSecp256k1,
                                  &kCurveBrainpoolP256r1, &kCurveBrainpoolP384r1, &kCurveBrainpoolP512r1};

// The curve whose object identifier the parameters are (with or without tag
// and length); none for anything else, a piece of an identifier included.
const EcCurve* CurveNamedBy(const Bytes& parameters) {
    for (const EcCurve* curve : kCurves)
        if (MatchCurveOid(parameters.data(), static_cast<std::uint32_t>(parameters.size()), *curve)) return curve;
    return nullptr;
}

// The curve's field length in bytes: the length of its prime element.
std::size_t FieldLength(const EcCurve& curve) { return curve.prime.data[1]; }

// The private value at the field length: leading zero bytes dropped, then
// zero bytes before it up to the field length. False for a value of zero or
// one that needs more bytes.
bool PrivateValueOf(const SecretBytes& given, std::size_t field, SecretBytes& value) {
    const auto significant = std::find_if(given.begin(), given.end(), [](std::uint8_t b) { return b != 0; });
    const SecretBytes digits(significant, given.end());
    return !digits.empty() && RightAligned(digits, field, value);
}

// The public point as the card takes it, 04 || X || Y with coordinates of
// the field length. The caller gives it so, or inside a DER OCTET STRING;
// only a string around such a point is taken off, so a point whose first
// coordinate byte happens to look like a length stays as it is.
bool UncompressedPointOf(const Bytes& given, std::size_t field, Bytes& point) {
    const std::size_t size = 2 * field + 1;
    const auto isPoint = [&](const std::uint8_t* bytes, std::size_t length) {
        return length == size && bytes[0] == 0x04;
    };
    if (isPoint(given.data(), given.size())) {
        point = given;
        return true;
    }
    Bytes header = {0x04};
    if (size >= 0x80) header.push_back(0x81);
    header.push_back(static_cast<std::uint8_t>(size));
    if (given.size() != header.size() + size || !std::equal(header.begin(), header.end(), given.begin()) ||
        !isPoint(given.data() + header.size(), size))
        return false;
    point.assign(given.begin() + static_cast<long>(header.size()), given.end());
    return true;
}

}  // namespace

CK_RV ReadRsaKey(const CK_ATTRIBUTE* templ, CK_ULONG count, ImportValues& values, RsaKeyParts& key,
                 bool& privateKey) {
    CreationTemplate read;
    CK_RV rv = CreationTemplate::Read(templ, count, read);
    if (rv != CKR_OK) return rv;
    rv = ReadValue(templ, count, CKA_ID, values.id);
    if (rv != CKR_OK) return rv;
    if (!read.hasClass || !values.id.given) return CKR_TEMPLATE_INCOMPLETE;
    privateKey = read.objectClass == CKO_PRIVATE_KEY;
    rv = privateKey ? ReadValues(templ, count, kRsaPrivateValues, kRsaPrivateSecrets, values)
                    : ReadValues(templ, count, kRsaPublicValues, values);
    if (rv != CKR_OK) return rv;
    key.modulus = values.modulus.bytes;
    key.exponent = values.exponent.bytes;
    const std::size_t half = key.modulus.size() / 2;
    if (privateKey) {
        // The primes fill half the modulus; the CRT values take at most that,
        // zero bytes before them.
        if (values.prime1.bytes.size() != half || values.prime2.bytes.size() != half ||
            !RightAligned(values.exponent1.bytes, half, key.dP) ||
            !RightAligned(values.exponent2.bytes, half, key.dQ) ||
            !RightAligned(values.coefficient.bytes, half, key.qInv))
            return CKR_TEMPLATE_INCONSISTENT;
        key.p = values.prime1.bytes;
        key.q = values.prime2.bytes;
    }
    return CKR_OK;
}

CK_RV ReadEcValues(const CK_ATTRIBUTE* templ, CK_ULONG count, ImportValues& values, bool& privateKey) {
    CreationTemplate read;
    const CK_RV rv = CreationTemplate::Read(templ, count, read);
    if (rv != CKR_OK) return rv;
    if (!read.IsKey()) return CKR_TEMPLATE_INCOMPLETE;
    privateKey = read.IsPrivateKey();
    return privateKey ? ReadValues(templ, count, kEcPrivateValues, kEcPrivateSecrets, values)
                      : ReadValues(templ, count, kEcPublicValues, values);
}

CK_RV ReadEcKey(const CK_ATTRIBUTE* templ, CK_ULONG count, bool privateKey, bool keyDirectory, ImportValues& values,
                EcKeyParts& key) {
    const Bytes& parameters = values.ecParameters.bytes;
    const std::uint8_t curveCode = GetEcAlgorithmCode(parameters.data(), Length(parameters), keyDirectory).code;
    const EcCurve* curve = CurveNamedBy(parameters);
    if (curveCode == kCurveCodeUnknown || curve == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
    const std::size_t field = FieldLength(*curve);
    SecretBytes value;  // the private value, or the public point
    Bytes point;
    if (privateKey ? !PrivateValueOf(values.ecValue.bytes, field, value)
                   : !UncompressedPointOf(values.ecPoint.bytes, field, point))
        return CKR_TEMPLATE_INCONSISTENT;

    // The key's public point: the one given, or the private value's. A
    // point given beside the private value must be that value's point.
    PublicHalf half = {false, point, parameters};
    if (privateKey) {
        half.a = EcPublicPointOf(curve->oid.data, curve->oid.size, value.data(), value.size());
        if (half.a.empty()) return CKR_TEMPLATE_INCONSISTENT;
        const CK_RV rv = ReadValue(templ, count, CKA_EC_POINT, values.ecPoint);
        if (rv != CKR_OK) return rv;
        Bytes given;
        if (values.ecPoint.given && (!UncompressedPointOf(values.ecPoint.bytes, field, given) || given != half.a))
            return CKR_TEMPLATE_INCONSISTENT;
    } else {
        value.assign(point.begin(), point.end());
    }
    key.curve = curve;
    key.parameters = parameters;
    key.field = field;
    key.curveCode = curveCode;
    key.value = std::move(value);
    key.privateKey = privateKey;
    key.half = std::move(half);
    return CKR_OK;
}

}  // namespace key_import
