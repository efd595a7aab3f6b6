// The records of the key-directory card (key information, certificate
// information, domain parameters) and the Vemo model indicator searches over
// arbitrary bytes. Each field is bounded by its width, every text and value
// is made of bytes of the input, and the texts derived from a key record's
// label are that label and their words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "profiles/CertInfoRecord.h"
#include "profiles/DomainInfoRecord.h"
#include "profiles/KeyInfoRecord.h"
#include "profiles/NamedCurve.h"
#include "profiles/VemoIndicators.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool Inside(const Bytes& input, const Bytes& part) {
    return part.empty() || std::search(input.begin(), input.end(), part.begin(), part.end()) != input.end();
}
bool Inside(const Bytes& input, const std::string& text) { return Inside(input, Bytes(text.begin(), text.end())); }

void CheckKeyRecord(const Bytes& input, const KeyInfoRecord& r) {
    Require(r.GetLabelText().size() <= KeyInfoRecord::kMaxLabelText);
    Require(r.GetLabelText().find('\0') == std::string::npos);
    Require(r.GetRawLabel().size() <= KeyInfoRecord::kMaxRawLabel);
    Require(Inside(input, r.GetLabelText()) && Inside(input, r.GetRawLabel()));
    Require(r.GetTemplateTag() == 0xB6 || r.GetTemplateTag() == 0xB8);
    const bool texts = !r.GetPublicLabel().empty();
    Require(r.GetPublicLabel() == (texts ? r.GetLabelText() + " Public" : ""));
    Require(r.GetPrivateLabel() == (texts ? r.GetLabelText() + " Private" : ""));
    Require(r.GetPlainLabel() == r.GetLabelText());
    // A record names a key only with its algorithm byte and a key reference.
    Require(!r.IsValid() || r.HasKeyReference());
    Require(r.GetPrivateLabel().empty() || r.HasKeyReference());
    Require(r.IsRsa() != r.HasCurve());
}

void CheckCertificateRecord(const Bytes& input, const CertInfoRecord& r) {
    Require(r.GetLabelText().size() <= CertInfoRecord::kMaxLabelText);
    Require(Inside(input, r.GetLabelText()));
    Require(r.GetTemplateTag() == 0xB6 || r.GetTemplateTag() == 0xB8);
    Require(r.IsValid() || r.GetLabelText().empty());
}

void CheckDomainRecord(const Bytes& input, const DomainInfoRecord& r) {
    Require(r.GetCurveName().size() <= DomainInfoRecord::kMaxName);
    Require(r.GetRawParameters().size() <= DomainInfoRecord::kMaxValue);
    Require(Inside(input, r.GetCurveName()) && Inside(input, r.GetRawParameters()));
    const Bytes& oid = r.GetObjectIdentifier();
    Require(oid.empty() || (oid.size() >= 2 && oid[0] == 0x06 && oid[1] == oid.size() - 2 && oid.size() <= 22));
    Require(oid.size() <= 2 || Inside(input, Bytes(oid.begin() + 2, oid.end())));
    const auto curve = NamedCurveById(r.GetCurveId());
    Require(r.CurveDerOid() == (curve ? curve->derOid : Bytes()));
    Require(r.CurveDerOidLength() == r.CurveDerOid().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 0x10000) return 0;
    // An exact copy, so that a read past the input is a sanitizer error.
    const Bytes input(bytes, bytes + size);
    const std::uint8_t* data = input.empty() ? nullptr : input.data();

    CheckKeyRecord(input, KeyInfoRecord(data, size));
    CheckCertificateRecord(input, CertInfoRecord(data, size));
    CheckDomainRecord(input, DomainInfoRecord(data, size));

    // The searches never match data no longer than their patterns.
    const bool marker = HasEsignModelMarker(data, size);
    const bool description = HasVemoSignatureKeyDescription(data, size);
    Require(!marker || size > 7);
    Require(!description || size > 6);
    return 0;
}
