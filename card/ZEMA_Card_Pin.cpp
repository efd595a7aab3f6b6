// PIN and authentication commands of the card object: VERIFY, the PIN state
// as token flags, CHANGE REFERENCE DATA, RESET RETRY COUNTER, GET CHALLENGE,
// INTERNAL and EXTERNAL AUTHENTICATE. PIN values never leave this file in a
// buffer that is not wiped.
#include <algorithm>

#include <cryptopp/misc.h>

#include "card/CommandApdu.h"
#include "iso7816/Instructions.h"
#include "card/PinStatus.h"
#include "card/SecretBytes.h"
#include "card/ZEMA_Card.h"

using namespace plat;
using namespace ins;

namespace {


// P1 of RESET RETRY COUNTER, chosen by whether a PUK is given.
constexpr std::uint8_t kResetWithPuk = 0x00;
constexpr std::uint8_t kResetWithoutPuk = 0x02;
// A pinRef with this bit set makes GetPinStatus select the application by name before asking for
// the status.
constexpr std::uint8_t kLocalPinBit = 0x80;
// ExternalAuthenticate128 always sends exactly this many bytes from block, so the caller must
// supply 128.
constexpr std::uint32_t kAuthenticationBlock = 128;
constexpr std::uint32_t kHalf = 8;  // random bytes and serial of INTERNAL AUTHENTICATE

// 0xA0: the value of CKR_PIN_INCORRECT, which the callers pass on.
constexpr LONG kAuthenticationRefused = 0xA0;

// Appends a PIN to data: as it is without a field length, else padded with
// the pad byte to exactly fieldLength bytes (the caller checked the length).
void AppendPin(SecretBytes& data, const std::uint8_t* pin, std::uint32_t length,
               std::int32_t fieldLength, std::uint8_t padByte) {
    // For example, a 4-byte PIN with fieldLength 8 and pad byte FF becomes the PIN followed by
    // four FF bytes. The caller must have run FitsField, or the count of pad bytes would wrap.
    data.insert(data.end(), pin, pin + length);
    if (fieldLength > 0) data.insert(data.end(), static_cast<std::uint32_t>(fieldLength) - length, padByte);
}

// A zero or negative fieldLength means no fixed field, so any length fits. With a field of 8, a
// 9-byte PIN is refused.
bool FitsField(std::uint32_t length, std::int32_t fieldLength) {
    return fieldLength <= 0 || length <= static_cast<std::uint32_t>(fieldLength);
}

}  // namespace

// The APDU holds PIN bytes, so it is wiped after the send whatever the result. It is taken by
// reference so that the caller's own buffer is the one wiped.
LONG ZEMA_Card::SendSecret(std::vector<std::uint8_t>& apdu, SwFamily family) {
    LONG rv = Send(apdu, family);
    WipeBytes(apdu);
    return rv;
}

// Unlike the other PIN commands here, VERIFY uses pinCla.
LONG ZEMA_Card::Verify(std::uint8_t pinRef, const std::uint8_t* pin, std::uint32_t length) {
    // A refused PIN leaves no answer of an earlier command to be taken for the card's.
    ClearResponse();
    // Null, empty and too-long PINs are refused before anything is built.
    if (pin == nullptr || length == 0 || !FitsField(length, pinFieldLength)) return SCARD_F_INTERNAL_ERROR;
    SecretBytes data;
    AppendPin(data, pin, length, pinFieldLength, pinPadByte);
    auto apdu = BuildCommandApduNoLe(pinCla, INS_VERIFY, 0x00, pinRef, data.data(), static_cast<std::uint32_t>(data.size()));
    // The data is wiped once it is copied into the APDU, and SendSecret wipes the APDU itself.
    WipeBytes(data);
    return SendSecret(apdu, SwFamily::Pin);
}

// VERIFY without data asks only for the PIN state, which lands in statusWord for GetPinStatus. No
// secret is sent, so the plain Send is used.
LONG ZEMA_Card::VerifyStatus(std::uint8_t pinRef) {
    return Send(BuildCommandApduNoLe(cla, INS_VERIFY, 0x00, pinRef, nullptr, 0));
}

// The data is the old PIN, then the new one, each padded when a field length is set. With a field
// of 8, that makes 16 bytes.
LONG ZEMA_Card::ChangeReferenceData(std::uint8_t pinRef, const std::uint8_t* oldPin, std::uint32_t oldLength,
                                    const std::uint8_t* newPin, std::uint32_t newLength) {
    ClearResponse();
    if (oldPin == nullptr || oldLength == 0 || newPin == nullptr || newLength == 0 ||
        !FitsField(oldLength, pinFieldLength) || !FitsField(newLength, pinFieldLength))
        return SCARD_F_INTERNAL_ERROR;
    SecretBytes data;
    AppendPin(data, oldPin, oldLength, pinFieldLength, pinPadByte);
    AppendPin(data, newPin, newLength, pinFieldLength, pinPadByte);
    auto apdu = BuildCommandApduNoLe(cla, INS_CHANGE_REFERENCE_DATA, 0x00, pinRef, data.data(),
                                     static_cast<std::uint32_t>(data.size()));
    WipeBytes(data);
    return SendSecret(apdu, SwFamily::Pin);
}

// Only the order of the arguments changes: the card still receives the old PIN first.
LONG ZEMA_Card::ChangeReferenceDataNewFirst(std::uint8_t pinRef, const std::uint8_t* newPin, std::uint32_t newLength,
                                            const std::uint8_t* oldPin, std::uint32_t oldLength) {
    return ChangeReferenceData(pinRef, oldPin, oldLength, newPin, newLength);
}

LONG ZEMA_Card::ResetRetryCounter(std::uint8_t pinRef, const std::uint8_t* puk, std::uint32_t pukLength,
                                  const std::uint8_t* newPin, std::uint32_t newLength) {
    ClearResponse();
    // A PUK pointer and a PUK length must both be present or both absent. Without a PUK, P1 is 02
    // and the data is the new PIN alone, unpadded like the PUK.
    if (newPin == nullptr || newLength == 0 || (puk == nullptr) != (pukLength == 0)) return SCARD_F_INTERNAL_ERROR;
    SecretBytes data;
    if (puk != nullptr) data.insert(data.end(), puk, puk + pukLength);
    data.insert(data.end(), newPin, newPin + newLength);
    auto apdu = BuildCommandApduNoLe(cla, INS_RESET_RETRY_COUNTER, puk != nullptr ? kResetWithPuk : kResetWithoutPuk,
                                     pinRef, data.data(), static_cast<std::uint32_t>(data.size()));
    WipeBytes(data);
    return SendSecret(apdu, SwFamily::Pin);
}

// AuthenticateDevice checks that exactly 8 bytes come back.
LONG ZEMA_Card::GetChallenge8() { return GetChallenge(0x08); }

LONG ZEMA_Card::GetChallenge(std::uint8_t le) {
    return Send(BuildCommandApduWithLe(cla, INS_GET_CHALLENGE, 0x00, 0x00, le, nullptr, 0));
}

LONG ZEMA_Card::InternalAuthenticate(const std::uint8_t* rnd, const std::uint8_t* serial) {
    if (rnd == nullptr || serial == nullptr) return SCARD_F_INTERNAL_ERROR;
    // The 16 bytes of data are rnd followed by serial. Each pointer must supply 8 bytes.
    std::uint8_t data[2 * kHalf];
    std::copy_n(rnd, kHalf, data);
    std::copy_n(serial, kHalf, data + kHalf);
    return Send(BuildCommandApduWithLe(cla, INS_INTERNAL_AUTHENTICATE, 0x00, 0x00, 0, data, sizeof data));
}

LONG ZEMA_Card::ExternalAuthenticate128(const std::uint8_t* block, std::uint8_t keyRef) {
    if (block == nullptr) return SCARD_F_INTERNAL_ERROR;
    return Send(BuildCommandApduNoLe(cla, INS_EXTERNAL_AUTHENTICATE, 0x00, keyRef, block, kAuthenticationBlock));
}

// Unlike ExternalAuthenticate128, a card status other than 9000 after a working exchange becomes
// kAuthenticationRefused, so the caller sees it as an incorrect PIN.
LONG ZEMA_Card::ExternalAuthenticate(const std::uint8_t* data, std::uint32_t length, std::uint8_t keyRef) {
    LONG rv = Send(BuildCommandApduNoLe(cla, INS_EXTERNAL_AUTHENTICATE, 0x00, keyRef, data, length));
    if (rv != SCARD_S_SUCCESS) return rv;
    return statusWord == kSwSuccess ? SCARD_S_SUCCESS : kAuthenticationRefused;
}

LONG ZEMA_Card::GetPinStatus(const std::uint8_t* aid, std::uint32_t aidLength, std::uint8_t pinRef, CK_FLAGS& flags) {
    if (pinRef & kLocalPinBit) {
        LONG rv = SelectByName(aid, aidLength);
        if (rv != SCARD_S_SUCCESS) return rv;
    }
    LONG rv = VerifyStatus(pinRef);
    // Cleared only after the VERIFY. A failed select has already returned, leaving flags as they
    // were, while a failed VERIFY returns with flags at 0.
    flags = 0;
    if (rv != SCARD_S_SUCCESS) return rv;
    // Only the user flags are taken from the status word, and an initialized user PIN also marks
    // the token as initialized.
    flags = PinStatusOf(statusWord).user;
    if (flags & CKF_USER_PIN_INITIALIZED) flags |= CKF_TOKEN_INITIALIZED;
    return SCARD_S_SUCCESS;
}

// No PIN passes through this object: entry is left to the PIN pad.
LONG ZEMA_Card::VerifyOnPinPad(std::uint8_t pinRef) { return PinPadVerifyDefault(pinRef); }
