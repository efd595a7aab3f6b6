// The minidriver container files of a simulated Mavik card, read straight
// from its file system as another middleware finds them on the card:
//
// ZEMA 4.0 Mavik (mavik-z4 and the other kinds with the emulated file
// system): the container table (the EF with short identifier 7 under the
// MF), and in the application D2 76 00 00 03 0B 01 the directory EF 8042
// (version, count, 34-byte entries) whose plain files hold their content in
// a record of EF 8043 (access 1 and 3) or EF 8044 (others), cut to the
// entry's size, and whose key-linked files (key reference not 0) hold none
// of their own.
//
// ZEMA 3.0 Mavik (mavik-z3): the directory named "MSCP" with the key list
// EF 80FF, the container map EF 0002, the cache file EF 8001 and the link
// files EF 1100 + i and 1200 + i.
//
// DumpContainerFiles writes them as text (what `zema-card-sim
// --dump-containers` prints).
//
// ContainerProblems tells what the files name that the card does not hold
// (`zema-card-sim --check-containers`):
// - always, after any cut: a valid container (its map record flagged valid)
//   has its key (ZEMA 3.0: exactly one key of the key list keeps its index;
//   ZEMA 4.0: its table entry is in use); the link (ZEMA 3.0: EF 1100 + i,
//   1200 + i) or certificate entry (ZEMA 4.0: ksc / kxc NN) of a valid
//   container names a certificate the card holds whole, and an entry's key
//   is the one its table entry holds; the files parse;
// - with ended (once a container step has ended, and after the next one on
//   the card, which mends what a cut left), also: no key or table entry
//   keeps an index whose container is not valid, no link or certificate
//   entry is left of a container that is not, and no map is missing that
//   keys need.
// A container's key may lack its link or certificate entry, and a key its
// container: what is missing is a lesser harm than what names what is not
// there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/engine/FileSystem.h"

namespace sim {

struct EmulatedEntry {
    std::string directory;  // empty for the root
    std::string name;
    bool isDirectory = false;
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    std::uint8_t access = 0;
    std::uint8_t type = 0;
    std::uint8_t record = 0;
    std::uint8_t container = 0;
    std::uint16_t keyReference = 0;
    Bytes raw;      // the 34 bytes as stored
    Bytes content;  // a plain file's content; nothing for the others
};

struct EmulatedContainers {
    bool hasTable = false;
    Bytes table;  // 297 bytes
    bool hasFileSystem = false;
    bool directoryValid = false;  // version 01 and as long as its count says
    Bytes directory;              // the directory file's bytes
    std::vector<EmulatedEntry> entries;  // in the file's order, free ones left out

    // The file (directory, name) compared without regard to case; null.
    const EmulatedEntry* Find(const std::string& directory, const std::string& name) const;
};

struct NativeContainers {
    bool present = false;  // the directory "MSCP"
    std::optional<Bytes> keyList, map, cache;
    std::map<std::uint16_t, Bytes> links;  // every EF 1100..12FF there is
};

EmulatedContainers ReadEmulatedContainers(File& mf);
NativeContainers ReadNativeContainers(File& mf);
// Both, as text; empty when the card keeps neither.
std::string DumpContainerFiles(File& mf);
// One line per problem; none when all is well.
std::vector<std::string> ContainerProblems(File& mf, bool ended);

}  // namespace sim
