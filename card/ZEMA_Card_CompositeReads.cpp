// The card object's reads made of several commands (a file under the master
// file, the identification files, a file's first bytes) and its recognition
// of the card by the answer-to-reset.
#include <algorithm>
#include <cstring>

#include "card/AtrRecognition.h"
#include "card/ZEMA_Card.h"

using namespace plat;

namespace {

// kEfDir is read by FindAidInEfDir and ReadEfDir; both first select the master file.
constexpr std::uint16_t kEfDir = 0x2F00;
constexpr std::uint16_t kSerialFile = 0x2F02;
constexpr std::uint16_t kKeyDirectorySerialFile = 0x2FE2;
// In ReadEfDir each record takes a fixed 48-byte slot, so 11 records give an image of at most 528
// bytes.
constexpr std::uint32_t kEfDirSlot = 48;
constexpr std::uint8_t kEfDirRecords = 11;
constexpr std::uint8_t kLastRecordNumber = 0xFE;
// ReadSerialNumberString turns bytes 2 to 11 into digits, so a shorter file is refused.
constexpr std::uint32_t kSerialFileMinimum = 12;

}  // namespace

// ---- Composite reads ---------------------------------------------------------------

LONG ZEMA_Card::ReadFileUnderMF(std::vector<std::uint8_t>& content, std::uint16_t fid) {
    // The content is cleared first, so any failure returns an empty vector.
    content.clear();
    const bool identification = fid == kSerialFile || fid == kKeyDirectorySerialFile;
    // A cache hit returns the stored copy without sending any command. Entries are added only at
    // the end of this method, after a miss, so each fid is stored at most once.
    for (const auto& known : identificationFiles) {
        if (known.first != fid) continue;
        content = known.second;
        return SCARD_S_SUCCESS;
    }
    // The master file is selected only when it is not current. The read starts at offset 0. If any
    // step is not accepted by Succeeded, the result is SCARD_F_UNKNOWN_ERROR and not the step's
    // own code.
    if (!Succeeded(SelectMasterFileUnlessCurrent()) || !Succeeded(SelectEF(fid)) || !Succeeded(ReadBinary(0)))
        return SCARD_F_UNKNOWN_ERROR;
    content = response;
    // Only the two identification files are cached, and only while connected. Any other fid is
    // read from the card every time.
    if (identification && IsConnected()) identificationFiles.emplace_back(fid, content);
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::ReadSerialNumberString(std::string& text, std::uint16_t fid) {
    text.clear();
    std::vector<std::uint8_t> file;
    LONG rv = ReadFileUnderMF(file, fid);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (file.size() < kSerialFileMinimum) return SCARD_E_INVALID_VALUE;
    // The digits are lowercase hex. The high nibble comes before the low nibble.
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 2; i < kSerialFileMinimum; ++i) {
        text.push_back(kDigits[file[i] >> 4]);
        // The low nibble of byte 11 is dropped, so the text is always 19 characters. Bytes 12 34 …
        // AB give "1234…a".
        if (i + 1 < kSerialFileMinimum) text.push_back(kDigits[file[i] & 0x0F]);
    }
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::ReadIccSerial() {
    std::vector<std::uint8_t> file;
    LONG rv = ReadFileUnderMF(file, kSerialFile);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (file.size() < iccSerial.size()) return SCARD_E_INVALID_VALUE;
    // The tail of the file is copied. For example, with an 8-byte iccSerial and a 12-byte file,
    // bytes 4 to 11 are copied. On any error iccSerial is left unchanged.
    std::copy(file.end() - static_cast<long>(iccSerial.size()), file.end(), iccSerial.begin());
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::FindAidInEfDir(const std::uint8_t* aid, std::uint32_t length) {
    if (aid == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    // The master file is always selected here, even if it is current.
    LONG rv = SelectMasterFile();
    if (rv != SCARD_S_SUCCESS) return rv;
    // A successful Send is not enough: the card's status word must also be success.
    if (statusWord != kSwSuccess) return SCARD_E_INVALID_VALUE;
    rv = SelectEF(kEfDir);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (statusWord != kSwSuccess) return SCARD_E_INVALID_VALUE;

    // Record numbers are one byte: at most 254 records.
    for (unsigned n = 1; n <= kLastRecordNumber; ++n) {
        // The scan stops at the first failed or empty record, so later records are never searched.
        if (ReadRecord(static_cast<std::uint8_t>(n)) != SCARD_S_SUCCESS || response.empty()) break;
        if (response.size() < length) continue;
        // The AID counts as found at any offset inside a record, not only at its start.
        for (std::size_t at = 0; at + length <= response.size(); ++at)
            if (std::memcmp(response.data() + at, aid, length) == 0) return SCARD_S_SUCCESS;
    }
    return SCARD_E_INVALID_VALUE;
}

// The return value is the number of bytes written to buffer. Zero means failure, an empty image,
// or an image larger than size; in those cases nothing is written.
std::uint32_t ZEMA_Card::ReadEfDir(std::uint8_t* buffer, std::uint32_t size) {
    if (buffer == nullptr) return 0;
    if (!Succeeded(SelectMasterFileUnlessCurrent()) || !Succeeded(SelectEF(kEfDir))) return 0;

    std::vector<std::uint8_t> image;
    for (unsigned n = 1; n <= kEfDirRecords; ++n) {
        // A failed read stops the loop, and the slots already filled are kept.
        if (ReadRecord(static_cast<std::uint8_t>(n)) != SCARD_S_SUCCESS) break;
        if (n == 1 && statusWord == 0x6D00) {
            // No odd READ RECORD on this card: the file's content, cut after
            // its last non-zero byte.
            if (ReadBinary(0) != SCARD_S_SUCCESS || (statusWord != kSwSuccess && statusWord != 0x6B00)) return 0;
            image = response;
            while (!image.empty() && image.back() == 0x00) image.pop_back();
            break;
        }
        const std::size_t base = image.size();
        // Shorter records are padded with zeros up to the slot, and longer ones are cut at 48
        // bytes. Three records therefore give 144 bytes.
        image.resize(base + kEfDirSlot, 0x00);
        std::copy_n(response.begin(), std::min<std::size_t>(response.size(), kEfDirSlot), image.begin() + static_cast<long>(base));
    }
    if (image.empty() || image.size() > size) return 0;
    std::memcpy(buffer, image.data(), image.size());
    return static_cast<std::uint32_t>(image.size());
}

// ---- Card recognition --------------------------------------------------------------

bool ZEMA_Card::MatchesEccAtr1() {
    // Each recognizer fetches the ATR afresh and hands it to its matcher; a failed Atr gives
    // false. Sign calls IsKeyDirectoryCard to decide whether the host pads.
    std::vector<std::uint8_t> atr;
    return Atr(atr) && MatchEccCardAtr1(atr.data(), static_cast<std::uint32_t>(atr.size()));
}

bool ZEMA_Card::MatchesEccAtr2() {
    std::vector<std::uint8_t> atr;
    return Atr(atr) && MatchEccCardAtr2(atr.data(), static_cast<std::uint32_t>(atr.size()));
}

bool ZEMA_Card::MatchesZema3ShortAtr() {
    std::vector<std::uint8_t> atr;
    return Atr(atr) && MatchZema3ShortAtr(atr.data(), static_cast<std::uint32_t>(atr.size()));
}

bool ZEMA_Card::IsZema4Card() {
    std::vector<std::uint8_t> atr;
    return Atr(atr) && IsZema4Atr(atr.data(), static_cast<std::uint32_t>(atr.size()));
}

bool ZEMA_Card::IsKeyDirectoryCard() {
    std::vector<std::uint8_t> atr;
    return Atr(atr) && IsKeyDirectoryCardAtr(atr.data(), static_cast<std::uint32_t>(atr.size()));
}
