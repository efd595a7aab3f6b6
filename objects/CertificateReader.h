// A positional reader of one DER X.509 certificate: it walks the
// TBSCertificate in order and hands out copies of the fields the token's
// objects need (serial number, issuer, subject, subjectPublicKeyInfo,
// extensions, the key identifier for CKA_ID) and the public-key parts of the
// subjectPublicKeyInfo.
//
// Every getter clears out, then fills it with the bytes found and returns
// true; a field that is not found leaves out empty and returns false. The
// walk stays inside the bytes given and inside each enclosing element: an
// element that runs past them, a length field the reader does not support
// (80 indefinite, 83 and above) or an unexpected tag ends it with nothing.
#pragma once

#include <cstdint>
#include <vector>

// The certificate fields the reader returns.
enum class CertificateField : std::uint8_t {
    SerialNumber = 1,           // the whole INTEGER element (02 L value)
    Issuer = 4,                 // the whole Name element (30 L value)
    Subject = 11,               // the whole Name element
    SubjectPublicKeyInfo = 17,  // the whole element
    Extensions = 19,            // the whole [3] element (A3 L value)
    Id = 20,                    // the subjectKeyIdentifier's value bytes, else the SerialNumber element
};

class CertificateReader {
public:
    // Copies length bytes; a null pointer leaves the reader empty.
    CertificateReader(const std::uint8_t* der, std::uint32_t length);

    bool GetField(CertificateField field, std::vector<std::uint8_t>& out) const;
    bool GetSerialNumber(std::vector<std::uint8_t>& out) const;
    bool GetIssuer(std::vector<std::uint8_t>& out) const;
    bool GetSubject(std::vector<std::uint8_t>& out) const;
    bool GetExtensions(std::vector<std::uint8_t>& out) const;
    // The value bytes of the subjectKeyIdentifier extension, or the serial
    // number element when the certificate has none.
    bool GetSubjectKeyIdentifier(std::vector<std::uint8_t>& out) const;
    // CKA_ID: the same as GetSubjectKeyIdentifier.
    bool GetId(std::vector<std::uint8_t>& out) const;

    // RSA modulus without leading zero bytes (a 2048-bit key gives 256
    // bytes) and the public exponent as encoded.
    bool GetRsaModulus(std::vector<std::uint8_t>& out) const;
    bool GetRsaExponent(std::vector<std::uint8_t>& out) const;
    // The whole element (06 L value) of the last object identifier in the
    // AlgorithmIdentifier: for a named curve, the curve's OID.
    bool GetEcParams(std::vector<std::uint8_t>& out) const;
    // The uncompressed point 04 || x || y; a compressed point gives nothing.
    bool GetEcPoint(std::vector<std::uint8_t>& out) const;

private:
    std::vector<std::uint8_t> der_;
};
