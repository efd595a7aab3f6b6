/*
 * Builds certificate objects from a DER value and answers their attributes. Each constructor
 * stores the value, then ParseFields fills subject, issuer, serial number and ID through
 * ExtractCertificateFields. GetAttribute asks the CKO_Object rows first, then kAttributes, whose
 * rows point into the members, so an answered pointer lives only as long as the object. Each
 * key-part getter runs one of the free Extract functions, which reads the DER through a fresh
 * CertificateReader.
 */
#include "objects/CKO_Certificate.h"

#include <utility>

#include "objects/CertificateReader.h"
#include "objects/ObjectHandle.h"

namespace {

// With no record number (0xFF), the handle names the certificate's file by AID and FID. Otherwise
// it is built from the AID and the number under kCertificateNumberKind.
CK_OBJECT_HANDLE CertificateHandle(const CertificateFields& fields) {
    if (fields.number == 0xFF) return MakeFileObjectHandle(fields.aid.data(), fields.aid.size(), fields.fid);
    return MakeObjectHandle(fields.aid.data(), fields.aid.size(), kCertificateNumberKind, fields.number);
}

using KeyPartGetter = bool (CertificateReader::*)(std::vector<std::uint8_t>&) const;

// out is cleared first, so a failed read leaves it empty. A getter that succeeds but yields no
// bytes still counts as not found.
bool ExtractKeyPart(const std::uint8_t* der, std::uint32_t length, KeyPartGetter get, std::vector<std::uint8_t>& out) {
    out.clear();
    const CertificateReader reader(der, length);
    return (reader.*get)(out) && !out.empty();
}

}  // namespace

// Attributes a certificate answers beyond those of every object: value and
// length as stored (the certificate type is CKC_X_509 for every certificate
// the token makes).
const AttributeRule<CKO_Certificate> CKO_Certificate::kAttributes[] = {
    {CKA_VALUE, [](const CKO_Certificate& o) { return AttributeValue::Of(o.value_); }},
    {CKA_CERTIFICATE_TYPE, [](const CKO_Certificate& o) { return AttributeValue::Of(o.certificateType_); }},
    {CKA_ISSUER, [](const CKO_Certificate& o) { return AttributeValue::Of(o.issuer_); }},
    {CKA_SERIAL_NUMBER, [](const CKO_Certificate& o) { return AttributeValue::Of(o.serialNumber_); }},
    {CKA_TRUSTED, [](const CKO_Certificate& o) { return AttributeValue::Of(o.trusted_); }},
    {CKA_SUBJECT, [](const CKO_Certificate& o) { return AttributeValue::Of(o.subject_); }},
    {CKA_ID, [](const CKO_Certificate& o) { return AttributeValue::Of(o.id_); }},
};

// The third and fourth arguments make this a public token object. ParseFields runs after SetLabel
// and sets the ID, which CertificateFields does not carry.
CKO_Certificate::CKO_Certificate(const CertificateFields& fields)
    : CKO_Object(CertificateHandle(fields), CKO_CERTIFICATE, true, false, fields.modifiable, fields.fid,
                 fields.aid.data(), static_cast<std::uint32_t>(fields.aid.size()), fields.keyReference),
      certificateType_(fields.certificateType),
      trusted_(fields.trusted ? CK_TRUE : CK_FALSE),
      value_(fields.value) {
    SetLabel(fields.label);
    ParseFields();
}

// The copy parses its own value again. When that yields no ID (for example, with an empty value),
// the source's ID is kept, including one given through the ID-taking constructor.
CKO_Certificate::CKO_Certificate(const CKO_Certificate& other)
    : CKO_Object(other), certificateType_(other.certificateType_), trusted_(other.trusted_), value_(other.value_) {
    ParseFields();
    if (id_.empty()) id_ = other.id_;
}

// Delegating first means the given ID replaces whatever parsing or the source supplied, even when
// the given ID is empty.
CKO_Certificate::CKO_Certificate(const CKO_Certificate& other, const std::vector<std::uint8_t>& id)
    : CKO_Certificate(other) {
    id_ = id;
}

// A type the CKO_Object rows answer never reaches kAttributes.
bool CKO_Certificate::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_Object::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}

// All four members are replaced. With an empty value, every one becomes empty.
void CKO_Certificate::ParseFields() {
    CertificateFieldValues fields = ExtractCertificateFields(value_.data(), static_cast<std::uint32_t>(value_.size()));
    subject_ = std::move(fields.subject);
    issuer_ = std::move(fields.issuer);
    serialNumber_ = std::move(fields.serialNumber);
    id_ = std::move(fields.id);
}

// The result flag is dropped. A failed read shows as an empty vector because each extractor clears
// out first.
std::vector<std::uint8_t> CKO_Certificate::KeyPart(KeyPartExtractor extract) const {
    std::vector<std::uint8_t> out;
    extract(value_.data(), static_cast<std::uint32_t>(value_.size()), out);
    return out;
}

std::vector<std::uint8_t> CKO_Certificate::GetRsaModulus() const { return KeyPart(ExtractCertificateModulus); }

std::vector<std::uint8_t> CKO_Certificate::GetRsaExponent() const { return KeyPart(ExtractCertificateExponent); }

std::vector<std::uint8_t> CKO_Certificate::GetEcPoint() const { return KeyPart(ExtractCertificateEcPoint); }

std::vector<std::uint8_t> CKO_Certificate::GetEcParams() const { return KeyPart(ExtractCertificateEcParams); }

// Null or zero-length input returns empty fields without building a reader. The getters' return
// values are ignored.
CertificateFieldValues ExtractCertificateFields(const std::uint8_t* der, std::uint32_t length) {
    CertificateFieldValues fields;
    if (der == nullptr || length == 0) return fields;
    const CertificateReader reader(der, length);
    reader.GetSubject(fields.subject);
    reader.GetIssuer(fields.issuer);
    reader.GetSerialNumber(fields.serialNumber);
    reader.GetId(fields.id);
    return fields;
}

bool ExtractCertificateModulus(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out) {
    return ExtractKeyPart(der, length, &CertificateReader::GetRsaModulus, out);
}

bool ExtractCertificateExponent(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out) {
    return ExtractKeyPart(der, length, &CertificateReader::GetRsaExponent, out);
}

bool ExtractCertificateEcParams(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out) {
    return ExtractKeyPart(der, length, &CertificateReader::GetEcParams, out);
}

bool ExtractCertificateEcPoint(const std::uint8_t* der, std::uint32_t length, std::vector<std::uint8_t>& out) {
    return ExtractKeyPart(der, length, &CertificateReader::GetEcPoint, out);
}
