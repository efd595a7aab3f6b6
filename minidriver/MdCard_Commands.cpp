// The card object's commands: SELECT, the proprietary queries, the file and
// record commands, CREATE FILE and DELETE FILE, and the two fixed reads of
// the card information.
#include <algorithm>
#include <cstring>
#include <vector>

#include "card/BerTlv.h"
#include "iso7816/Instructions.h"
#include "minidriver/MdApdu.h"
#include "minidriver/MdCard.h"
#include "minidriver/MdResults.h"
#include "minidriver/MdStatusWordMaps.h"

using namespace plat;
using namespace ins;

namespace {

// UPDATE BINARY pieces of 255 bytes each fit a short APDU's one-byte Lc; a write of more than
// 4,096 bytes is refused outright.
constexpr std::uint32_t kUpdateBinaryPiece = 255;
// Each UPDATE RECORD piece also carries a 4-byte offset object and its own tag and length bytes,
// so 240 value bytes leaves room within a short data field.
constexpr std::uint32_t kUpdateRecordPiece = 240;
constexpr std::uint32_t kMaxUpdateBinary = 4096;
// An answer of this size or more is followed by a read from the next offset.
constexpr DWORD kFullAnswer = 256;
// What the reader can receive at most: 4,094 data bytes and SW1 SW2.
constexpr DWORD kReceiveData = 4094;

// The serial-number file holds the data object 5A; an answer-to-reset is at
// most 33 bytes.
constexpr std::uint8_t kSerialTag = 0x5A;
constexpr DWORD kLongestAtr = 33;

// Short EF identifiers are five bits; 0 and 31 are refused, and the value goes into P1 with bit 8
// set.
constexpr std::uint8_t kSfiMin = 1;
constexpr std::uint8_t kSfiMax = 30;

// Only bits 15..8 and 7..0 survive, so callers check offsets against the maximum before these
// become P1 P2.
std::uint8_t High(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

// One command APDU, built in the card object's 4,096-byte buffer.
struct Apdu {
    std::uint8_t bytes[MdCard::kCommandBufferSize];
    std::uint32_t length = MdCard::kCommandBufferSize;
};

void Report(std::uint16_t* sw, std::uint16_t value) {
    if (sw != nullptr) *sw = value;
}

bool ValidSfi(std::uint8_t sfi) { return sfi >= kSfiMin && sfi <= kSfiMax; }

// The write of UPDATE BINARY and of UPDATE RECORD with an offset object:
// length bytes in pieces of at most pieceSize, each command made by
// build(bytes done, piece length, apdu). A failed exchange ends it with its
// code; a refused piece ends it too, since the pieces after it would leave
// a hole that a later success would hide. The last status word is the one
// mapped.
template <typename Build>
LONG SendInPieces(MdCard& card, DWORD length, std::uint32_t pieceSize, MdSwMap map, std::uint16_t* sw,
                  Build build) {
    // Example: 600 bytes in 255-byte pieces go as 255 at 0, 255 at 255 and 90 at 510, the build
    // callback turning done into the offset.
    std::uint16_t status = 0;
    for (std::uint32_t done = 0; done < length; done += pieceSize) {
        Apdu apdu;
        build(done, std::min<std::uint32_t>(pieceSize, length - done), apdu);
        // Cleared for each piece, so a failed exchange reports only what that exchange gave, not
        // the previous piece's status.
        status = 0;
        const LONG rv = card.Transmit(apdu.bytes, apdu.length, &status);
        if (rv != SCARD_S_SUCCESS) {
            Report(sw, status);
            return rv;
        }
        // A refused piece stops the loop; its status, not an earlier success, is the one reported
        // and mapped.
        if (status != kMdSwSuccess) break;
    }
    Report(sw, status);
    return MdMapStatusWord(map, status);
}

}  // namespace

LONG MdCard::MapListStatusWord(std::uint16_t sw) { return MdMapStatusWord(MdSwMap::List, sw); }

LONG MdCard::MapSelectStatusWord(std::uint16_t sw) { return MdMapStatusWord(MdSwMap::Select, sw); }

// ---- SELECT ---------------------------------------------------------------

LONG MdCard::AnswerSelected(std::uint16_t* sw) {
    // Used when selection_ says the target is already current: no command goes out and the caller
    // sees the success status as if the card had answered.
    Report(sw, kMdSwSuccess);
    return SCARD_S_SUCCESS;
}

// SELECT with P1 00 and no data selects the master file; P2 0C asks for no response data.
LONG MdCard::SelectMasterFile(std::uint16_t* sw) {
    if (selection_.IsMasterFileCurrent()) return AnswerSelected(sw);
    Apdu apdu;
    MdBuildCase1Apdu(cla_, INS_SELECT, 0x00, 0x0C, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = Transmit(apdu.bytes, apdu.length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MapSelectStatusWord(status);
}

LONG MdCard::SelectByName(const std::uint8_t* name, DWORD length, std::uint16_t* sw) {
    // A null or empty name falls back to the master file instead of sending an empty SELECT by
    // name.
    if (name == nullptr || length == 0) return SelectMasterFile(sw);
    if (selection_.IsCurrentDf(name, length)) return AnswerSelected(sw);
    Apdu apdu;
    MdBuildCase3Apdu(cla_, INS_SELECT, 0x04, 0x0C, name, length, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = Transmit(apdu.bytes, apdu.length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MapSelectStatusWord(status);
}

// The file identifier goes big-endian, 2F02 as 2F 02, with P1 02 selecting an EF under the current
// DF.
LONG MdCard::SelectEf(std::uint16_t fid, std::uint16_t* sw) {
    if (selection_.IsCurrentEf(fid)) return AnswerSelected(sw);
    const std::uint8_t data[] = {High(fid), Low(fid)};
    Apdu apdu;
    MdBuildCase3Apdu(cla_, INS_SELECT, 0x02, 0x0C, data, sizeof data, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = Transmit(apdu.bytes, apdu.length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MapSelectStatusWord(status);
}

// Unlike the overload above, this one always sends, ignoring selection_, because the caller wants
// the FCP that P2 04 asks for.
LONG MdCard::SelectEf(std::uint16_t fid, std::uint8_t* fcp, DWORD* fcpLength, std::uint16_t* sw) {
    const std::uint8_t data[] = {High(fid), Low(fid)};
    Apdu apdu;
    MdBuildCase4Apdu(cla_, INS_SELECT, 0x02, 0x04, data, sizeof data, 0, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = TransmitResponse(apdu.bytes, apdu.length, fcp, fcpLength, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MapSelectStatusWord(status);
}

LONG MdCard::SelectRefApplication(const MdKeyObject& key, std::uint16_t* sw) {
    // The key object's AID is selected by name; an empty AID selects the master file instead.
    return SelectByName(key.aid, key.aidLength, sw);
}

LONG MdCard::ReadFci4753(std::uint8_t* buffer, DWORD* length, std::uint16_t* sw) {
    static const std::uint8_t kPath[] = {0x47, 0x53};
    Apdu apdu;
    // P1 08 selects by path from the master file and P2 00 asks for the FCI; the path bytes 47 53
    // name the file 4753.
    MdBuildCase4Apdu(cla_, INS_SELECT, 0x08, 0x00, kPath, sizeof kPath, 0, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = TransmitResponse(apdu.bytes, apdu.length, buffer, length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MapSelectStatusWord(status);
}

// ---- Proprietary queries --------------------------------------------------

LONG MdCard::GetMemoryValue(bool free, std::uint32_t& value, std::uint16_t* sw) {
    // Cleared first so every failure leaves 0 in value.
    value = 0;
    Apdu apdu;
    // The LIST instruction in cla_ plus the proprietary class bits; P1 05 asks for free memory and
    // 04 for total memory.
    MdBuildCase2Apdu(static_cast<std::uint8_t>(cla_ + kProprietaryClass), INS_LIST, free ? 0x05 : 0x04, 0x00, 0,
                     apdu.bytes, apdu.length);
    std::uint8_t answer[kReceiveData];
    DWORD n = sizeof answer;
    std::uint16_t status = 0;
    const LONG rv = TransmitResponse(apdu.bytes, apdu.length, answer, &n, &status);
    Report(sw, status);
    if (rv != SCARD_S_SUCCESS) return rv;
    const LONG mapped = MapListStatusWord(status);
    if (mapped != SCARD_S_SUCCESS) return mapped;
    // Two bytes are read low byte first (10 27 gives 10,000), three bytes high byte first (01 86
    // A0 gives 100,000).
    switch (n) {
    case 0: value = 0; break;
    case 1: value = answer[0]; break;
    case 2: value = answer[0] + 256u * answer[1]; break;
    case 3: value = 65536u * answer[0] + 256u * answer[1] + answer[2]; break;
    default: return SCARD_E_UNEXPECTED;  // no memory size a card gives
    }
    return SCARD_S_SUCCESS;
}

LONG MdCard::GetTotalMemory(std::uint32_t& value) { return GetMemoryValue(false, value); }

LONG MdCard::GetFreeMemory(std::uint32_t& value) { return GetMemoryValue(true, value); }

// Same LIST instruction with P1 06; the raw answer goes unparsed into the caller's buffer, with
// *length set by TransmitResponse.
LONG MdCard::ListKind06(std::uint8_t* buffer, DWORD* length, std::uint16_t* sw) {
    Apdu apdu;
    MdBuildCase2Apdu(static_cast<std::uint8_t>(cla_ + kProprietaryClass), INS_LIST, 0x06, 0x00, 0, apdu.bytes,
                     apdu.length);
    std::uint16_t status = 0;
    const LONG rv = TransmitResponse(apdu.bytes, apdu.length, buffer, length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MapListStatusWord(status);
}

// ---- Transparent files ----------------------------------------------------

LONG MdCard::ReadBinary(std::uint32_t offset, std::uint8_t* buffer, DWORD* length, std::uint16_t* sw) {
    // The offset's two low bytes become P1 P2, which is why it must not pass kMaxBinaryOffset.
    if (buffer == nullptr || length == nullptr || offset > kMaxBinaryOffset) return SCARD_E_INVALID_PARAMETER;
    Apdu apdu;
    // Extended-length case 2 with Le 0 asks for as much of the file as the card will send from
    // that offset.
    MdBuildCase2ExtApdu(cla_, INS_READ_BINARY, High(offset), Low(offset), 0, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = TransmitResponse(apdu.bytes, apdu.length, buffer, length, &status);
    // The file ended before the most that was asked for: that is all of it.
    if (rv == SCARD_S_SUCCESS && status == 0x6282 && *length > 0) status = kMdSwSuccess;
    // Only a non-empty 6282 was turned into success above; an empty one reaches the Read map as it
    // came.
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MdMapStatusWord(MdSwMap::Read, status);
}

LONG MdCard::ReadBinarySfi(std::uint8_t sfi, std::uint16_t le, std::uint8_t* buffer, DWORD* length,
                           std::uint16_t* sw) {
    // With the SFI in P1 there is no room for an offset, so P2 is 0 and this reads from the start
    // of the file, le bytes.
    if (!ValidSfi(sfi)) return SCARD_E_INVALID_PARAMETER;
    Apdu apdu;
    MdBuildCase2ExtApdu(cla_, INS_READ_BINARY, static_cast<std::uint8_t>(0x80 | sfi), 0x00, le, apdu.bytes,
                        apdu.length);
    std::uint16_t status = 0;
    const LONG rv = TransmitResponse(apdu.bytes, apdu.length, buffer, length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MdMapStatusWord(MdSwMap::Read, status);
}

LONG MdCard::UpdateBinary(std::uint32_t offset, const std::uint8_t* data, DWORD length, std::uint16_t* sw) {
    if (data == nullptr || length == 0 || length > kMaxUpdateBinary || offset > kMaxBinaryOffset)
        return SCARD_E_INVALID_PARAMETER;
    // Offset of the last piece: for offset 100 and length 600, (599 / 255) * 255 = 510, so 610
    // must still fit.
    const std::uint32_t lastPiece = offset + (length - 1) / kUpdateBinaryPiece * kUpdateBinaryPiece;
    if (lastPiece > kMaxBinaryOffset) return SCARD_E_INVALID_PARAMETER;
    return SendInPieces(*this, length, kUpdateBinaryPiece, MdSwMap::Update, sw,
                        [&](std::uint32_t done, std::uint32_t n, Apdu& apdu) {
                            const std::uint32_t at = offset + done;
                            MdBuildCase3Apdu(cla_, INS_UPDATE_BINARY, High(at), Low(at), data + done, n, apdu.bytes,
                                             apdu.length);
                        });
}

LONG MdCard::UpdateBinarySfi(std::uint8_t sfi, const std::uint8_t* data, DWORD length, std::uint16_t* sw) {
    if (!ValidSfi(sfi)) return SCARD_E_INVALID_PARAMETER;
    Apdu apdu;
    // A single command: data and length go into the data field as given, without the piecing
    // UpdateBinary does.
    MdBuildCase3Apdu(cla_, INS_UPDATE_BINARY, static_cast<std::uint8_t>(0x80 | sfi), 0x00, data, length, apdu.bytes,
                     apdu.length);
    std::uint16_t status = 0;
    const LONG rv = Transmit(apdu.bytes, apdu.length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MdMapStatusWord(MdSwMap::Update, status);
}

// ---- Record files ---------------------------------------------------------

LONG MdCard::ReadRecord(std::uint8_t record, std::uint8_t* buffer, DWORD* length, std::uint16_t* sw) {
    Apdu apdu;
    // P1 is the record number and kRecordByNumber goes in P2; Le 0 takes the whole record the card
    // returns.
    MdBuildCase2Apdu(cla_, INS_READ_RECORD, record, kRecordByNumber, 0, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = TransmitResponse(apdu.bytes, apdu.length, buffer, length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MdMapStatusWord(MdSwMap::Read, status);
}

LONG MdCard::ReadRecordAt(std::uint8_t record, std::uint8_t* buffer, DWORD* length, std::uint16_t* sw) {
    if (buffer == nullptr || length == nullptr) return SCARD_E_INVALID_PARAMETER;
    // Capacity is kept and the output length zeroed, so every failure returns with *length 0;
    // buffer is written only at the end.
    const DWORD capacity = *length;
    *length = 0;
    std::vector<std::uint8_t> gathered;
    std::uint32_t offset = 0;
    std::uint16_t status = 0;
    for (int piece = 0;; ++piece) {
        // Each request carries an offset object, tag TAG_OFFSET with two offset bytes, telling the
        // card where in the record to continue.
        const std::uint8_t data[] = {TAG_OFFSET, 0x02, High(offset), Low(offset)};
        Apdu apdu;
        MdBuildCase4Apdu(cla_, INS_READ_RECORD_ODD, record, kRecordByNumber, data, sizeof data, 0, apdu.bytes,
                         apdu.length);
        std::uint8_t answer[kReceiveData];
        DWORD n = sizeof answer;
        status = 0;
        const LONG rv = TransmitResponse(apdu.bytes, apdu.length, answer, &n, &status);
        Report(sw, status);
        if (rv != SCARD_S_SUCCESS) return rv;
        if (status != kMdSwSuccess) {
            // A failure on the first piece means nothing of the record was read, so it is mapped
            // directly.
            if (piece == 0) return MdMapStatusWord(MdSwMap::ReadAt, status);
            // An empty end-of-record answer: the pieces before were all of it.
            if (n == 0 && (status == 0x6B00 || status == 0x6282)) {
                status = kMdSwSuccess;
                break;
            }
            // Any other failure after some pieces succeeded: if the map would call it success, an
            // unknown error is returned, so a partial record never passes as whole.
            const LONG mapped = MdMapStatusWord(MdSwMap::ReadAt, status);
            return mapped != SCARD_S_SUCCESS ? mapped : SCARD_F_UNKNOWN_ERROR;
        }
        BerTlv::Header header;
        // The answer must be exactly one TLV with the one-byte tag TAG_RECORD_DATA and nothing
        // after it; anything else is an internal error.
        if (!BerTlv::ReadHeader(answer, n, header) || header.tagSize != 1 || answer[0] != TAG_RECORD_DATA ||
            header.Total() != n)
            return SCARD_F_INTERNAL_ERROR;
        // The gathered record is capped at kMaxRecordLength before each append, not only at the
        // end.
        if (gathered.size() + header.valueLength > kMaxRecordLength) return SCARD_E_INSUFFICIENT_BUFFER;
        const std::uint8_t* value = answer + header.tagSize + header.lengthFieldSize;
        gathered.insert(gathered.end(), value, value + header.valueLength);
        // An answer shorter than 256 bytes was the last piece; a full one means more may follow,
        // from the offset moved on by the value just taken.
        if (n < kFullAnswer) break;
        offset += header.valueLength;
        if (offset > kMaxRecordOffset) return SCARD_E_INSUFFICIENT_BUFFER;
    }
    Report(sw, status);
    // Only now is capacity checked, so a too-small buffer costs the whole exchange and returns
    // with *length still 0.
    if (gathered.size() > capacity) return SCARD_E_INSUFFICIENT_BUFFER;
    std::copy(gathered.begin(), gathered.end(), buffer);
    *length = static_cast<DWORD>(gathered.size());
    return MdMapStatusWord(MdSwMap::ReadAt, status);
}

LONG MdCard::UpdateRecordAt(std::uint8_t record, const std::uint8_t* data, DWORD length, std::uint16_t* sw) {
    if (data == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    // The last piece's offset must fit: 500 bytes in 240-byte pieces puts it at (499 / 240) * 240
    // = 480.
    if ((length - 1) / kUpdateRecordPiece * kUpdateRecordPiece > kMaxRecordOffset) return SCARD_E_INVALID_PARAMETER;
    return SendInPieces(*this, length, kUpdateRecordPiece, MdSwMap::WriteAt, sw,
                        [&](std::uint32_t done, std::uint32_t n, Apdu& apdu) {
                            // The piece is wrapped as a TAG_RECORD_DATA object and put after the
                            // offset object for done, its offset within the record; field has room
                            // for the offset object, up to three tag and length bytes and 240
                            // value bytes.
                            const BerTlv piece(TAG_RECORD_DATA, data + done, static_cast<std::int32_t>(n));
                            std::uint8_t field[4 + 3 + kUpdateRecordPiece] = {TAG_OFFSET, 0x02, High(done), Low(done)};
                            std::memcpy(field + 4, piece.Bytes(), static_cast<std::size_t>(piece.Length()));
                            const auto fieldLength = static_cast<std::uint32_t>(4 + piece.Length());
                            MdBuildCase3Apdu(cla_, INS_UPDATE_RECORD_ODD, record, kRecordByNumber, field, fieldLength,
                                             apdu.bytes, apdu.length);
                        });
}

LONG MdCard::UpdateRecord(std::uint8_t record, const std::uint8_t* data, DWORD length, std::uint16_t* sw) {
    Apdu apdu;
    // Extended case 3 in a single command: the whole data replaces the record numbered record.
    MdBuildCase3ExtApdu(cla_, INS_UPDATE_RECORD, record, kRecordByNumber, data, length, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = Transmit(apdu.bytes, apdu.length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MdMapStatusWord(MdSwMap::Write, status);
}

// ---- File management ------------------------------------------------------

LONG MdCard::CreateFileMapped(const std::uint8_t* fcp, DWORD length, std::uint16_t* sw) {
    Apdu apdu;
    // CREATE FILE with P1 P2 00 and the caller's FCP as data; the Write map decides the result.
    MdBuildCase3Apdu(cla_, INS_CREATE_FILE, 0x00, 0x00, fcp, length, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    const LONG rv = Transmit(apdu.bytes, apdu.length, &status);
    Report(sw, status);
    return rv != SCARD_S_SUCCESS ? rv : MdMapStatusWord(MdSwMap::Write, status);
}

LONG MdCard::CreateFile(const std::uint8_t* fcp, DWORD length, std::uint16_t* sw) {
    std::uint16_t status = 0;
    // CreateFileMapped has already mapped the status; Judge then sees that result together with
    // the raw status word.
    const LONG rv = CreateFileMapped(fcp, length, &status);
    Report(sw, status);
    return Judge(rv, status);
}

LONG MdCard::DeleteFile(std::uint16_t* sw) {
    Apdu apdu;
    // DELETE FILE with no data field acts on the file currently selected, so a select must come
    // first.
    MdBuildCase1Apdu(cla_, INS_DELETE_FILE, 0x00, 0x00, apdu.bytes, apdu.length);
    std::uint16_t status = 0;
    LONG rv = Transmit(apdu.bytes, apdu.length, &status);
    Report(sw, status);
    // Mapping happens only after a successful exchange; a transport failure reaches Judge
    // unchanged.
    if (rv == SCARD_S_SUCCESS) rv = MdMapStatusWord(MdSwMap::Write, status);
    return Judge(rv, status);
}

// ---- The fixed reads of the card information ------------------------------

LONG MdCard::ReadSerialFile(std::uint8_t* buffer, DWORD* length) {
    if (buffer == nullptr || length == nullptr) return SCARD_E_INVALID_PARAMETER;
    const DWORD capacity = *length;
    *length = 0;
    std::uint16_t sw = 0;
    // Each step must both succeed and leave exactly the success status; any failure collapses into
    // SCARD_F_UNKNOWN_ERROR, hiding the original code.
    if (SelectMasterFile(&sw) != SCARD_S_SUCCESS || sw != kMdSwSuccess) return SCARD_F_UNKNOWN_ERROR;
    if (SelectEf(0x2F02, &sw) != SCARD_S_SUCCESS || sw != kMdSwSuccess) return SCARD_F_UNKNOWN_ERROR;
    DWORD n = capacity;
    if (ReadBinary(0, buffer, &n, &sw) != SCARD_S_SUCCESS || sw != kMdSwSuccess) return SCARD_F_UNKNOWN_ERROR;
    // The serial number's data object 5A, whole.
    if (n < 2 || buffer[0] != kSerialTag || buffer[1] > n - 2) return SCARD_F_UNKNOWN_ERROR;
    *length = n;
    // *length reports everything read, tag and length bytes included: 5A 08 plus 8 bytes gives 10,
    // and the check passed because 8 <= 10 - 2.
    return SCARD_S_SUCCESS;
}

LONG MdCard::ReadAtrRecord(std::uint8_t* buffer, DWORD* length) {
    if (buffer == nullptr || length == nullptr) return SCARD_E_INVALID_PARAMETER;
    const DWORD capacity = *length;
    *length = 0;
    std::uint16_t sw = 0;
    LONG rv = SelectMasterFile(&sw);
    // Unlike ReadSerialFile, Judge's code is returned as it is, so the caller sees why a select
    // failed.
    if ((rv = Judge(rv, sw)) != SCARD_S_SUCCESS) return rv;
    rv = SelectEf(0x2F01, &sw);
    if ((rv = Judge(rv, sw)) != SCARD_S_SUCCESS) return rv;
    DWORD n = capacity;
    sw = 0;
    rv = ReadRecord(1, buffer, &n, &sw);
    if (rv != SCARD_S_SUCCESS) return rv;
    // A read that went through with any other status gives SCARD_E_UNEXPECTED, not the mapped
    // code.
    if (sw != kMdSwSuccess) return SCARD_E_UNEXPECTED;
    // An answer-to-reset: its initial character and at most 33 bytes.
    if (n < 2 || n > kLongestAtr || (buffer[0] != 0x3B && buffer[0] != 0x3F)) return SCARD_E_UNEXPECTED;
    *length = n;
    // The image passed when it had 2 to 33 bytes and began with 3B or 3F, the initial characters
    // ISO 7816-3 gives for direct and inverse convention.
    return SCARD_S_SUCCESS;
}
