// Keys the card keeps in record files: a key-description record (A0 ...)
// in a record EF of the DF names the key reference, the internal EF and the
// records that hold the key's components, and the conditions of its use.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "sim/engine/FileSystem.h"

namespace sim {

struct ResolvedKey : KeyObject {
    KeyObject* entry = nullptr;   // the DF's key table entry, when the key lives there
    File* keyFile = nullptr;      // the internal EF, when the key lives in records
    int firstRecord = 0;          // its first record (1-based)
    Bytes* description = nullptr; // its key-description record, when it lives in records
};

// The key with this reference described by a key-description record of the
// DF, with its components read from the key file; nothing when no record
// names it or its components do not make a key.
std::optional<ResolvedKey> KeyFromRecords(File& df, std::uint8_t ref);

// Every key the DF holds itself, by reference: those its key-description
// records describe (as the card finds them, first), then those of its key
// table under a reference no description names.
std::vector<std::pair<std::uint8_t, CardKey>> KeysHeldBy(File& df);

// Writes a key's components back into the records it came from.
bool StoreKeyInRecords(const ResolvedKey& where, const CardKey& key);

// A key generated on another curve than its key-description record names:
// the record then names the new curve and its size. False for a key that
// lives in no records, on a curve the records have no code for.
bool DescribeEcCurve(const ResolvedKey& where, const CardKey& key);

}  // namespace sim
