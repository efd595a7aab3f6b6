// Login and logout, the PIN calls, the card information and random numbers.
//
// The login state belongs to the calling session's application pointer (its
// group of sessions on the slot); the card's security state is the card's
// own, and lasts until C_Logout resets the card. Codes of the session and PIN
// checks come before any card command.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <cryptopp/misc.h>

#include "card/DesCipher.h"
#include "card/DeviceAuthentication.h"
#include "card/ZEMA_Card.h"
#include "iso7816/StatusWordRules.h"
#include "settings/RegistryConfig.h"
#include "token/TokenSlot.h"

using namespace plat;

namespace {

// A PIN, PUK or key longer than this cannot go in one card command.
constexpr CK_ULONG kMaxCommandData = 0xFFFF;
constexpr std::uint8_t kChallengeResponseKeyRef = 0x01;
constexpr std::uint32_t kChallengeResponseKeyLength = 24;
constexpr std::size_t kChallenge = 8;
constexpr std::uint16_t kChallengeResponseKeyFile = 0x4352;
constexpr std::uint8_t kChallengeResponseKeyRecord = 1;
// GET CHALLENGE of C_GenerateRandom: every piece asks for this many bytes.
constexpr std::uint8_t kRandomPiece = 128;
constexpr const char* kCardInfoVersion = "1.19.0.0";

// The card's answer to VERIFY with a PIN, by status word (masked); the first
// match wins, and a word not listed is a device error.
constexpr iso7816::StatusWordRule<CK_RV> kVerifyAnswers[] = {
    {0x9000, CKR_OK},
    {0x63C0, CKR_PIN_LOCKED},                // no try left
    {0x6983, CKR_PIN_LOCKED},                // blocked
    {0x63C0, CKR_PIN_INCORRECT, 0xFFF0},     // 63C1 to 63CF: wrong, tries left
    {0x6300, CKR_PIN_INCORRECT},             // wrong, no counter
    {0x6985, CKR_USER_PIN_NOT_INITIALIZED},  // the PIN waits in its transport state
    {0x6700, CKR_PIN_INCORRECT},             // a length the PIN cannot have
    {0x6A80, CKR_PIN_INCORRECT},             // a value the PIN cannot have
};

// The result of a PIN entry on the reader's PIN pad; anything else is
// CKR_FUNCTION_FAILED.
struct PinPadAnswer {
    LONG result;
    CK_RV rv;
};
constexpr PinPadAnswer kPinPadAnswers[] = {
    {SCARD_S_SUCCESS, CKR_OK},
    {SCARD_E_CANCELLED, CKR_FUNCTION_CANCELED},
    {SCARD_E_UNSUPPORTED_FEATURE, CKR_DEVICE_ERROR},  // no PIN pad, or its use is off
    {SCARD_E_NO_ACCESS, CKR_PIN_INCORRECT},
    {SCARD_W_CHV_BLOCKED, CKR_PIN_LOCKED},
};

// The card layer's result of CHANGE REFERENCE DATA and RESET RETRY COUNTER.
// Success needs 9000; every other result is a device error.
struct PinChangeAnswer {
    LONG result;
    CK_RV rv;
};
constexpr PinChangeAnswer kPinChangeAnswers[] = {
    {SCARD_E_INVALID_PARAMETER, CKR_PIN_LEN_RANGE},  // 6A87
    {SCARD_E_NO_ACCESS, CKR_PIN_LOCKED},             // 6983: blocked
    {SCARD_W_WRONG_CHV, CKR_PIN_INCORRECT},          // 63C0 to 63CF
};

// The PIN states of the card information by the token's PIN flags: 3 when no
// flag is set, else the state of the last flag listed that is.
struct PinStateRule {
    CK_FLAGS flag;
    CK_BYTE state;
};
constexpr CK_BYTE kPinNormal = 3;
constexpr PinStateRule kUserPinStates[] = {
    {CKF_USER_PIN_COUNT_LOW, 2},
    {CKF_USER_PIN_FINAL_TRY, 1},
    {CKF_USER_PIN_LOCKED, 0},
    {CKF_USER_PIN_TO_BE_CHANGED, 0},
};
constexpr PinStateRule kSoPinStates[] = {
    {CKF_SO_PIN_COUNT_LOW, 2},
    {CKF_SO_PIN_FINAL_TRY, 1},
    {CKF_SO_PIN_LOCKED, 0},
};

template <std::size_t N>
CK_BYTE PinState(CK_FLAGS flags, const PinStateRule (&rules)[N]) {
    CK_BYTE state = kPinNormal;
    for (const PinStateRule& rule : rules)
        if (flags & rule.flag) state = rule.state;
    return state;
}

CK_RV JudgeVerify(const ZEMA_Card& card, LONG result) {
    const std::uint16_t sw = card.GetStatusWord();
    // No answer: the card layer refused the PIN before sending it (it does
    // not fit the card's PIN field), or the exchange failed.
    if (sw == 0) return result == SCARD_F_INTERNAL_ERROR ? CKR_PIN_INCORRECT : CKR_DEVICE_ERROR;
    return iso7816::LookUpStatusWord(kVerifyAnswers, sw, static_cast<CK_RV>(CKR_DEVICE_ERROR));
}

CK_RV JudgePinPad(LONG result) {
    for (const PinPadAnswer& answer : kPinPadAnswers)
        if (answer.result == result) return answer.rv;
    return CKR_FUNCTION_FAILED;
}

CK_RV JudgePinChange(const ZEMA_Card& card, LONG result) {
    if (card.Succeeded(result)) return CKR_OK;
    for (const PinChangeAnswer& answer : kPinChangeAnswers)
        if (answer.result == result) return answer.rv;
    return CKR_DEVICE_ERROR;
}

const std::uint8_t* Bytes(std::string_view value) { return reinterpret_cast<const std::uint8_t*>(value.data()); }

// The host's credentials of device authentication from the settings; false
// when a setting is malformed.
bool ReadHostCredentials(HostCredentials& host) {
    const RegistryConfig::Secret key = RegistryConfig::GetDeviceAuthHostKey();
    const RegistryConfig::Secret first = RegistryConfig::GetDeviceAuthCertificate1();
    const RegistryConfig::Secret second = RegistryConfig::GetDeviceAuthCertificate2();
    return !key.malformed && !first.malformed && !second.malformed &&
           ReadHostKey(Bytes(key.value), key.value.size(), host) &&
           ReadCvCertificate(Bytes(first.value), first.value.size(), host.first) &&
           ReadCvCertificate(Bytes(second.value), second.value.size(), host.second);
}

}  // namespace

CK_RV TokenSlot::Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength) {
    CK_VOID_PTR application = nullptr;
    CK_FLAGS flags = 0;
    if (!sessions_.SessionOrigin(session, application, flags)) return CKR_SESSION_HANDLE_INVALID;
    const LoginState state = sessions_.LoginStateOf(application);

    // A context-specific login verifies the PIN again, as what the group is
    // logged in as, for an operation under way with an always-authenticate key.
    if (userType == CKU_CONTEXT_SPECIFIC) {
        if (state == LoginState::Public) return CKR_USER_NOT_LOGGED_IN;
        if (!Objects().HasAlwaysAuthenticateKey() || !AwaitsContextLogin(session)) return CKR_OPERATION_NOT_INITIALIZED;
        userType = state == LoginState::SO ? CKU_SO : CKU_USER;
    } else if (userType != CKU_USER && userType != CKU_SO) {
        return CKR_USER_TYPE_INVALID;
    }
    if (userType == CKU_SO && (flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY_EXISTS;
    if ((userType != CKU_USER && state == LoginState::User) || (userType != CKU_SO && state == LoginState::SO))
        return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    // With an always-authenticate key the user may verify again.
    if ((userType == CKU_SO && state == LoginState::SO) ||
        (userType == CKU_USER && state == LoginState::User && !Objects().HasAlwaysAuthenticateKey()))
        return CKR_USER_ALREADY_LOGGED_IN;
    if (pin != nullptr && (pinLength == 0 || pinLength > kMaxCommandData)) return CKR_PIN_LEN_RANGE;
    if (card_ == nullptr) return CKR_DEVICE_ERROR;
    ZEMA_Card& card = *card_;

    if (NeedsDeviceAuthentication()) {
        HostCredentials host;
        if (!ReadHostCredentials(host)) return CKR_GENERAL_ERROR;
        if (card.PrepareDeviceAuthentication() != SCARD_S_SUCCESS) return CKR_DEVICE_ERROR;
    }
    if (!multiApplication_) {
        const CK_RV selected = SelectSlotApplication();
        if (selected != CKR_OK) return selected;
    }
    const std::uint8_t pinRef = userType == CKU_USER ? userPinRef_ : soPinRef_;
    CK_RV rv = CKR_OK;
    if (pin != nullptr) {
        rv = JudgeVerify(card, card.Verify(pinRef, pin, static_cast<std::uint32_t>(pinLength)));
    } else {
        // The key-directory card takes no PIN from a PIN pad.
        rv = JudgePinPad(state_.Card().keyDirectory ? SCARD_E_UNSUPPORTED_FEATURE : card.VerifyOnPinPad(pinRef));
    }
    if (rv != CKR_OK) return rv;
    sessions_.LoginApplication(application, userType);
    return CKR_OK;
}

CK_RV TokenSlot::AuthenticateDevice(CK_SESSION_HANDLE session) {
    CK_VOID_PTR application = nullptr;
    CK_FLAGS flags = 0;
    if (!sessions_.SessionOrigin(session, application, flags)) return CKR_SESSION_HANDLE_INVALID;
    HostCredentials host;
    const bool usable = ReadHostCredentials(host);
    if (usable && card_ != nullptr && card_->AuthenticateDevice(host) == SCARD_S_SUCCESS &&
        card_->ActivateSecureMessaging())
        return CKR_OK;
    // The PIN was verified, but the card does not trust the module: the
    // sessions are public again, and the card forgets the PIN.
    sessions_.LogoutApplication(application);
    ResetCard();
    return usable ? CKR_DEVICE_ERROR : CKR_GENERAL_ERROR;
}

CK_RV TokenSlot::Logout(CK_SESSION_HANDLE session) {
    Session* open = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(session, open);
    if (rv != CKR_OK) return rv;
    if (sessions_.LoginStateOf(open->GetApplication()) == LoginState::Public) return CKR_USER_NOT_LOGGED_IN;
    // The application's private session objects go with its login, those of
    // every one of its sessions; another application's stay.
    sessions_.LogoutApplication(open->GetApplication());
    state_.RemovePrivateSessionKeysOf(open->GetApplication());
    ResetCard();
    return CKR_OK;
}

void TokenSlot::ResetCard() {
    if (card_ == nullptr) return;
    ZEMA_Card& card = *card_;
    // The reset ends the card's side of secure messaging, and its logical
    // channels, its PACE channel and its selection with it.
    card.EndSecureMessaging();
    if (!card.ResetCardIfConnected() || !card.IsConnected()) return;
    BringCardBackInStep();
}

void TokenSlot::BringCardBackInStep() {
    if (card_ == nullptr || !card_->IsConnected()) return;
    ZEMA_Card& card = *card_;
    if (card.IsPaceCapable()) card.ProbePaceChannel(RegistryConfig::GetPaceCan());
    if (state_.Card().keyDirectory) card.OpenLogicalChannel();
    if (!multiApplication_) SelectSlotApplication();
}

// Another application reset the card (or powered it off), which the card
// object found in the middle of a command: the card forgot every PIN
// verified and its secure messaging (which the card object ended), so every
// session is public again, and the card is brought back to where detection
// left it before the command goes again.
void TokenSlot::CardResetElsewhere() {
    sessions_.LogoutEveryApplication();
    BringCardBackInStep();
}

CK_RV TokenSlot::SelectSlotApplication() {
    if (card_ == nullptr) return CKR_GENERAL_ERROR;
    const LONG rv = card_->SelectApplication(slotAid_.data(), static_cast<std::uint32_t>(slotAid_.size()));
    return card_->Succeeded(rv) ? CKR_OK : CKR_GENERAL_ERROR;
}

CK_RV TokenSlot::InitPIN(CK_UTF8CHAR_PTR pin, CK_ULONG pinLength) {
    const RegistryConfig::Secret transport =
        state_.Card().eccCard ? RegistryConfig::GetEccTransportPin() : RegistryConfig::GetTransportPin();
    if (transport.malformed) return CKR_GENERAL_ERROR;
    if (pinLength > kMaxCommandData) return CKR_PIN_LEN_RANGE;
    if (card_ == nullptr) return CKR_DEVICE_ERROR;
    if (!deviceAuthentication_ && !multiApplication_) {
        const CK_RV selected = SelectSlotApplication();
        if (selected != CKR_OK) return selected;
    }
    const LONG rv = card_->ChangeReferenceData(userPinRef_, Bytes(transport.value),
                                               static_cast<std::uint32_t>(transport.value.size()), pin,
                                               static_cast<std::uint32_t>(pinLength));
    return JudgePinChange(*card_, rv);
}

CK_RV TokenSlot::SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                        CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    CK_VOID_PTR application = nullptr;
    CK_FLAGS flags = 0;
    if (!sessions_.SessionOrigin(session, application, flags)) return CKR_SESSION_HANDLE_INVALID;
    if ((flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY;
    if (oldLength > kMaxCommandData || newLength > kMaxCommandData) return CKR_PIN_LEN_RANGE;
    if (card_ == nullptr) return CKR_DEVICE_ERROR;
    const std::uint8_t pinRef = sessions_.IsSoLoggedIn(application) ? soPinRef_ : userPinRef_;
    if (!deviceAuthentication_ && !multiApplication_) {
        const CK_RV selected = SelectSlotApplication();
        if (selected != CKR_OK) return selected;
    }
    const CK_RV rv = JudgePinChange(*card_, card_->ChangeReferenceData(pinRef, oldPin, static_cast<std::uint32_t>(oldLength),
                                                                        newPin, static_cast<std::uint32_t>(newLength)));
    if (rv != CKR_OK) return rv;
    sessions_.LogoutApplication(application);
    return CKR_OK;
}

CK_RV TokenSlot::ResetPIN(CK_SESSION_HANDLE session, CK_ULONG type, CK_BYTE_PTR key, CK_ULONG keyLength,
                          CK_BYTE_PTR newPin, CK_ULONG newPinLength) {
    // The PIN a reset type unblocks: 0 the SO PIN with the PUK, 1 the user
    // PIN with the PUK, 2 the user PIN after the challenge-response
    // authentication with the key.
    constexpr CK_ULONG kSoWithPuk = 0, kUserWithPuk = 1, kUserWithKey = 2;
    Session* open = nullptr;
    const CK_RV found = sessions_.LookUpOpenSession(session, open);
    if (found != CKR_OK) return found;
    if (type != kSoWithPuk && type != kUserWithPuk && type != kUserWithKey) return CKR_DATA_INVALID;
    if (keyLength > kMaxCommandData || newPinLength > kMaxCommandData) return CKR_PIN_LEN_RANGE;
    if (card_ == nullptr) return CKR_DEVICE_ERROR;
    const std::uint8_t pinRef = type == kSoWithPuk ? soPinRef_ : userPinRef_;
    if (!deviceAuthentication_ && !multiApplication_) {
        const CK_RV selected = SelectSlotApplication();
        if (selected != CKR_OK) return selected;
    }
    const bool withKey = type == kUserWithKey;
    if (withKey && !AuthenticateWithKey(key)) return CKR_DEVICE_ERROR;
    const LONG rv = card_->ResetRetryCounter(pinRef, withKey ? nullptr : key,
                                             withKey ? 0 : static_cast<std::uint32_t>(keyLength), newPin,
                                             static_cast<std::uint32_t>(newPinLength));
    return JudgePinChange(*card_, rv);
}

bool TokenSlot::AuthenticateWithKey(const CK_BYTE* key) {
    ZEMA_Card& card = *card_;
    if (key == nullptr || !card.Succeeded(card.GetChallenge8()) || card.GetResponseLength() != kChallenge)
        return false;
    // The challenge enciphered with three-key triple DES (CBC, zero IV),
    // then the challenge itself.
    std::uint8_t data[2 * kChallenge];
    std::copy_n(card.GetResponse(), kChallenge, data + kChallenge);
    const bool authenticated =
        DesCipher(true, kDesCbc, key, kChallengeResponseKeyLength, data + kChallenge, data, kChallenge) &&
        card.Succeeded(card.ExternalAuthenticate(data, sizeof data, kChallengeResponseKeyRef));
    CryptoPP::SecureWipeBuffer(data, sizeof data);
    return authenticated;
}

CK_RV TokenSlot::ChangeCRKey(CK_SESSION_HANDLE session, CK_BYTE_PTR oldKey, CK_ULONG, CK_BYTE_PTR newKey,
                             CK_ULONG newKeyLength) {
    Session* open = nullptr;
    const CK_RV found = sessions_.LookUpOpenSession(session, open);
    if (found != CKR_OK) return found;
    if (card_ == nullptr || newKey == nullptr || newKeyLength != kChallengeResponseKeyLength) return CKR_DEVICE_ERROR;
    ZEMA_Card& card = *card_;
    try {
        if (AuthenticateWithKey(oldKey) && card.Succeeded(card.SelectMasterFile()) &&
            card.Succeeded(card.SelectEF(kChallengeResponseKeyFile)) &&
            card.Succeeded(card.UpdateRecord(kChallengeResponseKeyRecord, newKey, kChallengeResponseKeyLength)))
            return CKR_OK;
    } catch (const std::exception&) {
    }
    return CKR_DEVICE_ERROR;
}

CK_RV TokenSlot::GetCardInfo(CK_SESSION_HANDLE, CK_CARD_INFO_PTR info) {
    try {
        CK_CARD_INFO out;
        std::memset(&out, 0, sizeof out);
        PadField(out.moduleName, sizeof out.moduleName, ModuleFileName(profile_.edition).c_str());
        PadField(out.description, sizeof out.description, profile_.libraryDescription);
        PadField(out.version, sizeof out.version, kCardInfoVersion);
        out.vendorFlags = state_.VendorObjects().empty() ? 0 : state_.VendorObjects().front()->GetFlags();
        // The answer-to-reset right-aligned; a longer one is cut to its first bytes.
        std::vector<std::uint8_t> atr;
        if (card_ != nullptr && card_->GetAtr(atr) == SCARD_S_SUCCESS) {
            const std::size_t n = std::min(atr.size(), sizeof out.atr);
            std::copy_n(atr.begin(), n, out.atr + sizeof out.atr - n);
        }
        const CK_FLAGS flags = GetPinStatusFlags();
        out.userPinInitialized = (flags & CKF_USER_PIN_INITIALIZED) != 0 ? 1 : 0;
        out.userPinState = PinState(flags, kUserPinStates);
        out.soPinState = PinState(flags, kSoPinStates);
        out.minidriverApplication = state_.Card().minidriverApplication ? 1 : 0;
        *info = out;
        return CKR_OK;
    } catch (const std::exception&) {
        return CKR_DEVICE_ERROR;
    }
}

CK_RV TokenSlot::GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length) {
    Session* open = nullptr;
    const CK_RV found = sessions_.LookUpOpenSession(session, open);
    if (found != CKR_OK) return found;
    // Asking for no bytes is answered at once, whatever the buffer: callers
    // such as pkcs11-tool's self-test expect CKR_OK for it.
    if (length == 0) return CKR_OK;
    if (data == nullptr) return CKR_ARGUMENTS_BAD;
    if (card_ == nullptr) return CKR_DEVICE_ERROR;
    ZEMA_Card& card = *card_;
    for (CK_ULONG done = 0; done < length;) {
        const CK_ULONG piece = std::min<CK_ULONG>(kRandomPiece, length - done);
        // Only a whole answer to what was asked counts as random bytes.
        const bool whole = card.Succeeded(card.GetChallenge(kRandomPiece)) && card.GetResponseLength() == kRandomPiece;
        if (whole) std::copy_n(card.GetResponse(), piece, data + done);
        // The bytes handed out are the application's alone.
        card.WipeResponse();
        if (!whole) return CKR_DEVICE_ERROR;
        done += piece;
    }
    return CKR_OK;
}

// The card's random numbers take no seed.
CK_RV TokenSlot::SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_RANDOM_SEED_NOT_SUPPORTED; }

// A signature, a signature with recovery or a decryption is under way in the
// session.
bool TokenSlot::AwaitsContextLogin(CK_SESSION_HANDLE handle) const {
    Session* session = sessions_.FindSession(handle);
    return session != nullptr &&
           (session->Sign().IsActive() || session->SignRecover().IsActive() || session->Decrypt().IsActive());
}
