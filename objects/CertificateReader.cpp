/*
 * A DER walker for one X.509 certificate. FindField steps through the TBSCertificate in order to a
 * requested field, and FindKeyIdentifier, ReadSpki and ReadRsaPublicKey build on it, each
 * narrowing to a sub-element. Every read is bounded by the end of its enclosing element. Each
 * getter re-walks der_ from its start, since nothing but the copied bytes is kept between calls,
 * and copies the found byte range into out.
 */
#include "objects/CertificateReader.h"

#include <algorithm>

#include "objects/DerElement.h"

namespace {

// The value of the subjectKeyIdentifier OID, 2.5.29.14.
constexpr std::uint8_t kSubjectKeyIdentifierOid[] = {0x55, 0x1D, 0x0E};

// The AlgorithmIdentifier is searched for at most this many OIDs in a row.
constexpr int kMaxAlgorithmOids = 5;

// The two time types that notBefore and notAfter may use.
bool IsTime(std::uint16_t tag) { return tag == kTagUtcTime || tag == kTagGeneralizedTime; }

// Copies the half-open range [from, to) of der. The offsets come from elements already read within
// der's bounds.
void Copy(const std::vector<std::uint8_t>& der, std::uint32_t from, std::uint32_t to, std::vector<std::uint8_t>& out) {
    out.assign(der.begin() + from, der.begin() + to);
}

// Walks the TBSCertificate in X.509 order up to the field and gives its
// whole element.
bool FindField(const std::vector<std::uint8_t>& der, CertificateField field, DerElement& found) {
    const std::uint8_t* d = der.data();
    DerElement certificate, tbs, e;
    if (!ReadDerElement(d, 0, static_cast<std::uint32_t>(der.size()), kTagSequence, certificate)) return false;
    // The outer Certificate SEQUENCE must hold the TBSCertificate SEQUENCE, and every later read
    // stops at tbs.End().
    if (!ReadDerElement(d, certificate.value, certificate.End(), kTagSequence, tbs)) return false;
    const std::uint32_t end = tbs.End();
    std::uint32_t at = tbs.value;

    // version [0]: only A0 03 02 01 vv.
    if (!ReadDerElement(d, at, end, e)) return false;
    // The version is optional. When the first element is not [0], at stays put and the same
    // element is read again as serialNumber.
    if (e.tag == kTagVersion) {
        // Only the 5-byte form passes, for example A0 03 02 01 02: the total size is 5, the length
        // byte is 3, and it holds an INTEGER of length 1.
        if (e.Size() != 5 || d[e.start + 1] != 3 || d[e.value] != kTagInteger || d[e.value + 1] != 1) return false;
        at = e.End();
    }
    // serialNumber
    if (!ReadDerElement(d, at, end, kTagInteger, e)) return false;
    if (field == CertificateField::SerialNumber) {
        found = e;
        return true;
    }
    // signature: an AlgorithmIdentifier that starts with its OID
    DerElement inner;
    if (!ReadDerElement(d, e.End(), end, kTagSequence, e)) return false;
    // The signature AlgorithmIdentifier must open with an OID. The OID itself is discarded, and e
    // still marks the SEQUENCE, so the issuer is read after it.
    if (!ReadDerElement(d, e.value, e.End(), kTagOid, inner)) return false;
    // issuer
    if (!ReadDerElement(d, e.End(), end, kTagSequence, e)) return false;
    if (field == CertificateField::Issuer) {
        found = e;
        return true;
    }
    // validity: notBefore and notAfter, each UTCTime or GeneralizedTime
    if (!ReadDerElement(d, e.End(), end, kTagSequence, e)) return false;
    DerElement notAfter;
    if (!ReadDerElement(d, e.value, e.End(), inner) || !IsTime(inner.tag)) return false;
    // Both validity times must be UTCTime or GeneralizedTime. Nothing here is returned, but a bad
    // validity ends every walk past it.
    if (!ReadDerElement(d, inner.End(), e.End(), notAfter) || !IsTime(notAfter.tag)) return false;
    // subject
    if (!ReadDerElement(d, e.End(), end, kTagSequence, e)) return false;
    if (field == CertificateField::Subject) {
        found = e;
        return true;
    }
    // subjectPublicKeyInfo
    if (!ReadDerElement(d, e.End(), end, kTagSequence, e)) return false;
    if (field == CertificateField::SubjectPublicKeyInfo) {
        found = e;
        return true;
    }
    // Only Extensions lies beyond subjectPublicKeyInfo. Any other field, Id included, ends here
    // with false.
    if (field != CertificateField::Extensions) return false;
    // issuerUniqueID [1] and subjectUniqueID [2] are stepped over.
    at = e.End();
    // A tagged read that fails leaves at unchanged, so an absent issuerUniqueID lets
    // subjectUniqueID be tried at the same place.
    for (std::uint8_t optional : {kTagIssuerUniqueId, kTagSubjectUniqueId})
        if (ReadDerElement(d, at, end, optional, e)) at = e.End();
    // extensions [3]
    return ReadDerElement(d, at, end, kTagExtensions, found);
}

// The value bytes of the subjectKeyIdentifier inside the extensions [3]
// element: A3 { 30 { 30 { 06 55 1D 0E, 04 { 04 id } }, ... } }.
bool FindKeyIdentifier(const std::vector<std::uint8_t>& der, DerElement& found) {
    const std::uint8_t* d = der.data();
    DerElement extensionsTag, extensions, extension, oid, extnValue;
    if (!FindField(der, CertificateField::Extensions, extensionsTag)) return false;
    if (!ReadDerElement(d, extensionsTag.value, extensionsTag.End(), kTagSequence, extensions)) return false;
    // The for step moves to extension.End(), so a continue skips to the next Extension. A
    // malformed Extension ends the whole search instead of being skipped.
    for (std::uint32_t at = extensions.value; at < extensions.End(); at = extension.End()) {
        if (!ReadDerElement(d, at, extensions.End(), kTagSequence, extension)) return false;
        if (!ReadDerElement(d, extension.value, extension.End(), kTagOid, oid)) return false;
        // 55 1D 0E is matched by exact length and bytes; any other OID, even one that starts the
        // same way, is skipped.
        if (oid.length != sizeof kSubjectKeyIdentifierOid ||
            !std::equal(d + oid.value, d + oid.End(), kSubjectKeyIdentifierOid))
            continue;
        // A critical flag or anything else between the OID and extnValue
        // ends the search.
        if (!ReadDerElement(d, oid.End(), extension.End(), kTagOctetString, extnValue)) return false;
        // An empty identifier counts as none.
        return ReadDerElement(d, extnValue.value, extnValue.End(), kTagOctetString, found) && found.length > 0;
    }
    return false;
}

// The subjectPublicKeyInfo's AlgorithmIdentifier and the content of its
// BIT STRING after an unused-bits byte 00: [keyStart, keyEnd).
struct SpkiParts {
    // The SPKI's AlgorithmIdentifier element.
    DerElement algorithm;
    // Offsets into der; keyStart is past the unused-bits byte when that byte is 00.
    std::uint32_t keyStart = 0;
    std::uint32_t keyEnd = 0;
};

bool ReadSpki(const std::vector<std::uint8_t>& der, SpkiParts& parts) {
    const std::uint8_t* d = der.data();
    DerElement spki, bitString;
    if (!FindField(der, CertificateField::SubjectPublicKeyInfo, spki)) return false;
    if (!ReadDerElement(d, spki.value, spki.End(), kTagSequence, parts.algorithm)) return false;
    if (!ReadDerElement(d, parts.algorithm.End(), spki.End(), kTagBitString, bitString)) return false;
    parts.keyStart = bitString.value;
    parts.keyEnd = bitString.End();
    // A nonzero unused-bits byte stays in the range. The RSA SEQUENCE read then fails on it, and
    // GetEcPoint sees it instead of 04.
    if (parts.keyStart < parts.keyEnd && d[parts.keyStart] == 0x00) ++parts.keyStart;
    return true;
}

// The two INTEGERs of the RSAPublicKey inside the BIT STRING.
bool ReadRsaPublicKey(const std::vector<std::uint8_t>& der, DerElement& modulus, DerElement& exponent) {
    const std::uint8_t* d = der.data();
    SpkiParts parts;
    DerElement key;
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }, read in that order
    // from the BIT STRING content.
    return ReadSpki(der, parts) && ReadDerElement(d, parts.keyStart, parts.keyEnd, kTagSequence, key) &&
           ReadDerElement(d, key.value, key.End(), kTagInteger, modulus) &&
           ReadDerElement(d, modulus.End(), key.End(), kTagInteger, exponent);
}

}  // namespace

CertificateReader::CertificateReader(const std::uint8_t* der, std::uint32_t length) {
    // With a null pointer or zero length, der_ stays empty and every walk ends at its first read.
    if (der != nullptr && length > 0) der_.assign(der, der + length);
}

bool CertificateReader::GetField(CertificateField field, std::vector<std::uint8_t>& out) const {
    out.clear();
    // Id has no element of its own in the TBSCertificate, so it is routed to the key-identifier
    // lookup before FindField.
    if (field == CertificateField::Id) return GetSubjectKeyIdentifier(out);
    DerElement e;
    if (!FindField(der_, field, e)) return false;
    // The whole element from its tag byte, not only its value.
    Copy(der_, e.start, e.End(), out);
    return true;
}

bool CertificateReader::GetSerialNumber(std::vector<std::uint8_t>& out) const {
    return GetField(CertificateField::SerialNumber, out);
}

bool CertificateReader::GetIssuer(std::vector<std::uint8_t>& out) const {
    return GetField(CertificateField::Issuer, out);
}

bool CertificateReader::GetSubject(std::vector<std::uint8_t>& out) const {
    return GetField(CertificateField::Subject, out);
}

bool CertificateReader::GetExtensions(std::vector<std::uint8_t>& out) const {
    return GetField(CertificateField::Extensions, out);
}

bool CertificateReader::GetSubjectKeyIdentifier(std::vector<std::uint8_t>& out) const {
    out.clear();
    DerElement keyIdentifier;
    if (FindKeyIdentifier(der_, keyIdentifier)) {
        Copy(der_, keyIdentifier.value, keyIdentifier.End(), out);
        return true;
    }
    // GetSerialNumber clears out again and gives the whole INTEGER element, not only its value
    // bytes.
    return GetSerialNumber(out);
}

bool CertificateReader::GetId(std::vector<std::uint8_t>& out) const { return GetSubjectKeyIdentifier(out); }

bool CertificateReader::GetRsaModulus(std::vector<std::uint8_t>& out) const {
    out.clear();
    DerElement modulus, exponent;
    if (!ReadRsaPublicKey(der_, modulus, exponent)) return false;
    // The INTEGER's sign byte and any other leading zero are not part of
    // the modulus: its length is the key's size in bytes.
    const std::uint32_t start = SkipLeadingZeros(der_.data(), modulus.value, modulus.End());
    // A modulus of only zero bytes gives nothing. Example: 02 82 01 01 00 followed by 256 bytes
    // has a 257-byte value; the 00 is skipped and 256 bytes are copied.
    if (start == modulus.End()) return false;
    Copy(der_, start, modulus.End(), out);
    return true;
}

bool CertificateReader::GetRsaExponent(std::vector<std::uint8_t>& out) const {
    out.clear();
    DerElement modulus, exponent;
    // An empty exponent gives nothing. Any leading zero of the INTEGER is kept.
    if (!ReadRsaPublicKey(der_, modulus, exponent) || exponent.length == 0) return false;
    Copy(der_, exponent.value, exponent.End(), out);
    return true;
}

bool CertificateReader::GetEcParams(std::vector<std::uint8_t>& out) const {
    out.clear();
    SpkiParts parts;
    if (!ReadSpki(der_, parts)) return false;
    const DerElement& algorithm = parts.algorithm;
    DerElement oid, last;
    std::uint32_t at = algorithm.value;
    // Reads up to kMaxAlgorithmOids OIDs in a row from the start of the AlgorithmIdentifier and
    // stops at the first other element. For id-ecPublicKey followed by a curve OID, last ends on
    // the curve. For rsaEncryption followed by NULL, last ends on rsaEncryption.
    for (int i = 0; i < kMaxAlgorithmOids && ReadDerElement(der_.data(), at, algorithm.End(), kTagOid, oid); ++i) {
        last = oid;
        at = oid.End();
    }
    // Without any OID read, last was never assigned from one and nothing is returned.
    if (last.tag != kTagOid) return false;
    Copy(der_, last.start, last.End(), out);
    return true;
}

bool CertificateReader::GetEcPoint(std::vector<std::uint8_t>& out) const {
    out.clear();
    SpkiParts parts;
    // Only an uncompressed point, 04 || x || y.
    if (!ReadSpki(der_, parts) || parts.keyStart == parts.keyEnd || der_[parts.keyStart] != 0x04) return false;
    Copy(der_, parts.keyStart, parts.keyEnd, out);
    return true;
}
