// The top-level BER-TLV elements of one record of the key-directory card,
// read one after the other and only inside the record's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/BerTlv.h"

class RecordElementReader {
public:
    // The record is read in place; it must outlive the reader.
    RecordElementReader(const std::uint8_t* record, std::size_t length);

    // The next element whole (tag, length field and value); null when the
    // record holds no further element or the next one runs past its end.
    std::unique_ptr<BerTlv> Next();
    // The next element when it is a control template, B6 (signature) or B8
    // (deciphering), with its tag in templateTag; null otherwise.
    std::unique_ptr<BerTlv> NextTemplate(std::uint8_t& templateTag);

    static constexpr std::uint8_t kSignatureTemplate = 0xB6;
    static constexpr std::uint8_t kDecipherTemplate = 0xB8;

    // An element's one-byte tag; 0 for an element with a longer tag.
    static std::uint8_t ShortTag(const BerTlv& element);
    // An element's value, at most max bytes of it.
    static std::vector<std::uint8_t> Value(const BerTlv& element, std::size_t max);
    // An element's value as text: up to its first zero byte, at most max bytes.
    static std::string Text(const BerTlv& element, std::size_t max);
    // The one-byte value of the child with the tag; false when there is no
    // such child or its value is not exactly one byte.
    static bool ChildByte(const BerTlv& element, std::uint8_t tag, std::uint8_t& out);
    // The same for a two-byte value, high byte first.
    static bool ChildWord(const BerTlv& element, std::uint8_t tag, std::uint16_t& out);
    // The element is there and has the one-byte tag.
    static bool HasShortTag(const BerTlv* element, std::uint8_t tag);
    // The file identifier of a file reference A3 { 81 fid }; false when the
    // element is none.
    static bool FileReference(const BerTlv* element, std::uint16_t& fid);

private:
    const std::uint8_t* record_;
    std::size_t length_;
    std::size_t offset_ = 0;
};
