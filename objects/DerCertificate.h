// Whether bytes hold a DER X.509 certificate: the outer SEQUENCE of the
// signed part, the signature algorithm and the signature, the signed part
// with its fields in their order (version, serial number, signature
// algorithm, issuer, validity of two times, subject, public-key info of an
// algorithm and a BIT STRING, the unique identifiers and extensions that may
// follow), every element inside its parent, each constructed element filled
// exactly by what it holds and every length in its shortest form. Neither
// the names nor the extensions' content are looked into.
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the certificate that starts at data (what follows it is not
// looked at), or 0 when none starts there.
std::size_t DerCertificateLength(const std::uint8_t* data, std::size_t length);

// The bytes are one certificate and nothing else.
bool IsOneDerCertificate(const std::uint8_t* data, std::size_t length);
