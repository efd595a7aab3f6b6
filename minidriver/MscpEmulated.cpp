#include "minidriver/MscpEmulated.h"

#include <algorithm>
#include <new>
#include <vector>

#include "minidriver/MdKeyObject.h"

using namespace plat;

namespace {

constexpr char kMscpDirectory[] = "mscp";
constexpr char kMapFile[] = "cmapfile";
constexpr char kCacheFile[] = "cardcf";
constexpr std::uint32_t kCacheFileSize = 6;
constexpr std::uint8_t kAccess = 1;

// A tag of the labels: the reference base, the key type and the highest
// number the card's key table knows.
struct LabelTag {
    const char* tag;
    std::uint16_t base;
    std::uint8_t keyType;
    unsigned highest;
};
constexpr LabelTag kTags[] = {
    {".EX", 0x0600, MdKeyZema4Ext, 32},
    {".WQ", 0x0900, MdKeyZema4Wq, 12},
};
constexpr std::uint8_t kTaggedUsage = 1;
constexpr std::uint8_t kWordsUsage = 4;

// The rules of KeyIdFromWords, in order.
struct WordRule {
    const char* family;
    const char* excluded;  // the family counts only without it
    const char* word;      // null: the family alone
    std::uint16_t keyReference;
};
constexpr WordRule kWordRules[] = {
    {"RSA 2K", nullptr, nullptr, 0x080A},         {"RSA", nullptr, "Authentication", 0x0807},
    {"RSA", nullptr, "Encryption", 0x0808},       {"RSA", nullptr, "Advanced", 0x0809},
    {"ECC", "RSA", "Authentication", 0x0803},     {"ECC", "RSA", "Encryption", 0x0802},
    {"ECC", "RSA", "Advanced", 0x0801},
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The container index of a certificate entry's name, "ksc" or "kxc" and two
// hexadecimal digits of either case.
bool CertificateIndex(const std::string& name, std::size_t& index) {
    if (name.size() != 5) return false;
    const std::string prefix = name.substr(0, 3);
    if (prefix != "ksc" && prefix != "kxc" && prefix != "KSC" && prefix != "KXC") return false;
    index = 0;
    for (char c : name.substr(3)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        index = index * 16 + static_cast<std::size_t>(digit);
    }
    return true;
}

std::string CertificateName(bool signature, std::size_t index) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string name = signature ? "ksc" : "kxc";
    name.push_back(kDigits[(index >> 4) & 0x0F]);
    name.push_back(kDigits[index & 0x0F]);
    return name;
}

MdOutcome Judge(LONG rv) { return rv == SCARD_S_SUCCESS ? MdOutcome::Done : MdOutcome::Failed; }

}  // namespace

std::uint16_t KeyIdFromWords(const std::string& label) {
    for (const WordRule& rule : kWordRules) {
        if (!Contains(label, rule.family)) continue;
        if (rule.excluded != nullptr && Contains(label, rule.excluded)) continue;
        if (rule.word == nullptr || Contains(label, rule.word)) return rule.keyReference;
    }
    return 0;
}

bool MscpEmulated::ParseLabel(const std::string& label, LabelKey& key) {
    key = LabelKey();
    if (label.empty()) return false;
    for (const LabelTag& tag : kTags) {
        const std::size_t at = label.find(tag.tag);
        if (at == std::string::npos) continue;
        // The label comes from the application (CKA_LABEL can be changed):
        // only a number the card's key table knows names a key.
        const std::size_t from = at + 3;
        const std::size_t dot = label.find('.', from);
        if (dot == std::string::npos || dot == from || dot - from > 2) return false;
        unsigned n = 0;
        for (std::size_t i = from; i < dot; ++i) {
            if (label[i] < '0' || label[i] > '9') return false;
            n = n * 10 + static_cast<unsigned>(label[i] - '0');
        }
        if (n < 1 || n > tag.highest) return false;
        key.keyReference = static_cast<std::uint16_t>(tag.base + n);
        key.keyType = tag.keyType;
        key.usage = kTaggedUsage;
        return true;
    }
    key.keyReference = KeyIdFromWords(label);
    if (key.keyReference == 0) return false;
    key.keyType = MdKeyZema4Porvid;
    key.usage = kWordsUsage;
    return true;
}

MscpEmulated::MscpEmulated(SCARDCONTEXT context, SCARDHANDLE card, MdClock clock) {
    settings_.updaterFlag = 1;
    fileSystem_ = std::make_unique<MdFileSystem>(kAid, static_cast<std::uint32_t>(sizeof kAid), kDirectoryFid,
                                                 kFirstDataFid, kSecondDataFid, kCacheLifetime, clock);
    card_ = MdCard::CreateForHandle(settings_, context, card, info_);
    if (card_ == nullptr) throw std::bad_alloc();
    // The directory changes of a step that follow one another go to the
    // card in one write.
    fileSystem_->DeferDirectoryWrites(true);
}

MscpEmulated::~MscpEmulated() {
    card_.reset();
    fileSystem_.reset();
}

// ---- The container table --------------------------------------------------

// The call holds the card's transaction: the table this updater read or
// wrote is what the card holds, and is not read again.
MdOutcome MscpEmulated::ReadContainerTable(ContainerTableRecord& table) {
    if (tableKnown_) {
        table = tableOnCard_;
        return MdOutcome::Done;
    }
    std::uint8_t bytes[ContainerTableRecord::kSize];
    const LONG rv = card_->ReadContainerTable(bytes);
    // Another card type, or a card without the table (or without the
    // identification files that tell its type), keeps none.
    if (rv == SCARD_E_UNKNOWN_CARD || rv == SCARD_E_FILE_NOT_FOUND) return MdOutcome::Skipped;
    if (rv != SCARD_S_SUCCESS) return MdOutcome::Failed;
    table = ContainerTableRecord(bytes, sizeof bytes);
    tableOnCard_ = table;
    tableKnown_ = true;
    return MdOutcome::Done;
}

// A table the card holds already is not written again.
MdOutcome MscpEmulated::WriteContainerTable(const ContainerTableRecord& table) {
    if (tableKnown_ && table.Bytes() == tableOnCard_.Bytes()) return MdOutcome::Done;
    // The file system's changes before it go first.
    if (fileSystem_->Flush(card_.get()) != SCARD_S_SUCCESS) return MdOutcome::Failed;
    if (!tableBefore_) tableBefore_ = tableOnCard_;
    const LONG rv = card_->WriteContainerTable(table.Bytes().data());
    if (rv != SCARD_S_SUCCESS) {
        // Part of it may have reached the card.
        tableKnown_ = false;
        return MdOutcome::Failed;
    }
    tableOnCard_ = table;
    tableKnown_ = true;
    return MdOutcome::Done;
}

// ---- The files of the emulated file system --------------------------------

MdOutcome MscpEmulated::ReadContainerMap(MdContainerMap& map) {
    std::vector<std::uint8_t> bytes(MdFileSystem::kReadCapacity);
    std::uint32_t length = MdFileSystem::kReadCapacity;
    LONG rv = fileSystem_->ReadFile(card_.get(), kMscpDirectory, kMapFile, bytes.data(), &length);
    if (rv == SCARD_E_DIR_NOT_FOUND || rv == SCARD_E_NO_DIR) return MdOutcome::Skipped;
    if (rv == SCARD_E_FILE_NOT_FOUND) {
        map = MdContainerMap();
        return Judge(fileSystem_->CreateFile(card_.get(), kMscpDirectory, kMapFile, kMapFileSize, kAccess));
    }
    if (rv != SCARD_S_SUCCESS) return MdOutcome::Failed;
    // Whole records, or the one zero byte of a file made and not yet
    // written: anything else is no container map.
    if (length % MdContainerMap::kRecordSize != 0 && !(length == 1 && bytes[0] == 0)) return MdOutcome::Failed;
    map = MdContainerMap(bytes.data(), length);
    return MdOutcome::Done;
}

// The map up to and including record records - 1 (at least one record), as
// one whole-record update: a write in pieces that the card stopped half-way
// would leave a map that is neither the old nor the new one.
MdOutcome MscpEmulated::WriteContainerMapFile(const MdContainerMap& map, std::size_t records) {
    const std::vector<std::uint8_t> bytes = map.Prefix(std::max<std::size_t>(records, 1));
    return Judge(fileSystem_->WriteFile(card_.get(), kMscpDirectory, kMapFile, bytes.data(),
                                        static_cast<std::uint32_t>(bytes.size()), true));
}

// "cardcf" in the root into bytes (six bytes, zero when the file is made and
// not yet written); exists false when there is none.
MdOutcome MscpEmulated::ReadCardCache(std::vector<std::uint8_t>& bytes, bool& exists) {
    bytes.assign(MdFileSystem::kReadCapacity, 0);
    std::uint32_t length = MdFileSystem::kReadCapacity;
    const LONG rv = fileSystem_->ReadFile(card_.get(), nullptr, kCacheFile, bytes.data(), &length);
    exists = rv != SCARD_E_FILE_NOT_FOUND;
    if (rv == SCARD_E_NO_DIR) return MdOutcome::Skipped;  // no file system on this card
    if (rv == SCARD_E_FILE_NOT_FOUND) {
        std::fill(bytes.begin(), bytes.end(), 0);
        return MdOutcome::Done;
    }
    if (rv != SCARD_S_SUCCESS) return MdOutcome::Failed;
    if (length < kCacheFileSize) {
        // Only a file made and not yet written holds less: its one zero byte.
        if (length != 1 || bytes[0] != 0) return MdOutcome::Failed;
        std::fill(bytes.begin(), bytes.end(), 0);
    }
    return MdOutcome::Done;
}

MdOutcome MscpEmulated::TouchCardCache(bool containers, bool files) {
    std::vector<std::uint8_t> bytes;
    bool exists = false;
    const MdOutcome outcome = ReadCardCache(bytes, exists);
    if (outcome != MdOutcome::Done) return outcome;
    if (!exists && fileSystem_->CreateFile(card_.get(), nullptr, kCacheFile, kCacheFileSize, kAccess) != SCARD_S_SUCCESS)
        return MdOutcome::Failed;
    MdTouchCardCache(bytes.data(), containers, files);
    return Judge(fileSystem_->WriteFile(card_.get(), nullptr, kCacheFile, bytes.data(), kCacheFileSize, true));
}

MdOutcome MscpEmulated::DeleteCertFiles(std::size_t index) {
    for (bool signature : {false, true}) {
        const LONG rv = fileSystem_->DeleteFile(card_.get(), kMscpDirectory, CertificateName(signature, index).c_str());
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_FILE_NOT_FOUND && rv != SCARD_E_DIR_NOT_FOUND &&
            rv != SCARD_E_NO_DIR)
            return MdOutcome::Failed;
    }
    return MdOutcome::Done;
}

// ---- Opening, and mending what a cut left ----------------------------------

// The table, "cmapfile" and "cardcf": Skipped for a card that keeps no
// container files (another card type, no table, no file system, no directory "mscp"),
// decided before anything is written. A table whose header is not valid is
// made valid once, its entries kept.
MdOutcome MscpEmulated::Open(ContainerTableRecord& table, MdContainerMap& map) {
    MdOutcome outcome = ReadContainerTable(table);
    if (outcome != MdOutcome::Done) return outcome;
    if ((outcome = ReadContainerMap(map)) != MdOutcome::Done) return outcome;
    std::vector<std::uint8_t> cache;
    bool exists = false;
    if ((outcome = ReadCardCache(cache, exists)) != MdOutcome::Done) return outcome;
    if (!table.HasValidHeader()) {
        table.MakeHeaderValid();
        if ((outcome = WriteContainerTable(table)) != MdOutcome::Done) return outcome;
    }
    return Mend(table, map);
}

bool MscpEmulated::IsContainer(const ContainerTableRecord& table, const MdContainerMap& map, std::size_t index) {
    return index < ContainerTableRecord::kEntries && table.InUse(index) &&
           (map.Flags(index) & MdContainerMap::kFlagValid) != 0;
}

// A container's record is made valid only once its table entry and its
// certificate entry are there, and is made not valid before either goes. A
// cut leaves at most a table entry without a valid record, certificate
// entries of it, or (written by a program that kept another order) a valid
// record without its table entry. Each is put right before the operation
// does its own, so nothing a cut left stays past the next container step.
MdOutcome MscpEmulated::Mend(ContainerTableRecord& table, MdContainerMap& map) {
    bool mapChanged = false;
    for (std::size_t i = 0; i < map.Count(); ++i) {
        if ((map.Flags(i) & MdContainerMap::kFlagValid) == 0 || IsContainer(table, map, i)) continue;
        const bool wasDefault = map.IsDefault(i);
        map.Clear(i);
        map.PassOnDefault(i, wasDefault, [&](std::size_t j) { return IsContainer(table, map, j); });
        mapChanged = true;
    }
    MdOutcome outcome = MdOutcome::Done;
    if (mapChanged &&
        (outcome = WriteContainerMapFile(map, static_cast<std::size_t>(table.LastInUse() + 1))) != MdOutcome::Done)
        return outcome;
    // Certificate entries that no valid container of their key shows.
    const std::vector<MdDirEntry> entries = fileSystem_->Entries();
    for (const MdDirEntry& entry : entries) {
        std::size_t index = 0;
        if (!entry.IsFile() || entry.Directory() != kMscpDirectory || !CertificateIndex(entry.Name(), index)) continue;
        if (IsContainer(table, map, index) && table.Entry(index).keyReference == entry.KeyReference()) continue;
        const LONG rv = fileSystem_->DeleteFile(card_.get(), kMscpDirectory, entry.Name().c_str());
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_FILE_NOT_FOUND) return MdOutcome::Failed;
    }
    bool tableChanged = false;
    for (std::size_t i = 0; i < ContainerTableRecord::kEntries; ++i) {
        if (!table.InUse(i) || IsContainer(table, map, i)) continue;
        table.ClearEntry(i);
        tableChanged = true;
    }
    return tableChanged ? WriteContainerTable(table) : MdOutcome::Done;
}

// ---- The operations -------------------------------------------------------

MdOutcome MscpEmulated::OpenFor(const std::string& label, Target& target) {
    if (!ParseLabel(label, target.key)) return MdOutcome::Skipped;
    const MdOutcome outcome = Open(target.table, target.map);
    if (outcome != MdOutcome::Done) return outcome;
    target.index = target.table.FindKey(target.key.keyReference);
    return MdOutcome::Done;
}

// The certificate entry of container i, made anew.
MdOutcome MscpEmulated::WriteCertificate(const ContainerTableRecord& table, std::size_t index, const LabelKey& key,
                                         std::uint16_t certificateLength) {
    MdOutcome outcome = DeleteCertFiles(index);
    if (outcome != MdOutcome::Done) return outcome;
    const std::string name = CertificateName(MdIsSignatureKeySpec(table.Entry(index).keySpec), index);
    MdFileSystem::KeyLink link;
    link.container = static_cast<std::uint8_t>(index);
    link.keyReference = key.keyReference;
    link.keyType = key.keyType;
    return Judge(
        fileSystem_->CreateFile(card_.get(), kMscpDirectory, name.c_str(), certificateLength, kAccess, &link));
}

// What an operation changed in the directory is on the card when it ends;
// after a failure Rollback puts back what reached it.
MdOutcome MscpEmulated::Finish(MdOutcome outcome) {
    if (outcome == MdOutcome::Failed) return outcome;
    return fileSystem_->Flush(card_.get()) == SCARD_S_SUCCESS ? outcome : MdOutcome::Failed;
}

MdOutcome MscpEmulated::AddContainer(const std::string& label, std::uint8_t keySpec, std::uint16_t keyBits,
                                     std::uint16_t certificateLength) {
    return Finish(AddContainerSteps(label, keySpec, keyBits, certificateLength));
}

MdOutcome MscpEmulated::RemoveContainer(const std::string& label) { return Finish(RemoveContainerSteps(label)); }

MdOutcome MscpEmulated::RemoveCertificates(const std::string& label) {
    return Finish(RemoveCertificatesSteps(label));
}

// The table's entry first, then the certificate entry, and the record that
// makes the container valid last.
MdOutcome MscpEmulated::AddContainerSteps(const std::string& label, std::uint8_t keySpec, std::uint16_t keyBits,
                                          std::uint16_t certificateLength) {
    Target target;
    MdOutcome outcome = OpenFor(label, target);
    if (outcome != MdOutcome::Done) return outcome;
    const LabelKey& key = target.key;
    ContainerTableRecord& table = target.table;
    MdContainerMap& map = target.map;
    int index = target.index;
    if (keySpec == 0) {
        // No class for the key: its container stays, its certificate entry is
        // renewed.
        if (index < 0 || !IsContainer(table, map, static_cast<std::size_t>(index))) return MdOutcome::Skipped;
        if ((outcome = WriteCertificate(table, static_cast<std::size_t>(index), key, certificateLength)) !=
            MdOutcome::Done)
            return outcome;
        return TouchCardCache(false, true);
    }
    if (index < 0) index = table.FirstFree();
    if (index < 0) return MdOutcome::Failed;  // no room for the key's container
    const auto i = static_cast<std::size_t>(index);
    table.SetEntry(i, {1, key.keyReference, keySpec, key.usage});
    if ((outcome = WriteContainerTable(table)) != MdOutcome::Done) return outcome;
    if ((outcome = WriteCertificate(table, i, key, certificateLength)) != MdOutcome::Done) return outcome;
    // The records of the table's containers, up to its last one in use.
    const auto records = static_cast<std::size_t>(table.LastInUse() + 1);
    map = MdContainerMap(map.Prefix(records).data(), records * MdContainerMap::kRecordSize);
    map.Clear(i);
    map.Fill(i, MdNewContainerName(map, i, key.keyReference), keySpec, keyBits);
    if ((outcome = WriteContainerMapFile(map, records)) != MdOutcome::Done) return outcome;
    return TouchCardCache(true, true);
}

// The record stops the container first, then its certificate entries go,
// the card cache counts the change, and last the table entry goes.
MdOutcome MscpEmulated::RemoveContainerSteps(const std::string& label) {
    Target target;
    MdOutcome outcome = OpenFor(label, target);
    if (outcome != MdOutcome::Done) return outcome;
    if (target.index < 0) return MdOutcome::Skipped;
    ContainerTableRecord& table = target.table;
    MdContainerMap& map = target.map;
    const auto i = static_cast<std::size_t>(target.index);
    const auto records = static_cast<std::size_t>(table.LastInUse() + 1);
    map = MdContainerMap(map.Prefix(records).data(), records * MdContainerMap::kRecordSize);
    const bool wasDefault = map.IsDefault(i);
    map.Clear(i);
    // A card always has a default container while it has containers.
    map.PassOnDefault(i, wasDefault, [&](std::size_t j) { return table.InUse(j); });
    if ((outcome = WriteContainerMapFile(map, records)) != MdOutcome::Done) return outcome;
    if ((outcome = DeleteCertFiles(i)) != MdOutcome::Done) return outcome;
    if ((outcome = TouchCardCache(true, true)) != MdOutcome::Done) return outcome;
    table.ClearEntry(i);
    return WriteContainerTable(table);
}

MdOutcome MscpEmulated::RemoveCertificatesSteps(const std::string& label) {
    Target target;
    MdOutcome outcome = OpenFor(label, target);
    if (outcome != MdOutcome::Done) return outcome;
    if (target.index < 0) return MdOutcome::Skipped;
    if ((outcome = DeleteCertFiles(static_cast<std::size_t>(target.index))) != MdOutcome::Done) return outcome;
    return TouchCardCache(false, true);
}

LONG MscpEmulated::Rollback() {
    LONG first = fileSystem_->Rollback(card_.get());
    if (tableBefore_) {
        const LONG rv = card_->WriteContainerTable(tableBefore_->Bytes().data());
        if (first == SCARD_S_SUCCESS) first = rv;
        tableKnown_ = rv == SCARD_S_SUCCESS;
        if (tableKnown_) tableOnCard_ = *tableBefore_;
        tableBefore_.reset();
    }
    return first;
}

void MscpEmulated::ReadAhead() {
    ContainerTableRecord table;
    if (ReadContainerTable(table) != MdOutcome::Done) return;
    std::vector<std::uint8_t> bytes(MdFileSystem::kReadCapacity);
    std::uint32_t length = MdFileSystem::kReadCapacity;
    if (fileSystem_->ReadFile(card_.get(), kMscpDirectory, kMapFile, bytes.data(), &length) == SCARD_E_NO_DIR) return;
    length = MdFileSystem::kReadCapacity;
    fileSystem_->ReadFile(card_.get(), nullptr, kCacheFile, bytes.data(), &length);
}
