/*
 * Reads and changes the container records as raw bytes, so any byte the code does not interpret is
 * written back as it was read. The table record is a fixed array of 297 bytes and the map a vector
 * of whole 86-byte records; both decode little-endian fields at fixed offsets. New container names
 * are built from random digits and checked against the map's other names, and the card cache's
 * counters are raised in place.
 */
#include "minidriver/MdContainerRecords.h"

#include <cryptopp/osrng.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kTableHeader[] = {0x01, 0x15, 0x73};
// Bytes 4 to 20 of the header end just before the first entry, which starts at 21.
constexpr std::size_t kTableSpecAt = 4;
constexpr std::uint8_t kTableSpec = 0x10;
constexpr std::size_t kTableZerosAt = 5;
constexpr std::size_t kTableZeros = 16;

// Offsets inside one 86-byte map record: bytes 0 to 79 hold the name.
constexpr std::size_t kFlagsAt = 80;
constexpr std::size_t kSignatureSizeAt = 82;
constexpr std::size_t kExchangeSizeAt = 84;
constexpr std::size_t kNameBytes = 80;

constexpr char kDigits[] = "0123456789ABCDEF";
// A clash with another record's name is all but impossible; the bound only
// keeps the loop finite.
constexpr int kNameTries = 16;

// Positions of the four dashes in the 8-4-4-4-12 layout: for example, position 8 follows the first
// eight digits.
bool Dash(std::size_t position) { return position == 8 || position == 13 || position == 18 || position == 23; }

}  // namespace

// ---- Container table ------------------------------------------------------

ContainerTableRecord::ContainerTableRecord(const std::uint8_t* bytes, std::size_t length) {
    // At most kSize bytes are copied; null bytes leave the record all zero, because bytes_ is
    // value-initialised.
    if (bytes != nullptr) std::memcpy(bytes_.data(), bytes, std::min(length, kSize));
}

bool ContainerTableRecord::HasValidHeader() const {
    // Byte 0 is only tested for non-zero, so a marker that another writer set is accepted;
    // kTableHeader[0] is not compared.
    return bytes_[0] != 0 && bytes_[1] == kTableHeader[1] && bytes_[2] == kTableHeader[2];
}

void ContainerTableRecord::MakeHeaderValid() {
    // Bytes 0-2, 4 and 5-20 are rewritten; byte 3 and all entries keep their values.
    std::copy(std::begin(kTableHeader), std::end(kTableHeader), bytes_.begin());
    bytes_[kTableSpecAt] = kTableSpec;
    std::fill_n(bytes_.begin() + kTableZerosAt, kTableZeros, 0);
}

ContainerTableEntry ContainerTableRecord::Entry(std::size_t index) const {
    // At(index) is 21 + 6 × index, so entry 45 spans bytes 291-296, the record's last byte.
    // Nothing checks the index: it must be below kEntries.
    const std::uint8_t* e = bytes_.data() + At(index);
    ContainerTableEntry entry;
    entry.inUse = e[0];
    // The reference is stored low byte first: bytes 34 12 give 0x1234.
    entry.keyReference = static_cast<std::uint16_t>(e[1] | e[2] << 8);
    entry.keySpec = e[3];
    // Byte 4 is not read; SetEntry always writes FF there.
    entry.usage = e[5];
    return entry;
}

void ContainerTableRecord::SetEntry(std::size_t index, const ContainerTableEntry& entry) {
    std::uint8_t* e = bytes_.data() + At(index);
    e[0] = entry.inUse;
    e[1] = static_cast<std::uint8_t>(entry.keyReference);
    e[2] = static_cast<std::uint8_t>(entry.keyReference >> 8);
    e[3] = entry.keySpec;
    e[4] = 0xFF;
    e[5] = entry.usage;
}

// All six bytes are zeroed, so the entry reads as free and FindKey skips it.
void ContainerTableRecord::ClearEntry(std::size_t index) { std::fill_n(bytes_.begin() + static_cast<long>(At(index)), 6, 0); }

int ContainerTableRecord::FindKey(std::uint16_t keyReference) const {
    for (std::size_t i = 0; i < kEntries; ++i)
        if (InUse(i) && Entry(i).keyReference == keyReference) return static_cast<int>(i);
    return -1;
}

int ContainerTableRecord::FirstFree() const {
    for (std::size_t i = 0; i < kEntries; ++i)
        if (!InUse(i)) return static_cast<int>(i);
    return -1;
}

int ContainerTableRecord::LastInUse() const {
    // i-- > 0 counts from 45 down to 0 without the unsigned index wrapping.
    for (std::size_t i = kEntries; i-- > 0;)
        if (InUse(i)) return static_cast<int>(i);
    return -1;
}

// ---- Container map --------------------------------------------------------

MdContainerMap::MdContainerMap(const std::uint8_t* bytes, std::size_t length) {
    // The length is rounded down to whole records: 200 bytes keep 172 (two records), and the
    // 28-byte tail is dropped.
    if (bytes != nullptr) bytes_.assign(bytes, bytes + length / kRecordSize * kRecordSize);
}

void MdContainerMap::Grow(std::size_t count) {
    // The map only grows; a smaller count leaves it unchanged.
    if (Count() < count) bytes_.resize(count * kRecordSize, 0);
}

std::vector<std::uint8_t> MdContainerMap::Prefix(std::size_t count) const {
    std::vector<std::uint8_t> out(count * kRecordSize, 0);
    // Records past count are left out, and a shortfall is padded with zero records.
    std::copy_n(bytes_.begin(), std::min(bytes_.size(), out.size()), out.begin());
    return out;
}

std::uint8_t MdContainerMap::Flags(std::size_t index) const {
    // An index past the end reads as 0, which means neither valid nor default.
    return index < Count() ? bytes_[index * kRecordSize + kFlagsAt] : 0;
}

std::string MdContainerMap::Name(std::size_t index) const {
    std::string name;
    if (index >= Count()) return name;
    const std::uint8_t* record = bytes_.data() + index * kRecordSize;
    // Takes the low byte of each UTF-16LE unit (bytes 0, 2, … 70), so the result is always 36
    // characters, any zero characters included.
    for (std::size_t i = 0; i < kNameLength; ++i) name.push_back(static_cast<char>(record[2 * i]));
    return name;
}

void MdContainerMap::SetFlags(std::size_t index, std::uint8_t flags) {
    if (index < Count()) bytes_[index * kRecordSize + kFlagsAt] = flags;
}

void MdContainerMap::Clear(std::size_t index) {
    if (index < Count()) std::fill_n(bytes_.begin() + static_cast<long>(index * kRecordSize), kRecordSize, 0);
}

bool MdContainerMap::HasDefaultOtherThan(std::size_t except) const {
    for (std::size_t i = 0; i < Count(); ++i)
        if (i != except && IsDefault(i)) return true;
    return false;
}

void MdContainerMap::Fill(std::size_t index, const std::string& name, std::uint8_t keySpec, std::uint16_t keyBits) {
    Grow(index + 1);
    // The default is decided before the record is overwritten, and the record's own old flags are
    // ignored.
    const bool isDefault = !HasDefaultOtherThan(index);
    std::uint8_t* record = bytes_.data() + index * kRecordSize;
    // The name bytes are cleared first, so high bytes stay zero and a name shorter than 36
    // characters leaves zero characters behind it.
    std::fill_n(record, kNameBytes, 0);
    for (std::size_t i = 0; i < kNameLength && i < name.size(); ++i) record[2 * i] = static_cast<std::uint8_t>(name[i]);
    record[kFlagsAt] = isDefault ? kFlagValid | kFlagDefault : kFlagValid;
    // Both size fields are cleared, so a record reused for the other key specification keeps no
    // stale size.
    std::fill_n(record + kSignatureSizeAt, 4, 0);
    const std::size_t sizeAt = MdIsSignatureKeySpec(keySpec) ? kSignatureSizeAt : kExchangeSizeAt;
    // For example, keyBits 2048 (0x0800) stores 00 08.
    record[sizeAt] = static_cast<std::uint8_t>(keyBits);
    record[sizeAt + 1] = static_cast<std::uint8_t>(keyBits >> 8);
}

std::string MdNewContainerName(const MdContainerMap& map, std::size_t except, int keyReference) {
    std::string name;
    // Each attempt draws fresh random bytes; the loop stops at the first name that no record other
    // than except holds.
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        std::uint8_t random[MdContainerMap::kNameLength];
        MdRandomBytes(random, sizeof random);
        name.clear();
        for (std::size_t i = 0; i < MdContainerMap::kNameLength; ++i)
            name.push_back(Dash(i) ? '-' : kDigits[random[i] & 0x0F]);
        if (keyReference >= 0) {
            const auto low = static_cast<std::uint8_t>(keyReference), high = static_cast<std::uint8_t>(keyReference >> 8);
            // The reference fills the last four characters, low byte first: 0x1234 makes the name
            // end in 3412.
            name[32] = kDigits[low >> 4];
            name[33] = kDigits[low & 0x0F];
            name[34] = kDigits[high >> 4];
            name[35] = kDigits[high & 0x0F];
        }
        bool clash = false;
        // Record except is skipped, so a container being renamed does not clash with its own old
        // name.
        for (std::size_t i = 0; i < map.Count() && !clash; ++i) clash = i != except && map.Name(i) == name;
        if (!clash) break;
    }
    return name;
}

// ---- Card cache file ------------------------------------------------------

void MdTouchCardCache(std::uint8_t* cache, bool containers, bool files) {
    auto raise = [cache](std::size_t at) {
        // Each counter is a little-endian u16 raised by one modulo 65,536: FF FF becomes 00 00.
        const auto value = static_cast<std::uint16_t>((cache[at] | cache[at + 1] << 8) + 1);
        cache[at] = static_cast<std::uint8_t>(value);
        cache[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    // The containers counter is at bytes 2-3 and the files counter at 4-5; bytes 0 and 1 are not
    // counted.
    if (containers) raise(2);
    if (files) raise(4);
    // The version is set only when it is found to be zero; any other value is kept.
    if (cache[0] == 0) cache[0] = 1;
}

void MdRandomBytes(std::uint8_t* out, std::size_t length) {
    // With blocking false, Crypto++ draws on the operating system's non-blocking random source.
    CryptoPP::OS_GenerateRandomBlock(false, out, length);
}
