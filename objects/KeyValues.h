// The public values that RSA and EC key objects keep, public and private
// halves alike.
#pragma once

#include <cstdint>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/CKO_Key.h"

// An RSA key's modulus and public exponent. The modulus is kept without
// leading zero bytes (the sign byte of a DER INTEGER), so that its length is
// the key's size; a modulus of zero bytes only (a key whose modulus the card
// does not show) keeps its length.
struct RsaPublicValues {
    RsaPublicValues(const std::vector<std::uint8_t>& modulus, const std::vector<std::uint8_t>& exponent);

    // The key's fields with the key size taken from the modulus when there is one.
    KeyFields SizedFields(KeyFields key) const;

    std::vector<std::uint8_t> modulus;
    std::vector<std::uint8_t> exponent;
};

// An EC key's parameters (DER, as given) and point. The point is kept as a
// DER OCTET STRING (04, length, raw point) with the raw length beside it.
struct EcPublicValues {
    EcPublicValues(const std::vector<std::uint8_t>& params, const std::vector<std::uint8_t>& rawPoint);

    // The point without the OCTET STRING header.
    std::vector<std::uint8_t> RawPoint() const;
    // The raw or the DER form.
    std::vector<std::uint8_t> CopyPoint(bool raw) const { return raw ? RawPoint() : point; }
    CK_ULONG GetPointLength(bool raw) const { return raw ? rawLength : static_cast<CK_ULONG>(point.size()); }

    std::vector<std::uint8_t> params;
    std::vector<std::uint8_t> point;
    CK_ULONG rawLength = 0;
};

// The public value a key object shows, which tells keys apart: an RSA key's
// modulus without leading zero bytes, or an EC key's point (04 || X || Y);
// public and private keys alike. Empty for another object, and for a key
// that shows zero bytes only (one whose public key the card does not give).
// rsa tells which kind it is.
std::vector<std::uint8_t> ShownPublicValue(const CKO_Key* key, bool& rsa);
