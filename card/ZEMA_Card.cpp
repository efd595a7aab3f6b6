#include "card/ZEMA_Card.h"

#include <algorithm>
#include <cstring>

#include "card/AtrRecognition.h"
#include "card/BerTlv.h"
#include "card/CommandApdu.h"
#include "card/DesCipher.h"
#include "card/FcpTemplates.h"
#include "iso7816/Instructions.h"
#include "card/ReaderState.h"
#include "card/SecretBytes.h"

using namespace plat;
using namespace ins;

namespace {

constexpr std::uint8_t kSelectNoResponse = 0x0C;
// SELECT of a file that is not there.
constexpr std::uint16_t kSwFileNotFound = 0x6A82;
// SELECT answered with the file's control parameters: the FCP template and,
// in it, the life-cycle status byte.
constexpr std::uint8_t kSelectControlParameters = 0x04;
constexpr std::uint8_t kTagFcp = 0x62;
constexpr std::uint8_t kTagLifeCycle = 0x8A;

constexpr std::uint32_t kFullPiece = 256;            // what Le 00 asks for
constexpr std::uint32_t kUpdateBinaryPiece = 255;
constexpr std::uint32_t kUpdateRecordPiece = 240;
// What UPDATE BINARY and UPDATE RECORD can write: pieces whose offsets P1
// P2, or DO 54, can name. A stored content stays within both, also a file
// written from its second byte on (its first byte last).
static_assert(ZEMA_Card::kMaxStoredContent <=
                  1 + (kMaxBinaryOffset - 1) / kUpdateBinaryPiece * kUpdateBinaryPiece + kUpdateBinaryPiece,
              "the last piece of a file starts at an offset P1 P2 can name");
static_assert(ZEMA_Card::kMaxStoredContent <= kMaxRecordOffset / kUpdateRecordPiece * kUpdateRecordPiece +
                                                   kUpdateRecordPiece,
              "the last piece of a record starts at an offset DO 54 can name");

// A command with data: short form with Lc, or extended form with Lc (not a
// lone extended Le 00 Le1 Le2).
bool CarriesData(const std::uint8_t* command, DWORD length) {
    return command != nullptr && length > 5 && !(command[4] == 0x00 && length == 7);
}

// A read past the end of a file: a card that has sent everything answers the
// next read with one of these and no data.
bool IsEndOfFile(std::uint16_t sw) { return sw == 0x6B00 || sw == 0x6282; }
// Fewer bytes than Le came: the end of the file was reached first.
constexpr std::uint16_t kSwEndOfFileReached = 0x6282;

std::uint8_t High(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

// The first status bytes that say the card's memory is as it was
// (MemoryUnchanged).
constexpr std::uint8_t kMemoryUnchangedSw1[] = {0x62, 0x64, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F};

}  // namespace

ZEMA_Card::ZEMA_Card(const char* name, const ReaderSettings& settings) {
    SetPinPadEnabled(settings.pinPad);
    Connect(name);
    // The PACE probe of the reader, whatever the PIN-pad setting.
    paceCapable = ProbePaceChannel(settings.paceCan);
}

ZEMA_Card::~ZEMA_Card() {
    WipeBytes(response);
    if (IsConnected()) DisconnectLeave();
}

// ---- Presence and connection ---------------------------------------------

// One look at the reader: a reader the service does not list shows no card.
bool ZEMA_Card::IsCardUsable() {
    auto state = GetOwnReaderState();
    // An unpowered card counts: the service powers an idle card off, and
    // another application may have done so; connecting powers it up again.
    const bool usable = state != nullptr && (state->dwEventState & SCARD_STATE_PRESENT) != 0 &&
                        (state->dwEventState & (SCARD_STATE_EMPTY | SCARD_STATE_MUTE)) == 0;
    lastLook = UsableLook{usable, Exchanges()};
    return usable;
}

bool ZEMA_Card::IsCardStillUsable() {
    if (lastLook.usable && lastLook.exchanges == Exchanges()) return true;
    return IsCardUsable();
}

LONG ZEMA_Card::BeginTransaction() {
    lastLook = UsableLook();
    masterFileCurrent = false;
    missingEf.reset();
    currentFiles.Forget();
    return Terminal_PCSC::BeginTransaction();
}

LONG ZEMA_Card::EndTransaction() {
    lastLook = UsableLook();
    masterFileCurrent = false;
    missingEf.reset();
    currentFiles.Forget();
    return Terminal_PCSC::EndTransaction();
}

bool ZEMA_Card::ConnectIfCardPresent() {
    if (!IsConnected() && IsCardUsable()) ConnectOwnReader();
    return IsConnected();
}

LONG ZEMA_Card::CheckCardPresent(bool& present) {
    present = ConnectIfCardPresent();
    return present ? SCARD_S_SUCCESS : SCARD_E_NO_SMARTCARD;
}

bool ZEMA_Card::CardStateChanged(bool wasConnected, DWORD recordedState) {
    // A connection that was made and has been lost since.
    if (wasConnected && !IsConnected()) return true;
    auto state = GetOwnReaderState();
    const DWORD now = state != nullptr ? state->dwEventState & ~SCARD_STATE_CHANGED : 0;
    return ReaderChangeMatters(wasConnected, recordedState, now);
}

bool ZEMA_Card::CardStateChanged(bool wasConnected, DWORD recordedState, DWORD now) const {
    if (wasConnected && !IsConnected()) return true;
    return ReaderChangeMatters(wasConnected, recordedState, now);
}

bool ZEMA_Card::ResetCardIfConnected() {
    if (!IsConnected()) return true;
    // The reset takes the card back to its master file.
    selectionPath = Selections{};
    masterFileCurrent = false;
    currentFiles.Forget();
    return ResetCard() == SCARD_S_SUCCESS;
}

// Read once while connected: the card's answer-to-reset stays what it was
// until the connection ends or the card is reset.
LONG ZEMA_Card::GetAtr(std::vector<std::uint8_t>& out) {
    if (atrKnown && IsConnected()) {
        out = atr;
        return SCARD_S_SUCCESS;
    }
    out.clear();
    auto state = GetOwnReaderState();
    if (state == nullptr) return SCARD_F_UNKNOWN_ERROR;
    const DWORD length = std::min<DWORD>(state->cbAtr, sizeof state->rgbAtr);
    out.assign(state->rgbAtr, state->rgbAtr + length);
    if (IsConnected()) {
        atr = out;
        atrKnown = true;
    }
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::GetReaderVendorName(std::vector<std::uint8_t>& name) {
    return GetAttrib(SCARD_ATTR_VENDOR_NAME, name);
}

bool ZEMA_Card::HasPinPad() {
    std::uint32_t start = 0, finish = 0, keys = 0, minPin = 6, maxPin = 8, validation = 7;
    return GetPinPadFeatures(start, finish, keys, minPin, maxPin, validation);
}

// ---- Transport -------------------------------------------------------------

void ZEMA_Card::ClearResponse() {
    WipeBytes(response);
    statusWord = 0;
}

void ZEMA_Card::ReplaceResponseData(const SecretBytes& data) {
    WipeBytes(response);
    response.assign(data.begin(), data.end());
}

// The commands after which the current DF is the one before: SELECT of an
// EF under it, the reads, the PIN checks, GET CHALLENGE and the file list
// and memory queries.
bool ZEMA_Card::KeepsCurrentDF(const std::uint8_t* command, DWORD length) {
    if (command == nullptr || length < 4) return false;
    switch (command[1]) {
        case INS_SELECT:
            return command[2] == 0x02;
        case INS_READ_BINARY:
        case INS_READ_RECORD_ODD:
        case INS_SEARCH_RECORD:
        case INS_VERIFY:
        case INS_GET_CHALLENGE:
        case INS_LIST:
            return true;
        default:
            return false;
    }
}

LONG ZEMA_Card::SendApdu(const std::uint8_t* command, DWORD length) {
    ClearResponse();
    missingEf.reset();
    if (!KeepsCurrentDF(command, length)) masterFileCurrent = false;
    const unsigned resetsBefore = ResetsNoticed();
    const LONG sent = SendApduOnce(command, length);
    if (sent != SCARD_S_SUCCESS) masterFileCurrent = false;
    FollowSelection(command, length, sent);
    // A reset found on the way took the card to its master file, and the
    // command went again after other selections.
    if (!transactionWanted || ResetsNoticed() != resetsBefore) currentFiles.Forget();
    if (transactionWanted)
        currentFiles.Follow(command, length, sent == SCARD_S_SUCCESS && statusWord != 0, statusWord);
    return sent;
}

void ZEMA_Card::ForgetSelection() { TakeSelection(iso7816::CurrentFiles()); }

void ZEMA_Card::TakeSelection(const iso7816::CurrentFiles& known) {
    missingEf.reset();
    selectionPath.reset();
    currentFiles = transactionWanted ? known : iso7816::CurrentFiles();
    masterFileCurrent = currentFiles.IsMasterFileCurrent();
}

LONG ZEMA_Card::AnswerSelected() {
    ClearResponse();
    statusWord = kSwSuccess;
    return SCARD_S_SUCCESS;
}

void ZEMA_Card::FollowSelection(const std::uint8_t* command, DWORD length, LONG sent) {
    if (command == nullptr || length < 4) return;
    const std::uint8_t ins = command[1];
    if (ins != INS_SELECT && ins != INS_CREATE_FILE && ins != INS_DELETE_FILE) return;
    // Without an answer the card may have moved or not; a file made is the
    // current one, by an identifier only its template names.
    if (sent != SCARD_S_SUCCESS || statusWord == 0 || (ins == INS_CREATE_FILE && statusWord == kSwSuccess)) {
        selectionPath.reset();
        return;
    }
    // A refusal leaves the card where it was.
    if (statusWord != kSwSuccess) return;
    const std::vector<std::uint8_t> sentCommand(command, command + length);
    const bool fromTop = ins == INS_SELECT && (command[2] == 0x00 || command[2] == 0x04);
    if (fromTop) {
        selectionPath = Selections{sentCommand};
        return;
    }
    if (!selectionPath) return;
    Selections& path = *selectionPath;
    const bool efLast = !path.empty() && path.back()[1] == INS_SELECT && path.back()[2] == 0x02;
    if (ins == INS_DELETE_FILE) {
        // The current file deleted (or the child named, when it is the
        // current EF): its parent is the current DF.
        const bool named = length >= 7 && command[4] == 0x02;
        const bool current = !named || (efLast && path.back().size() >= 7 && path.back()[5] == command[5] &&
                                        path.back()[6] == command[6]);
        if (current && !path.empty()) path.pop_back();
        return;
    }
    if (ins == INS_SELECT && (command[2] == 0x01 || command[2] == 0x02)) {
        if (efLast) path.pop_back();
        path.push_back(sentCommand);
        return;
    }
    selectionPath.reset();
}

bool ZEMA_Card::SelectAgain(const Selections& path) {
    for (const std::vector<std::uint8_t>& select : path) {
        ClearResponse();
        if (SendApduPlain(select.data(), static_cast<DWORD>(select.size())) != SCARD_S_SUCCESS ||
            statusWord != kSwSuccess)
            return false;
    }
    return true;
}

LONG ZEMA_Card::SendApduOnce(const std::uint8_t* command, DWORD length) {
    const bool secure = smActive;
    LONG rv = secure ? SendApduSecure(command, length) : SendApduPlain(command, length);
    if (rv != SCARD_W_RESET_CARD || !IsConnected() || handlingReset) return JudgeAnswerLength(command, length, rv);
    // Another application reset the card: its side of secure messaging, its
    // logical channels, its PACE channel and its selection have gone.
    const std::optional<Selections> path = selectionPath;
    EndSecureMessaging();
    if (resetHandler) {
        struct Handling {
            bool& flag;
            ~Handling() { flag = false; }
        } handling{handlingReset = true};
        resetHandler();
    }
    if (secure && CarriesData(command, length)) return rv;
    // The command goes to the file it was meant for, selected again from the
    // top; a selection from the top needs none of them.
    const bool fromTop = command[1] == INS_SELECT && (command[2] == 0x00 || command[2] == 0x04);
    if (!fromTop && (!path || !SelectAgain(*path))) {
        ClearResponse();
        selectionPath.reset();
        return rv;
    }
    selectionPath = path;
    ClearResponse();
    return JudgeAnswerLength(command, length, SendApduPlain(command, length));
}

// A command that asks for no data and is answered 9000 with data was not
// understood as sent: the card did something else, or nothing. Such an
// exchange fails as a whole, and nothing of the answer is kept.
LONG ZEMA_Card::JudgeAnswerLength(const std::uint8_t* command, DWORD length, LONG rv) {
    if (rv != SCARD_S_SUCCESS || statusWord != kSwSuccess || response.empty()) return rv;
    if (CommandAsksForData(command, length)) return rv;
    ClearResponse();
    return SCARD_F_UNKNOWN_ERROR;
}

LONG ZEMA_Card::SendApduPlain(const std::uint8_t* command, DWORD length) {
    if (command == nullptr || length < 4) return SCARD_E_INVALID_PARAMETER;
    std::vector<std::uint8_t> answer;
    std::uint16_t sw = 0;
    LONG rv = Transmit(command, length, answer, &sw);
    if (rv == SCARD_S_SUCCESS) StoreResponse(answer.data(), static_cast<DWORD>(answer.size()), sw);
    WipeBytes(answer);
    return rv;
}

LONG ZEMA_Card::SendApduSecure(const std::uint8_t* command, DWORD length) {
    if (secureMessaging == nullptr) return SCARD_F_UNKNOWN_ERROR;
    return secureMessaging->SendApduSecure(*this, command, length);
}

void ZEMA_Card::StoreResponse(const std::uint8_t* data, DWORD length, std::uint16_t sw) {
    ClearResponse();
    if (data == nullptr || length < 2 || length - 2 > kMaxResponseLength) return;
    response.assign(data, data + (length - 2));
    statusWord = sw;
}

ZEMA_Card::RecordPiece ZEMA_Card::JudgeRecordPiece(const std::vector<std::uint8_t>& answer, const std::uint8_t* value,
                                                   std::size_t valueLength, std::size_t fresh, std::size_t pieceSize) {
    const bool wholeLength = answer.size() >= pieceSize;
    if (fresh == 0 && wholeLength) return RecordPiece::Fault;
    const bool filled = value + valueLength == answer.data() + answer.size();
    return wholeLength && filled ? RecordPiece::More : RecordPiece::Last;
}

void ZEMA_Card::RecordDataOf(const std::vector<std::uint8_t>& answer, const std::uint8_t*& value,
                             std::size_t& length) {
    value = answer.data();
    length = answer.size();
    BerTlv::Header h;
    if (!answer.empty() && answer[0] == TAG_RECORD_DATA && BerTlv::ReadHeader(answer.data(), answer.size(), h)) {
        value = answer.data() + h.tagSize + h.lengthFieldSize;
        length = h.valueLength;
    }
}

LONG ZEMA_Card::Send(std::vector<std::uint8_t> apdu) {
    LONG rv = SendApdu(apdu.data(), static_cast<DWORD>(apdu.size()));
    WipeBytes(apdu);
    return rv;
}

LONG ZEMA_Card::Send(std::vector<std::uint8_t> apdu, SwFamily family) {
    LONG rv = Send(std::move(apdu));
    return rv == SCARD_S_SUCCESS ? ApplyMap(family) : rv;
}

bool ZEMA_Card::MemoryUnchanged() const {
    const auto sw1 = static_cast<std::uint8_t>(statusWord >> 8);
    return !Unanswered() && std::find(std::begin(kMemoryUnchangedSw1), std::end(kMemoryUnchangedSw1), sw1) !=
                                std::end(kMemoryUnchangedSw1);
}

LONG ZEMA_Card::ApplyMap(SwFamily family) {
    const SwMapping mapping = MapStatusWord(family, statusWord);
    if (mapping.result != 0 && !mapping.keepData) WipeBytes(response);
    return mapping.result;
}

// ---- Selection ---------------------------------------------------------------

LONG ZEMA_Card::SelectMasterFile() {
    const LONG rv =
        Send(BuildCommandApduNoLe(cla, INS_SELECT, 0x00, kSelectNoResponse, nullptr, 0), SwFamily::Select);
    masterFileCurrent = transactionWanted && Succeeded(rv);
    return rv;
}

LONG ZEMA_Card::SelectMasterFileUnlessCurrent() {
    if (!masterFileCurrent || !transactionWanted) return SelectMasterFile();
    return AnswerSelected();
}

LONG ZEMA_Card::SelectDF(std::uint16_t fid) {
    const std::uint8_t data[] = {High(fid), Low(fid)};
    return Send(BuildCommandApduNoLe(cla, INS_SELECT, 0x01, kSelectNoResponse, data, sizeof data), SwFamily::Select);
}

bool ZEMA_Card::KnownMissing(std::uint16_t fid) const {
    return missingEf && missingEf->fid == fid && missingEf->exchanges == Exchanges() && transactionWanted;
}

LONG ZEMA_Card::AnswerMissing() {
    ClearResponse();
    statusWord = kSwFileNotFound;
    return ApplyMap(SwFamily::Select);
}

void ZEMA_Card::NoteIfMissing(std::uint16_t fid, LONG rv) {
    if (transactionWanted && !smActive && IsConnected() && statusWord == kSwFileNotFound &&
        rv == SCARD_E_FILE_NOT_FOUND)
        missingEf = MissingEf{fid, Exchanges()};
}

LONG ZEMA_Card::SelectEF(std::uint16_t fid) {
    if (KnownMissing(fid)) return AnswerMissing();
    if (transactionWanted && currentFiles.IsCurrentEf(fid)) return AnswerSelected();
    const std::uint8_t data[] = {High(fid), Low(fid)};
    const LONG rv =
        Send(BuildCommandApduNoLe(cla, INS_SELECT, 0x02, kSelectNoResponse, data, sizeof data), SwFamily::Select);
    NoteIfMissing(fid, rv);
    return rv;
}

LONG ZEMA_Card::SelectEFLifeCycle(std::uint16_t fid, std::uint8_t& lifeCycle) {
    lifeCycle = 0;
    if (KnownMissing(fid)) return AnswerMissing();
    const std::uint8_t data[] = {High(fid), Low(fid)};
    const LONG rv = Send(BuildCommandApduWithLe(cla, INS_SELECT, 0x02, kSelectControlParameters, 0, data, sizeof data),
                         SwFamily::Select);
    NoteIfMissing(fid, rv);
    if (!Succeeded(rv)) return rv;
    // An answer that is not one whole FCP template says nothing of the file.
    const BerTlv fcp(response.data(), static_cast<std::int32_t>(response.size()));
    if (response.empty() || !fcp.HasTag(kTagFcp) || fcp.TotalSize() != response.size()) return SCARD_F_UNKNOWN_ERROR;
    const std::unique_ptr<BerTlv> status = fcp.FindChild(kTagLifeCycle);
    if (status != nullptr) status->GetU8(lifeCycle);
    return rv;
}

LONG ZEMA_Card::SelectApplication(const std::uint8_t* name, std::uint32_t length) {
    if (name == nullptr || length == 0) return SelectMasterFile();
    return Send(BuildCommandApduNoLe(cla, INS_SELECT, 0x04, kSelectNoResponse, name, length), SwFamily::Select);
}

LONG ZEMA_Card::SelectApplicationFromMasterFile(const std::uint8_t* name, std::uint32_t length) {
    if (name != nullptr && length > 0 && transactionWanted && currentFiles.IsCurrentDf(name, length))
        return AnswerSelected();
    const LONG rv = SelectMasterFileUnlessCurrent();
    if (!Succeeded(rv)) return rv;
    return SelectApplication(name, length);
}

// ---- Transparent files -------------------------------------------------------

LONG ZEMA_Card::ReadBinary(std::uint16_t offset) {
    ClearResponse();
    if (smActive) return ReadBinaryProtected(offset);
    if (offset > kMaxBinaryOffset) return SCARD_E_INVALID_PARAMETER;

    SecretBytes gathered;
    std::uint32_t position = offset;
    std::uint16_t lastSw = 0;
    for (int piece = 0;; ++piece) {
        LONG rv = Send(BuildCommandApduWithLe(cla, INS_READ_BINARY, High(position), Low(position), 0, nullptr, 0));
        if (rv != SCARD_S_SUCCESS) return rv;  // nothing of the pieces before stays
        if (response.empty() && IsEndOfFile(statusWord) && (piece > 0 || position == 0)) {
            // The pieces before ended exactly at the end of the file (or the
            // file is empty): the read is complete.
            statusWord = piece > 0 ? lastSw : kSwSuccess;
            break;
        }
        if (gathered.size() + response.size() > kMaxResponseLength) {
            ClearResponse();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        gathered.insert(gathered.end(), response.begin(), response.end());
        lastSw = statusWord;
        if (response.size() < kFullPiece) break;
        position += static_cast<std::uint32_t>(response.size());
        if (position > kMaxBinaryOffset) break;
    }
    ReplaceResponseData(gathered);
    return ApplyMap(SwFamily::Read);
}

LONG ZEMA_Card::ReadDerElement() {
    ClearResponse();
    if (smActive) return ReadBinaryProtected(0);
    LONG rv = Send(BuildCommandApduWithLe(cla, INS_READ_BINARY, 0x00, 0x00, kFullPiece, nullptr, 0));
    if (rv != SCARD_S_SUCCESS) return rv;
    std::uint32_t content = 0;
    const int field = response.size() >= 2
                          ? DecodeDerLength(response.data() + 1, static_cast<std::uint32_t>(response.size() - 1), content)
                          : -1;
    // A first piece that is not all of a longer file, or gives no length,
    // is all there is to read.
    if (field < 0 || statusWord != kSwSuccess || response.size() < kFullPiece) return ApplyMap(SwFamily::Read);
    const std::uint64_t whole = 1ull + static_cast<std::uint64_t>(field) + content;
    if (whole > kMaxResponseLength) {
        ClearResponse();
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    SecretBytes gathered(response.begin(), response.begin() + static_cast<long>(std::min<std::uint64_t>(whole, response.size())));
    rv = GatherBinary(gathered, whole, false);
    if (rv != SCARD_S_SUCCESS) return rv;
    ReplaceResponseData(gathered);
    return ApplyMap(SwFamily::Read);
}

LONG ZEMA_Card::ReadBinaryUpTo(std::uint32_t length) {
    ClearResponse();
    if (smActive) return ReadBinaryProtected(0);
    if (length == 0 || length > kMaxResponseLength) return SCARD_E_INVALID_PARAMETER;
    SecretBytes gathered;
    const LONG rv = GatherBinary(gathered, length, true);
    if (rv != SCARD_S_SUCCESS) return rv;
    // The end of the file reached before the bytes asked for (or by a read
    // that found nothing left at the end): all there is.
    if (!gathered.empty() && (statusWord == kSwEndOfFileReached || (response.empty() && IsEndOfFile(statusWord))))
        statusWord = kSwSuccess;
    ReplaceResponseData(gathered);
    return ApplyMap(SwFamily::Read);
}

LONG ZEMA_Card::GatherBinary(SecretBytes& gathered, std::uint64_t whole, bool stopAtShortRead) {
    constexpr std::uint32_t kExtendedPiece = kReceiveBufferSize - 2;  // the status word takes two
    bool extendedTaken = false;
    while (gathered.size() < whole) {
        const auto at = static_cast<std::uint32_t>(gathered.size());
        if (at > kMaxBinaryOffset) break;
        const std::uint32_t left = static_cast<std::uint32_t>(whole) - at;
        const std::uint32_t want = std::min(left, shortReadsOnly ? kFullPiece : kExtendedPiece);
        const LONG rv = Send(BuildCommandApduWithLe(cla, INS_READ_BINARY, High(at), Low(at), want, nullptr, 0));
        if (rv != SCARD_S_SUCCESS) return rv;
        // A refusal of the file (access, state, no such file) is no refusal
        // of the read's length.
        const bool fileRefused = (statusWord >> 8) == 0x69 || statusWord == kSwFileNotFound;
        if (want > kFullPiece && response.empty() && statusWord != kSwSuccess && !fileRefused && !extendedTaken) {
            // No extended read on this card: short pieces from here on.
            shortReadsOnly = true;
            continue;
        }
        if (response.empty()) break;
        extendedTaken = extendedTaken || want > kFullPiece;
        gathered.insert(gathered.end(), response.begin(), response.begin() + std::min<std::size_t>(response.size(), want));
        if (statusWord != kSwSuccess || (stopAtShortRead && response.size() < want)) break;
    }
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::UpdateBinaryAt(std::uint16_t offset, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0 || offset > kMaxBinaryOffset) return SCARD_E_INVALID_PARAMETER;
    // Every piece's offset must fit in P1 P2.
    const std::uint32_t lastPiece = offset + (length - 1) / kUpdateBinaryPiece * kUpdateBinaryPiece;
    if (lastPiece > kMaxBinaryOffset) return SCARD_E_INVALID_PARAMETER;

    for (std::uint32_t sent = 0; sent < length;) {
        const std::uint32_t n = std::min(kUpdateBinaryPiece, length - sent);
        const std::uint32_t at = offset + sent;
        LONG rv = Send(BuildCommandApduNoLe(cla, INS_UPDATE_BINARY, High(at), Low(at), data + sent, n));
        if (rv != SCARD_S_SUCCESS) return rv;
        if (statusWord != kSwSuccess) break;  // the refused piece is the one reported
        sent += n;
    }
    return ApplyMap(SwFamily::Update);
}

// ---- Records -------------------------------------------------------------------

LONG ZEMA_Card::SendRecordPiece(std::uint8_t record, std::uint32_t offset, const std::uint8_t*& value,
                                std::size_t& valueLength, RecordPiece& judged) {
    const std::uint8_t data[] = {TAG_OFFSET, 0x02, High(offset), Low(offset)};
    const LONG rv = Send(BuildCommandApduWithLe(cla, INS_READ_RECORD_ODD, record, kRecordByNumber, 0, data, sizeof data));
    if (rv != SCARD_S_SUCCESS) return rv;
    value = nullptr;
    valueLength = 0;
    RecordDataOf(response, value, valueLength);
    judged = JudgeRecordPiece(response, value, valueLength, valueLength, kFullPiece);
    if (offset > 0 && !response.empty() && value == response.data()) judged = RecordPiece::Fault;
    return rv;
}

LONG ZEMA_Card::ReadRecordPiece(std::uint8_t record, std::uint16_t offset, bool& more) {
    more = false;
    ClearResponse();
    if (smActive) return SCARD_E_UNSUPPORTED_FEATURE;
    const std::uint8_t* value = nullptr;
    std::size_t valueLength = 0;
    RecordPiece judged = RecordPiece::Fault;
    const LONG rv = SendRecordPiece(record, offset, value, valueLength, judged);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (statusWord == kSwSuccess) {
        if (judged == RecordPiece::Fault) {
            ClearResponse();
            return SCARD_F_UNKNOWN_ERROR;
        }
        more = judged == RecordPiece::More;
        ReplaceResponseData(SecretBytes(value, value + valueLength));
    }
    return ApplyMap(SwFamily::Record);
}

LONG ZEMA_Card::ReadRecord(std::uint8_t record) {
    ClearResponse();
    if (smActive) return ReadRecordProtected(record);
    SecretBytes gathered;
    std::uint32_t offset = 0;
    std::uint16_t lastSw = 0;
    for (int piece = 0;; ++piece) {
        const std::uint8_t* value = nullptr;
        std::size_t valueLength = 0;
        RecordPiece judged = RecordPiece::Fault;
        const LONG rv = SendRecordPiece(record, offset, value, valueLength, judged);
        if (rv != SCARD_S_SUCCESS) return rv;
        if (piece > 0 && statusWord != kSwSuccess) {
            // Only pieces answered 9000 add to the record; an empty answer at
            // the end of the record means the pieces before were all of it.
            if (response.empty() && IsEndOfFile(statusWord)) statusWord = lastSw;
            break;
        }
        if (judged == RecordPiece::Fault) {
            ClearResponse();
            return SCARD_F_UNKNOWN_ERROR;
        }
        if (gathered.size() + valueLength > kMaxResponseLength) {
            ClearResponse();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        gathered.insert(gathered.end(), value, value + valueLength);
        lastSw = statusWord;
        offset += static_cast<std::uint32_t>(valueLength);
        if (judged == RecordPiece::Last || offset > 0xFFFF) break;
    }
    ReplaceResponseData(gathered);
    if (statusWord == kSwSuccess) currentFiles.NoteRecordRead(record, response.data(), response.size());
    return ApplyMap(SwFamily::Record);
}

LONG ZEMA_Card::SearchRecord(const std::uint8_t* pattern, std::uint32_t length) {
    if (pattern == nullptr || length == 0) {
        ClearResponse();
        return SCARD_F_INTERNAL_ERROR;
    }
    return Send(BuildCommandApduWithLe(cla, INS_SEARCH_RECORD, 0x00, 0x00, 0, pattern, length), SwFamily::Search);
}

LONG ZEMA_Card::UpdateRecord(std::uint8_t record, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    if (length >= kUpdateRecordPiece)
        return UpdateRecordChunked(record, data, static_cast<std::int32_t>(std::min<std::uint32_t>(length, INT32_MAX)), 0);
    return Send(BuildCommandApduNoLe(cla, INS_UPDATE_RECORD, record, kRecordByNumber, data, length), SwFamily::Write);
}

LONG ZEMA_Card::UpdateRecordChunked(std::uint8_t record, const std::uint8_t* data, std::int32_t length,
                                    std::uint16_t offset) {
    if (data == nullptr || length <= 0) return SCARD_E_INVALID_PARAMETER;
    const auto total = static_cast<std::uint32_t>(length);
    // Every piece's offset must fit in the two bytes of DO 54.
    if (offset + (total - 1) / kUpdateRecordPiece * kUpdateRecordPiece > 0xFFFF) return SCARD_E_INVALID_PARAMETER;

    // The record is first cut down to one byte (unless it is known to hold
    // just that); the pieces then fill it. A record the card would not cut
    // keeps its old tail: nothing is written.
    const std::uint8_t empty = 0x00;
    if (offset != 0 || !transactionWanted || !currentFiles.HoldsCutRecord(record)) {
        const LONG cut = UpdateRecord(record, &empty, 1);
        if (cut != SCARD_S_SUCCESS || statusWord != kSwSuccess)
            return cut != SCARD_S_SUCCESS ? cut : ApplyMap(SwFamily::Write);
    }

    std::uint32_t at = offset;
    for (std::uint32_t sent = 0; sent < total; sent += kUpdateRecordPiece, at += kUpdateRecordPiece) {
        const std::uint32_t n = std::min(kUpdateRecordPiece, total - sent);
        std::vector<std::uint8_t> body = {TAG_OFFSET, 0x02, High(at), Low(at), TAG_RECORD_DATA};
        if (n >= 0x80) body.push_back(0x81);
        body.push_back(static_cast<std::uint8_t>(n));
        body.insert(body.end(), data + sent, data + sent + n);
        LONG rv = Send(BuildCommandApduNoLe(cla, INS_UPDATE_RECORD_ODD, record, kRecordByNumber, body.data(),
                                            static_cast<std::uint32_t>(body.size())));
        if (rv != SCARD_S_SUCCESS) return rv;
        if (statusWord != kSwSuccess) break;
    }
    return ApplyMap(SwFamily::Write);
}

LONG ZEMA_Card::AppendRecord(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    return Send(BuildCommandApduNoLe(cla, INS_APPEND_RECORD, 0x00, 0x00, data, length), SwFamily::Append);
}

// ---- File life cycle and channels ----------------------------------------------

LONG ZEMA_Card::DeleteFile() { return Send(BuildCommandApduNoLe(cla, INS_DELETE_FILE, 0x00, 0x00, nullptr, 0)); }

LONG ZEMA_Card::ActivateFile() {
    return Send(BuildCommandApduNoLe(PlainClassOnChannel(), INS_ACTIVATE_FILE, 0x00, 0x00, nullptr, 0),
                SwFamily::Activate);
}

LONG ZEMA_Card::SendCreateFile(std::uint8_t classByte, const std::vector<std::uint8_t>& fcp) {
    if (fcp.empty()) return SCARD_E_INVALID_PARAMETER;
    return Send(BuildCommandApduNoLe(classByte, INS_CREATE_FILE, 0x00, 0x00, fcp.data(),
                                     static_cast<std::uint32_t>(fcp.size())));
}

LONG ZEMA_Card::CreateFile(const std::vector<std::uint8_t>& fcp) { return SendCreateFile(PlainClassOnChannel(), fcp); }

LONG ZEMA_Card::CreateBinaryFile(std::uint16_t fid, std::uint16_t size) {
    if (fid == 0 || size == 0) return SCARD_E_INVALID_PARAMETER;
    return SendCreateFile(cla, fcp::BinaryFile(fid, size));
}

LONG ZEMA_Card::OpenLogicalChannel() {
    return Send(BuildCommandApduWithLe(0x00, INS_MANAGE_CHANNEL, 0x00, 0x00, 0, nullptr, 0));
}
