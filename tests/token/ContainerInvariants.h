// What a Mavik card's container files may name, read straight from the
// simulated card (its own reading of the files, ContainerView.h):
//
// - Always, after any cut: a valid container (its map record flagged valid)
//   has its key (ZEMA 3.0: exactly one key of the key list has its index;
//   ZEMA 4.0: its table entry is in use); a certificate link (ZEMA 3.0:
//   EF 1100 + i, 1200 + i) or certificate entry (ZEMA 4.0: ksc / kxc NN)
//   names a certificate the card holds whole, and an entry's key is the one
//   its table entry holds. Files that do not parse count as well.
// - Once a container step has ended (and after the next one on the card,
//   which mends what a cut left): no key or table entry keeps an index
//   whose container is not valid, and no link or certificate entry is left
//   of a container that is not.
//
// A container's key may lack its link or certificate entry: a missing
// container, or a missing link, is a lesser harm than one that names what is
// not there.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/engine/Card.h"
#include "sim/images/ContainerView.h"

namespace containerinvariants {

using sim::Bytes;

constexpr std::size_t kRecord = 86;

inline std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A DER certificate's whole element at the start of bytes.
inline bool StartsWithWholeCertificate(const Bytes& bytes) {
    if (bytes.size() < 4 || bytes[0] != 0x30) return false;
    std::size_t length = 0, header = 0;
    if (bytes[1] < 0x80) {
        length = bytes[1];
        header = 2;
    } else if (bytes[1] == 0x81) {
        length = bytes[2];
        header = 3;
    } else if (bytes[1] == 0x82) {
        length = static_cast<std::size_t>(bytes[2]) << 8 | bytes[3];
        header = 4;
    } else {
        return false;
    }
    return length > 0 && header + length <= bytes.size();
}

inline bool ValidRecord(const Bytes& records, std::size_t i) {
    return (i + 1) * kRecord <= records.size() && (records[i * kRecord + 80] & 0x01) != 0;
}

// ---- ZEMA 3.0 Mavik: the "MSCP" directory ----------------------------------

inline sim::File* Application(sim::File& mf, const Bytes& aid) { return mf.FindByName(aid); }

inline void CheckNative(sim::Card& card, bool ended, std::vector<std::string>& problems) {
    const sim::NativeContainers native = sim::ReadNativeContainers(card.Mf());
    if (!native.present || !native.keyList) return;
    const Bytes& list = *native.keyList;
    if (list.size() < 2 || (list.size() - 2) % 32 != 0) {
        problems.push_back("the key list does not parse");
        return;
    }
    bool kept = false;
    for (std::size_t k = 0; 2 + 32 * k < list.size(); ++k) kept = kept || list[2 + 32 * k] != 0xFF;
    // A map a cut took while it grew (missing, or made and not written)
    // holds no container; the next step makes it again.
    const Bytes map = native.map ? *native.map : Bytes(5, 0x00);
    const bool blank = std::all_of(map.begin(), map.end(), [](std::uint8_t b) { return b == 0; });
    if (ended && blank && kept) problems.push_back("keys keep indexes without a map");
    if (map.size() < 5 || (map.size() - 5) % kRecord != 0 ||
        (!blank && ((static_cast<std::size_t>(map[0]) << 8 | map[1]) != map.size() - 5 || map[2] != 0x04 ||
                    map[3] != 0x3D || map[4] != 0x00))) {
        problems.push_back("the map does not parse");
        return;
    }
    const Bytes records(map.begin() + 5, map.end());
    const std::size_t keys = (list.size() - 2) / 32, containers = records.size() / kRecord;
    auto index = [&](std::size_t k) { return list[2 + 32 * k]; };
    auto usage = [&](std::size_t k) { return list[2 + 32 * k + 7]; };
    for (std::size_t i = 0; i < containers; ++i) {
        if (!ValidRecord(records, i)) continue;
        std::size_t owners = 0;
        for (std::size_t k = 0; k < keys; ++k) owners += index(k) == i;
        if (owners != 1) problems.push_back("container " + Hex(unsigned(i), 2) + " has " + std::to_string(owners) + " keys");
    }
    for (std::size_t k = 0; k < keys; ++k)
        if (ended && index(k) != 0xFF && !ValidRecord(records, index(k)))
            problems.push_back("key " + std::to_string(k) + " keeps container " + Hex(index(k), 2) + ", which is not valid");
    for (const auto& [fid, link] : native.links) {
        const std::string name = "link EF " + Hex(fid, 4);
        const std::size_t i = fid & 0xFF;
        bool owned = false;
        for (std::size_t k = 0; k < keys; ++k)
            owned = owned || (index(k) == i && (usage(k) == 1) == ((fid & 0xFF00) == 0x1200));
        if (!ValidRecord(records, i) || !owned) {
            // No container shows it: what a cut left, for the next step.
            if (ended) problems.push_back(name + " is left of no valid container");
            continue;
        }
        if (link.size() != 14 || link[0] != 0 || link[1] != 9 || link[2] != 0x01 || link[3] != 0x3D || link[4] != 0) {
            problems.push_back(name + " does not parse");
            continue;
        }
        const std::uint16_t certificateFid = static_cast<std::uint16_t>(link[5] << 8 | link[6]);
        sim::File* application = Application(card.Mf(), Bytes(link.begin() + 7, link.end()));
        sim::File* certificate = application != nullptr ? application->Child(certificateFid) : nullptr;
        if (certificate == nullptr || !StartsWithWholeCertificate(certificate->data))
            problems.push_back(name + " names certificate " + Hex(certificateFid, 4) + ", which the card does not hold");
    }
}

// ---- ZEMA 4.0 Mavik: the container table and the emulated files -------------

// The certificate a card key reference reaches: the certificate record of the
// key's number in the MSCP application (09nn) or the Ext. application (06nn).
inline bool HoldsCertificate(sim::Card& card, std::uint16_t keyReference) {
    const char* aid = (keyReference & 0xFF00) == 0x0900 ? "D276000003 0C01"
                      : (keyReference & 0xFF00) == 0x0600 ? "D276000003 0D01"
                                                          : nullptr;
    if (aid == nullptr) return false;
    sim::File* application = Application(card.Mf(), sim::FromHex(aid));
    sim::File* certificates = application != nullptr ? application->Child(0xC000) : nullptr;
    const std::size_t record = keyReference & 0xFF;
    if (certificates == nullptr || record == 0 || record > certificates->records.size()) return false;
    return StartsWithWholeCertificate(certificates->records[record - 1]);
}

inline void CheckEmulated(sim::Card& card, bool ended, std::vector<std::string>& problems) {
    const sim::EmulatedContainers emulated = sim::ReadEmulatedContainers(card.Mf());
    if (!emulated.hasTable || !emulated.hasFileSystem) return;
    const Bytes& table = emulated.table;
    if (table.size() != 297 || table[0] == 0 || table[1] != 0x15 || table[2] != 0x73) {
        problems.push_back("the container table does not parse");
        return;
    }
    if (!emulated.directoryValid) {
        problems.push_back("the directory does not parse");
        return;
    }
    auto inUse = [&](std::size_t i) { return table[21 + 6 * i] != 0; };
    auto reference = [&](std::size_t i) {
        return static_cast<std::uint16_t>(table[21 + 6 * i + 1] | table[21 + 6 * i + 2] << 8);
    };
    const sim::EmulatedEntry* map = emulated.Find("mscp", "cmapfile");
    Bytes records = map != nullptr ? map->content : Bytes{};
    if (records.size() == 1 && records[0] == 0) records.clear();  // made, nothing written yet
    if (records.size() % kRecord != 0) {
        problems.push_back("cmapfile does not parse");
        return;
    }
    for (std::size_t i = 0; i < records.size() / kRecord; ++i)
        if (ValidRecord(records, i) && (i >= 46 || !inUse(i)))
            problems.push_back("container " + Hex(unsigned(i), 2) + " has no table entry");
    for (std::size_t i = 0; i < 46; ++i)
        if (ended && inUse(i) && !ValidRecord(records, i))
            problems.push_back("table entry " + Hex(unsigned(i), 2) + " keeps a container that is not valid");
    for (const sim::EmulatedEntry& entry : emulated.entries) {
        if (entry.isDirectory || entry.directory != "mscp" || entry.name.size() != 5) continue;
        const std::string prefix = entry.name.substr(0, 3);
        if (prefix != "ksc" && prefix != "kxc") continue;
        const unsigned i = static_cast<unsigned>(std::stoul(entry.name.substr(3), nullptr, 16));
        if (!HoldsCertificate(card, entry.keyReference))
            problems.push_back(entry.name + " names key " + Hex(entry.keyReference, 4) + ", whose certificate the card does not hold");
        if (i >= 46 || !inUse(i) || reference(i) != entry.keyReference)
            problems.push_back(entry.name + " is not its table entry's key");
        else if (ended && !ValidRecord(records, i))
            problems.push_back(entry.name + " is left of no valid container");
    }
}

// What the files name that does not exist; with ended, also what a container
// step left part-way. Empty when all is well.
inline std::vector<std::string> Problems(sim::Card& card, bool ended) {
    std::vector<std::string> problems;
    CheckNative(card, ended, problems);
    CheckEmulated(card, ended, problems);
    return problems;
}

}  // namespace containerinvariants
