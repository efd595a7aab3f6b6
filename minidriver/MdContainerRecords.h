// The records that the container updaters keep on the card: the container
// table of ZEMA 4.0 cards, the container map (the same 86-byte records in
// "cmapfile" and in the native store's map), the card cache file's six
// bytes, and the names of new containers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Container table: the transparent file with short identifier 7 ------
//
// 0 marker (01 when written here, any non-zero value accepted); 1-2 15 73;
// 3 kept as read; 4 10; 5-20 zero; then 46 entries of 6 bytes: in use (1,
// 0 when free), key reference low byte first, key specification, FF, usage.
// A freed entry is all zero; the container index of a key is the index of
// the entry that holds its reference.
struct ContainerTableEntry {
    std::uint8_t inUse = 0;
    std::uint16_t keyReference = 0;
    std::uint8_t keySpec = 0;
    std::uint8_t usage = 0;
};

class ContainerTableRecord {
public:
    static constexpr std::size_t kSize = 297;
    static constexpr std::size_t kEntries = 46;

    ContainerTableRecord() = default;
    // The first kSize bytes; fewer leave the rest zero.
    ContainerTableRecord(const std::uint8_t* bytes, std::size_t length);

    const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }
    std::uint8_t* Data() { return bytes_.data(); }

    // Marker non-zero and 15 73 after it.
    bool HasValidHeader() const;
    // Marker 01, 15 73, 10 and sixteen zeros; byte 3 and the entries stay.
    void MakeHeaderValid();

    ContainerTableEntry Entry(std::size_t index) const;
    // An entry is in use when its first byte is not zero: an entry another
    // writer marked in some other way is never taken for a free one.
    bool InUse(std::size_t index) const { return bytes_[At(index)] != 0; }
    void SetEntry(std::size_t index, const ContainerTableEntry& entry);
    void ClearEntry(std::size_t index);

    // The container of a key: the first entry in use that holds the
    // reference; -1 when none does. Every operation finds a key's container
    // by this one rule.
    int FindKey(std::uint16_t keyReference) const;
    int FirstFree() const;
    int LastInUse() const;

private:
    static std::size_t At(std::size_t index) { return 21 + 6 * index; }
    std::array<std::uint8_t, kSize> bytes_{};
};

// ---- Container map ------------------------------------------------------
//
// Records of 86 bytes: 0-79 the container's name in UTF-16LE (36 characters
// and 4 zero characters); 80 flags (01 valid, 02 default); 81 reserved;
// 82-83 the signature key's size in bits, 84-85 the key-exchange key's,
// low byte first. Record i belongs to container i.
class MdContainerMap {
public:
    static constexpr std::size_t kRecordSize = 86;
    static constexpr std::size_t kNameLength = 36;
    static constexpr std::uint8_t kFlagValid = 0x01;
    static constexpr std::uint8_t kFlagDefault = 0x02;

    MdContainerMap() = default;
    // The whole records in the bytes; a tail shorter than a record is dropped.
    MdContainerMap(const std::uint8_t* bytes, std::size_t length);

    std::size_t Count() const { return bytes_.size() / kRecordSize; }
    // At least count records, the new ones zero.
    void Grow(std::size_t count);
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    // The first count records (zero records added where the map is shorter).
    std::vector<std::uint8_t> Prefix(std::size_t count) const;

    std::uint8_t Flags(std::size_t index) const;
    void SetFlags(std::size_t index, std::uint8_t flags);
    bool IsDefault(std::size_t index) const { return (Flags(index) & kFlagDefault) != 0; }
    std::string Name(std::size_t index) const;
    void Clear(std::size_t index);

    // Whether a record other than except is the default container.
    bool HasDefaultOtherThan(std::size_t except) const;
    // Record index filled in: the name (a new one, see MdNewContainerName),
    // flags 01, or 03 when no other record is the default, and the key size
    // at 82 for the signature key specifications 2 to 5, else at 84. Byte 81
    // is left as it is.
    void Fill(std::size_t index, const std::string& name, std::uint8_t keySpec, std::uint16_t keyBits);
    // After record removed went: when it was the default and no other
    // record is, the lowest record that eligible names (a valid container
    // whose key still has it) becomes the default. The index chosen, or -1.
    template <typename Eligible>
    int PassOnDefault(std::size_t removed, bool wasDefault, Eligible eligible) {
        if (!wasDefault || HasDefaultOtherThan(removed)) return -1;
        for (std::size_t i = 0; i < Count(); ++i) {
            if (i == removed || (Flags(i) & kFlagValid) == 0 || !eligible(i)) continue;
            bytes_[i * kRecordSize + 80] |= kFlagDefault;
            return static_cast<int>(i);
        }
        return -1;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// The minidriver key specifications: 1 key exchange, 2 signature, 3 to 5
// ECDSA P-256, P-384 and P-521. 2 to 5 are signature keys.
inline bool MdIsSignatureKeySpec(std::uint8_t keySpec) { return keySpec >= 2 && keySpec <= 5; }

// A new container name of 36 characters, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX
// in upper-case hexadecimal digits from the system's cryptographic random
// source; with a key reference (0 to 0xFFFF) its last four characters are
// that reference, low byte first. Never the name of a record of the map
// other than except.
std::string MdNewContainerName(const MdContainerMap& map, std::size_t except, int keyReference);

// ---- Card cache file ----------------------------------------------------
//
// Six bytes: version (set to 1 when found 0), PIN freshness (kept),
// containers freshness and files freshness, each u16 low byte first and
// counted modulo 65,536.
void MdTouchCardCache(std::uint8_t* cache, bool containers, bool files);

// Random bytes from the system's cryptographic source.
void MdRandomBytes(std::uint8_t* out, std::size_t length);
