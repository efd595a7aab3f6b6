// Public-key parts taken out of a DER subjectPublicKeyInfo, an RSAPublicKey
// SEQUENCE or a card's public-key template (7F49). Each function clears its
// outputs, fills them with copies of what it found and returns true; when
// nothing is found the outputs stay empty and it returns false. Null or empty
// input gives nothing; nothing is read outside the bytes given.
#pragma once

#include <cstdint>
#include <vector>

// The EC point: from a subjectPublicKeyInfo when the data starts with 30,
// otherwise from a 7F49 template.
bool ExtractEcPoint(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& point);
// The EC parameters, dispatched as ExtractEcPoint.
bool ExtractEcParams(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& params);

// The subjectPublicKeyInfo's BIT STRING value, without its unused-bits byte
// when that is 00.
bool ExtractEcPointFromSpki(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& point);
// The whole second element of the AlgorithmIdentifier: a named-curve OID
// element, or explicit parameters as they stand.
bool ExtractEcParamsFromSpki(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& params);

// The value of element 86 of a 7F49 template: { 06 OID, [81 .. 85], 86 point }.
bool ExtractEcPointFromTemplate(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& point);
// The curve of a 7F49 template as an OID element: its first element when
// that names the curve; when it is a key-format identifier under
// 0.4.0.127.0.7, the curve recognised from the prime p (element 81).
bool ExtractEcParamsFromTemplate(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& params);

// RSA modulus and public exponent from an RSAPublicKey SEQUENCE (30 { 02 n,
// 02 e }) or a 7F49 template (81 n, 82 e). The modulus comes without leading
// zero bytes, the exponent as encoded. True when a modulus was found; the
// exponent is looked for only then and may still be missing (empty).
bool ExtractRsaPublicKey(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>& modulus,
                         std::vector<std::uint8_t>& exponent);
