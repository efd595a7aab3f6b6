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

namespace key_import {

using Bytes = std::vector<std::uint8_t>;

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

// The values an import reads, by what it imports.
struct ImportValues {
    TemplateValue id, label;
    TemplateValue modulus, exponent;
    SecretValue prime1, prime2, exponent1, exponent2, coefficient;
    TemplateValue ecParameters, ecPoint;
    SecretValue ecValue;
};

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
    const EcCurve* curve = nullptr;
    Bytes parameters;
    std::size_t field = 0;
    std::uint8_t curveCode = 0;
    SecretBytes value;
    bool privateKey = false;
    // The public point and the parameters: the key's, or the private
    // value's.
    PublicHalf half;
};

// The RSA key of the caller's template: its kind from the last CKA_CLASS
// (as the creation's route read it), then its CKA_ID and parts. No
// CKA_CLASS or CKA_ID: CKR_TEMPLATE_INCOMPLETE; a part missing or of the
// wrong size: CKR_TEMPLATE_INCONSISTENT.
CK_RV ReadRsaKey(const CK_ATTRIBUTE* templ, CK_ULONG count, ImportValues& values, RsaKeyParts& key,
                 bool& privateKey);

// The values of the caller's EC key template: a class other than a key's
// is CKR_TEMPLATE_INCOMPLETE, a required value missing
// CKR_TEMPLATE_INCONSISTENT.
CK_RV ReadEcValues(const CK_ATTRIBUTE* templ, CK_ULONG count, ImportValues& values, bool& privateKey);

// The EC key of the values read: its curve, from the parameters' object
// identifier (none the card knows: CKR_ATTRIBUTE_VALUE_INVALID), and the
// key at the curve's field length; a value that does not fit it, or a point
// given beside the private value that is not that value's, is
// CKR_TEMPLATE_INCONSISTENT.
CK_RV ReadEcKey(const CK_ATTRIBUTE* templ, CK_ULONG count, bool privateKey, bool keyDirectory, ImportValues& values,
                EcKeyParts& key);

}  // namespace key_import
