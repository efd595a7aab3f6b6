// The host's own reading of an X.509 certificate, apart from the module's:
// the value must be exactly one DER certificate (no bytes before or after
// it), and its subject public key (RSA, or EC on a named curve) becomes a
// key that Crypto++ verifies with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/engine/Keys.h"

namespace sweep {

using sim::Bytes;

// One DER element inside [at, end): its tag, where its value starts and
// how long it is; nothing when the header or the value does not fit.
struct DerElement {
    std::uint8_t tag = 0;
    std::size_t value = 0;
    std::size_t length = 0;
    std::size_t End() const { return value + length; }
};

inline std::optional<DerElement> ReadDer(const Bytes& bytes, std::size_t at, std::size_t end) {
    if (end > bytes.size() || at + 2 > end) return std::nullopt;
    DerElement e;
    e.tag = bytes[at];
    if ((e.tag & 0x1F) == 0x1F) return std::nullopt;  // no multi-byte tags in a certificate's frame
    std::size_t length = bytes[at + 1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 3 || at + 2 + count > end) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes[at + 2 + i];
        if (length < 0x80 || (count > 1 && bytes[at + 2] == 0)) return std::nullopt;  // not the shortest form
        header += count;
    }
    if (length > end - at - header) return std::nullopt;
    e.value = at + header;
    e.length = length;
    return e;
}

// The integer's bytes without leading zero bytes.
inline Bytes Unsigned(const Bytes& bytes, const DerElement& e) {
    std::size_t from = e.value;
    while (from + 1 < e.End() && bytes[from] == 0) ++from;
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(e.End()));
}

// The key of a SubjectPublicKeyInfo held in [at, end).
inline std::optional<sim::CardKey> KeyOfSubjectPublicKeyInfo(const Bytes& b, const DerElement& spki) {
    static const Bytes kRsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    static const Bytes kEc = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    const auto algorithm = ReadDer(b, spki.value, spki.End());
    if (!algorithm || algorithm->tag != 0x30) return std::nullopt;
    const auto oid = ReadDer(b, algorithm->value, algorithm->End());
    const auto bits = ReadDer(b, algorithm->End(), spki.End());
    if (!oid || oid->tag != 0x06 || !bits || bits->tag != 0x03 || bits->End() != spki.End() || bits->length < 2 ||
        b[bits->value] != 0x00)
        return std::nullopt;
    const Bytes algorithmOid(b.begin() + static_cast<long>(oid->value), b.begin() + static_cast<long>(oid->End()));
    if (algorithmOid == kRsa) {
        const auto sequence = ReadDer(b, bits->value + 1, bits->End());
        if (!sequence || sequence->tag != 0x30 || sequence->End() != bits->End()) return std::nullopt;
        const auto n = ReadDer(b, sequence->value, sequence->End());
        const auto e = n ? ReadDer(b, n->End(), sequence->End()) : std::nullopt;
        if (!n || !e || n->tag != 0x02 || e->tag != 0x02 || e->End() != sequence->End()) return std::nullopt;
        return sim::CardKey::RsaPublic(Unsigned(b, *n), Unsigned(b, *e));
    }
    if (algorithmOid == kEc) {
        const auto curve = ReadDer(b, oid->End(), algorithm->End());
        if (!curve || curve->tag != 0x06 || curve->End() != algorithm->End()) return std::nullopt;
        const Bytes curveDer(b.begin() + static_cast<long>(oid->End()), b.begin() + static_cast<long>(curve->End()));
        const Bytes point(b.begin() + static_cast<long>(bits->value + 1), b.begin() + static_cast<long>(bits->End()));
        return sim::CardKey::EcPublic(curveDer, point);
    }
    return std::nullopt;
}

// The subject's key of the certificate that `der` holds whole; nothing when
// `der` is not exactly one X.509 certificate of a key the host knows.
inline std::optional<sim::CardKey> CertificateKey(const Bytes& der) {
    const auto certificate = ReadDer(der, 0, der.size());
    if (!certificate || certificate->tag != 0x30 || certificate->End() != der.size()) return std::nullopt;
    const auto tbs = ReadDer(der, certificate->value, certificate->End());
    const auto signatureAlgorithm = tbs ? ReadDer(der, tbs->End(), certificate->End()) : std::nullopt;
    const auto signature = signatureAlgorithm ? ReadDer(der, signatureAlgorithm->End(), certificate->End()) : std::nullopt;
    if (!tbs || tbs->tag != 0x30 || !signatureAlgorithm || signatureAlgorithm->tag != 0x30 || !signature ||
        signature->tag != 0x03 || signature->End() != certificate->End())
        return std::nullopt;
    // [0] version, serial number, signature, issuer, validity, subject, subjectPublicKeyInfo.
    std::size_t at = tbs->value;
    auto next = ReadDer(der, at, tbs->End());
    if (next && next->tag == 0xA0) {
        at = next->End();
        next = ReadDer(der, at, tbs->End());
    }
    const std::uint8_t kFields[] = {0x02, 0x30, 0x30, 0x30, 0x30, 0x30};
    for (std::size_t i = 0; i < sizeof kFields; ++i) {
        if (!next || next->tag != kFields[i]) return std::nullopt;
        if (i + 1 == sizeof kFields) break;
        at = next->End();
        next = ReadDer(der, at, tbs->End());
    }
    return KeyOfSubjectPublicKeyInfo(der, *next);
}

// The DER element at the start of a file's content (a certificate file is
// zero-padded after it), whole; nothing when none fits.
inline std::optional<Bytes> LeadingElement(const Bytes& content) {
    const auto e = ReadDer(content, 0, content.size());
    if (!e) return std::nullopt;
    return Bytes(content.begin(), content.begin() + static_cast<long>(e->End()));
}

}  // namespace sweep
