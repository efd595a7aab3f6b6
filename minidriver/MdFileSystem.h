// The emulated file system of ZEMA 4.0 cards: named directories and files
// inside one card application. A transparent directory file lists them (see
// MdDirEntry.h); a plain file's content is one record of one of two record
// files, the first for the access values 1 and 3, the second for the others;
// a key-linked file's content is the certificate file of a card key object
// (MdCard::ReadKeyObjectFile). The container updater of ZEMA 4.0 cards makes
// one for one call and is its only user.
//
// Results: 0, PC/SC codes, kMdErrorFileExists for a file to be created that
// exists, SCARD_E_NO_DIR for a card without the application or its
// directory file. SCARD_E_DIR_NOT_FOUND and SCARD_E_FILE_NOT_FOUND mean only
// that the directory names no such directory or file. Every card command is
// judged on its status word; a directory that cannot be read is an error,
// never taken for an empty one.
//
// The call holds the card's transaction, so what this file system read or
// wrote is what the card holds (for the caches' lifetime): the directory and
// each content are read once, a file of size 0 not at all (it holds
// nothing), and a write of what the card holds already (the directory or a
// record, as last read or written) sends nothing. A write the card refused,
// or did not answer, makes it read anew.
//
// Every operation leaves the directory whole: a new file's record is cleared
// before the entry that names it is written, a deleted file's entry goes
// before its record is cleared, and a directory with more entries than can
// be written back is not written at all. What a call changed on the card is
// remembered from the first change on, so that Rollback can put it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "minidriver/MdClock.h"
#include "minidriver/MdDirEntry.h"
#include "minidriver/MdFileCache.h"
#include "minidriver/MdFileCacheSlot.h"
#include "platform/Pcsc.h"

class MdCard;

// The largest content of a file type: 4,096 bytes for 0, 1 and 20 to 25; 0
// for the others, which therefore hold no file of non-zero size.
std::uint32_t MdMaxFileSize(std::uint8_t type);

class MdFileSystem {
public:
    // The most entries a directory holds: the directory file has room for
    // 100 (3,402 bytes with its header).
    static constexpr std::size_t kMaxEntries = 100;
    static constexpr std::size_t kDirectoryFileSize = 2 + kMaxEntries * MdDirEntry::kSize;
    // Records 1 to 32 of each data file hold contents.
    static constexpr std::uint8_t kMaxRecord = 32;
    static constexpr std::uint32_t kReadCapacity = 4096;
    static constexpr std::uint32_t kMaxAid = 128;

    // The card key object a key-linked file reaches.
    struct KeyLink {
        std::uint8_t container = 0;
        std::uint16_t keyReference = 0;
        std::uint8_t keyType = 0;
    };

    // An application identifier of length 0 selects none before the files.
    // The caches keep their contents for lifetime seconds of clock.
    MdFileSystem(const std::uint8_t* aid, std::uint32_t aidLength, std::uint16_t directoryFid,
                 std::uint16_t firstDataFid, std::uint16_t secondDataFid, std::uint32_t lifetime,
                 MdClock clock = MdSystemTime);

    // 1 to 8 characters, none below 0x20 and none of " * / : < > ? \ |.
    static bool IsValidName(const char* name);
    // A missing or empty directory is the root. SCARD_E_INVALID_PARAMETER
    // without a card (or a name where one is needed).
    plat::LONG FindDirectory(MdCard* card, const char* directory);
    plat::LONG FileExists(MdCard* card, const char* directory, const char* name);
    // The name must be valid (SCARD_E_INVALID_PARAMETER otherwise); it is
    // kept in lower case. A plain file gets the lowest record of its data
    // file that no entry uses, cleared first; a full directory or data file
    // is SCARD_E_NO_MEMORY, as is a size beyond MdMaxFileSize of the type.
    plat::LONG CreateFile(MdCard* card, const char* directory, const char* name, std::uint32_t size,
                          std::uint8_t access, const KeyLink* link = nullptr);
    // length is in/out.
    plat::LONG ReadFile(MdCard* card, const char* directory, const char* name, std::uint8_t* buffer,
                        std::uint32_t* length);
    // The content becomes the data, in one whole-record update when whole is
    // set, else in pieces; the entry's size becomes the length.
    plat::LONG WriteFile(MdCard* card, const char* directory, const char* name, const std::uint8_t* data,
                         std::uint32_t length, bool whole);
    // A key-linked file's certificate stays on the card.
    plat::LONG DeleteFile(MdCard* card, const char* directory, const char* name);

    // Deferred directory writes: each change of the directory is kept until
    // the next content write (which writes the directory first) or Flush, so
    // that consecutive changes go to the card in one write; a file's new size
    // then goes ahead of its content. The owner flushes before its own card
    // writes and at the end of its operation.
    void DeferDirectoryWrites(bool defer) { deferDirectory_ = defer; }
    // The directory changes kept back, written now; 0 when there are none.
    plat::LONG Flush(MdCard* card);

    // Writes back what this file system changed on the card, the contents it
    // wrote and the directory, as they were before; the caches are emptied.
    // The first error of those writes, or 0.
    plat::LONG Rollback(MdCard* card);
    bool Changed() const { return directoryBefore_.has_value() || !contentsBefore_.empty(); }

    // The entries as last read or written.
    const std::vector<MdDirEntry>& Entries() const { return entries_; }

private:
    struct SavedContent {
        std::uint16_t dataFile;
        std::uint8_t record;
        std::vector<std::uint8_t> content;
    };
    // A record as the card holds it, all of it (a file's content is its
    // first bytes, as many as its entry's size), known for the caches'
    // lifetime from when it was read or written.
    struct KnownRecord {
        std::uint16_t dataFile;
        std::uint8_t record;
        std::vector<std::uint8_t> bytes;
        std::int64_t stamp;
    };
    const KnownRecord* Known(std::uint16_t dataFile, std::uint8_t record) const;
    void Learn(std::uint16_t dataFile, std::uint8_t record, std::vector<std::uint8_t> bytes);
    void Forget(std::uint16_t dataFile, std::uint8_t record);

    plat::LONG ReadDirectory(MdCard& card);
    // Writes the entries in use (or keeps them back, deferred); on success
    // they become the image.
    plat::LONG WriteDirectory(MdCard& card, const std::vector<MdDirEntry>& entries);
    plat::LONG WriteDirectoryNow(MdCard& card, std::vector<MdDirEntry> inUse);
    plat::LONG Select(MdCard& card, std::uint16_t fid);
    // The index of the file (directory, name) among the entries; -1.
    int FindFile(const char* directory, const char* name) const;
    bool DirectoryNamed(const char* name) const;
    std::size_t InUseCount() const;
    plat::LONG AddEntry(MdCard& card, MdDirEntry entry, bool giveRecord);
    std::uint8_t NextRecordNumber(std::uint16_t dataFile) const;
    std::uint16_t DataFileFor(const MdDirEntry& entry) const;
    plat::LONG ReadContent(MdCard& card, const MdDirEntry& entry, std::uint8_t* buffer, std::uint32_t* length);
    plat::LONG WriteContent(MdCard& card, const MdDirEntry& entry, const std::uint8_t* data, std::uint32_t length,
                            bool whole);
    plat::LONG ClearContent(MdCard& card, const MdDirEntry& entry);
    // Keeps a plain file's content before its first change.
    plat::LONG SaveContent(MdCard& card, const MdDirEntry& entry);
    std::string CacheKey(const MdDirEntry& entry) const;
    void DropCached(const MdDirEntry& entry);

    std::vector<std::uint8_t> aid_;
    std::uint16_t directoryFid_;
    std::uint16_t dataFids_[2];
    std::uint32_t lifetime_;
    MdClock clock_;
    MdFileCacheSlot directoryCache_;
    MdFileCache fileCache_;
    std::vector<MdDirEntry> entries_;
    // The directory file's bytes as last read or written; rawOnCard_ while
    // they are what the card holds.
    std::vector<std::uint8_t> raw_;
    bool rawOnCard_ = false;
    bool deferDirectory_ = false;
    bool pendingDirectory_ = false;  // entries_ holds changes not written yet
    std::vector<KnownRecord> records_;

    // What the card held before this file system's first change.
    std::optional<std::vector<std::uint8_t>> directoryBefore_;
    std::size_t directoryWritten_ = 0;
    std::vector<SavedContent> contentsBefore_;
};
