// File creation and key storage on a card, over its card object's commands:
// applications with their security-environment and key-description files,
// private and public keys, data-object files, key-description records and
// the places keys take.
#include "card/CardStorage.h"

#include <algorithm>

#include <cryptopp/secblock.h>

#include "card/FcpTemplates.h"
#include "card/ZEMA_Card.h"

using namespace plat;

namespace {

constexpr std::uint8_t TAG_KEY_REFERENCE = 0x83;
// SEARCH RECORD's answer when no record holds the pattern.
constexpr std::uint16_t kSwRecordNotFound = 0x6A83;
constexpr std::uint8_t kFreeKeyReference = 0xFE;
constexpr std::uint8_t kLastRecordNumber = 0xFE;
// The public exponent's field in the key file of a ZEMA 4.0 card.
constexpr std::uint32_t kZema4ExponentField = 8;
constexpr std::uint32_t kKeyRecords = 6;
constexpr std::uint32_t kMaxFileSize = 0xFFFF;
// The most a key place's record holds that is not in use.
constexpr std::size_t kShortRecord = 5;
// The status words that say a key place's file or record is not there.
constexpr std::uint16_t kPlaceNotThere[] = {0x6A82, 0x6A83};

// The SEARCH RECORD pattern of a key's description: 83 01 reference | 80.
std::vector<std::uint8_t> NamedKeyPattern(std::uint8_t keyReference) {
    return {TAG_KEY_REFERENCE, 0x01, static_cast<std::uint8_t>(keyReference | 0x80)};
}

// 00 and FF both mean that the key has no record base.
bool HasRecordBase(std::uint8_t base) { return base != 0x00 && base != 0xFF; }

bool Given(const CardStorage::KeyPart& part) { return part.data != nullptr && part.length > 0; }

// The result of a step that did not end with 9000: its own code, never 0.
LONG Failure(LONG rv) { return rv != SCARD_S_SUCCESS ? rv : SCARD_F_UNKNOWN_ERROR; }

// The value of part right-aligned in width bytes, the bytes before it zero.
// Leading zero bytes of the value may go; a value that needs more than width
// bytes gives false.
bool FitInto(const CardStorage::KeyPart& part, std::uint32_t width, CryptoPP::SecByteBlock& out) {
    std::uint32_t skip = 0;
    while (skip < part.length && part.data[skip] == 0x00) ++skip;
    const std::uint32_t significant = part.length - skip;
    if (significant > width) return false;
    out.CleanNew(width);  // zero-filled
    std::copy(part.data + skip, part.data + part.length, out.begin() + (width - significant));
    return true;
}

}  // namespace

// ---- Applications and files ------------------------------------------------------

LONG CardStorage::Create(const std::vector<std::uint8_t>& fcp, bool* made) {
    const LONG rv = card_.CreateFile(fcp);
    const bool refused = card_.MemoryUnchanged();
    if (made != nullptr) *made = !refused;
    if (rv != SCARD_S_SUCCESS) return rv;
    return refused ? SCARD_F_UNKNOWN_ERROR : SCARD_S_SUCCESS;
}

LONG CardStorage::CreateApplicationDF(std::uint16_t dfFid, const std::uint8_t* name, std::uint32_t nameLength,
                                      std::uint16_t seFid, std::uint16_t recordFid, std::uint8_t recordCount,
                                      bool* made) {
    if (made != nullptr) *made = false;
    const std::vector<std::uint8_t> df = fcp::ApplicationDF(dfFid, name, nameLength);
    if (df.empty()) return SCARD_E_INVALID_PARAMETER;

    LONG rv = Create(df, made);
    if (rv != SCARD_S_SUCCESS) return rv;
    rv = card_.SelectByName(name, nameLength);
    if (!card_.Succeeded(rv)) return Failure(rv);

    if (seFid != 0) {
        rv = Create(fcp::SecurityEnvironmentFile(seFid));
        if (rv != SCARD_S_SUCCESS) return rv;
        const std::vector<std::uint8_t> record = fcp::SecurityEnvironmentRecord();
        rv = card_.AppendRecord(record.data(), static_cast<std::uint32_t>(record.size()));
        if (!card_.Succeeded(rv)) return Failure(rv);
        rv = card_.ActivateFile();
        if (!card_.Succeeded(rv)) return Failure(rv);
    }
    if (recordFid != 0) return Create(fcp::KeyRecordFile(recordFid, recordCount));
    return SCARD_S_SUCCESS;
}

LONG CardStorage::CreateRecordFile(std::uint16_t recordFid, std::uint8_t recordCount, bool* made) {
    const LONG rv = Create(fcp::KeyRecordFile(recordFid, recordCount), made);
    if (rv != SCARD_S_SUCCESS) return rv;
    const LONG selected = card_.SelectEF(recordFid);
    return card_.Succeeded(selected) ? SCARD_S_SUCCESS : Failure(selected);
}

LONG CardStorage::CreateDataFile(std::uint16_t fid, const std::uint8_t* data, std::uint32_t length, bool protect,
                                 bool* made) {
    if (made != nullptr) *made = false;
    if (data == nullptr || length == 0 || length > kMaxFileSize) return SCARD_E_INVALID_PARAMETER;
    if (card_.Succeeded(card_.SelectEF(fid))) return SCARD_F_UNKNOWN_ERROR;
    if (Create(fcp::DataObjectFile(fid, static_cast<std::uint16_t>(length), protect), made) != SCARD_S_SUCCESS)
        return SCARD_F_UNKNOWN_ERROR;
    // Made in its initialisation state, the file is activated only once it
    // holds all its data.
    if (!card_.Succeeded(card_.SelectEF(fid)) || !card_.Succeeded(card_.UpdateBinaryAt(0, data, length)) ||
        !card_.Succeeded(card_.ActivateFile()))
        return SCARD_F_UNKNOWN_ERROR;
    return SCARD_S_SUCCESS;
}

LONG CardStorage::FinishFile(std::uint16_t fid) {
    LONG rv = card_.SelectEF(fid);
    if (card_.Succeeded(rv)) rv = card_.ActivateFile();
    return card_.Succeeded(rv) ? SCARD_S_SUCCESS : Failure(rv);
}

LONG CardStorage::DeleteChildFile(std::uint16_t fid) {
    LONG rv = card_.SelectEF(fid);
    if (card_.Succeeded(rv)) rv = card_.DeleteFile();
    return card_.Succeeded(rv) ? SCARD_S_SUCCESS : Failure(rv);
}

// ---- Keys ---------------------------------------------------------------------------

LONG CardStorage::WriteRsaPrivateKey(std::uint16_t fid, std::uint32_t modulusLength, std::uint32_t exponentLength,
                                     KeyPart p, KeyPart q, KeyPart dP, KeyPart dQ, KeyPart qInv, const std::uint8_t* e,
                                     bool raw, const std::uint8_t* rawData, std::uint8_t recordBase, NewFile made,
                                     bool* created) {
    if (created != nullptr) *created = false;
    const bool rawMode = raw && rawData != nullptr;
    const bool complete = Given(p) && Given(q) && Given(dP) && Given(dQ) && Given(qInv) && e != nullptr &&
                          modulusLength > 0 && exponentLength > 0;
    if (!rawMode && !complete) return SCARD_E_INVALID_PARAMETER;
    if (rawMode && modulusLength == 0) return SCARD_E_INVALID_PARAMETER;

    // On a ZEMA 4.0 card with a record base the key file is there and its
    // records are rewritten; in every other case the file is made here, and
    // a new file numbers its records from 1.
    const bool zema4 = card_.IsZema4Card();
    const bool inPlace = zema4 && HasRecordBase(recordBase);
    const std::uint32_t records = rawMode ? 1 : kKeyRecords;
    if (inPlace && recordBase + (records - 1) > kLastRecordNumber) return SCARD_E_INVALID_PARAMETER;
    if (!inPlace && HasRecordBase(recordBase) && recordBase != 1) return SCARD_E_INVALID_PARAMETER;

    // The records in the order of the key file, wiped when they go.
    std::vector<CryptoPP::SecByteBlock> values(records);
    if (rawMode) {
        values[0].Assign(rawData, modulusLength);
    } else {
        const std::uint32_t half = modulusLength / 2;
        const KeyPart order[] = {q, p, qInv, dQ, dP};
        for (std::size_t i = 0; i < 5; ++i)
            if (!FitInto(order[i], half, values[i])) return SCARD_E_INVALID_PARAMETER;
        if (inPlace) {
            if (exponentLength > kZema4ExponentField) return SCARD_F_UNKNOWN_ERROR;
            FitInto(KeyPart{e, exponentLength}, kZema4ExponentField, values[5]);
        } else {
            values[5].Assign(e, exponentLength);
        }
    }

    LONG rv;
    if (inPlace) {
        rv = card_.SelectEF(fid);
        if (!card_.Succeeded(rv)) return Failure(rv);
        for (std::uint32_t i = 0; i < records; ++i) {
            rv = card_.UpdateRecord(static_cast<std::uint8_t>(recordBase + i), values[i].data(),
                              static_cast<std::uint32_t>(values[i].size()));
            if (!card_.Succeeded(rv)) return rawMode ? SCARD_F_UNKNOWN_ERROR : Failure(rv);
        }
        return SCARD_S_SUCCESS;
    }

    if (!zema4 && card_.Succeeded(card_.SelectEF(fid))) return SCARD_F_UNKNOWN_ERROR;
    if (Create(fcp::RsaPrivateKeyFile(fid), created) != SCARD_S_SUCCESS) return SCARD_F_UNKNOWN_ERROR;
    rv = card_.SelectEF(fid);
    if (!card_.Succeeded(rv)) return Failure(rv);
    for (const auto& value : values) {
        rv = card_.AppendRecord(value.data(), static_cast<std::uint32_t>(value.size()));
        if (!card_.Succeeded(rv)) return Failure(rv);
    }
    if (made == NewFile::Activated && !card_.Succeeded(card_.ActivateFile())) return SCARD_F_UNKNOWN_ERROR;
    return SCARD_S_SUCCESS;
}

LONG CardStorage::WritePublicKey(std::uint16_t fid, std::uint32_t length1, std::uint32_t length2,
                                 const std::uint8_t* modulus, const std::uint8_t* exponent,
                                 const std::uint8_t* ecParameters, const std::uint8_t* ecPoint, std::uint8_t record,
                                 NewFile made, bool* created) {
    if (created != nullptr) *created = false;
    if (length1 == 0 || length2 == 0) return SCARD_E_INVALID_PARAMETER;
    const bool rsa = modulus != nullptr && exponent != nullptr;
    if (!rsa && (ecParameters == nullptr || ecPoint == nullptr)) return SCARD_E_INVALID_PARAMETER;

    if (card_.IsZema4Card()) {
        const std::vector<std::uint8_t> der =
            rsa ? BuildRsaPublicKeyDer(&card_, modulus, length1, exponent, length2)
                : BuildEcPublicKeyInfo(&card_, ecParameters, length1, ecPoint, length2);
        if (der.empty()) return SCARD_F_UNKNOWN_ERROR;
        LONG rv = card_.SelectEF(fid);
        if (!card_.Succeeded(rv)) return Failure(rv);
        rv = card_.UpdateRecord(record, der.data(), static_cast<std::uint32_t>(der.size()));
        return card_.Succeeded(rv) ? SCARD_S_SUCCESS : Failure(rv);
    }

    // The public-key file of the other cards holds modulus and exponent.
    if (!rsa) return SCARD_E_INVALID_PARAMETER;
    if (card_.Succeeded(card_.SelectEF(fid))) return SCARD_F_UNKNOWN_ERROR;
    if (Create(fcp::PublicKeyFile(fid), created) != SCARD_S_SUCCESS ||
        !card_.Succeeded(card_.SelectEF(fid)) || !card_.Succeeded(card_.AppendRecord(modulus, length1)) ||
        !card_.Succeeded(card_.AppendRecord(exponent, length2)) ||
        (made == NewFile::Activated && !card_.Succeeded(card_.ActivateFile())))
        return SCARD_F_UNKNOWN_ERROR;
    return SCARD_S_SUCCESS;
}

// ---- Key-description records ----------------------------------------------------------

CardStorage::Search CardStorage::RewriteFoundRecord(const std::vector<std::uint8_t>& pattern,
                                                    const std::vector<std::uint8_t>& record, LONG& rv) {
    // Only a record that the card named in an answer ending with 9000 is
    // rewritten; record number 0 would mean the current record, not a found one.
    rv = card_.SearchRecord(pattern.data(), static_cast<std::uint32_t>(pattern.size()));
    if (card_.GetStatusWord() == kSwRecordNotFound) return Search::NotFound;
    if (!card_.Succeeded(rv) || card_.Response().empty() || card_.Response()[0] == 0x00) {
        rv = Failure(rv);
        return Search::Failed;
    }
    rv = card_.UpdateRecord(card_.Response()[0], record.data(), static_cast<std::uint32_t>(record.size()));
    return Search::Found;
}

std::vector<std::uint8_t> CardStorage::KeyDescriptionOf(std::uint16_t keyFid, std::uint8_t keyReference,
                                                        std::uint32_t keyLength, std::uint32_t exponentLength,
                                                        std::uint8_t recordBase, std::uint8_t parameterByte,
                                                        bool isEc) {
    const std::uint8_t first = HasRecordBase(recordBase) ? recordBase : 1;
    if (isEc)
        return fcp::EcKeyDescription(keyReference, keyFid, parameterByte, static_cast<std::uint8_t>(keyLength), first);
    const bool zema4 = card_.IsZema4Card();
    const std::uint32_t exponentField = zema4 ? kZema4ExponentField : exponentLength;
    if (keyLength / 2 > 0xFF || exponentField > 0xFF || first + (kKeyRecords - 1) > kLastRecordNumber) return {};
    return fcp::RsaKeyDescription(keyReference, keyFid, static_cast<std::uint8_t>(keyLength / 2),
                                  static_cast<std::uint8_t>(exponentField), first, zema4);
}

std::vector<std::uint8_t> CardStorage::KeyNamingOf(std::uint8_t keyReference) {
    return fcp::NamingKeyDescription(keyReference);
}

LONG CardStorage::WriteKeyRecord(std::uint16_t keyFid, std::uint16_t recordFileFid, std::uint8_t keyReference,
                                 std::uint32_t keyLength, std::uint32_t exponentLength, std::uint8_t recordBase,
                                 std::uint8_t parameterByte, bool isEc) {
    const std::vector<std::uint8_t> record =
        KeyDescriptionOf(keyFid, keyReference, keyLength, exponentLength, recordBase, parameterByte, isEc);
    if (record.empty()) return SCARD_E_INVALID_PARAMETER;
    if (!card_.Succeeded(card_.SelectEF(recordFileFid))) return SCARD_F_UNKNOWN_ERROR;
    return PlaceKeyDescription(keyReference, record);
}

CardStorage::Description CardStorage::KeyDescriptionState(std::uint16_t recordFileFid, std::uint8_t keyReference,
                                                          const std::vector<std::uint8_t>& expected) {
    if (!card_.Succeeded(card_.SelectEF(recordFileFid))) return Description::Unknown;
    const std::vector<std::uint8_t> named = NamedKeyPattern(keyReference);
    const LONG rv = card_.SearchRecord(named.data(), static_cast<std::uint32_t>(named.size()));
    if (rv == SCARD_E_DIR_NOT_FOUND && card_.GetStatusWord() == kSwRecordNotFound) return Description::Other;
    if (!card_.Succeeded(rv) || card_.Response().empty() || card_.Response()[0] == 0x00) return Description::Unknown;
    if (!card_.Succeeded(card_.ReadRecord(card_.Response()[0]))) return Description::Unknown;
    return card_.Response() == expected ? Description::Holds : Description::Other;
}

LONG CardStorage::PlaceKeyDescription(std::uint8_t keyReference, const std::vector<std::uint8_t>& record) {
    // The key's own description is looked for first: an answer other than
    // a record or 6A83 says nothing of where it is, and nothing is written
    // (a second description of the key would tell the card and the token
    // different things). A free record's search answered so is none found.
    LONG rv = SCARD_S_SUCCESS;
    Search search = RewriteFoundRecord(NamedKeyPattern(keyReference), record, rv);
    if (search == Search::Failed) return rv;
    if (search == Search::NotFound) search = RewriteFoundRecord(fcp::FreeKeyDescription(), record, rv);
    if (search != Search::Found) rv = card_.AppendRecord(record.data(), static_cast<std::uint32_t>(record.size()));
    return card_.Succeeded(rv) ? SCARD_S_SUCCESS : Failure(rv);
}

LONG CardStorage::WriteKeyNaming(std::uint16_t recordFileFid, std::uint8_t keyReference) {
    const LONG rv = card_.SelectEF(recordFileFid);
    if (!card_.Succeeded(rv)) return Failure(rv);
    return PlaceKeyDescription(keyReference, KeyNamingOf(keyReference));
}

LONG CardStorage::RetireKeyRecord(std::uint16_t recordFileFid, std::uint8_t keyReference) {
    LONG rv = card_.SelectEF(recordFileFid);
    if (!card_.Succeeded(rv)) return Failure(rv);
    const std::vector<std::uint8_t> named = NamedKeyPattern(keyReference);
    rv = card_.SearchRecord(named.data(), static_cast<std::uint32_t>(named.size()));
    // No record names the key: nothing to retire.
    if (rv == SCARD_E_DIR_NOT_FOUND || rv == SCARD_E_FILE_NOT_FOUND) return SCARD_S_SUCCESS;
    if (!card_.Succeeded(rv) || card_.Response().empty() || card_.Response()[0] == 0x00) return Failure(rv);
    const std::vector<std::uint8_t> free = fcp::FreeKeyDescription();
    rv = card_.UpdateRecord(card_.Response()[0], free.data(), static_cast<std::uint32_t>(free.size()));
    return card_.Succeeded(rv) ? SCARD_S_SUCCESS : Failure(rv);
}

// ---- Key places ---------------------------------------------------------------------

bool CardStorage::NoneOfFilesExist(std::uint16_t fid1, std::uint16_t fid2, std::uint16_t fid3) {
    for (std::uint16_t fid : {fid1, fid2, fid3})
        if (card_.Succeeded(card_.SelectEF(fid))) return false;
    return true;
}

bool CardStorage::KeyRecordsAreFree(std::uint16_t fidA, std::uint16_t fidB, std::uint16_t fidC, std::uint8_t record) {
    // The second and third files number their records 80 lower from 97 on.
    const std::uint8_t other = record >= 97 ? static_cast<std::uint8_t>(record - 80) : record;
    return KeyRecordsAreFree({fidA, record}, {fidB, other}, {fidC, other});
}

bool CardStorage::KeyRecordsAreFree(KeyRecordPlace privateKey, KeyRecordPlace publicKey, KeyRecordPlace certificate) {
    return KeyRecordsState(privateKey, publicKey, certificate, nullptr, ShortRecords::Free) == KeyPlace::Free;
}

CardStorage::KeyPlace CardStorage::KeyRecordsState(KeyRecordPlace privateKey, KeyRecordPlace publicKey,
                                                   KeyRecordPlace certificate,
                                                   std::vector<std::uint8_t>* publicRecord, ShortRecords shortRecords) {
    // SELECT and READ RECORD of a place's record: true when both went through.
    const auto read = [this](const KeyRecordPlace& place) {
        return card_.Succeeded(card_.SelectEF(place.fid)) && card_.Succeeded(card_.ReadRecord(place.record));
    };
    const std::vector<std::uint8_t>& response = card_.Response();
    // A record read that is in use (more than 5 bytes); a shorter one that
    // holds what no record of a place holds (shortRecords) tells nothing.
    const auto inUse = [&response] { return response.size() > kShortRecord; };
    const auto odd = [&response, shortRecords] {
        return shortRecords == ShortRecords::FreeWhenZeros && response.size() <= kShortRecord &&
               std::any_of(response.begin(), response.end(), [](std::uint8_t b) { return b != 0x00; });
    };
    bool taken = false;
    if (read(privateKey)) {
        if (odd()) return KeyPlace::Unknown;
        taken = inUse();
    } else if (card_.Unanswered()) {
        return KeyPlace::Unknown;
    }
    bool publicKeyInUse = false;
    for (const KeyRecordPlace* place : {&publicKey, &certificate}) {
        if (read(*place)) {
            if (odd()) return KeyPlace::Unknown;
            if (!inUse()) continue;
            if (place == &publicKey) {
                publicKeyInUse = true;
                if (publicRecord != nullptr) publicRecord->assign(response.begin(), response.end());
            } else {
                taken = true;
            }
            continue;
        }
        if (card_.Unanswered() || std::find(std::begin(kPlaceNotThere), std::end(kPlaceNotThere),
                                            card_.GetStatusWord()) == std::end(kPlaceNotThere))
            return KeyPlace::Unknown;
        taken = true;
    }
    if (taken) return KeyPlace::Taken;
    return publicKeyInUse ? KeyPlace::PublicKeyOnly : KeyPlace::Free;
}
