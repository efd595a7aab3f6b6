// What a key import reads from the caller's template, and the key it makes
// of it: the template's values (each read once, bounded), an RSA key's
// parts, and an EC key's curve, private value and public point at the
// curve's field length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/SecretBytes.h"
#include "cryptoki/pkcs11.h"
#include "objects/EcCurves.h"
#include "objects/TemplateReader.h"

namespace key_import {

using Bytes = std::vector<std::uint8_t>;

// Every value taken from the caller's template fits this many bytes; a
// longer one is refused, never cut.
constexpr CK_ULONG kMaxTemplateValue = 1024;

// The value of the first entry of a type that has one (entries without a
// value are passed over); given stays false without one or for an empty value.
// A private key's values are held where every copy is wiped when it goes.
template <class Buffer>
struct ValueOf {
    bool given = false;
    Buffer bytes;
};
using TemplateValue = ValueOf<Bytes>;
using SecretValue = ValueOf<SecretBytes>;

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

// The values an import reads, by what it imports.
struct ImportValues {
    TemplateValue id, label;
    TemplateValue modulus, exponent;
    SecretValue prime1, prime2, exponent1, exponent2, coefficient;
    TemplateValue ecParameters, ecPoint;
    SecretValue ecValue;
};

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
bool RightAligned(const SecretBytes& value, std::size_t width, SecretBytes& out);

// The curve whose object identifier the parameters are (with or without tag
// and length); none for anything else, a piece of an identifier included.
const EcCurve* CurveNamedBy(const Bytes& parameters);

// The curve's field length in bytes: the length of its prime element.
std::size_t FieldLength(const EcCurve& curve);

// The private value at the field length: leading zero bytes dropped, then
// zero bytes before it up to the field length. False for a value of zero or
// one that needs more bytes.
bool PrivateValueOf(const SecretBytes& given, std::size_t field, SecretBytes& value);

// The public point as the card takes it, 04 || X || Y with coordinates of
// the field length. The caller gives it so, or inside a DER OCTET STRING;
// only a string around such a point is taken off, so a point whose first
// coordinate byte happens to look like a length stays as it is.
bool UncompressedPointOf(const Bytes& given, std::size_t field, Bytes& point);

// An RSA key's parts as the template gives them: the private key's primes
// and CRT values at half the modulus length.
struct RsaKeyParts {
    Bytes modulus, exponent;
    SecretBytes p, q, dP, dQ, qInv;
};

// A key's public half as the card keeps it in a record application's
// public-key record, and as an import compares it with the keys the token
// shows: the RSA modulus and exponent, or the EC point (04 || X || Y) and
// the curve's parameters.
struct PublicHalf {
    bool rsa = true;
    Bytes a;
    Bytes b;
};

// An EC key to import: its curve and the caller's parameters naming it, the
// curve's field length, the card's code of the curve, and the key's value
// at the field length (the private value, or the public point).
struct EcKeyParts {
    const EcCurve& curve;
    const Bytes& parameters;
    std::size_t field;
    std::uint8_t curveCode;
    const SecretBytes& value;
    bool privateKey;
    // The public point and the parameters: the key's, or the private
    // value's.
    PublicHalf half;
};

}  // namespace key_import
