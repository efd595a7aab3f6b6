// A host model of the Mavik cards' container files, for the tests that
// drive certificate writes, destructions and imports through the module:
// the files as the simulator holds them (its own reading, ContainerView.h),
// what each container operation must leave in them, and the comparison.
// Map records written anew carry a random name: the model asks for a well
// formed one that is new and no other record's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/engine/Card.h"
#include "sim/images/Builder.h"
#include "sim/images/ContainerView.h"

namespace containermodel {

using sim::Bytes;

// Length of one container-map record: 40 two-byte name characters (bytes 0 to 79), the flags at
// byte 80, then two little-endian 16-bit key sizes at 82 (signature) and 84 (key exchange).
constexpr std::size_t kRecord = 86;
// EF 0002 of the native store opens with five bytes before its records. The first two give the
// records' length big-endian, so 00 56 means one record of 86 bytes.
constexpr std::size_t kMapHeader = 5;

// One snapshot of both layouts. Each capture reads both, so a card of one kind leaves the other's
// fields as its reader returns them.
struct Files {
    // ZEMA 4.0 Mavik
    Bytes table;
    // The emulated file system's entries, each with its 34-byte raw entry and its content;
    // directories included.
    std::vector<sim::EmulatedEntry> entries;
    // ZEMA 3.0 Mavik
    std::optional<Bytes> keyList, map, cache;
    // Link files keyed by file id. NativeModel files them at 0x1100 plus the container index for
    // exchange keys and at 0x1200 plus it for signature keys.
    std::map<std::uint16_t, Bytes> links;
};

// Reads the simulator's own view of the card, not the module's. Tests can therefore compare
// snapshots taken before and after a module call.
inline Files Capture(sim::Card& card) {
    Files f;
    const sim::EmulatedContainers emulated = sim::ReadEmulatedContainers(card.Mf());
    f.table = emulated.table;
    f.entries = emulated.entries;
    const sim::NativeContainers native = sim::ReadNativeContainers(card.Mf());
    f.keyList = native.keyList;
    f.map = native.map;
    f.cache = native.cache;
    f.links = native.links;
    return f;
}

// The card made a ZEMA 3.0 Mavik card with a native container store: its
// serial-number file a Mavik card's, and an "MSCP" directory whose key list
// has a key for each certificate file of the application (no container yet,
// exchange usage), an empty map of one record and a card cache file.
inline void MakeNativeStore(sim::Card& card, const std::vector<std::uint16_t>& certificates,
                            const Bytes& application) {
    namespace img = sim::images;
    sim::File& mf = card.Mf();
    mf.Child(0x2F02)->data = sim::FromHex("5A0A8949017366 1020304050");
    // The store DF is 0xDF0C, found by the name "MSCP"; its own rules follow PIN 0x00.
    sim::File& store = img::AddDf(mf, 0xDF0C, Bytes{'M', 'S', 'C', 'P'}, img::DfRules(img::Pins({0x00})));
    sim::AccessRules rules;
    // The read and search instructions are allowed always; the update instructions and E4 (DELETE
    // FILE) are allowed only after PIN 0x00 or 0x01.
    rules.Allow({0xB0, 0xB1, 0xA0, 0xA1}, sim::Condition::Always());
    rules.Allow({0xD6, 0xD7, 0xE4}, img::Pins({0x00, 0x01}));
    // The two-byte header holds the key count in its second byte, so the count is kept modulo 256.
    // Each key follows as a 32-byte record.
    Bytes list{0x00, static_cast<std::uint8_t>(certificates.size())};
    for (std::uint16_t fid : certificates) {
        Bytes record(32, 0x00);
        // 0xFF marks a key with no container index. NativeModel and NativeContainerShown both
        // treat it so.
        record[0] = 0xFF;
        // Usage 2 is key exchange; NativeModel writes 1 here for signature key specs 2 to 5.
        record[7] = 0x02;
        // Certificate file id big-endian in bytes 8 and 9: 0x4331 gives 43 31, which is how the
        // models find the key again.
        record[8] = static_cast<std::uint8_t>(fid >> 8);
        record[9] = static_cast<std::uint8_t>(fid);
        // The application's AID starts at byte 16; Key() matches on it as well as on the file id.
        std::copy(application.begin(), application.end(), record.begin() + 16);
        list.insert(list.end(), record.begin(), record.end());
    }
    img::AddBinary(store, 0x80FF, list, rules);
    // One all-zero record after the header, so no container is valid yet.
    Bytes map = sim::FromHex("0056043D00");
    map.resize(kMapHeader + kRecord, 0x00);
    img::AddBinary(store, 0x0002, map, rules);
    // Card cache file. NativeModel counts container changes in bytes 7 and 8 and file changes in
    // bytes 9 and 10, with offset 5 as base.
    img::AddBinary(store, 0x8001, sim::FromHex("0000000000 010000000000"), rules);
}

// Whether the native store shows a valid container for the key whose
// certificate file it names: the key keeps an index, and the map's record of
// that index says it is valid.
inline bool NativeContainerShown(sim::Card& card, std::uint16_t certificateFid) {
    const sim::NativeContainers native = sim::ReadNativeContainers(card.Mf());
    if (!native.keyList || !native.map) return false;
    const Bytes& list = *native.keyList;
    const Bytes& map = *native.map;
    // Walks the 32-byte key records after the two-byte header; a trailing partial record is
    // ignored.
    for (std::size_t at = 2; at + 32 <= list.size(); at += 32) {
        // Skips keys of other certificate files and keys without a container index.
        if ((list[at + 8] << 8 | list[at + 9]) != certificateFid || list[at] == 0xFF) continue;
        // Byte offset of that record's flags: index 2 gives 5 + 2 × 86 + 80 = 257.
        const std::size_t flags = kMapHeader + list[at] * kRecord + 80;
        // Only the first key naming the file decides. An index beyond the map, or a record without
        // the valid bit 0x01, means not shown.
        return flags < map.size() && (map[flags] & 0x01) != 0;
    }
    return false;
}

// What the files must hold: the records whose names are new (by their byte
// offset in "cmapfile", or in EF 0002), and whether names end in the key
// reference.
struct Expected {
    // The whole expected snapshot; records named in newNames are compared by their other bytes
    // only.
    Files files;
    // Offsets of the records whose names must be new. They are relative to "cmapfile", or include
    // the five header bytes in EF 0002 (index 0 is offset 5).
    std::set<std::size_t> newNames;
    // Chooses which of the two maps newNames applies to in Matches; the other map is compared byte
    // for byte.
    bool emulated = true;
};

// Takes the low byte of each of the first 36 two-byte characters. Gives an empty string when the
// record does not fit in the map.
inline std::string NameAt(const Bytes& map, std::size_t at) {
    std::string name;
    if (at + kRecord > map.size()) return name;
    for (std::size_t i = 0; i < 36; ++i) name.push_back(static_cast<char>(map[at + 2 * i]));
    return name;
}

// Accepts the 8-4-4-4-12 form of uppercase hex digits with dashes at 8, 13, 18 and 23, every high
// byte zero and characters 36 to 39 zero. It does not check bounds, so the caller needs at + 80
// within the map.
inline bool WellFormedName(const Bytes& map, std::size_t at) {
    for (std::size_t i = 0; i < 40; ++i) {
        const std::uint8_t c = map[at + 2 * i];
        if (map[at + 2 * i + 1] != 0) return false;
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (i >= 36 ? c != 0 : dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The map's bytes compared, records with new names by their other bytes and
// the name's form.
inline ::testing::AssertionResult SameMap(const Bytes& actual, const Bytes& expected, const Bytes& before,
                                          const std::set<std::size_t>& newNames, std::size_t first) {
    // Sizes first, so every later index into actual and expected stays in range.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "map of " << actual.size() << " bytes, " << expected.size() << " expected";
    // A new name must be well formed and differ from the name at the same offset before. When the
    // old map was shorter, NameAt gives an empty name, so any name counts as new.
    for (std::size_t at : newNames) {
        if (!WellFormedName(actual, at)) return ::testing::AssertionFailure() << "name at " << at << ": " << NameAt(actual, at);
        if (NameAt(actual, at) == NameAt(before, at)) return ::testing::AssertionFailure() << "name at " << at << " kept";
        // The name must also differ from every other record's name from `first` on, including
        // records the step did not touch.
        for (std::size_t other = first; other + kRecord <= actual.size(); other += kRecord)
            if (other != at && NameAt(actual, other) == NameAt(actual, at))
                return ::testing::AssertionFailure() << "name at " << at << " also at " << other;
        // Bytes 72 to 85 must still match: the name's four zero characters, the flags and both key
        // sizes.
        if (!std::equal(actual.begin() + static_cast<long>(at + 72), actual.begin() + static_cast<long>(at + kRecord),
                        expected.begin() + static_cast<long>(at + 72)))
            return ::testing::AssertionFailure() << "record at " << at << ": " << sim::ToHex(actual.data() + at + 72, 14)
                                                 << ", " << sim::ToHex(expected.data() + at + 72, 14) << " expected";
    }
    // Every byte outside a new-name record must match exactly. The header bytes before `first` map
    // to SIZE_MAX, which newNames never holds.
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Record start of byte i: with first 5, byte 100 lies in (100 − 5) / 86 = record 1,
        // starting at 91.
        const std::size_t record = i < first ? SIZE_MAX : first + (i - first) / kRecord * kRecord;
        if (newNames.count(record) != 0) continue;
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure() << "map byte " << i << ": " << sim::ToHex(Bytes{actual[i]}) << ", "
                                                 << sim::ToHex(Bytes{expected[i]}) << " expected";
    }
    return ::testing::AssertionSuccess();
}

// First non-directory entry of that directory and name; returns null when there is none.
inline const sim::EmulatedEntry* Find(const std::vector<sim::EmulatedEntry>& entries, const std::string& directory,
                                      const std::string& name) {
    for (const sim::EmulatedEntry& e : entries)
        if (!e.isDirectory && e.directory == directory && e.name == name) return &e;
    return nullptr;
}

// Checks in a fixed order and reports only the first difference: table, entry count, entries in
// order (position counts), key list, cache, links, map presence, map.
inline ::testing::AssertionResult Matches(const Files& actual, const Expected& expected, const Files& before) {
    const Files& e = expected.files;
    if (actual.table != e.table)
        return ::testing::AssertionFailure() << "table " << sim::ToHex(actual.table) << "\n" << sim::ToHex(e.table) << " expected";
    if (actual.entries.size() != e.entries.size())
        return ::testing::AssertionFailure() << actual.entries.size() << " entries, " << e.entries.size() << " expected";
    for (std::size_t i = 0; i < actual.entries.size(); ++i) {
        const sim::EmulatedEntry &a = actual.entries[i], &x = e.entries[i];
        if (a.raw != x.raw)
            return ::testing::AssertionFailure() << "entry " << i << " " << sim::ToHex(a.raw) << "\n" << sim::ToHex(x.raw) << " expected";
        // "cmapfile" goes through SameMap with no header, and its new names apply only to an
        // emulated expectation. Any other entry's content must match exactly.
        if (a.name == "cmapfile") {
            const sim::EmulatedEntry* old = Find(before.entries, "mscp", "cmapfile");
            const auto same = SameMap(a.content, x.content, old != nullptr ? old->content : Bytes(),
                                      expected.emulated ? expected.newNames : std::set<std::size_t>(), 0);
            if (!same) return same;
        } else if (a.content != x.content) {
            return ::testing::AssertionFailure() << a.name << ": " << sim::ToHex(a.content) << ", " << sim::ToHex(x.content)
                                                 << " expected";
        }
    }
    if (actual.keyList != e.keyList) return ::testing::AssertionFailure() << "key list";
    if (actual.cache != e.cache)
        return ::testing::AssertionFailure() << "cache " << (actual.cache ? sim::ToHex(*actual.cache) : "none") << ", "
                                             << (e.cache ? sim::ToHex(*e.cache) : "none") << " expected";
    if (actual.links != e.links) return ::testing::AssertionFailure() << "link files";
    if (actual.map.has_value() != e.map.has_value()) return ::testing::AssertionFailure() << "map file";
    // The native map uses newNames only when the expectation is not emulated, so one set of
    // offsets never checks both maps.
    if (actual.map)
        return SameMap(*actual.map, *e.map, before.map ? *before.map : Bytes(),
                       expected.emulated ? std::set<std::size_t>() : expected.newNames, kMapHeader);
    return ::testing::AssertionSuccess();
}

// Raises the little-endian 16-bit counters at at+2 (containers) and at+4 (files); the casts wrap
// 0xFFFF to 0. A zero byte at `at` becomes 1. Example: 01 00 01 00 01 00, raised for files, gives
// 01 00 01 00 02 00.
inline void RaiseCache(Bytes& cache, std::size_t at, bool containers, bool files) {
    auto raise = [&](std::size_t i) {
        const unsigned v = (cache[i] | cache[i + 1] << 8) + 1u;
        cache[i] = static_cast<std::uint8_t>(v);
        cache[i + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    if (containers) raise(at + 2);
    if (files) raise(at + 4);
    if (cache[at] == 0) cache[at] = 1;
}

inline void FillRecord(Bytes& map, std::size_t at, bool isDefault, std::uint8_t keySpec, std::uint16_t bits) {
    // 0x03 marks the default container and valid; 0x01 marks valid only.
    map[at + 80] = isDefault ? 0x03 : 0x01;
    std::fill(map.begin() + static_cast<long>(at + 82), map.begin() + static_cast<long>(at + 86), 0);
    // Signature specs 2 to 5 put the size at 82, others at 84. Example: 1024 bits for an exchange
    // key gives the tail 03 00 00 00 00 04.
    const std::size_t sizeAt = keySpec >= 2 && keySpec <= 5 ? 82 : 84;
    map[at + sizeAt] = static_cast<std::uint8_t>(bits);
    map[at + sizeAt + 1] = static_cast<std::uint8_t>(bits >> 8);
    // The name is blanked because the card writes a random one, which SameMap checks by form.
    for (std::size_t i = 0; i < 40; ++i) map[at + 2 * i] = map[at + 2 * i + 1] = 0;  // the name: new
}

// ---- ZEMA 4.0 Mavik: the emulated file system ------------------------------

class EmulatedModel {
public:
    // The expectation starts as the snapshot before. Each call applies one container step in the
    // order the module is expected to take them.
    explicit EmulatedModel(const Files& before) : before_(before) { expected_.files = before; }

    // A reference with no table entry changes nothing, not even the cache.
    void RemoveCertificates(std::uint16_t reference) {
        const int i = Index(reference);
        if (i < 0) return;
        DeleteCertificateEntries(static_cast<std::size_t>(i));
        Touch(false, true);
    }
    void RemoveContainer(std::uint16_t reference) {
        const int i = Index(reference);
        if (i < 0) return;
        // Counted before the entry is cleared, so the map keeps its length. A removed last record
        // leaves 86 zero bytes, not a shorter file.
        const std::size_t records = static_cast<std::size_t>(LastInUse() + 1);
        // The table entry is cleared even when there is no "mscp" directory or map. In that case
        // the cache is left as it was.
        std::fill_n(Table().begin() + 21 + 6 * i, 6, 0);
        sim::EmulatedEntry* map = Entry("mscp", "cmapfile");
        if (!HasMscp() || map == nullptr) return;
        Bytes content = map->content;
        content.resize(records * kRecord, 0);
        const std::size_t at = static_cast<std::size_t>(i) * kRecord;
        const bool wasDefault = (content[at + 80] & 0x02) != 0;
        std::fill_n(content.begin() + static_cast<long>(at), kRecord, 0);
        bool other = false;
        for (std::size_t r = 0; r < records; ++r) other = other || (content[r * kRecord + 80] & 0x02) != 0;
        // When the default container goes and no other record is default, the first valid record
        // whose table entry is in use becomes default.
        if (wasDefault && !other)
            for (std::size_t r = 0; r < records; ++r)
                if (r != static_cast<std::size_t>(i) && (content[r * kRecord + 80] & 0x01) != 0 && InUse(r)) {
                    content[r * kRecord + 80] |= 0x02;
                    break;
                }
        SetContent(*map, content);
        // Both counters are raised. After a write and a destruction, cardcf reads 01 00 02 00 03
        // 00.
        Touch(true, true);
    }
    void AddContainer(std::uint16_t reference, std::uint8_t keyType, std::uint8_t usage, std::uint8_t keySpec,
                      std::uint16_t bits, std::uint32_t certificateLength) {
        // Key spec 0, for a key class the map has none of, skips the container part. The
        // certificate then only goes into a container its key already has.
        if (keySpec != 0) {
            int i = Index(reference);
            // Reuses the key's own entry, otherwise takes the lowest of the 46 free entries. With
            // none free, nothing at all is changed.
            if (i < 0)
                for (std::size_t e = 0; e < 46 && i < 0; ++e)
                    if (!InUse(e)) i = static_cast<int>(e);
            if (i < 0) return;
            // Entry layout: in use, reference little-endian (0x0901 gives 01 09), key spec, FF,
            // usage.
            const Bytes entry{0x01, static_cast<std::uint8_t>(reference), static_cast<std::uint8_t>(reference >> 8), keySpec,
                              0xFF, usage};
            std::copy(entry.begin(), entry.end(), Table().begin() + 21 + 6 * i);
            sim::EmulatedEntry* map = Entry("mscp", "cmapfile");
            if (!HasMscp() || map == nullptr) return;
            // Counted after the entry is written, so the map grows to cover this record when it is
            // the last in use.
            const std::size_t records = static_cast<std::size_t>(LastInUse() + 1);
            Bytes content = map->content;
            content.resize(records * kRecord, 0);
            const std::size_t at = static_cast<std::size_t>(i) * kRecord;
            std::fill_n(content.begin() + static_cast<long>(at), kRecord, 0);
            bool other = false;
            // Runs after the record is zeroed, so its own former default bit does not keep another
            // record from being made default.
            for (std::size_t r = 0; r < records; ++r) other = other || (content[r * kRecord + 80] & 0x02) != 0;
            FillRecord(content, at, !other, keySpec, bits);
            SetContent(*map, content);
            expected_.newNames.insert(at);
            Touch(true, false);
        }
        // Looked up again because the container part may have been skipped. Without a container,
        // no certificate entry is written and the cache is not touched.
        const int i = Index(reference);
        if (i < 0) return;
        DeleteCertificateEntries(static_cast<std::size_t>(i));
        if (HasMscp()) {
            const std::uint8_t spec = Table()[21 + 6 * i + 3];
            sim::EmulatedEntry entry;
            entry.directory = "mscp";
            // The prefix follows the table's key spec, and the index is two lowercase hex digits,
            // so index 1 of a signature key gives "ksc01".
            entry.name = Name(spec >= 2 && spec <= 5 ? "ksc" : "kxc", static_cast<std::size_t>(i), false);
            entry.size = certificateLength;
            entry.access = 1;
            entry.type = keyType;
            entry.container = static_cast<std::uint8_t>(i);
            entry.keyReference = reference;
            entry.raw.assign(34, 0);
            entry.raw[0] = 1;
            for (int b = 0; b < 4; ++b) entry.raw[1 + b] = static_cast<std::uint8_t>(certificateLength >> (8 * b));
            entry.raw[6] = 1;
            entry.raw[7] = keyType;
            entry.raw[9] = static_cast<std::uint8_t>(i);
            entry.raw[10] = static_cast<std::uint8_t>(reference);
            entry.raw[11] = static_cast<std::uint8_t>(reference >> 8);
            std::copy(entry.name.begin(), entry.name.end(), entry.raw.begin() + 16);
            // Copies the directory name "mscp" into bytes 25 to 28, after the eight-byte name
            // field at 16.
            std::copy(entry.directory.begin(), entry.directory.end(), entry.raw.begin() + 25);
            // Appended last; Matches compares entries in order, so a rewritten certificate's entry
            // moves to the end.
            expected_.files.entries.push_back(entry);
        }
        Touch(false, true);
    }
    const Expected& Result() const { return expected_; }

private:
    Bytes& Table() { return expected_.files.table; }
    // An entry is in use when its first byte is non-zero; the table starts at byte 21 with six
    // bytes per entry.
    bool InUse(std::size_t e) { return Table()[21 + 6 * e] != 0; }
    int Index(std::uint16_t reference) {
        for (std::size_t e = 0; e < 46; ++e)
            if (InUse(e) && (Table()[22 + 6 * e] | Table()[23 + 6 * e] << 8) == reference) return static_cast<int>(e);
        return -1;
    }
    // Gives -1 when no entry is in use, which callers turn into zero records.
    int LastInUse() {
        for (std::size_t e = 46; e-- > 0;)
            if (InUse(e)) return static_cast<int>(e);
        return -1;
    }
    bool HasMscp() {
        for (const sim::EmulatedEntry& e : expected_.files.entries)
            if (e.isDirectory && e.name == "mscp") return true;
        return false;
    }
    sim::EmulatedEntry* Entry(const std::string& directory, const std::string& name) {
        for (sim::EmulatedEntry& e : expected_.files.entries)
            if (!e.isDirectory && e.directory == directory && e.name == name) return &e;
        return nullptr;
    }
    static std::string Name(const char* prefix, std::size_t index, bool upper) {
        // Eight bytes fit a three-letter prefix, two hex digits and the terminator; indices here
        // stay below 46.
        char text[8];
        std::snprintf(text, sizeof text, upper ? "%s%02X" : "%s%02x", prefix, static_cast<unsigned>(index));
        return text;
    }
    void DeleteCertificateEntries(std::size_t index) {
        auto& entries = expected_.files.entries;
        // Both prefixes go, so a key whose class changed keeps no entry of the old kind.
        for (const char* prefix : {"kxc", "ksc"}) {
            const std::string name = Name(prefix, index, false);
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const sim::EmulatedEntry& e) {
                                             return !e.isDirectory && e.directory == "mscp" && e.name == name;
                                         }),
                          entries.end());
        }
    }
    // Keeps the entry's size in raw bytes 1 to 4, little-endian, in step with the content, and
    // clears bit 0x02 of raw byte 5.
    static void SetContent(sim::EmulatedEntry& entry, const Bytes& content) {
        entry.content = content;
        entry.size = static_cast<std::uint32_t>(content.size());
        for (int b = 0; b < 4; ++b) entry.raw[1 + b] = static_cast<std::uint8_t>(entry.size >> (8 * b));
        entry.raw[5] &= static_cast<std::uint8_t>(~0x02);
    }
    // No "cardcf" means no counting. A shorter file is padded to six bytes before counters are
    // raised from offset 0.
    void Touch(bool containers, bool files) {
        sim::EmulatedEntry* cache = Entry("", "cardcf");
        if (cache == nullptr) return;
        Bytes content = cache->content;
        content.resize(6, 0);
        RaiseCache(content, 0, containers, files);
        SetContent(*cache, content);
    }

    Files before_;
    Expected expected_;
};

// ---- ZEMA 3.0 Mavik: the native store ---------------------------------------

class NativeModel {
public:
    // Marks the expectation as native, so Matches checks new names in EF 0002 and not in
    // "cmapfile".
    explicit NativeModel(const Files& before) {
        expected_.files = before;
        expected_.emulated = false;
    }

    // The key by its certificate file and application.
    void AddContainer(std::uint16_t certificate, const Bytes& application, std::uint8_t keySpec) {
        // A key the list does not hold, or a store without a key list, leaves the expectation
        // unchanged.
        const int k = Key(certificate, application);
        if (k < 0) return;
        Bytes& list = *expected_.files.keyList;
        std::uint8_t& index = list[2 + 32 * k];
        if (index == 0xFF) {
            // Takes the lowest index from 0 to 46 that no key holds. A key that already has one
            // keeps it.
            for (unsigned i = 0; i < 47; ++i) {
                bool taken = false;
                for (std::size_t r = 0; 2 + 32 * (r + 1) <= list.size(); ++r) taken = taken || list[2 + 32 * r] == i;
                if (!taken) {
                    index = static_cast<std::uint8_t>(i);
                    break;
                }
            }
        }
        // 1 marks a signature key (specs 2 to 5), 2 key exchange; WriteCertificateLink picks the
        // link file by it.
        list[2 + 32 * k + 7] = keySpec >= 2 && keySpec <= 5 ? 1 : 2;
        // The key size comes from bit 0x20 of the key's byte 5: set means 2048 bits, clear 1024.
        const std::uint16_t bits = (list[2 + 32 * k + 5] & 0x20) != 0 ? 2048 : 1024;
        Bytes& map = *expected_.files.map;
        // A map that is not a header plus whole records counts as empty and is rebuilt from zero
        // records.
        std::size_t count = map.size() >= kMapHeader + kRecord && (map.size() - kMapHeader) % kRecord == 0
                                ? (map.size() - kMapHeader) / kRecord
                                : 0;
        if (count < static_cast<std::size_t>(index) + 1) {
            count = static_cast<std::size_t>(index) + 1;
            map.resize(kMapHeader + count * kRecord, 0);
        }
        // The header is rewritten for the new length: two records give 01 AC, followed by the
        // fixed 04 3D 00.
        map[0] = static_cast<std::uint8_t>(count * kRecord >> 8);
        map[1] = static_cast<std::uint8_t>(count * kRecord);
        map[2] = 0x04;
        map[3] = 0x3D;
        map[4] = 0x00;
        const std::size_t at = kMapHeader + index * kRecord;
        bool other = false;
        // Leaves out the record being filled, so re-adding the default container keeps it default.
        for (std::size_t r = 0; r < count; ++r) other = other || (r != index && (map[kMapHeader + r * kRecord + 80] & 0x02) != 0);
        FillRecord(map, at, !other, keySpec, bits);
        expected_.newNames.insert(at);
        Touch(true, false);
    }
    // A key without a container index gets no link.
    void WriteCertificateLink(std::uint16_t certificate, const Bytes& application) {
        const int k = Key(certificate, application);
        if (k < 0) return;
        const Bytes& list = *expected_.files.keyList;
        const std::uint8_t index = list[2 + 32 * k];
        if (index == 0xFF) return;
        // Removes links of both kinds first, so a key that changed usage keeps only one link.
        DeleteLinks(index);
        // Link content: 00 09 01 3D 00, the certificate file id big-endian, then the AID. For
        // 0x4331 this gives 0009013D004331 followed by the AID.
        Bytes link{0x00, 0x09, 0x01, 0x3D, 0x00, static_cast<std::uint8_t>(certificate >> 8), static_cast<std::uint8_t>(certificate)};
        link.insert(link.end(), application.begin(), application.end());
        expected_.files.links[static_cast<std::uint16_t>((list[2 + 32 * k + 7] == 1 ? 0x1200 : 0x1100) + index)] = link;
        Touch(false, true);
    }
    void RemoveContainer(std::uint16_t certificate, const Bytes& application) {
        const int k = Key(certificate, application);
        if (k < 0) return;
        Bytes& list = *expected_.files.keyList;
        const std::uint8_t index = list[2 + 32 * k];
        if (index == 0xFF) return;
        // The key loses its index before the default is reassigned. Its record then cannot be
        // chosen again.
        list[2 + 32 * k] = 0xFF;
        Bytes& map = *expected_.files.map;
        const std::size_t at = kMapHeader + index * kRecord;
        if (at + kRecord <= map.size()) {
            const bool wasDefault = (map[at + 80] & 0x02) != 0;
            std::fill_n(map.begin() + static_cast<long>(at), kRecord, 0);
            bool other = false;
            for (std::size_t r = kMapHeader; r + kRecord <= map.size(); r += kRecord) other = other || (map[r + 80] & 0x02) != 0;
            // The new default is the first record with the valid bit whose index some key still
            // holds.
            if (wasDefault && !other)
                for (std::size_t r = kMapHeader, j = 0; r + kRecord <= map.size(); r += kRecord, ++j) {
                    bool listed = false;
                    for (std::size_t e = 0; 2 + 32 * (e + 1) <= list.size(); ++e) listed = listed || list[2 + 32 * e] == j;
                    if ((map[r + 80] & 0x01) != 0 && listed) {
                        map[r + 80] |= 0x02;
                        break;
                    }
                }
        }
        DeleteLinks(index);
        // Only the container counter rises, even when links were deleted with the container.
        Touch(true, false);
    }
    void RemoveCertificateLink(std::uint16_t certificate, const Bytes& application) {
        const int k = Key(certificate, application);
        if (k < 0) return;
        const std::uint8_t index = (*expected_.files.keyList)[2 + 32 * k];
        if (index == 0xFF) return;
        // The file counter rises only when a link was actually there to delete.
        const std::size_t links = expected_.files.links.size();
        DeleteLinks(index);
        if (expected_.files.links.size() != links) Touch(false, true);
    }
    const Expected& Result() const { return expected_; }

private:
    int Key(std::uint16_t certificate, const Bytes& application) {
        if (!expected_.files.keyList) return -1;
        const Bytes& list = *expected_.files.keyList;
        for (std::size_t r = 0; 2 + 32 * (r + 1) <= list.size(); ++r) {
            const std::uint8_t* record = list.data() + 2 + 32 * r;
            // Matches the file id in bytes 8 and 9 and the AID as a prefix of bytes 16 onward.
            if ((record[8] << 8 | record[9]) == certificate && std::equal(application.begin(), application.end(), record + 16))
                return static_cast<int>(r);
        }
        return -1;
    }
    void DeleteLinks(std::uint8_t index) {
        expected_.files.links.erase(static_cast<std::uint16_t>(0x1200 + index));
        expected_.files.links.erase(static_cast<std::uint16_t>(0x1100 + index));
    }
    void Touch(bool containers, bool files) {
        // The counters sit at bytes 7 and 10 from base 5, so a cache shorter than 11 bytes, or
        // none, is left alone.
        if (expected_.files.cache && expected_.files.cache->size() >= 11) RaiseCache(*expected_.files.cache, 5, containers, files);
    }

    Expected expected_;
};

}  // namespace containermodel
