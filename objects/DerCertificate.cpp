/*
 * Checks that bytes begin with a DER X.509 certificate by walking its fields in order with
 * ReadDerElement, refusing any length not written in its shortest form. DerCertificateLength opens
 * the outer SEQUENCE and hands the signed part to SignedPart, which steps through it with
 * Algorithm, Time and Extensions. It then requires the signature algorithm and the BIT STRING to
 * fill the outer element exactly. IsOneDerCertificate adds that the certificate must take up every
 * byte given.
 */
#include "objects/DerCertificate.h"

#include <initializer_list>

#include "objects/DerElement.h"

namespace {

// The walk reads lengths of up to two bytes.
constexpr std::size_t kLongest = 0xFFFF + 4;

// The element at `at`, inside [at, end), of the tag, with its length in the
// shortest form DER allows.
bool Element(const std::uint8_t* d, std::uint32_t at, std::uint32_t end, std::uint16_t tag, DerElement& e) {
    if (!ReadDerElement(d, at, end, tag, e)) return false;
    // The bytes between tag and value are the length field. A length of 200 needs two (81 C8), so
    // 82 00 C8 gives a field of 3 and is refused; ReadDerLength takes such padded fields, so the
    // minimal form is kept here.
    const std::uint32_t field = e.value - e.start - (e.tag > 0xFF ? 2 : 1);
    const std::uint32_t shortest = e.length < 0x80 ? 1 : e.length <= 0xFF ? 2 : 3;
    return field == shortest;
}

// An AlgorithmIdentifier: a SEQUENCE that starts with its OID.
bool Algorithm(const std::uint8_t* d, std::uint32_t at, std::uint32_t end, DerElement& e) {
    DerElement oid;
    return Element(d, at, end, kTagSequence, e) && Element(d, e.value, e.End(), kTagOid, oid);
}

bool Time(const std::uint8_t* d, std::uint32_t at, std::uint32_t end, DerElement& e) {
    return Element(d, at, end, kTagUtcTime, e) || Element(d, at, end, kTagGeneralizedTime, e);
}

// The extensions [3]: one SEQUENCE of Extension SEQUENCEs, each an OID, an
// optional BOOLEAN and an OCTET STRING.
bool Extensions(const std::uint8_t* d, const DerElement& outer) {
    DerElement list;
    // The list must fill [3] exactly, so stray bytes after it inside [3] fail the walk.
    if (!Element(d, outer.value, outer.End(), kTagSequence, list) || list.End() != outer.End()) return false;
    for (std::uint32_t at = list.value; at < list.End();) {
        DerElement extension, e;
        if (!Element(d, at, list.End(), kTagSequence, extension)) return false;
        if (!Element(d, extension.value, extension.End(), kTagOid, e)) return false;
        std::uint32_t next = e.End();
        // When the next element is not a BOOLEAN, next stays on it and it must be the OCTET
        // STRING.
        if (Element(d, next, extension.End(), kTagBoolean, e)) next = e.End();
        if (!Element(d, next, extension.End(), kTagOctetString, e) || e.End() != extension.End()) return false;
        at = extension.End();
    }
    return true;
}

bool SignedPart(const std::uint8_t* d, const DerElement& tbs) {
    const std::uint32_t end = tbs.End();
    DerElement e, inner;
    std::uint32_t at = tbs.value;
    if (Element(d, at, end, kTagVersion, e)) {
        if (!Element(d, e.value, e.End(), kTagInteger, inner) || inner.End() != e.End()) return false;
        at = e.End();
    }
    if (!Element(d, at, end, kTagInteger, e) || e.length == 0) return false;  // serialNumber
    if (!Algorithm(d, e.End(), end, e)) return false;                           // signature
    if (!Element(d, e.End(), end, kTagSequence, e)) return false;               // issuer
    if (!Element(d, e.End(), end, kTagSequence, e)) return false;               // validity
    DerElement notAfter;
    // Validity holds exactly two times, each UTCTime or GeneralizedTime, with inner taking the
    // first.
    if (!Time(d, e.value, e.End(), inner) || !Time(d, inner.End(), e.End(), notAfter) || notAfter.End() != e.End())
        return false;
    if (!Element(d, e.End(), end, kTagSequence, e)) return false;  // subject
    if (!Element(d, e.End(), end, kTagSequence, e)) return false;  // subjectPublicKeyInfo
    DerElement key;
    if (!Algorithm(d, e.value, e.End(), inner) || !Element(d, inner.End(), e.End(), kTagBitString, key) ||
        key.length == 0 || key.End() != e.End())
        return false;
    at = e.End();
    // Each unique identifier is optional but taken only in this order; one found out of place
    // leaves at short of end.
    for (std::uint8_t tag : {kTagIssuerUniqueId, kTagSubjectUniqueId})
        if (Element(d, at, end, tag, e)) at = e.End();
    if (Element(d, at, end, kTagExtensions, e)) {
        if (!Extensions(d, e)) return false;
        at = e.End();
    }
    return at == end;
}

}  // namespace

std::size_t DerCertificateLength(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr) return 0;
    // Longer input is cut to the largest element the walk reads, so the 32-bit cast loses nothing.
    const auto available = static_cast<std::uint32_t>(length < kLongest ? length : kLongest);
    DerElement certificate, tbs, algorithm, signature;
    if (!Element(data, 0, available, kTagSequence, certificate)) return 0;
    const std::uint32_t end = certificate.End();
    if (!Element(data, certificate.value, end, kTagSequence, tbs) || !SignedPart(data, tbs)) return 0;
    if (!Algorithm(data, tbs.End(), end, algorithm)) return 0;
    if (!Element(data, algorithm.End(), end, kTagBitString, signature) || signature.length == 0 ||
        signature.End() != end)
        return 0;
    // The certificate starts at offset 0, so its end is its size: 1200 bytes of certificate
    // followed by padding give 1200.
    return end;
}

bool IsOneDerCertificate(const std::uint8_t* data, std::size_t length) {
    return length > 0 && DerCertificateLength(data, length) == length;
}
