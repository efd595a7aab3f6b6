/*
 * Decodes and encodes the 34-byte directory entries as raw arrays and converts the whole directory
 * file to and from a list of entries. Parsing copies each entry byte for byte; building writes
 * back only the entries in use, with a fresh count and optional zero padding.
 */
#include "minidriver/MdDirEntry.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace plat;

namespace {

// The version byte and the entry count come before the entries.
constexpr std::size_t kHeader = 2;

}  // namespace

// bytes must point to kSize readable bytes; it is not checked for null.
MdDirEntry::MdDirEntry(const std::uint8_t* bytes) { std::memcpy(bytes_.data(), bytes, kSize); }

std::uint32_t MdDirEntry::Size() const {
    // Little-endian: bytes 00 10 00 00 at offsets 1-4 give 4096.
    return static_cast<std::uint32_t>(bytes_[1]) | static_cast<std::uint32_t>(bytes_[2]) << 8 |
           static_cast<std::uint32_t>(bytes_[3]) << 16 | static_cast<std::uint32_t>(bytes_[4]) << 24;
}

void MdDirEntry::SetSize(std::uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes_[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

std::uint16_t MdDirEntry::KeyReference() const {
    return static_cast<std::uint16_t>(bytes_[10] | bytes_[11] << 8);
}

void MdDirEntry::SetKeyReference(std::uint16_t reference) {
    bytes_[10] = static_cast<std::uint8_t>(reference);
    bytes_[11] = static_cast<std::uint8_t>(reference >> 8);
}

std::string MdDirEntry::Field(std::size_t at) const {
    std::string text;
    // Reading stops at the first zero byte or after nine bytes, so a full field with no terminator
    // yields 9 characters.
    for (std::size_t i = 0; i < kNameField && bytes_[at + i] != 0; ++i) text.push_back(static_cast<char>(bytes_[at + i]));
    return text;
}

void MdDirEntry::SetField(std::size_t at, const std::string& text) {
    std::fill(bytes_.begin() + static_cast<long>(at), bytes_.begin() + static_cast<long>(at + kNameField), 0);
    // i + 1 < kNameField keeps at most 8 characters, so the field's last byte is always zero;
    // characters are lower-cased.
    for (std::size_t i = 0; i < text.size() && i + 1 < kNameField; ++i)
        bytes_[at + i] = static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(text[i])));
}

LONG MdParseDirectory(const std::uint8_t* data, std::size_t length, std::vector<MdDirEntry>& entries) {
    entries.clear();
    if (data == nullptr || length < kHeader || data[0] != kMdDirectoryVersion) return SCARD_E_UNKNOWN_CARD;
    const std::size_t count = data[1];
    // The subtraction cannot wrap, because length ≥ 2 was checked above. A count of 3 needs 102
    // bytes after the header; extra bytes are ignored.
    if (length - kHeader < count * MdDirEntry::kSize) return SCARD_E_UNKNOWN_CARD;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) entries.emplace_back(data + kHeader + i * MdDirEntry::kSize);
    return SCARD_S_SUCCESS;
}

std::vector<std::uint8_t> MdBuildDirectory(const std::vector<MdDirEntry>& entries, std::size_t limit) {
    std::vector<std::uint8_t> file{kMdDirectoryVersion, 0};
    std::size_t count = 0;
    for (const MdDirEntry& entry : entries) {
        // Free entries are dropped, so a rebuild packs the directory; entries past 255 are skipped
        // so that the count fits in one byte.
        if (!entry.InUse() || count == 255) continue;
        file.insert(file.end(), entry.Bytes().begin(), entry.Bytes().end());
        ++count;
    }
    file[1] = static_cast<std::uint8_t>(count);
    // Two entries make 70 bytes: a limit of 200 pads them to 104, and a limit of 80 gives 80.
    if (file.size() < limit) file.resize(std::min(limit, file.size() + MdDirEntry::kSize), 0);
    return file;
}
