/*
 * Builds, for each card type that has a key table, the list of key objects the rest of the stack
 * uses, from compact constant tables. A type's table is an array of runs. Each run stands either
 * for one key or for a numbered series of keys that share a name pattern, an application, a
 * certificate file and a placement. TableFor finds a type's table, Count sums its runs, and
 * MakeKey expands one member of a run into a full MdKeyObject. MdKeyTable fills the caller's array
 * in table order: runs first to last, and each run's numbers in ascending order.
 */
#include "minidriver/MdKeyTables.h"

#include <cstdio>
#include <cstring>

#include "minidriver/MdCard.h"
#include "minidriver/MdCardType.h"

using namespace plat;

namespace {

// An application identifier of exactly seven bytes; MakeKey copies all seven and sets both the
// key's and the certificate file's AID length to 7.
struct MdAid {
    std::uint8_t bytes[7];
};

constexpr MdAid kPorvidApp = {{0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02}};
constexpr MdAid kWqApp = {{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01}};
constexpr MdAid kExtApp = {{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0D, 0x01}};

// Where a key's certificate lies: a transparent file, the transparent file
// fid + n, or record n of a record file.
enum class CertificateAt { File, FilePlusN, RecordN };

// One row of a table: one key (first = last = 0), or the keys n = first to
// last, whose reference is reference + n and whose name has n for its %d.
struct MdKeyRun {
    std::uint16_t reference;
    std::uint8_t first;
    std::uint8_t last;
    const char* name;
    std::uint8_t keyType;
    const MdAid* application;
    std::uint16_t fid;
    CertificateAt at;
    // When set, MakeKey marks the certificate file for recreation and gives it
    // MdCard::CreateKeyFile as its FCP builder; otherwise the builder stays null.
    bool recreate;
};

using A = CertificateAt;

// Card type 3: the signature card.
constexpr MdKeyRun kT3[] = {
    {0x0000, 0, 0, "Advanced Signature Key", MdKeySignatureCard, &kPorvidApp, 0xC000, A::File, false},
    {0x0001, 0, 0, "Private Encryption Key", MdKeySignatureCard, &kPorvidApp, 0xC200, A::File, false},
    {0x0002, 0, 0, "Private Auth. Key", MdKeySignatureCard, &kPorvidApp, 0xC500, A::File, false},
};

// Card type 2: ZEMA 3.0 Mavik, certificate files recreated on every write.
constexpr MdKeyRun kT2[] = {
    {0x0700, 1, 6, "WQ RSA Key %d", MdKeyZema3Wq, &kWqApp, 0x4330, A::FilePlusN, true},
    {0x0800, 1, 6, "EXT RSA Key %d", MdKeyZema3Ext, &kExtApp, 0x4330, A::FilePlusN, true},
};

// Card type 6: ZEMA 4.0 Mavik: the WQ keys, the keys of the Porvid
// application, the EXT keys.
constexpr MdKeyRun kT6[] = {
    {0x0900, 1, 6, "WQ RSA Key %d", MdKeyZema4Wq, &kWqApp, 0xC000, A::RecordN, false},
    {0x0900, 7, 12, "WQ ECC Key %d", MdKeyZema4Wq, &kWqApp, 0xC000, A::RecordN, false},
    {0x0801, 0, 0, "PrK.ICC.ADS.ECC", MdKeyZema4Porvid, &kPorvidApp, 0xC000, A::File, false},
    {0x0802, 0, 0, "PrK.ICC.ENC.ECC", MdKeyZema4Porvid, &kPorvidApp, 0xC200, A::File, false},
    {0x0803, 0, 0, "PrK.ICC.AUT.ECC", MdKeyZema4Porvid, &kPorvidApp, 0xC500, A::File, false},
    {0x0807, 0, 0, "PrK.ICC.AUT.RSA", MdKeyZema4Porvid, &kPorvidApp, 0xC600, A::File, false},
    {0x0808, 0, 0, "PrK.ICC.ENC.RSA", MdKeyZema4Porvid, &kPorvidApp, 0xC700, A::File, false},
    {0x0809, 0, 0, "PrK.ICC.ADS.RSA", MdKeyZema4Porvid, &kPorvidApp, 0xC800, A::File, false},
    {0x080A, 0, 0, "PrK.ICC.ENC.RSA2K", MdKeyZema4Porvid, &kPorvidApp, 0xC900, A::File, false},
    {0x0600, 1, 16, "EXT RSA Key %d", MdKeyZema4Ext, &kExtApp, 0xC000, A::RecordN, false},
    {0x0600, 17, 32, "EXT ECC Key %d", MdKeyZema4Ext, &kExtApp, 0xC000, A::RecordN, false},
};

struct MdTypeTable {
    std::uint32_t cardType;
    const MdKeyRun* runs;
    std::size_t runCount;
};

constexpr MdTypeTable kTables[] = {
    {MdCardZema3Signature, kT3, sizeof kT3 / sizeof kT3[0]},
    {MdCardZema3Mavik, kT2, sizeof kT2 / sizeof kT2[0]},
    {MdCardZema4Mavik16, kT6, sizeof kT6 / sizeof kT6[0]},
};

const MdTypeTable* TableFor(std::uint32_t cardType) {
    for (const MdTypeTable& table : kTables)
        if (table.cardType == cardType) return &table;
    return nullptr;
}

// Adds one for each single-key row (last == 0) and last - first + 1 for each numbered run; for
// card type 6 that is 6 + 6 + 7 + 16 + 16 = 51, matching kMdMaxKeyObjects.
std::uint32_t Count(const MdTypeTable& table) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < table.runCount; ++i) {
        const MdKeyRun& run = table.runs[i];
        count += run.last == 0 ? 1u : static_cast<std::uint32_t>(run.last - run.first + 1);
    }
    return count;
}

// Example: the first type-2 row with n = 3 gives reference 0x0703, name "WQ RSA Key 3" and, being
// FilePlusN, certificate fid 0x4333. A single-key row is always called with n = 0, so it keeps the
// row's own reference and fid.
MdKeyObject MakeKey(const MdKeyRun& run, std::uint8_t n) {
    MdKeyObject key;
    key.keyReference = static_cast<std::uint16_t>(run.reference + n);
    // A single key's name has no %d and is copied as it stands; copying at most 23 bytes into the
    // zero-initialised array keeps its terminator. A numbered name is formatted with n and cut by
    // snprintf to fit.
    if (run.last == 0)
        std::strncpy(key.name, run.name, sizeof key.name - 1);
    else
        std::snprintf(key.name, sizeof key.name, run.name, n);
    std::memcpy(key.aid, run.application->bytes, sizeof run.application->bytes);
    key.aidLength = sizeof run.application->bytes;
    key.keyType = run.keyType;
    MdFileRef& file = key.certificate;
    file.fid = run.at == A::FilePlusN ? static_cast<std::uint16_t>(run.fid + n) : run.fid;
    std::memcpy(file.aid, key.aid, key.aidLength);
    file.aidLength = key.aidLength;
    // Only a RecordN certificate names a record, record n of the file fid; the other placements
    // leave the record fields untouched.
    if (run.at == A::RecordN) {
        file.records[0] = n;
        file.recordCount = 1;
    }
    file.recreate = run.recreate ? 1 : 0;
    file.fcpBuilder = run.recreate ? MdCard::CreateKeyFile : nullptr;
    return key;
}

}  // namespace

std::uint32_t MdKeyTableSize(std::uint32_t cardType) {
    const MdTypeTable* table = TableFor(cardType);
    return table != nullptr ? Count(*table) : 0;
}

// With no array or too little room, count reports the number needed so the caller can allocate and
// call again; keys is not written in that case.
LONG MdKeyTable(std::uint32_t cardType, MdKeyObject* keys, std::uint32_t capacity, std::uint32_t& count) {
    const MdTypeTable* table = TableFor(cardType);
    if (table == nullptr) return SCARD_E_UNKNOWN_CARD;
    const std::uint32_t needed = Count(*table);
    if (keys == nullptr || capacity < needed) {
        count = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < table->runCount; ++i) {
        const MdKeyRun& run = table->runs[i];
        if (run.last == 0) {
            keys[at++] = MakeKey(run, 0);
            continue;
        }
        for (unsigned n = run.first; n <= run.last; ++n) keys[at++] = MakeKey(run, static_cast<std::uint8_t>(n));
    }
    count = at;
    return SCARD_S_SUCCESS;
}
