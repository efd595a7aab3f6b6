/*
 * Parses one domain-parameter record. The leading 90 element gives the curve id, which selects the
 * NamedCurve. The next element's short tag then decides whether it is kept as an object
 * identifier, a name or raw bytes. A valid record needs both elements; CurveDerOid uses only the
 * looked-up curve.
 */
#include "profiles/DomainInfoRecord.h"

#include <memory>

#include "profiles/RecordElementReader.h"

namespace {

constexpr std::uint8_t kCurveIdTag = 0x90;
constexpr std::uint8_t kObjectIdentifierTag = 0x06;
constexpr std::uint8_t kNameTag = 0x0C;
constexpr std::uint8_t kOtherNameTag = 0x0D;
constexpr std::uint8_t kRawParametersTag = 0x04;

}  // namespace

DomainInfoRecord::DomainInfoRecord(const std::uint8_t* record, std::size_t length) {
    using R = RecordElementReader;
    R elements(record, length);

    std::unique_ptr<BerTlv> element = elements.Next();
    // Any nonzero result from GetU8 ends parsing, leaving the record invalid and without a curve.
    if (!R::HasShortTag(element.get(), kCurveIdTag) || element->GetU8(curveId_) != 0) return;
    curve_ = NamedCurveById(curveId_);

    element = elements.Next();
    // A missing element maps to tag 0, which falls to the default case and leaves the record
    // invalid.
    switch (element != nullptr ? R::ShortTag(*element) : 0) {
        case kObjectIdentifierTag: {
            const std::vector<std::uint8_t> value = R::Value(*element, kMaxValue);
            // The element is rebuilt in full; the value is already cut to 20 bytes, so its size
            // fits the single length byte.
            objectIdentifier_ = {kObjectIdentifierTag, static_cast<std::uint8_t>(value.size())};
            objectIdentifier_.insert(objectIdentifier_.end(), value.begin(), value.end());
            break;
        }
        case kNameTag:
        case kOtherNameTag:
            curveName_ = R::Text(*element, kMaxName);
            break;
        case kRawParametersTag:
            rawParameters_ = R::Value(*element, kMaxValue);
            break;
        default:
            return;
    }
    valid_ = true;
}

std::vector<std::uint8_t> DomainInfoRecord::CurveDerOid() const {
    return curve_ ? curve_->derOid : std::vector<std::uint8_t>();
}
