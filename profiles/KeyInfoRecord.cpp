#include "profiles/KeyInfoRecord.h"

#include <algorithm>
#include <memory>

#include "profiles/RecordElementReader.h"

namespace {

constexpr std::uint8_t kAlgorithmTag = 0x80;
constexpr std::uint8_t kPublicReferenceTag = 0x83;
constexpr std::uint8_t kPrivateReferenceTag = 0x84;
constexpr std::uint16_t kPublicKeyTemplateTag = 0x7F49;
constexpr std::uint8_t kCurveIdTag = 0x90;

// Tags of the label element: 0C holds text; the others hold the label as raw bytes.
constexpr std::uint8_t kLabelTextTag = 0x0C;
constexpr std::uint8_t kRawLabelTags[] = {0x04, 0x0D, 0x06, 0x07, 0x10, 0x11, 0x12};

bool IsRawLabelTag(std::uint8_t tag) {
    return std::find(std::begin(kRawLabelTags), std::end(kRawLabelTags), tag) != std::end(kRawLabelTags);
}

}  // namespace

KeyInfoRecord::KeyInfoRecord(const std::uint8_t* record, std::size_t length) {
    using R = RecordElementReader;
    R elements(record, length);

    // The template. Without the algorithm byte, or without either key
    // reference, the record describes no key: nothing further is read and
    // the texts stay empty.
    std::unique_ptr<BerTlv> element = elements.NextTemplate(templateTag_);
    if (element == nullptr || !R::ChildByte(*element, kAlgorithmTag, algorithm_)) return;
    R::ChildByte(*element, kPublicReferenceTag, publicKeyReference_);
    R::ChildByte(*element, kPrivateReferenceTag, privateKeyReference_);
    if (!HasKeyReference()) return;

    bool valid = true;
    element = elements.Next();
    if (element != nullptr && element->HasTag(kPublicKeyTemplateTag)) {
        curvePresent_ = true;
        if (!R::ChildByte(*element, kCurveIdTag, curveId_)) valid = false;
        element = elements.Next();
    }
    if (R::FileReference(element.get(), publicKeyFid_)) {
        // A key named only by its private reference is verified under the
        // reference its public-key file names.
        if (!HasPublicKeyReference()) publicKeyReference_ = static_cast<std::uint8_t>(publicKeyFid_);
        element = elements.Next();
        const std::uint8_t labelTag = element != nullptr ? R::ShortTag(*element) : 0;
        if (labelTag == kLabelTextTag) {
            labelText_ = R::Text(*element, kMaxLabelText);
        } else if (IsRawLabelTag(labelTag)) {
            rawLabel_ = R::Value(*element, kMaxRawLabel);
        } else {
            valid = false;
        }
    } else {
        valid = false;
    }
    valid_ = valid;
    publicLabel_ = labelText_ + " Public";
    privateLabel_ = labelText_ + " Private";
    plainLabel_ = labelText_;
}
