#include "profiles/DataObjectFile.h"

namespace {

// The field at position: its length byte and that many bytes when they lie
// inside the file; position moves past it only then.
bool TakeField(const std::uint8_t* data, std::size_t length, std::size_t& position, std::vector<std::uint8_t>& out) {
    if (position >= length) return false;
    const std::size_t n = data[position];
    if (n >= length - position) return false;
    out.assign(data + position + 1, data + position + 1 + n);
    position += 1 + n;
    return true;
}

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
    file.value.assign(data + position, data + length);
    return file;
}
