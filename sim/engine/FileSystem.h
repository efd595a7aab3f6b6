// The card's file system: the master file, dedicated files (by file
// identifier and by name), transparent and record EFs, short file
// identifiers, life cycle states and expanded-format access rules, together
// with the PINs and keys that a DF holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/engine/Apdu.h"
#include "sim/engine/Keys.h"

namespace sim {

// One security condition of an access rule.
struct Condition {
    enum class Kind { Always, Never, AnyOf, AllOf };
    Kind kind = Kind::Always;
    std::vector<std::uint8_t> refs;  // PIN or key references

    static Condition Always() { return {Kind::Always, {}}; }
    static Condition Never() { return {Kind::Never, {}}; }
    static Condition Ref(std::uint8_t r) { return {Kind::AnyOf, {r}}; }
};

// Expanded-format access rules (tag AB): a condition per instruction byte.
// A file without rules allows everything; a file with rules refuses every
// instruction they do not name.
struct AccessRules {
    bool present = false;
    std::map<std::uint8_t, Condition> byIns;

    static std::optional<AccessRules> Parse(const std::uint8_t* data, std::size_t size);
    Bytes Encode() const;
    AccessRules& Allow(std::initializer_list<std::uint8_t> ins, Condition c);
};

struct Pin {
    Bytes value;
    std::uint8_t maxTries = 3;
    std::uint8_t triesLeft = 3;
    bool transport = false;       // must be changed from its transport value first
    Bytes transportValue;
    int pukRef = -1;              // reference of the PUK that unblocks it
    std::size_t minLength = 4;
    std::size_t maxLength = 24;
    std::size_t fieldLength = 0;  // > 0: values arrive padded to this length
    std::uint8_t padByte = 0xFF;
};

struct KeyObject {
    CardKey key;
    bool sign = true;
    bool decipher = false;       // RSA DECIPHER, or EC key agreement
    std::vector<std::uint8_t> useRefs;  // any of these verified allows use; empty: always
};

enum class FileType { Df, Transparent, Records };

enum : std::uint8_t {
    kLcsCreation = 0x01,
    kLcsInitialisation = 0x03,
    kLcsDeactivated = 0x04,
    kLcsActivated = 0x05,
};

struct File {
    FileType type = FileType::Transparent;
    std::uint16_t fid = 0;
    Bytes name;            // DF name (AID)
    int sfi = -1;          // short file identifier, -1 for none
    bool sfiImplicit = false;  // taken from the file identifier, not the template
    std::uint8_t lcs = kLcsActivated;
    bool internal = false; // internal EF (key components): never readable
    AccessRules rules;

    // Transparent EF: fixed size; content starts as zero bytes.
    Bytes data;
    // Record EF: linear, variable records up to maxRecordLength each.
    std::vector<Bytes> records;
    std::size_t maxRecords = 254;
    std::size_t maxRecordLength = 255;
    std::size_t sizeLimit = 0;  // total bytes of the records, 0 for none

    // DF
    File* parent = nullptr;
    std::vector<std::unique_ptr<File>> children;
    std::map<std::uint8_t, Pin> pins;
    std::map<std::uint8_t, KeyObject> keys;
    int defaultSignKey = -1;     // used by COMPUTE DIGITAL SIGNATURE without a set environment
    int defaultDecipherKey = -1;

    bool IsDf() const { return type == FileType::Df; }
    bool Operational() const { return lcs == kLcsActivated || lcs == kLcsDeactivated; }
    std::size_t Footprint() const;  // memory the file takes, children included

    File* Child(std::uint16_t id);
    File* ChildBySfi(int sfi);
    File* FindByName(const Bytes& aid);  // this DF or below, depth first
    File& Add(std::unique_ptr<File> f);
    bool Remove(File* f);
    // A copy of the file and everything below it, its PINs and keys
    // included, with no parent.
    std::unique_ptr<File> CopyTree() const;

    Bytes Fcp() const;
};

// A file from a CREATE FILE template (62 ...); nothing when the template is
// malformed or names no file identifier.
std::unique_ptr<File> FileFromFcp(const std::uint8_t* data, std::size_t size);

}  // namespace sim
