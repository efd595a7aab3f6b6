/*
 * Interprets what a PC/SC part 10 reader returns, namely its feature list and TLV property list,
 * and builds the requests sent back to it: the PIN verification structure and the EXECUTE_PACE
 * channel request. The feature codes found here become the control codes of later SCardControl
 * calls. PinPadResult and FollowKeyPresses judge a PIN-pad entry, the latter paced by the timing
 * that ReaderKeyPollTiming supplies. QueryTlvProperty chains two control calls, the feature
 * request and then the property code it yields, and parses the second answer with FindTlvProperty.
 */
#include "card/ReaderFeatures.h"

#include <chrono>

#include "iso7816/StatusWordRules.h"
#include "platform/Threads.h"

using namespace plat;

namespace readerfeature {

namespace {

// Assembles a control code from the four big-endian bytes of a feature entry.
std::uint32_t BigEndian32(const std::uint8_t* p) {
    // Entry bytes 2 to 5 hold the code most significant first: 42 00 00 0D becomes 0x4200000D.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Calls f(tag, code) for every whole entry of a feature list.
template <class F>
void ForEachFeature(const std::uint8_t* list, std::uint32_t length, F&& f) {
    if (list == nullptr) return;
    // A trailing partial entry is skipped: with length 14, entries start at 0 and 6 and the last
    // two bytes are ignored. The length byte of each entry is never read.
    for (std::uint32_t pos = 0; pos < length && length - pos >= kFeatureEntrySize; pos += kFeatureEntrySize)
        f(list[pos], BigEndian32(list + pos + 2));
}

// How the card's status word after a verification on the PIN pad becomes the
// terminal's result; the first rule that matches applies, and a word not
// listed means the entry was cancelled or failed (SCARD_E_CANCELLED).
constexpr iso7816::StatusWordRule<LONG> kPinPadSwRules[] = {
    {0x9000, SCARD_S_SUCCESS},
    {0x63C0, SCARD_E_NO_ACCESS, 0xFFF0},  // wrong PIN, tries left in the low nibble
    {0x6985, SCARD_E_NO_ACCESS},          // PIN not usable
    {0x6983, SCARD_W_CHV_BLOCKED},        // PIN blocked
};

constexpr std::uint8_t kPinIdCan = 0x02;
constexpr std::size_t kCardAccessNumberLength = 6;

}  // namespace

std::uint32_t LastFeatureCode(const std::uint8_t* list, std::uint32_t length, std::uint8_t tag) {
    std::uint32_t code = 0;
    ForEachFeature(list, length, [&](std::uint8_t t, std::uint32_t c) {
        if (t == tag) code = c;
    });
    return code;
}

bool ReadPinPadCodes(const std::uint8_t* list, std::uint32_t length, std::uint32_t& verifyStart,
                     std::uint32_t& verifyFinish, std::uint32_t& keyPolling) {
    verifyStart = verifyFinish = keyPolling = 0;
    // A ragged list offers no verification, and all three codes stay 0.
    if (list == nullptr || length % kFeatureEntrySize != 0) return false;

    // Whether verification is usable: one-step, else start and finish.
    bool direct = false;
    std::uint32_t start = 0, finish = 0;
    ForEachFeature(list, length, [&](std::uint8_t tag, std::uint32_t code) {
        if (tag == kVerifyPinDirect) direct = true;
        // A code of 0 counts as absent here, so an entry listing code 0 does not make the start
        // and finish pair usable.
        if (tag == kVerifyPinStart && start == 0) start = code;
        if (tag == kVerifyPinFinish && finish == 0) finish = code;
    });
    const bool usable = direct || (start != 0 && finish != 0);

    // The codes themselves: every entry in turn, later entries winning.
    ForEachFeature(list, length, [&](std::uint8_t tag, std::uint32_t code) {
        switch (tag) {
            case kVerifyPinStart: verifyStart = code; break;
            case kVerifyPinFinish: verifyFinish = code; break;
            case kGetKeyPressed: keyPolling = code; break;
            // The one-step code replaces the start code and clears finish; a start or finish entry
            // listed after it sets them again.
            case kVerifyPinDirect:
                verifyStart = code;
                verifyFinish = 0;
                break;
            default: break;
        }
    });
    return usable;
}

std::array<std::uint8_t, kPinVerifyStructureSize> BuildPinVerifyStructure(std::uint8_t minPin, std::uint8_t maxPin,
                                                                          std::uint8_t entryValidation,
                                                                          std::uint8_t pinReference) {
    // The structure has 23 bytes: 19 of header, then the 4 bytes of the VERIFY command that
    // ulDataLength counts.
    return {
        kFirstKeyTimeout,        // bTimerOut
        kNextKeyTimeout,         // bTimerOut2
        0x82,                    // bmFormatString: bytes, PIN at 0, left-justified, ASCII
        0x00,                    // bmPINBlockString
        0x04,                    // bmPINLengthFormat
        maxPin, minPin,          // wPINMaxExtraDigit: minimum * 256 + maximum, little-endian
        entryValidation,         // bEntryValidationCondition
        0x00,                    // bNumberMessage
        0x07, 0x09,              // wLangId 0x0907
        0x00,                    // bMsgIndex
        0x00, 0x00, 0x00,        // bTeoPrologue
        0x04, 0x00, 0x00, 0x00,  // ulDataLength
        0x00, 0x20, 0x00, pinReference,  // VERIFY header and PIN reference
    };
}

LONG PinPadResult(const std::uint8_t* answer, std::uint32_t length) {
    if (answer == nullptr || length < 2) return SCARD_E_CANCELLED;
    // Only the last two bytes count: 63 C2 matches the 63C0 rule under mask FFF0 and gives
    // SCARD_E_NO_ACCESS, while 6A 80 matches no rule and gives SCARD_E_CANCELLED.
    const std::uint16_t sw = static_cast<std::uint16_t>(answer[length - 2] << 8 | answer[length - 1]);
    return iso7816::LookUpStatusWord(kPinPadSwRules, sw, static_cast<LONG>(SCARD_E_CANCELLED));
}

KeyPollTiming ReaderKeyPollTiming() {
    // The structure's 30 s and 5 s become 30000 and 5000 ms, with polls 50 ms apart.
    return {
        kFirstKeyTimeout * 1000u,
        kNextKeyTimeout * 1000u,
        50,
        [] {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
        },
        [](std::uint32_t ms) { plat::Sleep(ms); },
    };
}

LONG FollowKeyPresses(const std::function<LONG(std::uint8_t& key)>& poll, std::uint32_t maxPin,
                      bool entryInProgress, const KeyPollTiming& timing) {
    std::uint32_t digits = 0;
    // The first key gets the longer time-out; each digit or correction restarts the wait with the
    // shorter one.
    std::uint64_t deadline = timing.nowMs() + timing.firstKeyMs;
    for (;;) {
        std::uint8_t key = kKeyNone;
        const LONG rv = poll(key);
        if (rv != SCARD_S_SUCCESS) return rv;
        switch (key) {
            case kKeyOk:
            case kKeyEnd:
            case kKeyCancel:
            case kKeyTimeout:
                return SCARD_S_SUCCESS;
            case kKeyDigit:
                // With maxPin 8 the eighth digit ends the polling; with maxPin 0 the first one
                // does.
                if (++digits >= maxPin) return SCARD_S_SUCCESS;
                deadline = timing.nowMs() + timing.nextKeyMs;
                break;
            case kKeyBackspace:
            case kKeyClear:
                // The count never drops below zero, so extra corrections cannot let more than
                // maxPin digits pass.
                if (digits > 0) --digits;
                deadline = timing.nowMs() + timing.nextKeyMs;
                break;
            case kKeyNone:
                if (!entryInProgress) return SCARD_S_SUCCESS;
                break;
            // Other key codes neither end the entry nor restart the wait.
            default:
                break;
        }
        // The reader has given up by now; the host stops waiting too.
        if (timing.nowMs() >= deadline) return SCARD_S_SUCCESS;
        timing.sleepMs(timing.pauseMs);
    }
}

bool IsPaceCapabilitiesAnswerGood(const std::uint8_t* answer, std::uint32_t length) {
    return answer != nullptr && length == 7 && answer[0] == 0 && answer[1] == 0 && answer[2] == 0 &&
           answer[3] == 0;
}

std::vector<std::uint8_t> BuildEstablishPaceRequest(std::string_view cardAccessNumber) {
    // The nine input bytes are PinID, CHAT length, PIN length and six characters; the request is
    // 12 bytes with the three header bytes.
    const std::uint8_t inputLength = static_cast<std::uint8_t>(3 + kCardAccessNumberLength);
    std::vector<std::uint8_t> request = {
        0x02, inputLength, 0x00,  // EstablishPACEChannel, input length
        kPinIdCan,
        0x00,                                            // no CHAT
        static_cast<std::uint8_t>(kCardAccessNumberLength),
    };
    // Exactly six characters go out; the configuration holds six digits.
    for (std::size_t i = 0; i < kCardAccessNumberLength; ++i)
        request.push_back(i < cardAccessNumber.size() ? static_cast<std::uint8_t>(cardAccessNumber[i]) : '0');
    // "1234" goes out as the characters 123400, and characters past the sixth are dropped.
    return request;
}

}  // namespace readerfeature

using namespace readerfeature;

int FindTlvProperty(const std::uint8_t* list, std::uint32_t length, std::uint8_t tag, std::int64_t& value) {
    value = -1;
    if (list == nullptr) return -1;
    std::uint32_t pos = 0;
    while (pos < length && length - pos >= 2) {
        const std::uint8_t entryTag = list[pos];
        const std::uint32_t entryLength = list[pos + 1];
        // The bounds check comes before the tag comparison, so a truncated entry fails even when
        // its tag matches.
        if (entryLength > length - pos - 2) return -1;  // runs past the list
        if (entryTag == tag) {
            if (entryLength != 1 && entryLength != 2 && entryLength != 4) return -2;
            std::uint32_t v = 0;
            // The bytes are taken last to first: the entry 07 02 0C 00 yields 12.
            for (std::uint32_t i = entryLength; i > 0; --i) v = v << 8 | list[pos + 2 + i - 1];
            value = v;
            return 0;
        }
        pos += 2 + entryLength;
    }
    return -1;
}

int QueryTlvProperty(SCARDHANDLE card, std::uint8_t tag, std::int64_t& value) {
    value = -1;
    // Both answers share this buffer, and a reported length above 264 is clamped before parsing.
    std::uint8_t buffer[264];
    DWORD length = 0;
    if (SCardControl(card, kFeatureRequest, nullptr, 0, buffer, sizeof buffer, &length) != SCARD_S_SUCCESS)
        return -1;
    const std::uint32_t code = LastFeatureCode(buffer, length < sizeof buffer ? length : sizeof buffer,
                                               kGetTlvProperties);
    if (code == 0) return -3;
    length = 0;
    if (SCardControl(card, code, nullptr, 0, buffer, sizeof buffer, &length) != SCARD_S_SUCCESS) return -1;
    return FindTlvProperty(buffer, length < sizeof buffer ? length : sizeof buffer, tag, value);
}
