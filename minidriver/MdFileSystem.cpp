/*
 * Implements the file system declared in MdFileSystem.h. Each public call checks its arguments,
 * loads the directory image entries_ through ReadDirectory (from the slot cache or the card),
 * finds the entry, then moves content through ReadContent or WriteContent and the directory
 * through WriteDirectory. Directory bytes, whole records (records_) and file contents (fileCache_)
 * are remembered for the lifetime given at construction, which lets card reads and identical
 * writes be skipped. Before the first change of a record or of the directory, the earlier bytes go
 * to contentsBefore_ or directoryBefore_, and Rollback writes them back.
 */
#include "minidriver/MdFileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "minidriver/MdCard.h"
#include "minidriver/MdResults.h"

using namespace plat;

namespace {

// The longest name IsValidName accepts; names are counted in bytes of the C string, so a name of
// nine bytes is refused.
constexpr std::size_t kMaxName = 8;
constexpr char kForbidden[] = "\"*/:<>?\\|";
// MdMaxFileSize's limit for the types that may hold content.
constexpr std::uint32_t kLargestContent = 4096;
// Returned by NextRecordNumber when records 1 to kMaxRecord are all taken; it lies above
// kMaxRecord, so it can never be a real record.
constexpr std::uint8_t kNoRecord = 255;
// A cleared record holds this one zero byte; Rollback also writes it in place of a saved content
// that was empty.
constexpr std::uint8_t kClearedContent[] = {0x00};

// The lookups answer SCARD_E_DIR_NOT_FOUND and SCARD_E_FILE_NOT_FOUND for
// what the directory does not name. A card command whose refusal the
// status-word maps call the same (a record not found, the end of a file) is
// a failure of the card, never taken for a missing file.
LONG CardFailure(LONG rv) {
    return rv == SCARD_E_DIR_NOT_FOUND || rv == SCARD_E_FILE_NOT_FOUND ? SCARD_F_UNKNOWN_ERROR : rv;
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Names compare without regard to case.
bool SameName(const std::string& field, const char* text) {
    // A null text compares as the empty string, so a null directory matches an entry whose
    // directory field is empty, which is the root.
    const std::string other = text != nullptr ? text : "";
    if (field.size() != other.size()) return false;
    for (std::size_t i = 0; i < field.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(field[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

}  // namespace

std::uint32_t MdMaxFileSize(std::uint8_t type) {
    // Type 0 or 1 and 20 to 25 give 4096; a type of 5 gives 0, so AddEntry refuses any non-zero
    // size for it.
    return type <= 1 || (type >= 20 && type <= 25) ? kLargestContent : 0;
}

MdFileSystem::MdFileSystem(const std::uint8_t* aid, std::uint32_t aidLength, std::uint16_t directoryFid,
                           std::uint16_t firstDataFid, std::uint16_t secondDataFid, std::uint32_t lifetime,
                           MdClock clock)
    : directoryFid_(directoryFid),
      dataFids_{firstDataFid, secondDataFid},
      lifetime_(lifetime),
      clock_(clock),
      directoryCache_(clock),
      fileCache_(clock) {
    // A null aid leaves aid_ empty and Select skips the application selection; a longer identifier
    // is cut to its first kMaxAid (128) bytes.
    if (aid != nullptr) aid_.assign(aid, aid + std::min(aidLength, kMaxAid));
    directoryCache_.SetLifetime(lifetime);
    fileCache_.SetLifetime(lifetime);
}

bool MdFileSystem::IsValidName(const char* name) {
    if (Empty(name)) return false;
    const std::size_t length = std::strlen(name);
    if (length > kMaxName) return false;
    for (std::size_t i = 0; i < length; ++i) {
        // Bytes of 0x80 and above pass; only control characters and kForbidden are refused.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || std::strchr(kForbidden, c) != nullptr) return false;
    }
    return true;
}

// ---- The directory --------------------------------------------------------

LONG MdFileSystem::Select(MdCard& card, std::uint16_t fid) {
    std::uint16_t sw = 0;
    if (!aid_.empty()) {
        // The application is selected again on every call, before each elementary file, so the
        // file identifier is always taken inside that application.
        const LONG rv = MdJudged(card.SelectByName(aid_.data(), static_cast<DWORD>(aid_.size()), &sw), sw);
        if (rv != SCARD_S_SUCCESS) return rv;
    }
    // Cleared so a status word left by the application selection cannot be judged for the file
    // selection.
    sw = 0;
    return MdJudged(card.SelectEf(fid, &sw), sw);
}

LONG MdFileSystem::ReadDirectory(MdCard& card) {
    // Changes not written yet are the directory as it will be.
    if (pendingDirectory_) return SCARD_S_SUCCESS;
    std::vector<std::uint8_t> bytes(kReadCapacity);
    std::uint32_t length = kReadCapacity;
    // length is in/out: on a hit it becomes the cached size, and bytes is trimmed to it before
    // parsing.
    if (directoryCache_.Get(bytes.data(), &length) == SCARD_S_SUCCESS) {
        bytes.resize(length);
        std::vector<MdDirEntry> parsed;
        // What the slot holds was read or written here; should it not parse,
        // the card is asked.
        if (MdParseDirectory(bytes.data(), bytes.size(), parsed) == SCARD_S_SUCCESS) {
            entries_ = std::move(parsed);
            raw_ = std::move(bytes);
            return SCARD_S_SUCCESS;
        }
    }
    LONG rv = Select(card, directoryFid_);
    // A card without the application or its directory file has no file
    // system of this kind.
    if (rv == SCARD_E_FILE_NOT_FOUND) return SCARD_E_NO_DIR;
    if (rv != SCARD_S_SUCCESS) return CardFailure(rv);
    // The buffer is reset to full capacity, since a cache hit that did not parse may have shrunk
    // it.
    bytes.assign(kReadCapacity, 0);
    DWORD read = kReadCapacity;
    std::uint16_t sw = 0;
    rv = MdJudged(card.ReadBinary(0, bytes.data(), &read, &sw), sw);
    if (rv != SCARD_S_SUCCESS) return CardFailure(rv);
    bytes.resize(read);
    std::vector<MdDirEntry> parsed;
    rv = MdParseDirectory(bytes.data(), bytes.size(), parsed);
    // A parse error is returned as is, not through CardFailure, since it is not a card refusal.
    if (rv != SCARD_S_SUCCESS) return rv;
    directoryCache_.Set(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    entries_ = std::move(parsed);
    raw_ = std::move(bytes);
    // Marks raw_ as the card's bytes, which lets WriteDirectoryNow skip a write that would change
    // nothing.
    rawOnCard_ = true;
    return SCARD_S_SUCCESS;
}

LONG MdFileSystem::WriteDirectory(MdCard& card, const std::vector<MdDirEntry>& entries) {
    std::vector<MdDirEntry> inUse;
    // Free entries are dropped here, so every write compacts the directory and entries_ afterwards
    // holds only entries in use.
    for (const MdDirEntry& entry : entries)
        if (entry.InUse()) inUse.push_back(entry);
    // A directory that holds more than it can write back (another writer
    // may have put more there) is left alone rather than cut short.
    if (inUse.size() > kMaxEntries) return SCARD_E_WRITE_TOO_MANY;
    if (deferDirectory_) {
        // The image changes at once, so later lookups in this call see the change; ReadDirectory
        // returns without reading while pendingDirectory_ is set.
        entries_ = std::move(inUse);
        pendingDirectory_ = true;
        return SCARD_S_SUCCESS;
    }
    return WriteDirectoryNow(card, std::move(inUse));
}

LONG MdFileSystem::Flush(MdCard* card) {
    if (!pendingDirectory_) return SCARD_S_SUCCESS;
    if (card == nullptr) return SCARD_E_INVALID_PARAMETER;
    // Cleared before the write, so a failed write leaves nothing pending and the caller gets its
    // error.
    pendingDirectory_ = false;
    return WriteDirectoryNow(*card, entries_);
}

LONG MdFileSystem::WriteDirectoryNow(MdCard& card, std::vector<MdDirEntry> inUse) {
    const std::vector<std::uint8_t> file = MdBuildDirectory(inUse, kDirectoryFileSize);
    // raw_ may be longer than the built file (a read takes up to kReadCapacity bytes and
    // kDirectoryFileSize is 3402), so only its first file.size() bytes are compared.
    if (rawOnCard_ && raw_.size() >= file.size() && std::equal(file.begin(), file.end(), raw_.begin())) {
        entries_ = std::move(inUse);
        return SCARD_S_SUCCESS;
    }

    // Only the bytes before the first write are kept for Rollback; later writes in the same call
    // leave them as they are.
    if (!directoryBefore_) directoryBefore_ = raw_;
    // The largest span written, so Rollback restores every byte any write touched, even when a
    // later directory was shorter.
    directoryWritten_ = std::max(directoryWritten_, file.size());
    LONG rv = Select(card, directoryFid_);
    std::uint16_t sw = 0;
    if (rv == SCARD_S_SUCCESS)
        rv = MdJudged(card.UpdateBinary(0, file.data(), static_cast<DWORD>(file.size()), &sw), sw);
    // Applied to a failed selection and a failed update alike.
    rv = CardFailure(rv);
    if (rv != SCARD_S_SUCCESS) {
        // Part of it may have reached the card: read it anew next time.
        directoryCache_.Set(nullptr, 0);
        rawOnCard_ = false;
        return rv;
    }
    // raw_ keeps any bytes beyond the new file, so it goes on matching the whole directory file
    // the card holds.
    if (raw_.size() < file.size()) raw_.resize(file.size(), 0);
    std::copy(file.begin(), file.end(), raw_.begin());
    rawOnCard_ = true;
    directoryCache_.Set(raw_.data(), static_cast<std::uint32_t>(raw_.size()));
    entries_ = std::move(inUse);
    return SCARD_S_SUCCESS;
}

std::size_t MdFileSystem::InUseCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const MdDirEntry& e) { return e.InUse(); }));
}

// Only entries that are directories count; a file with the same name does not make a directory
// exist.
bool MdFileSystem::DirectoryNamed(const char* name) const {
    for (const MdDirEntry& entry : entries_)
        if (entry.IsDirectory() && SameName(entry.Name(), name)) return true;
    return false;
}

// Every entry is looked at: one left free between others (by another
// writer) hides nothing after it.
int MdFileSystem::FindFile(const char* directory, const char* name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const MdDirEntry& entry = entries_[i];
        // Both the directory and the name must match, each without regard to case; the first match
        // wins.
        if (entry.IsFile() && SameName(entry.Directory(), directory) && SameName(entry.Name(), name))
            return static_cast<int>(i);
    }
    return -1;
}

LONG MdFileSystem::FindDirectory(MdCard* card, const char* directory) {
    if (card == nullptr) return SCARD_E_INVALID_PARAMETER;
    // An empty directory needs no read, and no check that it exists.
    if (Empty(directory)) return SCARD_S_SUCCESS;
    const LONG rv = ReadDirectory(*card);
    if (rv != SCARD_S_SUCCESS) return rv;
    return DirectoryNamed(directory) ? SCARD_S_SUCCESS : SCARD_E_DIR_NOT_FOUND;
}

LONG MdFileSystem::FileExists(MdCard* card, const char* directory, const char* name) {
    if (card == nullptr || Empty(name)) return SCARD_E_INVALID_PARAMETER;
    LONG rv = FindDirectory(card, directory);
    // The second ReadDirectory call is for the root path, where FindDirectory returned without
    // reading; otherwise it finds the image already loaded or kept back.
    if (rv == SCARD_S_SUCCESS) rv = ReadDirectory(*card);
    if (rv != SCARD_S_SUCCESS) return rv;
    return FindFile(directory, name) >= 0 ? SCARD_S_SUCCESS : SCARD_E_FILE_NOT_FOUND;
}

// ---- Files ----------------------------------------------------------------

std::uint16_t MdFileSystem::DataFileFor(const MdDirEntry& entry) const {
    // Access 1 or 3 selects the first data file, every other value the second: access 2 goes to
    // dataFids_[1].
    return entry.Access() == 1 || entry.Access() == 3 ? dataFids_[0] : dataFids_[1];
}

// A record is given once within a data file, whatever the types of the files
// that use it.
std::uint8_t MdFileSystem::NextRecordNumber(std::uint16_t dataFile) const {
    // The lowest free number wins: with records 1, 2 and 4 taken in this data file, 3 is returned.
    // Entries stored in the other data file do not count.
    for (std::uint8_t record = 1; record <= kMaxRecord; ++record) {
        bool taken = false;
        for (const MdDirEntry& entry : entries_)
            taken = taken || (entry.IsFile() && DataFileFor(entry) == dataFile && entry.Record() == record);
        if (!taken) return record;
    }
    return kNoRecord;
}

const MdFileSystem::KnownRecord* MdFileSystem::Known(std::uint16_t dataFile, std::uint8_t record) const {
    for (const KnownRecord& known : records_)
        if (known.dataFile == dataFile && known.record == record)
            return lifetime_ != 0 && clock_() <= known.stamp + static_cast<std::int64_t>(lifetime_) ? &known : nullptr;
    return nullptr;
}

void MdFileSystem::Learn(std::uint16_t dataFile, std::uint8_t record, std::vector<std::uint8_t> bytes) {
    // Any older copy goes first, so records_ holds at most one record for each data file and
    // record pair.
    Forget(dataFile, record);
    records_.push_back({dataFile, record, std::move(bytes), clock_()});
}

void MdFileSystem::Forget(std::uint16_t dataFile, std::uint8_t record) {
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const KnownRecord& k) { return k.dataFile == dataFile && k.record == record; }),
                   records_.end());
}

// The key joins directory and name with a backslash, for example "certs\\a" or "\\a" for the root.
std::string MdFileSystem::CacheKey(const MdDirEntry& entry) const { return entry.Directory() + "\\" + entry.Name(); }

// Storing nothing under the key drops the cached content, so the next read goes to the card.
void MdFileSystem::DropCached(const MdDirEntry& entry) { fileCache_.StoreByName(CacheKey(entry).c_str(), nullptr, 0); }

LONG MdFileSystem::CreateFile(MdCard* card, const char* directory, const char* name, std::uint32_t size,
                              std::uint8_t access, const KeyLink* link) {
    if (card == nullptr || Empty(name) || !IsValidName(name)) return SCARD_E_INVALID_PARAMETER;
    LONG rv = FindDirectory(card, directory);
    if (rv == SCARD_S_SUCCESS) rv = ReadDirectory(*card);
    if (rv != SCARD_S_SUCCESS) return rv;
    // In the root a file may not take a directory's name, and no two files may share a directory
    // and name.
    if ((Empty(directory) && DirectoryNamed(name)) || FindFile(directory, name) >= 0) return kMdErrorFileExists;

    MdDirEntry entry;
    entry.SetInUse();
    entry.SetDirectory(Empty(directory) ? std::string() : std::string(directory));
    entry.SetName(name);
    entry.SetSize(size);
    entry.SetAccess(access);
    if (link != nullptr) {
        entry.SetType(link->keyType);
        entry.SetKeyReference(link->keyReference);
        entry.SetContainer(link->container);
    } else {
        // Without a key link the type follows the access: 0 for access 1 or 3, else 1.
        entry.SetType(access == 1 || access == 3 ? 0 : 1);
    }
    // Only a plain file is given a record; a key-linked file keeps its content in the key object.
    return AddEntry(*card, entry, link == nullptr);
}

LONG MdFileSystem::AddEntry(MdCard& card, MdDirEntry entry, bool giveRecord) {
    if (MdMaxFileSize(entry.Type()) < entry.Size()) return SCARD_E_NO_MEMORY;
    // Counts the current image, so a full directory is refused before any record is cleared.
    if (InUseCount() >= kMaxEntries) return SCARD_E_NO_MEMORY;
    if (giveRecord) {
        const std::uint8_t record = NextRecordNumber(DataFileFor(entry));
        if (record == kNoRecord) return SCARD_E_NO_MEMORY;
        entry.SetRecord(record);
        // What an earlier file left in the record is not the new file's.
        const LONG rv = ClearContent(card, entry);
        if (rv != SCARD_S_SUCCESS) return rv;
    }
    std::vector<MdDirEntry> entries = entries_;
    // A free entry left by another writer is reused before the list grows; WriteDirectory drops
    // any free entries that remain.
    const auto free = std::find_if(entries.begin(), entries.end(), [](const MdDirEntry& e) { return !e.InUse(); });
    if (free != entries.end())
        *free = entry;
    else
        entries.push_back(entry);
    return WriteDirectory(card, entries);
}

LONG MdFileSystem::ReadFile(MdCard* card, const char* directory, const char* name, std::uint8_t* buffer,
                            std::uint32_t* length) {
    if (card == nullptr || Empty(name) || buffer == nullptr || length == nullptr) return SCARD_E_INVALID_PARAMETER;
    LONG rv = FindDirectory(card, directory);
    if (rv == SCARD_S_SUCCESS) rv = ReadDirectory(*card);
    if (rv != SCARD_S_SUCCESS) return rv;
    const int at = FindFile(directory, name);
    if (at < 0) return SCARD_E_FILE_NOT_FOUND;
    return ReadContent(*card, entries_[static_cast<std::size_t>(at)], buffer, length);
}

LONG MdFileSystem::ReadContent(MdCard& card, const MdDirEntry& entry, std::uint8_t* buffer, std::uint32_t* length) {
    const std::string cacheKey = CacheKey(entry);
    // On a miss, fileCache_ may have changed length, so the card paths below set *length again
    // before they return.
    if (entry.ContentCached() && fileCache_.LookupByName(cacheKey.c_str(), buffer, length) == SCARD_S_SUCCESS)
        return SCARD_S_SUCCESS;
    std::vector<std::uint8_t> content(kReadCapacity);
    DWORD read = kReadCapacity;
    LONG rv = SCARD_S_SUCCESS;
    if (entry.KeyLinked()) {
        MdKeyObject key;
        if ((rv = card.FindKeyObject(entry.KeyReference(), key)) != SCARD_S_SUCCESS) return rv;
        // The caller's capacity is passed to the key object read, which fills the caller's buffer
        // directly.
        read = *length;
        if ((rv = card.ReadKeyObjectFile(key, buffer, &read)) != SCARD_S_SUCCESS) return CardFailure(rv);
        *length = read;
        return entry.ContentCached() ? fileCache_.StoreByName(cacheKey.c_str(), buffer, read) : SCARD_S_SUCCESS;
    }
    // A file of size 0 holds nothing, whatever its record holds.
    if (entry.Size() == 0) {
        *length = 0;
        return SCARD_S_SUCCESS;
    }
    const std::uint16_t dataFile = DataFileFor(entry);
    if ((rv = Select(card, dataFile)) != SCARD_S_SUCCESS) return CardFailure(rv);
    std::uint16_t sw = 0;
    if ((rv = MdJudged(card.ReadRecordAt(entry.Record(), content.data(), &read, &sw), sw)) != SCARD_S_SUCCESS) {
        // A failed read makes the remembered record unreliable, so a later write will not build on
        // it.
        Forget(dataFile, entry.Record());
        return CardFailure(rv);
    }
    // The whole record, for a write that would bring what it holds.
    Learn(dataFile, entry.Record(), std::vector<std::uint8_t>(content.begin(), content.begin() + read));
    // The entry's size bounds the content: a record of 200 bytes under an entry of size 120 gives
    // 120 bytes. A buffer of 100 then gets SCARD_E_INSUFFICIENT_BUFFER with *length unchanged,
    // though the record is already learned.
    const std::uint32_t size = std::min<std::uint32_t>(read, entry.Size());
    if (size > *length) return SCARD_E_INSUFFICIENT_BUFFER;
    std::copy_n(content.begin(), size, buffer);
    *length = size;
    return entry.ContentCached() ? fileCache_.StoreByName(cacheKey.c_str(), buffer, size) : SCARD_S_SUCCESS;
}

LONG MdFileSystem::SaveContent(MdCard& card, const MdDirEntry& entry) {
    if (entry.KeyLinked()) return SCARD_S_SUCCESS;
    const std::uint16_t dataFile = DataFileFor(entry);
    // Only the first save for a record counts, so Rollback restores what the record held before
    // this file system first changed it.
    for (const SavedContent& saved : contentsBefore_)
        if (saved.dataFile == dataFile && saved.record == entry.Record()) return SCARD_S_SUCCESS;
    std::vector<std::uint8_t> content(kReadCapacity);
    std::uint32_t length = kReadCapacity;
    const LONG rv = ReadContent(card, entry, content.data(), &length);
    if (rv != SCARD_S_SUCCESS) return rv;
    // What is saved is the file's content, cut to its entry's size, not the whole record.
    content.resize(length);
    contentsBefore_.push_back({dataFile, entry.Record(), std::move(content)});
    return SCARD_S_SUCCESS;
}

LONG MdFileSystem::WriteContent(MdCard& card, const MdDirEntry& entry, const std::uint8_t* data, std::uint32_t length,
                                bool whole) {
    // Directory changes made before it go to the card first.
    LONG rv = Flush(&card);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (entry.KeyLinked()) {
        MdKeyObject key;
        if ((rv = card.FindKeyObject(entry.KeyReference(), key)) != SCARD_S_SUCCESS) return rv;
        DropCached(entry);
        return CardFailure(card.WriteKeyObjectFile(key, data, length));
    }
    const std::uint16_t dataFile = DataFileFor(entry);
    const KnownRecord* known = Known(dataFile, entry.Record());
    // A record that holds the data already is not written.
    if (known != nullptr && entry.ContentCached() && known->bytes.size() == length &&
        std::equal(data, data + length, known->bytes.begin())) {
        fileCache_.StoreByName(CacheKey(entry).c_str(), data, length);
        return SCARD_S_SUCCESS;
    }
    // What the record holds after the write: the data, and in a write in
    // pieces, what lay past it.
    std::vector<std::uint8_t> after(data, data + length);
    // A whole write makes the record exactly the data; a write in pieces knows the result only if
    // the record was known.
    const bool afterKnown = whole || known != nullptr;
    if (!whole && known != nullptr && known->bytes.size() > length)
        after.insert(after.end(), known->bytes.begin() + length, known->bytes.end());
    std::uint16_t sw = 0;
    if ((rv = Select(card, dataFile)) == SCARD_S_SUCCESS)
        rv = MdJudged(whole ? card.UpdateRecord(entry.Record(), data, length, &sw)
                            : card.UpdateRecordAt(entry.Record(), data, length, &sw),
                      sw);
    rv = CardFailure(rv);
    // Only what the card took is kept: a refused write may have left the
    // record part-way, so the card is read anew.
    if (rv != SCARD_S_SUCCESS) {
        DropCached(entry);
        Forget(dataFile, entry.Record());
        return rv;
    }
    if (afterKnown)
        Learn(dataFile, entry.Record(), std::move(after));
    else
        Forget(dataFile, entry.Record());
    // The cache holds only the data written, not the tail of the record that lies past it.
    if (entry.ContentCached()) fileCache_.StoreByName(CacheKey(entry).c_str(), data, length);
    return SCARD_S_SUCCESS;
}

// The record becomes a single zero byte, whatever it held before.
LONG MdFileSystem::ClearContent(MdCard& card, const MdDirEntry& entry) {
    return WriteContent(card, entry, kClearedContent, sizeof kClearedContent, true);
}

LONG MdFileSystem::WriteFile(MdCard* card, const char* directory, const char* name, const std::uint8_t* data,
                             std::uint32_t length, bool whole) {
    if (card == nullptr || Empty(name) || data == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    LONG rv = FindDirectory(card, directory);
    if (rv == SCARD_S_SUCCESS) rv = ReadDirectory(*card);
    if (rv != SCARD_S_SUCCESS) return rv;
    const int at = FindFile(directory, name);
    if (at < 0) return SCARD_E_FILE_NOT_FOUND;
    // Nothing is written that the directory could not follow.
    if (InUseCount() > kMaxEntries) return SCARD_E_WRITE_TOO_MANY;
    const MdDirEntry entry = entries_[static_cast<std::size_t>(at)];
    // Saved before any change, so Rollback can restore this content.
    if ((rv = SaveContent(*card, entry)) != SCARD_S_SUCCESS) return rv;
    MdDirEntry written = entry;
    // The unwritten flag is cleared and the size set, on a copy, so entries_ changes only when
    // WriteDirectory succeeds.
    written.SetFlags(static_cast<std::uint8_t>(entry.Flags() & ~MdDirEntry::kFlagUnwritten));
    written.SetSize(length);
    std::vector<MdDirEntry> entries = entries_;
    entries[static_cast<std::size_t>(at)] = written;
    // Deferred: the entry's new size joins the directory changes before it,
    // and goes to the card ahead of the content (a reader takes no more of a
    // record than it holds, nor more than its entry's size).
    if (deferDirectory_) {
        if ((rv = WriteDirectory(*card, entries)) != SCARD_S_SUCCESS) return rv;
        // The old entry is passed on; its data file and record are the same as those of the
        // updated one.
        return WriteContent(*card, entry, data, length, whole);
    }
    // When not deferred, content goes first and the new size after it; a failed content write
    // leaves the directory unchanged.
    if ((rv = WriteContent(*card, entry, data, length, whole)) != SCARD_S_SUCCESS) return rv;
    return WriteDirectory(*card, entries);
}

LONG MdFileSystem::DeleteFile(MdCard* card, const char* directory, const char* name) {
    if (card == nullptr || Empty(name)) return SCARD_E_INVALID_PARAMETER;
    LONG rv = FindDirectory(card, directory);
    if (rv == SCARD_S_SUCCESS) rv = ReadDirectory(*card);
    if (rv != SCARD_S_SUCCESS) return rv;
    const int at = FindFile(directory, name);
    if (at < 0) return SCARD_E_FILE_NOT_FOUND;
    const MdDirEntry entry = entries_[static_cast<std::size_t>(at)];
    // The content is kept for a rollback before anything changes; a content
    // that cannot be read is left in its record.
    const bool clear = !entry.KeyLinked() && SaveContent(*card, entry) == SCARD_S_SUCCESS;
    // The entry goes first: a record cleared under an entry that stays would
    // lose the file's content.
    std::vector<MdDirEntry> entries = entries_;
    entries.erase(entries.begin() + at);
    if ((rv = WriteDirectory(*card, entries)) != SCARD_S_SUCCESS) return rv;
    // A kept-back removal is flushed, so the entry is gone from the card before the record is
    // cleared.
    if (clear && (rv = Flush(card)) != SCARD_S_SUCCESS) return rv;
    // No entry names the record any more; the next file given it clears it
    // again, so a refusal here loses nothing.
    if (clear) ClearContent(*card, entry);
    // The cached content is dropped even when the record was not cleared.
    DropCached(entry);
    return SCARD_S_SUCCESS;
}

// ---- Rollback -------------------------------------------------------------

LONG MdFileSystem::Rollback(MdCard* card) {
    if (card == nullptr) return SCARD_E_INVALID_PARAMETER;
    // Changes kept back are discarded, not written.
    pendingDirectory_ = false;
    LONG first = SCARD_S_SUCCESS;
    // Every write back is tried even after a failure; only the first error is returned.
    auto keep = [&first](LONG rv) {
        if (first == SCARD_S_SUCCESS) first = rv;
    };
    // Saved contents are written back in reverse order of saving, each in one whole-record update.
    for (auto saved = contentsBefore_.rbegin(); saved != contentsBefore_.rend(); ++saved) {
        const std::vector<std::uint8_t> content =
            saved->content.empty() ? std::vector<std::uint8_t>(std::begin(kClearedContent), std::end(kClearedContent))
                                   : saved->content;
        LONG rv = Select(*card, saved->dataFile);
        std::uint16_t sw = 0;
        if (rv == SCARD_S_SUCCESS)
            rv = MdJudged(card->UpdateRecord(saved->record, content.data(), static_cast<DWORD>(content.size()), &sw), sw);
        keep(rv);
    }
    if (directoryBefore_ && directoryWritten_ > 0) {
        std::vector<std::uint8_t> before = *directoryBefore_;
        // The image is padded with zeros or cut to the span written: 300 saved bytes become 3402
        // when 3402 were written, and 4000 saved bytes become 3402.
        before.resize(std::max(before.size(), directoryWritten_), 0);
        before.resize(directoryWritten_);
        LONG rv = Select(*card, directoryFid_);
        std::uint16_t sw = 0;
        if (rv == SCARD_S_SUCCESS)
            rv = MdJudged(card->UpdateBinary(0, before.data(), static_cast<DWORD>(before.size()), &sw), sw);
        keep(rv);
    }
    contentsBefore_.clear();
    directoryBefore_.reset();
    directoryWritten_ = 0;
    // Every cache and image is dropped, and rawOnCard_ is cleared, so the next call reads the
    // directory and each content from the card.
    directoryCache_.Set(nullptr, 0);
    records_.clear();
    rawOnCard_ = false;
    // A fresh cache replaces the old one, and it needs the lifetime set again as in the
    // constructor.
    fileCache_ = MdFileCache(clock_);
    fileCache_.SetLifetime(lifetime_);
    entries_.clear();
    raw_.clear();
    return first;
}
