// An X.509 certificate of the card. Subject, issuer, serial number and ID
// are taken from the DER value when the object is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/CKO_Object.h"

struct CertificateFields {
    std::string label;
    std::vector<std::uint8_t> aid;
    std::uint8_t keyReference = 0xFF;  // the key reference of the certificate's key pair
    std::uint16_t fid = 0;
    CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
    std::vector<std::uint8_t> value;  // the DER certificate
    bool trusted = false;
    bool modifiable = false;
    // 0xFF: none (the handle then names the file); on ZEMA 4.0 cards the
    // certificate's record number.
    std::uint8_t number = 0xFF;
};

class CKO_Certificate : public CKO_Object {
public:
    // A public token object.
    explicit CKO_Certificate(const CertificateFields& fields);
    // A copy with the same handle and fields parsed again from the value;
    // the source's ID when the value yields none.
    CKO_Certificate(const CKO_Certificate& other);
    // A copy whose ID is the given one.
    CKO_Certificate(const CKO_Certificate& other, const std::vector<std::uint8_t>& id);
    CKO_Certificate& operator=(const CKO_Certificate&) = delete;

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    std::size_t GetValueLength() const { return value_.size(); }
    const std::vector<std::uint8_t>& Value() const { return value_; }
    const std::vector<std::uint8_t>& Id() const { return id_; }
    bool IsTrusted() const { return trusted_ == CK_TRUE; }
    // A placeholder without a value; the bundle lookups pass over it.
    bool IsValueEmpty() const { return value_.empty(); }
    // Subject, issuer, serial number and ID from the value; all empty
    // without a value.
    void ParseFields();

    // Key parts of the certificate's subjectPublicKeyInfo, as copies; empty
    // when the certificate has none of that kind.
    std::vector<std::uint8_t> GetRsaModulus() const;
    std::vector<std::uint8_t> GetRsaExponent() const;
    std::vector<std::uint8_t> GetEcPoint() const;
    std::vector<std::uint8_t> GetEcParams() const;

private:
    using KeyPartExtractor = bool (*)(const std::uint8_t*, std::uint32_t, std::vector<std::uint8_t>&);
    std::vector<std::uint8_t> KeyPart(KeyPartExtractor extract) const;

    static const AttributeRule<CKO_Certificate> kAttributes[];

    CK_CERTIFICATE_TYPE certificateType_;
    CK_BBOOL trusted_;
    std::vector<std::uint8_t> issuer_;
    std::vector<std::uint8_t> subject_;
    std::vector<std::uint8_t> serialNumber_;
    std::vector<std::uint8_t> id_;
    std::vector<std::uint8_t> value_;
};

// The fields a certificate object keeps, read from a DER certificate.
struct CertificateFieldValues {
    std::vector<std::uint8_t> subject;
    std::vector<std::uint8_t> issuer;
    std::vector<std::uint8_t> serialNumber;
    // The subjectKeyIdentifier's key identifier, else the serial number element.
    std::vector<std::uint8_t> id;
};
CertificateFieldValues ExtractCertificateFields(const std::uint8_t* der, std::uint32_t length);
// Key parts of a DER certificate; false (and out empty) when not found.
bool ExtractCertificateModulus(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out);
bool ExtractCertificateExponent(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out);
bool ExtractCertificateEcParams(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out);
bool ExtractCertificateEcPoint(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out);
