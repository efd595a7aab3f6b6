// The reader's PC/SC part 10 features as the terminal uses them: the feature
// list, the TLV property list, the PIN verification structure, the key
// presses of a PIN entry and the PACE requests. Every walk over reader bytes
// takes the number of bytes the reader returned and stays inside them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Pcsc.h"

namespace readerfeature {

// Feature tags of the feature list.
constexpr std::uint8_t kVerifyPinStart = 0x01;
constexpr std::uint8_t kVerifyPinFinish = 0x02;
constexpr std::uint8_t kGetKeyPressed = 0x05;
constexpr std::uint8_t kVerifyPinDirect = 0x06;
constexpr std::uint8_t kGetTlvProperties = 0x12;
constexpr std::uint8_t kExecutePace = 0x20;

// Property tags of the TLV property list.
constexpr std::uint8_t kMinPinSize = 0x06;
constexpr std::uint8_t kMaxPinSize = 0x07;

// The feature request (CM_IOCTL_GET_FEATURE_REQUEST), in the Windows numbering;
// the codes that the reader lists are used as the reader gives them.
constexpr plat::DWORD kFeatureRequest = plat::ScardCtlCode(3400);

// One feature-list entry: tag, length (4), control code big-endian.
constexpr std::uint32_t kFeatureEntrySize = 6;

// The control code of the last entry with the tag among the whole entries
// of the list; 0 when there is none.
std::uint32_t LastFeatureCode(const std::uint8_t* list, std::uint32_t length, std::uint8_t tag);

// The PIN-verification codes of a feature list. Returns true when the reader
// offers a usable verification: one-step (VERIFY_PIN_DIRECT), or both start
// and finish. A list whose length is not a multiple of six offers none. The
// codes come from all entries, later ones winning, VERIFY_PIN_DIRECT taking
// the start code's place and clearing the finish code.
bool ReadPinPadCodes(const std::uint8_t* list, std::uint32_t length, std::uint32_t& verifyStart,
                     std::uint32_t& verifyFinish, std::uint32_t& keyPolling);

// The PIN_VERIFY_STRUCTURE for VERIFY 00 20 00 pinReference: 30 s for the
// first key, 5 s between keys, ASCII PIN of minPin to maxPin digits.
constexpr std::size_t kPinVerifyStructureSize = 23;
constexpr std::uint8_t kFirstKeyTimeout = 0x1E;  // seconds
constexpr std::uint8_t kNextKeyTimeout = 0x05;   // seconds
std::array<std::uint8_t, kPinVerifyStructureSize> BuildPinVerifyStructure(std::uint8_t minPin, std::uint8_t maxPin,
                                                                          std::uint8_t entryValidation,
                                                                          std::uint8_t pinReference);

// The result of a verification on the PIN pad from the reader's answer, whose
// last two bytes are the card's status word: 0 for 9000, SCARD_E_NO_ACCESS
// for a wrong PIN (63Cx, whatever the tries left) or an unusable one (6985),
// SCARD_W_CHV_BLOCKED for a blocked PIN (6983), SCARD_E_CANCELLED for any
// other answer, one of fewer than two bytes included.
plat::LONG PinPadResult(const std::uint8_t* answer, std::uint32_t length);

// Keys that GET_KEY_PRESSED reports.
constexpr std::uint8_t kKeyNone = 0x00;
constexpr std::uint8_t kKeyDigit = 0x2B;
constexpr std::uint8_t kKeyBackspace = 0x08;
constexpr std::uint8_t kKeyClear = 0x0A;
constexpr std::uint8_t kKeyOk = 0x0D;
constexpr std::uint8_t kKeyEnd = 0x0E;
constexpr std::uint8_t kKeyCancel = 0x1B;
constexpr std::uint8_t kKeyTimeout = 0x40;

// How long key polling waits: the reader's own time-outs and the pause
// between two polls, with the clock and the sleep it uses.
struct KeyPollTiming {
    std::uint32_t firstKeyMs;
    std::uint32_t nextKeyMs;
    std::uint32_t pauseMs;
    std::function<std::uint64_t()> nowMs;
    std::function<void(std::uint32_t)> sleepMs;
};
// The timing of a verification that used BuildPinVerifyStructure, on the
// steady clock.
KeyPollTiming ReaderKeyPollTiming();

// Follows the cardholder's key presses until the entry ends: OK, end, Cancel
// or the reader's time-out key; as many digits as maxPin; or, with no key
// pressed, the reader's time-out passing on the host too (the first-key
// time-out, then the next-key one after each digit or correction). Polls are
// separated by the pause, so that a reader answering "no key" never makes
// this a busy loop. Without an entry in progress (after a one-step
// verification) a "no key" answer ends the polling at once. Returns 0, or the
// PC/SC code of a poll that failed.
plat::LONG FollowKeyPresses(const std::function<plat::LONG(std::uint8_t& key)>& poll, std::uint32_t maxPin,
                            bool entryInProgress, const KeyPollTiming& timing);

// EXECUTE_PACE requests: function index, input length (little-endian), input.
constexpr std::array<std::uint8_t, 3> kPaceCapabilitiesRequest = {0x01, 0x00, 0x00};
// A good capabilities answer: 7 bytes whose result code (the first four) is 0.
bool IsPaceCapabilitiesAnswerGood(const std::uint8_t* answer, std::uint32_t length);
// EstablishPACEChannel with the card access number (PinID 02, no CHAT): 12
// bytes for a six-digit number. The caller wipes it after use.
std::vector<std::uint8_t> BuildEstablishPaceRequest(std::string_view cardAccessNumber);

}  // namespace readerfeature

// The value of the first property with the tag in a TLV property list
// (tag, length, little-endian value of 1, 2 or 4 bytes). Returns 0 when found,
// -1 when there is no such property (an entry running past the list ends the
// walk), -2 when its length is not 1, 2 or 4. The value is -1 unless found.
int FindTlvProperty(const std::uint8_t* list, std::uint32_t length, std::uint8_t tag, std::int64_t& value);

// A reader property through FEATURE_GET_TLV_PROPERTIES on the card handle.
// Returns 0 when found, -1 when a PC/SC call failed, -3 when the reader has
// no such feature, else FindTlvProperty's result.
int QueryTlvProperty(plat::SCARDHANDLE card, std::uint8_t tag, std::int64_t& value);
