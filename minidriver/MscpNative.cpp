#include "minidriver/MscpNative.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "minidriver/MdApdu.h"

using namespace plat;

namespace {

constexpr std::uint8_t kMscpName[] = {'M', 'S', 'C', 'P'};
constexpr std::uint16_t kSerialFid = 0x2F02;
constexpr std::uint8_t kSerialTag = 0x5A;
// The serial-number file of a ZEMA 3.0 Mavik card, as hexadecimal text.
constexpr const char* kMavikSerials[] = {"5A0A894901736", "5A0A89490179936"};

constexpr char kExtApplication[] = "D2760000030D01";
constexpr char kMscpApplication[] = "D2760000030C01";

// Key list record fields.
constexpr std::size_t kKeyContainerAt = 0;
constexpr std::size_t kKeyFlagsAt = 5;
constexpr std::uint8_t kKeyFlag2048 = 0x20;
constexpr std::size_t kKeyUsageAt = 7;
constexpr std::size_t kKeyCertificateAt = 8;
constexpr std::size_t kKeyApplicationAt = 16;
constexpr std::size_t kKeyApplicationSize = 16;
constexpr std::uint8_t kSignatureUsage = 1;
constexpr std::uint8_t kExchangeUsage = 2;
// The key specifications of the two usages.
constexpr std::uint8_t kSignatureSpec = 2;
constexpr std::uint8_t kExchangeSpec = 1;

constexpr std::uint8_t kMapTag[] = {0x04, 0x3D, 0x00};
constexpr std::uint8_t kLinkTag[] = {0x01, 0x3D, 0x00};
// The certificate file's identifier and the application identifier.
constexpr std::size_t kLinkDataSize = 9;
constexpr std::size_t kCacheHeader = 5;
constexpr std::size_t kCacheSize = 6;

// The file control parameters of every file made here: a transparent
// working file, operational, without a short identifier; READ BINARY and
// SEARCH BINARY always, UPDATE BINARY and DELETE FILE under either of the
// authentications 00 and 01.
constexpr std::uint8_t kFcp[] = {
    0x62, 0x3B, 0x80, 0x02, 0x00, 0x00, 0x83, 0x02, 0x00, 0x00, 0x88, 0x00, 0x8A, 0x01, 0x05, 0x82,
    0x01, 0x01, 0xAB, 0x29, 0x84, 0x01, 0xB0, 0x84, 0x01, 0xB1, 0x84, 0x01, 0xA0, 0x84, 0x01, 0xA1,
    0x90, 0x00, 0x84, 0x01, 0xE4, 0x84, 0x01, 0xD6, 0x84, 0x01, 0xD7, 0xA0, 0x10, 0xA4, 0x06, 0x95,
    0x01, 0x08, 0x83, 0x01, 0x00, 0xA4, 0x06, 0x95, 0x01, 0x80, 0x83, 0x01, 0x01};
static_assert(sizeof kFcp == 61, "the file control parameters are 61 bytes");
constexpr std::size_t kFcpSizeAt = 4;
constexpr std::size_t kFcpFidAt = 8;

constexpr std::size_t kFcpCapacity = 256;

// The answers by which a card tells that it has no such file (6A82), or no
// such command or parameters (6A81, 6A86, 6A87, 6D00, 6E00): a card without
// the file or directory asked for. Every other refusal, and no answer at
// all, is a failure of the card, never taken for a file it lacks.
constexpr std::uint16_t kAbsent[] = {0x6A82, 0x6A81, 0x6A86, 0x6A87, 0x6D00, 0x6E00};

bool CardFailed(LONG rv, std::uint16_t sw) {
    if (sw == kMdSwSuccess) return rv != SCARD_S_SUCCESS;
    if (sw == 0) return true;
    return std::find(std::begin(kAbsent), std::end(kAbsent), sw) == std::end(kAbsent);
}

// The file control parameters of a selected EF (MdReadFcp) with its size
// and, when given, this file's identifier. False for anything else: an
// answer that is no FCP of this file.
bool ParseFcp(const std::uint8_t* fcp, std::size_t length, std::uint16_t fid, std::uint16_t& size) {
    MdFcpFields fields;
    if (!MdReadFcp(fcp, length, fields) || fields.sizeLength == 0 || (fields.hasFid && fields.fid != fid))
        return false;
    size = fields.size;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string MdHexEncode(const std::uint8_t* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

bool MdHexDecode(const std::string& text, std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
    if (text.size() < 2 || text.size() % 2 != 0 || text.size() / 2 > capacity) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        buffer[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    length = text.size() / 2;
    return true;
}

// ---- Construction: the card must be a ZEMA 3.0 Mavik card -----------------

MscpNative::MscpNative(SCARDCONTEXT context, SCARDHANDLE card) {
    MakeCard(context, card);
    std::uint16_t sw = 0;
    const LONG rv = card_->SelectMasterFile(&sw);
    if (CardFailed(rv, sw)) throw MscpCardFailure(MdJudged(rv, sw));
    if (MdJudged(rv, sw) != SCARD_S_SUCCESS) throw MscpNotMavikCard();
    bool exists = false;
    std::vector<std::uint8_t> serial;
    const LONG read = ReadEf(kSerialFid, exists, serial);
    if (read != SCARD_S_SUCCESS) throw MscpCardFailure(read);
    if (!exists) throw MscpNotMavikCard();
    // The serial-number file lies under the master file, not in the store.
    known_.clear();
    selected_ = 0;
    AcceptSerialFile(serial);
}

MscpNative::MscpNative(SCARDCONTEXT context, SCARDHANDLE card, const std::vector<std::uint8_t>& serialFile) {
    MakeCard(context, card);
    AcceptSerialFile(serialFile);
}

void MscpNative::MakeCard(SCARDCONTEXT context, SCARDHANDLE card) {
    settings_.updaterFlag = 1;
    card_ = MdCard::CreateForHandle(settings_, context, card, info_);
    if (card_ == nullptr) throw std::bad_alloc();
}

// The identification file is the serial number's data object 5A; what is no
// such object is no answer the card could have given.
void MscpNative::AcceptSerialFile(const std::vector<std::uint8_t>& serial) {
    if (serial.size() < 2 || serial[0] != kSerialTag || serial[1] > serial.size() - 2)
        throw MscpCardFailure(SCARD_F_UNKNOWN_ERROR);
    const std::string text = MdHexEncode(serial.data(), serial.size());
    for (const char* prefix : kMavikSerials)
        if (text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return;
    throw MscpNotMavikCard();
}

MscpNative::~MscpNative() = default;

// ---- File commands --------------------------------------------------------

const MscpNative::SavedFile* MscpNative::Known(std::uint16_t fid) const {
    for (const SavedFile& file : known_)
        if (file.fid == fid) return &file;
    return nullptr;
}

void MscpNative::Learn(std::uint16_t fid, bool exists, std::vector<std::uint8_t> content) {
    Forget(fid);
    known_.push_back(SavedFile{fid, exists, std::move(content)});
}

void MscpNative::Forget(std::uint16_t fid) {
    known_.erase(std::remove_if(known_.begin(), known_.end(), [fid](const SavedFile& f) { return f.fid == fid; }),
                 known_.end());
}

LONG MscpNative::GetEfSize(std::uint16_t fid, bool& exists, std::uint16_t& size) {
    exists = false;
    size = 0;
    const SavedFile* known = Known(fid);
    if (known != nullptr && !known->existed) return SCARD_S_SUCCESS;
    if (known != nullptr && selected_ == fid && known->content.size() <= 0xFFFF) {
        exists = true;
        size = static_cast<std::uint16_t>(known->content.size());
        return SCARD_S_SUCCESS;
    }
    selected_ = 0;
    const LONG entered = EnterStore();
    if (entered != SCARD_S_SUCCESS) return entered;
    std::uint8_t fcp[kFcpCapacity];
    DWORD length = sizeof fcp;
    std::uint16_t sw = 0;
    const LONG rv = card_->SelectEf(fid, fcp, &length, &sw);
    if (CardFailed(rv, sw)) {
        Forget(fid);
        return MdJudged(rv, sw);
    }
    // Any definite refusal of the selection: the directory holds no such file.
    if (sw != kMdSwSuccess) {
        Learn(fid, false, {});
        return SCARD_S_SUCCESS;
    }
    if (!ParseFcp(fcp, length, fid, size)) return SCARD_F_UNKNOWN_ERROR;
    exists = true;
    selected_ = fid;
    return SCARD_S_SUCCESS;
}

// The whole file in one read, which must bring exactly the size its FCP
// gave.
LONG MscpNative::ReadEf(std::uint16_t fid, bool& exists, std::vector<std::uint8_t>& content) {
    content.clear();
    if (const SavedFile* known = Known(fid)) {
        exists = known->existed;
        content = known->content;
        return SCARD_S_SUCCESS;
    }
    std::uint16_t size = 0;
    LONG rv = GetEfSize(fid, exists, size);
    if (rv != SCARD_S_SUCCESS || !exists || size == 0) return rv;
    content.resize(MdCard::kCommandBufferSize);
    DWORD length = static_cast<DWORD>(content.size());
    std::uint16_t sw = 0;
    rv = MdJudged(card_->ReadBinary(0, content.data(), &length, &sw), sw);
    if (rv == SCARD_S_SUCCESS && length != size) rv = SCARD_F_UNKNOWN_ERROR;
    if (rv != SCARD_S_SUCCESS) {
        content.clear();
        Forget(fid);
        return rv;
    }
    content.resize(length);
    Learn(fid, true, content);
    return SCARD_S_SUCCESS;
}

LONG MscpNative::EnterStore() {
    if (!storePending_) return SCARD_S_SUCCESS;
    storePending_ = false;
    std::uint16_t sw = 0;
    return MdJudged(card_->SelectByName(kMscpName, sizeof kMscpName, &sw), sw);
}

LONG MscpNative::CreateEf(std::uint16_t fid, std::uint16_t size) {
    std::uint8_t fcp[sizeof kFcp];
    std::copy(std::begin(kFcp), std::end(kFcp), fcp);
    fcp[kFcpSizeAt] = static_cast<std::uint8_t>(size >> 8);
    fcp[kFcpSizeAt + 1] = static_cast<std::uint8_t>(size);
    fcp[kFcpFidAt] = static_cast<std::uint8_t>(fid >> 8);
    fcp[kFcpFidAt + 1] = static_cast<std::uint8_t>(fid);
    // Judged on its status word: an exists answer or any other refusal made
    // no file. What it holds once made is read from the card.
    Forget(fid);
    selected_ = 0;
    const LONG entered = EnterStore();
    if (entered != SCARD_S_SUCCESS) return entered;
    std::uint16_t sw = 0;
    return card_->CreateFile(fcp, sizeof fcp, &sw);
}

LONG MscpNative::DeleteEf(std::uint16_t fid) {
    bool exists = false;
    std::uint16_t size = 0;
    const LONG rv = GetEfSize(fid, exists, size);
    if (rv != SCARD_S_SUCCESS || !exists) return rv;
    return DeleteSelected(fid);
}

LONG MscpNative::DeleteSelected(std::uint16_t fid) {
    selected_ = 0;
    std::uint16_t sw = 0;
    const LONG rv = card_->DeleteFile(&sw);
    if (rv == SCARD_S_SUCCESS)
        Learn(fid, false, {});
    else
        Forget(fid);
    return rv;
}

LONG MscpNative::WriteEf(std::uint16_t fid, const std::vector<std::uint8_t>& data, bool mayRecreate) {
    bool exists = false;
    std::uint16_t size = 0;
    LONG rv = GetEfSize(fid, exists, size);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (!exists) return SCARD_E_FILE_NOT_FOUND;
    std::uint16_t sw = 0;
    if (size < data.size()) {
        if (!mayRecreate) return SCARD_E_WRITE_TOO_MANY;
        if ((rv = DeleteSelected(fid)) != SCARD_S_SUCCESS) return rv;
        if ((rv = CreateEf(fid, static_cast<std::uint16_t>(data.size()))) != SCARD_S_SUCCESS) return rv;
        if ((rv = GetEfSize(fid, exists, size)) != SCARD_S_SUCCESS) return rv;
        if (!exists || size < data.size()) return SCARD_E_WRITE_TOO_MANY;
    }
    if (data.empty()) return SCARD_S_SUCCESS;
    // The file keeps its bytes past the data.
    std::vector<std::uint8_t> after = data;
    const SavedFile* known = Known(fid);
    const bool whole = known != nullptr && known->existed && known->content.size() == size;
    if (whole) after.insert(after.end(), known->content.begin() + static_cast<long>(data.size()), known->content.end());
    sw = 0;
    rv = MdJudged(card_->UpdateBinary(0, data.data(), static_cast<DWORD>(data.size()), &sw), sw);
    if (rv == SCARD_S_SUCCESS && (whole || size == data.size()))
        Learn(fid, true, std::move(after));
    else
        Forget(fid);
    return rv;
}

LONG MscpNative::Save(std::uint16_t fid) {
    for (const SavedFile& saved : saved_)
        if (saved.fid == fid) return SCARD_S_SUCCESS;
    SavedFile saved;
    saved.fid = fid;
    const LONG rv = ReadEf(fid, saved.existed, saved.content);
    if (rv != SCARD_S_SUCCESS) return rv;
    saved_.push_back(std::move(saved));
    return SCARD_S_SUCCESS;
}

LONG MscpNative::Restore(const SavedFile& saved) {
    bool exists = false;
    std::uint16_t size = 0;
    LONG rv = GetEfSize(saved.fid, exists, size);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (!saved.existed) return exists ? DeleteSelected(saved.fid) : SCARD_S_SUCCESS;
    if (exists && size != saved.content.size()) {
        if ((rv = DeleteSelected(saved.fid)) != SCARD_S_SUCCESS) return rv;
        exists = false;
    }
    if (!exists && (rv = CreateEf(saved.fid, static_cast<std::uint16_t>(saved.content.size()))) != SCARD_S_SUCCESS)
        return rv;
    return WriteEf(saved.fid, saved.content, false);
}

LONG MscpNative::Rollback() {
    LONG first = SCARD_S_SUCCESS;
    if (saved_.empty()) return first;
    // The files are put back from what the card says of them now.
    known_.clear();
    selected_ = 0;
    storePending_ = false;
    std::uint16_t sw = 0;
    first = MdJudged(card_->SelectByName(kMscpName, sizeof kMscpName, &sw), sw);
    if (first != SCARD_S_SUCCESS) return first;
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
        const LONG rv = Restore(*saved);
        if (first == SCARD_S_SUCCESS) first = rv;
    }
    saved_.clear();
    return first;
}

// ---- The store ------------------------------------------------------------

bool MscpNative::ParseLabel(const std::string& label, std::string& application, std::string& certificate) {
    application.clear();
    certificate.clear();
    if (label.empty()) return false;
    if (label.find("Ext. ") != std::string::npos)
        application = kExtApplication;
    else if (IsMscpLabel(label))
        application = kMscpApplication;
    else
        return false;
    const std::size_t blank = label.rfind(' ');
    const std::string number = blank == std::string::npos ? std::string() : label.substr(blank + 1);
    if (number.empty() || number.size() > 3 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        application.clear();
        return false;
    }
    const int n = std::stoi(number);
    // 4331 for the first key; a number whose file would need more than one
    // byte after the 43 names none.
    if (n < 1 || n > kHighestLabelNumber) {
        application.clear();
        return false;
    }
    char text[8];
    std::snprintf(text, sizeof text, "43%02X", static_cast<unsigned>(n - 1 + 0x31));
    certificate = text;
    return true;
}

MdOutcome MscpNative::OpenMscpDf() {
    keyList_.clear();
    keyCount_ = 0;
    map_ = MdContainerMap();
    mapState_ = MapState::Absent;
    // Other commands of the call may have selected since this updater last
    // did. With the key list and the map read already, the store is selected
    // only when a command goes to it.
    selected_ = 0;
    const SavedFile* list = Known(kKeyListFid);
    storePending_ = list != nullptr && list->existed && Known(kMapFid) != nullptr;
    if (!storePending_) {
        std::uint16_t sw = 0;
        const LONG rv = card_->SelectByName(kMscpName, sizeof kMscpName, &sw);
        if (CardFailed(rv, sw)) return MdOutcome::Failed;
        if (MdJudged(rv, sw) != SCARD_S_SUCCESS) return MdOutcome::Skipped;  // no store on this card
    }
    bool listExists = false, mapExists = false;
    std::vector<std::uint8_t> mapFile;
    if (ReadEf(kKeyListFid, listExists, keyList_) != SCARD_S_SUCCESS) return MdOutcome::Failed;
    if (ReadEf(kMapFid, mapExists, mapFile) != SCARD_S_SUCCESS) return MdOutcome::Failed;
    // A directory without its key list keeps no containers.
    if (!listExists) return MdOutcome::Skipped;
    // Files that do not parse as what they are: never written over.
    if (keyList_.size() < kKeyListHeader || (keyList_.size() - kKeyListHeader) % kKeyRecordSize != 0)
        return MdOutcome::Failed;
    keyCount_ = (keyList_.size() - kKeyListHeader) / kKeyRecordSize;
    const std::size_t records = mapFile.size() >= kMapHeader ? mapFile.size() - kMapHeader : 0;
    if (!mapExists) {
        // No map: the card's layout has none, unless a key keeps an index,
        // when a cut took it while it grew.
        bool kept = false;
        for (std::size_t k = 0; k < keyCount_; ++k) kept = kept || KeyField(k, kKeyContainerAt) != kNoContainer;
        if (!kept) return MdOutcome::Skipped;
        return MdOutcome::Done;
    }
    if (mapFile.size() >= kMapHeader && records % MdContainerMap::kRecordSize == 0 &&
        std::all_of(mapFile.begin(), mapFile.end(), [](std::uint8_t b) { return b == 0; })) {
        // Made while it grew, and cut before it was written.
        map_ = MdContainerMap(mapFile.data() + kMapHeader, records);
        mapState_ = MapState::Blank;
        return MdOutcome::Done;
    }
    if (mapFile.size() < kMapHeader || records % MdContainerMap::kRecordSize != 0 ||
        (static_cast<std::size_t>(mapFile[0]) << 8 | mapFile[1]) != records ||
        !std::equal(std::begin(kMapTag), std::end(kMapTag), mapFile.begin() + 2))
        return MdOutcome::Failed;
    map_ = MdContainerMap(mapFile.data() + kMapHeader, records);
    mapState_ = MapState::Read;
    return MdOutcome::Done;
}

std::uint8_t& MscpNative::KeyField(std::size_t key, std::size_t at) {
    return keyList_[kKeyListHeader + key * kKeyRecordSize + at];
}

bool MscpNative::HasKeyOf(std::size_t index) const {
    for (std::size_t i = 0; i < keyCount_; ++i)
        if (keyList_[kKeyListHeader + i * kKeyRecordSize + kKeyContainerAt] == index) return true;
    return false;
}

bool MscpNative::IsContainer(std::size_t index) const {
    return index < map_.Count() && (map_.Flags(index) & MdContainerMap::kFlagValid) != 0;
}

std::uint16_t MscpNative::LinkOf(std::size_t key) {
    return static_cast<std::uint16_t>(
        (KeyField(key, kKeyUsageAt) == kSignatureUsage ? kSignatureLinkBase : kExchangeLinkBase) +
        KeyField(key, kKeyContainerAt));
}

int MscpNative::FindKey(const std::string& application, const std::string& certificate) const {
    for (std::size_t i = 0; i < keyCount_; ++i) {
        const std::uint8_t* record = keyList_.data() + kKeyListHeader + i * kKeyRecordSize;
        if (MdHexEncode(record + kKeyApplicationAt, kKeyApplicationSize).find(application) != std::string::npos &&
            MdHexEncode(record + kKeyCertificateAt, 2) == certificate)
            return static_cast<int>(i);
    }
    return -1;
}

int MscpNative::FreeContainerIndex() const {
    for (std::size_t index = 0; index < kMaxContainers; ++index)
        if (!HasKeyOf(index)) return static_cast<int>(index);
    return -1;
}

void MscpNative::BuildContainerMapRecord(std::size_t index, std::uint16_t keyBits, std::uint8_t keySpec) {
    // Grown to index + 1 records, the others kept.
    map_.Grow(index + 1);
    // The record's own default flag is no other record's: a container that
    // was the default stays it.
    map_.Fill(index, MdNewContainerName(map_, index, -1), keySpec, keyBits);
}

std::vector<std::uint8_t> MscpNative::MapFile() const {
    const std::size_t length = map_.Bytes().size();
    std::vector<std::uint8_t> file{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    file.insert(file.end(), std::begin(kMapTag), std::end(kMapTag));
    file.insert(file.end(), map_.Bytes().begin(), map_.Bytes().end());
    return file;
}

bool MscpNative::Written(std::uint16_t fid, const std::vector<std::uint8_t>& content, bool mayRecreate) {
    return Save(fid) == SCARD_S_SUCCESS && WriteEf(fid, content, mayRecreate) == SCARD_S_SUCCESS;
}

bool MscpNative::Deleted(std::uint16_t fid) { return Save(fid) == SCARD_S_SUCCESS && DeleteEf(fid) == SCARD_S_SUCCESS; }

bool MscpNative::LinksDeleted(std::size_t index) {
    for (std::uint16_t base : {kSignatureLinkBase, kExchangeLinkBase})
        if (!Deleted(static_cast<std::uint16_t>(base + index))) return false;
    return true;
}

MdOutcome MscpNative::TouchCardCache(bool containers, bool files) {
    bool exists = false;
    std::vector<std::uint8_t> cache;
    if (ReadEf(kCacheFid, exists, cache) != SCARD_S_SUCCESS) return MdOutcome::Failed;
    // A card without the cache file, or with one too short to hold it, has
    // nothing to tell.
    if (!exists || cache.size() < kCacheHeader + kCacheSize) return MdOutcome::Done;
    MdTouchCardCache(cache.data() + kCacheHeader, containers, files);
    return Written(kCacheFid, cache, false) ? MdOutcome::Done : MdOutcome::Failed;
}

MdOutcome MscpNative::OpenKey(const std::string& label, int& key, std::string& application,
                              std::string& certificate) {
    key = -1;
    if (!ParseLabel(label, application, certificate)) return MdOutcome::Skipped;
    const MdOutcome outcome = OpenMscpDf();
    if (outcome != MdOutcome::Done) return outcome;
    key = FindKey(application, certificate);
    if (key < 0) return MdOutcome::Skipped;
    return Mend();
}

// A container is valid in the map only once its key keeps its index and
// its link is written, and stops being so before either goes; a cut leaves
// at most an index kept for a record that is not valid, links of it, a link
// file made but not yet written, or a valid record whose key gave it up
// (written by a program that kept another order). Each is put right here,
// before the operation, so that nothing a cut left stays past the next
// container step on the card.
MdOutcome MscpNative::Mend() {
    if (mapState_ != MapState::Read) {
        // The map a cut took, made again: a record for every key that keeps
        // an index, with a new name, its usage's key specification and its
        // size.
        for (std::size_t k = 0; k < keyCount_; ++k) {
            const std::size_t index = KeyField(k, kKeyContainerAt);
            if (index == kNoContainer || index >= kMaxContainers) continue;
            BuildContainerMapRecord(index, (KeyField(k, kKeyFlagsAt) & kKeyFlag2048) != 0 ? 2048 : 1024,
                                    KeyField(k, kKeyUsageAt) == kSignatureUsage ? kSignatureSpec : kExchangeSpec);
        }
        if (mapState_ == MapState::Absent &&
            (Save(kMapFid) != SCARD_S_SUCCESS ||
             CreateEf(kMapFid, static_cast<std::uint16_t>(kMapHeader + map_.Bytes().size())) != SCARD_S_SUCCESS))
            return MdOutcome::Failed;
        if (!Written(kMapFid, MapFile(), true)) return MdOutcome::Failed;
        mapState_ = MapState::Read;
    }
    bool mapChanged = false;
    for (std::size_t i = 0; i < map_.Count(); ++i) {
        if (!IsContainer(i) || HasKeyOf(i)) continue;
        const bool wasDefault = map_.IsDefault(i);
        map_.Clear(i);
        map_.PassOnDefault(i, wasDefault, [this](std::size_t j) { return HasKeyOf(j); });
        mapChanged = true;
    }
    if (mapChanged && !Written(kMapFid, MapFile(), true)) return MdOutcome::Failed;
    bool listChanged = false;
    for (std::size_t k = 0; k < keyCount_; ++k) {
        const std::size_t index = KeyField(k, kKeyContainerAt);
        if (index == kNoContainer) continue;
        if (IsContainer(index)) {
            // Its link, where there is one, must be whole.
            bool exists = false;
            std::vector<std::uint8_t> link;
            const std::uint16_t fid = LinkOf(k);
            if (ReadEf(fid, exists, link) != SCARD_S_SUCCESS) return MdOutcome::Failed;
            if (exists && !LinkParses(link) && !Deleted(fid)) return MdOutcome::Failed;
            continue;
        }
        if (index >= kMaxContainers) continue;  // an index the map cannot hold: left alone
        if (!LinksDeleted(index)) return MdOutcome::Failed;
        KeyField(k, kKeyContainerAt) = kNoContainer;
        listChanged = true;
    }
    if (listChanged && !Written(kKeyListFid, keyList_, false)) return MdOutcome::Failed;
    return MdOutcome::Done;
}

bool MscpNative::LinkParses(const std::vector<std::uint8_t>& link) {
    return link.size() == kMapHeader + kLinkDataSize && (static_cast<std::size_t>(link[0]) << 8 | link[1]) == kLinkDataSize &&
           std::equal(std::begin(kLinkTag), std::end(kLinkTag), link.begin() + 2);
}

// The link file of the key's container: the certificate file's identifier
// and the application identifier. A link file of that size is written over
// in one command; otherwise it is made anew while no valid container shows
// it (the container's record is made not valid for that time), so that a cut
// never leaves a valid container with a link file made but not written.
MdOutcome MscpNative::WriteLink(std::size_t key, const std::string& application, const std::string& certificate) {
    std::uint8_t data[2 * kLinkDataSize];
    std::size_t length = 0;
    if (!MdHexDecode(certificate + application, data, sizeof data, length)) return MdOutcome::Failed;
    std::vector<std::uint8_t> content{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    content.insert(content.end(), std::begin(kLinkTag), std::end(kLinkTag));
    content.insert(content.end(), data, data + length);
    const std::size_t index = KeyField(key, kKeyContainerAt);
    const std::uint16_t link = LinkOf(key);
    const auto other = static_cast<std::uint16_t>(link ^ (kSignatureLinkBase ^ kExchangeLinkBase));
    if (!Deleted(other)) return MdOutcome::Failed;
    bool exists = false;
    std::uint16_t size = 0;
    if (GetEfSize(link, exists, size) != SCARD_S_SUCCESS) return MdOutcome::Failed;
    if (exists && size == content.size())
        return Written(link, content, false) ? MdOutcome::Done : MdOutcome::Failed;
    if (exists && !Deleted(link)) return MdOutcome::Failed;
    const std::uint8_t flags = map_.Flags(index);
    const bool shown = IsContainer(index);
    if (shown) {
        map_.SetFlags(index, 0);
        if (!Written(kMapFid, MapFile(), true)) return MdOutcome::Failed;
    }
    if (Save(link) != SCARD_S_SUCCESS || CreateEf(link, static_cast<std::uint16_t>(content.size())) != SCARD_S_SUCCESS ||
        WriteEf(link, content, false) != SCARD_S_SUCCESS)
        return MdOutcome::Failed;
    if (shown) {
        map_.SetFlags(index, flags);
        if (!Written(kMapFid, MapFile(), true)) return MdOutcome::Failed;
    }
    return MdOutcome::Done;
}

// The key keeps its index first, then its link is written, and the map's
// record makes the container valid last.
MdOutcome MscpNative::Add(const std::string& label, std::uint8_t keySpec, bool withLink) {
    int key = -1;
    std::string application, certificate;
    MdOutcome outcome = OpenKey(label, key, application, certificate);
    if (outcome != MdOutcome::Done) return outcome;
    const auto k = static_cast<std::size_t>(key);
    bool listChanged = false;
    if (KeyField(k, kKeyContainerAt) == kNoContainer) {
        const int free = FreeContainerIndex();
        if (free < 0) return MdOutcome::Failed;
        KeyField(k, kKeyContainerAt) = static_cast<std::uint8_t>(free);
        listChanged = true;
    }
    const std::size_t index = KeyField(k, kKeyContainerAt);
    // A container the map cannot hold is not kept in step.
    if (index >= kMaxContainers) return MdOutcome::Failed;
    const std::uint8_t usage = MdIsSignatureKeySpec(keySpec) ? kSignatureUsage : kExchangeUsage;
    if (KeyField(k, kKeyUsageAt) != usage) {
        KeyField(k, kKeyUsageAt) = usage;
        listChanged = true;
    }
    if (listChanged && !Written(kKeyListFid, keyList_, false)) return MdOutcome::Failed;
    if (withLink && (outcome = WriteLink(k, application, certificate)) != MdOutcome::Done) return outcome;
    const std::uint16_t keyBits = (KeyField(k, kKeyFlagsAt) & kKeyFlag2048) != 0 ? 2048 : 1024;
    BuildContainerMapRecord(index, keyBits, keySpec);
    if (!Written(kMapFid, MapFile(), true)) return MdOutcome::Failed;
    return TouchCardCache(true, withLink);
}

MdOutcome MscpNative::AddContainer(const std::string& label, std::uint8_t keySpec, std::uint16_t) {
    return Add(label, keySpec, false);
}

MdOutcome MscpNative::AddContainerWithCert(const std::string& label, std::uint8_t keySpec, std::uint16_t) {
    return Add(label, keySpec, true);
}

// The map's record stops the container first, then its links go and last
// the key gives up its index.
MdOutcome MscpNative::RemoveContainer(const std::string& label) {
    int key = -1;
    std::string application, certificate;
    MdOutcome outcome = OpenKey(label, key, application, certificate);
    if (outcome != MdOutcome::Done) return outcome;
    const auto k = static_cast<std::size_t>(key);
    const std::size_t index = KeyField(k, kKeyContainerAt);
    if (index == kNoContainer) return MdOutcome::Skipped;
    if (IsContainer(index)) {
        const bool wasDefault = map_.IsDefault(index);
        map_.Clear(index);
        map_.PassOnDefault(index, wasDefault, [this](std::size_t j) { return HasKeyOf(j); });
        if (!Written(kMapFid, MapFile(), true)) return MdOutcome::Failed;
    }
    if (!LinksDeleted(index)) return MdOutcome::Failed;
    KeyField(k, kKeyContainerAt) = kNoContainer;
    if (!Written(kKeyListFid, keyList_, false)) return MdOutcome::Failed;
    return TouchCardCache(true, false);
}

MdOutcome MscpNative::WriteCertificateLink(const std::string& label) {
    int key = -1;
    std::string application, certificate;
    MdOutcome outcome = OpenKey(label, key, application, certificate);
    if (outcome != MdOutcome::Done) return outcome;
    const auto k = static_cast<std::size_t>(key);
    const std::size_t index = KeyField(k, kKeyContainerAt);
    if (index == kNoContainer) return MdOutcome::Skipped;
    if (index >= kMaxContainers) return MdOutcome::Failed;
    if ((outcome = WriteLink(k, application, certificate)) != MdOutcome::Done) return outcome;
    return TouchCardCache(false, true);
}

// The cache tells of it only when a link file went.
MdOutcome MscpNative::RemoveCertificateLink(const std::string& label) {
    int key = -1;
    std::string application, certificate;
    MdOutcome outcome = OpenKey(label, key, application, certificate);
    if (outcome != MdOutcome::Done) return outcome;
    const std::size_t index = KeyField(static_cast<std::size_t>(key), kKeyContainerAt);
    if (index == kNoContainer) return MdOutcome::Skipped;
    bool any = false;
    for (std::uint16_t base : {kSignatureLinkBase, kExchangeLinkBase}) {
        bool exists = false;
        std::uint16_t size = 0;
        const auto link = static_cast<std::uint16_t>(base + index);
        if (GetEfSize(link, exists, size) != SCARD_S_SUCCESS) return MdOutcome::Failed;
        if (!exists) continue;
        if (!Deleted(link)) return MdOutcome::Failed;
        any = true;
    }
    return any ? TouchCardCache(false, true) : MdOutcome::Done;
}
