/*
 * Parses one certificate-information record in element order: the template with its key reference,
 * then the certificate's file reference. Both are required for validity; a following 0C element
 * only adds the label.
 */
#include "profiles/CertInfoRecord.h"

#include <memory>

#include "profiles/RecordElementReader.h"

namespace {

constexpr std::uint8_t kKeyReferenceTag = 0x83;
constexpr std::uint8_t kLabelTextTag = 0x0C;

}  // namespace

CertInfoRecord::CertInfoRecord(const std::uint8_t* record, std::size_t length) {
    using R = RecordElementReader;
    R elements(record, length);

    std::unique_ptr<BerTlv> element = elements.NextTemplate(templateTag_);
    if (element == nullptr || !R::ChildByte(*element, kKeyReferenceTag, keyReference_)) return;
    if (!R::FileReference(elements.Next().get(), certificateFid_)) return;
    // Validity is set before the label is read because the label is optional.
    valid_ = true;

    element = elements.Next();
    if (R::HasShortTag(element.get(), kLabelTextTag)) labelText_ = R::Text(*element, kMaxLabelText);
}
