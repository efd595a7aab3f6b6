/*
 * Converts a data object's card file to and from its fields. Parse reads the flag byte, then each
 * flagged length-prefixed field in the fixed order label, application, object identifier, and
 * keeps every later byte as the value. ReadFields wraps Parse and adds the application identifier
 * and file id. Build writes the same layout from the non-empty fields, and FileLength predicts
 * Build's size so the buffer is reserved once.
 */
#include "profiles/DataObjectFile.h"

#include <utility>

#include "objects/CKO_Data.h"
#include "objects/ObjectHandle.h"

namespace {

// The field at position: its length byte and that many bytes when they lie
// inside the file; position moves past it only then.
bool TakeField(const std::uint8_t* data, std::size_t length, std::size_t& position, std::vector<std::uint8_t>& out) {
    if (position >= length) return false;
    const std::size_t n = data[position];
    // 1 + n bytes must remain from position: with length 5 and position 1, n = 4 is refused
    // because only 4 bytes remain.
    if (n >= length - position) return false;
    out.assign(data + position + 1, data + position + 1 + n);
    position += 1 + n;
    return true;
}

// A field as the file keeps it: present when not empty, at most this long.
constexpr std::size_t kMaxField = 255;

void PutField(std::vector<std::uint8_t>& file, const std::uint8_t* bytes, std::size_t length) {
    // Longer input is cut so the count fits its one length byte; 300 bytes write the count 255 and
    // then 255 bytes.
    const std::size_t n = length < kMaxField ? length : kMaxField;
    file.push_back(static_cast<std::uint8_t>(n));
    file.insert(file.end(), bytes, bytes + n);
}

// Mirrors Build: an empty field writes nothing, not even a length byte, and a 300-byte field takes
// 256 bytes.
std::size_t FieldLength(std::size_t length) { return length == 0 ? 0 : 1 + (length < kMaxField ? length : kMaxField); }

}  // namespace

DataObjectFile DataObjectFile::Parse(const std::uint8_t* data, std::size_t length) {
    DataObjectFile file;
    if (data == nullptr || length == 0) return file;
    const std::uint8_t flags = data[0];
    std::size_t position = 1;
    std::vector<std::uint8_t> label;
    if ((flags & kLabelPresent) != 0 && TakeField(data, length, position, label))
        file.label.assign(label.begin(), label.end());
    if ((flags & kApplicationPresent) != 0) TakeField(data, length, position, file.application);
    if ((flags & kObjectIdPresent) != 0) TakeField(data, length, position, file.objectId);
    // A field that fails to read leaves position unchanged, so its length byte and bytes become
    // part of the value.
    file.value.assign(data + position, data + length);
    return file;
}

DataObjectFields DataObjectFile::ReadFields(const std::uint8_t* data, std::size_t length, const AidBytes& aid,
                                            std::uint16_t fid) {
    DataObjectFile file = Parse(data, length);
    DataObjectFields fields;
    fields.label = std::move(file.label);
    fields.aid.assign(aid.bytes, aid.bytes + aid.length);
    fields.fid = fid;
    fields.application = std::move(file.application);
    fields.objectId = std::move(file.objectId);
    fields.value = std::move(file.value);
    fields.isPrivate = true;
    return fields;
}

std::vector<std::uint8_t> DataObjectFile::Build() const {
    std::vector<std::uint8_t> file;
    file.reserve(FileLength());
    std::uint8_t flags = 0;
    if (!label.empty()) flags |= kLabelPresent;
    if (!application.empty()) flags |= kApplicationPresent;
    if (!objectId.empty()) flags |= kObjectIdPresent;
    file.push_back(flags);
    if (!label.empty()) PutField(file, reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    if (!application.empty()) PutField(file, application.data(), application.size());
    if (!objectId.empty()) PutField(file, objectId.data(), objectId.size());
    file.insert(file.end(), value.begin(), value.end());
    return file;
}

std::size_t DataObjectFile::FileLength() const {
    return 1 + FieldLength(label.size()) + FieldLength(application.size()) + FieldLength(objectId.size()) +
           value.size();
}
