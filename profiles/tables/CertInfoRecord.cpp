/*
 * Parses one certificate-information record from its sequence of elements: a signature or decipher
 * template holding a key reference, then a file reference holding the certificate's file
 * identifier, then an optional label text. The record becomes valid once the first two parts are
 * found, and the label never affects validity.
 */
#include "profiles/tables/CertInfoRecord.h"

#include <memory>

#include "profiles/tables/RecordElementReader.h"

namespace {

constexpr std::uint8_t kSignatureTemplate = 0xB6;
constexpr std::uint8_t kDecipherTemplate = 0xB8;
constexpr std::uint8_t kKeyReferenceTag = 0x83;
constexpr std::uint8_t kFileReferenceTag = 0xA3;
constexpr std::uint8_t kFileIdentifierTag = 0x81;
constexpr std::uint8_t kLabelTextTag = 0x0C;

}  // namespace

CertInfoRecord::CertInfoRecord(const std::uint8_t* record, std::size_t length) {
    using R = RecordElementReader;
    R elements(record, length);

    std::unique_ptr<BerTlv> element = elements.Next();
    const std::uint8_t tag = element != nullptr ? R::ShortTag(*element) : 0;
    if (tag != kSignatureTemplate && tag != kDecipherTemplate) return;
    templateTag_ = tag;
    // A template without a key reference returns with the template tag kept but the record not
    // valid.
    if (!R::ChildByte(*element, kKeyReferenceTag, keyReference_)) return;

    element = elements.Next();
    if (element == nullptr || R::ShortTag(*element) != kFileReferenceTag ||
        !R::ChildWord(*element, kFileIdentifierTag, certificateFid_))
        return;
    valid_ = true;

    element = elements.Next();
    if (element != nullptr && R::ShortTag(*element) == kLabelTextTag) labelText_ = R::Text(*element, kMaxLabelText);
}
