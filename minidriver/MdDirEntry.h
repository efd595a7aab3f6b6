// The directory of the emulated file system of ZEMA 4.0 cards: a transparent
// file holding version 01, the number of entries n, and n entries of 34
// bytes, which name a directory, a plain file (whose content is one record
// of a data file) or a file linked to a card key object (whose content is
// that key's certificate file).
//
// An entry (offsets in bytes): 0 in use (non-zero); 1-4 size, low byte
// first; 5 flags (08 directory, 10 content not cached, 02 cleared by the
// first write); 6 access value (1 or 3: the first data file, else the
// second); 7 file type; 8 record number; 9 container index; 10-11 key
// reference, low byte first (non-zero: key-linked); 12-15 reserved; 16-24
// name; 25-33 the name of the directory that holds it (zeros: the root).
// Entries are kept byte for byte as read, so that what this code does not
// interpret survives a rewrite.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Pcsc.h"

class MdDirEntry {
public:
    static constexpr std::size_t kSize = 34;
    static constexpr std::size_t kNameField = 9;
    static constexpr std::uint8_t kFlagDirectory = 0x08;
    static constexpr std::uint8_t kFlagNotCached = 0x10;
    static constexpr std::uint8_t kFlagUnwritten = 0x02;

    MdDirEntry() = default;
    explicit MdDirEntry(const std::uint8_t* bytes);

    const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }

    bool InUse() const { return bytes_[0] != 0; }
    std::uint32_t Size() const;
    std::uint8_t Flags() const { return bytes_[5]; }
    std::uint8_t Access() const { return bytes_[6]; }
    std::uint8_t Type() const { return bytes_[7]; }
    std::uint8_t Record() const { return bytes_[8]; }
    std::uint8_t Container() const { return bytes_[9]; }
    std::uint16_t KeyReference() const;
    // The name fields up to their first zero byte (at most 9 characters).
    std::string Name() const { return Field(16); }
    std::string Directory() const { return Field(25); }

    bool IsDirectory() const { return InUse() && (Flags() & kFlagDirectory) != 0; }
    bool IsFile() const { return InUse() && (Flags() & kFlagDirectory) == 0; }
    bool KeyLinked() const { return KeyReference() != 0; }
    bool ContentCached() const { return (Flags() & kFlagNotCached) == 0; }

    void SetInUse() { bytes_[0] = 1; }
    void SetSize(std::uint32_t size);
    void SetFlags(std::uint8_t flags) { bytes_[5] = flags; }
    void SetAccess(std::uint8_t access) { bytes_[6] = access; }
    void SetType(std::uint8_t type) { bytes_[7] = type; }
    void SetRecord(std::uint8_t record) { bytes_[8] = record; }
    void SetContainer(std::uint8_t container) { bytes_[9] = container; }
    void SetKeyReference(std::uint16_t reference);
    // Lower case, at most 8 characters, zero-padded.
    void SetName(const std::string& name) { SetField(16, name); }
    void SetDirectory(const std::string& directory) { SetField(25, directory); }

private:
    std::string Field(std::size_t at) const;
    void SetField(std::size_t at, const std::string& text);

    std::array<std::uint8_t, kSize> bytes_{};
};

// The directory file's version byte.
constexpr std::uint8_t kMdDirectoryVersion = 0x01;

// The entries of a directory file: every one its count names, read only
// inside the bytes given. SCARD_E_UNKNOWN_CARD (entries cleared) for fewer
// than 2 bytes, another version, or fewer bytes than the count needs.
plat::LONG MdParseDirectory(const std::uint8_t* data, std::size_t length, std::vector<MdDirEntry>& entries);

// The directory file for the entries in use, in their order: 01, their
// number, the entries; then, when that ends below limit, one entry of zero
// bytes. At most 255 entries are counted (callers keep to far fewer).
std::vector<std::uint8_t> MdBuildDirectory(const std::vector<MdDirEntry>& entries, std::size_t limit);
