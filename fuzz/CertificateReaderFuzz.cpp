// The certificate reader and the key-part extractors over arbitrary bytes:
// every field and key part, the curve tests on what they hand out. What is
// handed out must be bytes of the input (or, for a curve named from a
// template's prime, a known OID element). The certificate shape check names
// a length inside the input, the same for the certificate alone, and never
// takes the certificate without its last byte for one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/CertificateReader.h"
#include "objects/DerCertificate.h"
#include "objects/EcCurves.h"
#include "objects/KeyPartExtraction.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

volatile unsigned sink;

bool Inside(const Bytes& input, const Bytes& part) {
    return part.empty() || std::search(input.begin(), input.end(), part.begin(), part.end()) != input.end();
}

void Check(const Bytes& input, const Bytes& part) {
    if (!Inside(input, part)) __builtin_trap();
    const std::uint8_t* data = part.empty() ? nullptr : part.data();
    const auto length = static_cast<std::uint32_t>(part.size());
    const EcAlgorithmCode code = GetEcAlgorithmCode(data, length, true);
    sink = sink + ClassifyCurve(data, length) + code.code + code.secFamily + code.brainpoolFamily;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 0x10000) return 0;
    // An exact copy, so that a read past the input is a sanitizer error.
    const Bytes input(bytes, bytes + size);
    const std::uint8_t* data = input.empty() ? nullptr : input.data();
    const auto length = static_cast<std::uint32_t>(size);

    const std::size_t whole = DerCertificateLength(data, size);
    if (whole > size || IsOneDerCertificate(data, size) != (whole == size && size > 0)) __builtin_trap();
    if (whole > 0 && (DerCertificateLength(data, whole) != whole || DerCertificateLength(data, whole - 1) != 0))
        __builtin_trap();

    const CertificateReader reader(data, length);
    using Getter = bool (CertificateReader::*)(std::vector<std::uint8_t>&) const;
    for (Getter get :
         {&CertificateReader::GetSerialNumber, &CertificateReader::GetIssuer, &CertificateReader::GetSubject,
          &CertificateReader::GetExtensions, &CertificateReader::GetSubjectKeyIdentifier, &CertificateReader::GetId,
          &CertificateReader::GetRsaModulus, &CertificateReader::GetRsaExponent, &CertificateReader::GetEcParams,
          &CertificateReader::GetEcPoint}) {
        Bytes out;
        if ((reader.*get)(out) == out.empty()) __builtin_trap();
        Check(input, out);
    }
    Bytes spki;
    reader.GetField(CertificateField::SubjectPublicKeyInfo, spki);
    Check(input, spki);

    using Extractor = bool (*)(const std::uint8_t*, std::uint32_t, std::vector<std::uint8_t>&);
    for (Extractor extract :
         {ExtractEcPoint, ExtractEcPointFromSpki, ExtractEcPointFromTemplate, ExtractEcParamsFromSpki}) {
        Bytes out;
        if (extract(data, length, out) == out.empty()) __builtin_trap();
        Check(input, out);
    }
    for (Extractor extract : {ExtractEcParams, ExtractEcParamsFromTemplate}) {
        Bytes out;
        if (extract(data, length, out) == out.empty()) __builtin_trap();
        // A curve named from a template's prime is not in the input.
        if (ClassifyCurve(out.data(), static_cast<std::uint32_t>(out.size())) == kCurveCodeUnknown &&
            out != Bytes{0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x09})
            Check(input, out);
    }
    Bytes modulus, exponent;
    if (ExtractRsaPublicKey(data, length, modulus, exponent) == modulus.empty()) __builtin_trap();
    Check(input, modulus);
    Check(input, exponent);
    // The extractors also run on what the reader found.
    if (!spki.empty()) {
        Bytes point, params;
        ExtractEcPoint(spki.data(), static_cast<std::uint32_t>(spki.size()), point);
        ExtractEcParams(spki.data(), static_cast<std::uint32_t>(spki.size()), params);
        Check(input, point);
        Check(input, params);
    }
    return 0;
}
