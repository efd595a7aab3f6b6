/*
 * Walks one record's top-level BER-TLV elements by moving an offset past each element's total
 * size, and offers static helpers that pull tags, values, text and child fields out of an element.
 * The reader keeps only the record pointer, its length and the offset; once an element fails to
 * parse, the offset jumps to the end, so every later Next call returns null.
 */
#include "profiles/RecordElementReader.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kFileReferenceTag = 0xA3;
constexpr std::uint8_t kFileIdentifierTag = 0x81;

}  // namespace

RecordElementReader::RecordElementReader(const std::uint8_t* record, std::size_t length)
    : record_(record), length_(record != nullptr ? length : 0) {}

std::unique_ptr<BerTlv> RecordElementReader::Next() {
    BerTlv::Header header;
    if (offset_ >= length_ || !BerTlv::ReadHeader(record_ + offset_, length_ - offset_, header)) {
        // Parking the offset at the end makes a bad element final, so later calls do not retry at
        // the same place.
        offset_ = length_;
        return nullptr;
    }
    auto element = std::make_unique<BerTlv>(record_ + offset_, static_cast<std::int32_t>(header.Total()));
    offset_ += header.Total();
    return element;
}

std::unique_ptr<BerTlv> RecordElementReader::NextTemplate(std::uint8_t& templateTag) {
    std::unique_ptr<BerTlv> element = Next();
    const std::uint8_t tag = element != nullptr ? ShortTag(*element) : 0;
    // A non-template element is still consumed, because Next already moved past it; templateTag
    // stays unchanged then.
    if (tag != kSignatureTemplate && tag != kDecipherTemplate) return nullptr;
    templateTag = tag;
    return element;
}

std::uint8_t RecordElementReader::ShortTag(const BerTlv& element) {
    // A two-byte tag such as 5F 20 gives 0, so it never matches a one-byte tag constant.
    return element.TagSize() == 1 ? element.Bytes()[0] : 0;
}

std::vector<std::uint8_t> RecordElementReader::Value(const BerTlv& element, std::size_t max) {
    const std::uint32_t length = element.ValueLength();
    if (length == 0) return {};
    const std::uint8_t* value = element.Bytes() + element.TagSize() + element.LengthFieldSize();
    return std::vector<std::uint8_t>(value, value + std::min<std::size_t>(length, max));
}

std::string RecordElementReader::Text(const BerTlv& element, std::size_t max) {
    const std::vector<std::uint8_t> value = Value(element, max);
    const auto end = std::find(value.begin(), value.end(), 0);
    return std::string(value.begin(), end);
}

bool RecordElementReader::ChildByte(const BerTlv& element, std::uint8_t tag, std::uint8_t& out) {
    const std::unique_ptr<BerTlv> child = element.FindChild(tag);
    return child != nullptr && child->GetU8(out) == 0;
}

bool RecordElementReader::ChildWord(const BerTlv& element, std::uint8_t tag, std::uint16_t& out) {
    const std::unique_ptr<BerTlv> child = element.FindChild(tag);
    return child != nullptr && child->GetU16(out) == 0;
}

bool RecordElementReader::HasShortTag(const BerTlv* element, std::uint8_t tag) {
    return element != nullptr && ShortTag(*element) == tag;
}

bool RecordElementReader::FileReference(const BerTlv* element, std::uint16_t& fid) {
    // The tag is checked first, so ChildWord only runs on a present A3 element.
    return HasShortTag(element, kFileReferenceTag) && ChildWord(*element, kFileIdentifierTag, fid);
}
