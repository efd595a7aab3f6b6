#include "card/Terminal_PCSC.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cryptopp/misc.h>

#include "card/ReaderFeatures.h"

using namespace plat;

namespace {

// A system-scope context for one helper call, released when it goes.
class TemporaryContext {
public:
    TemporaryContext() {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
            context_ = 0;
    }
    ~TemporaryContext() {
        if (context_ != 0) SCardReleaseContext(context_);
    }
    TemporaryContext(const TemporaryContext&) = delete;
    TemporaryContext& operator=(const TemporaryContext&) = delete;
    SCARDCONTEXT get() const { return context_; }
    bool ok() const { return context_ != 0; }

private:
    SCARDCONTEXT context_ = 0;
};

// What a reader list usually fits in: one call fetches it. A longer one is
// asked for again with the size the service names.
constexpr DWORD kReaderListGuess = 1024;

// The reader multi-string on the context, empty when there is none or it
// cannot be read.
std::vector<char> ReaderListIn(SCARDCONTEXT context) {
    DWORD length = kReaderListGuess;
    // The list may grow between two calls; ask again with the new size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<char> buffer(length + 1, '\0');
        DWORD got = length;
        LONG rv = SCardListReadersA(context, nullptr, buffer.data(), &got);
        if (rv == SCARD_S_SUCCESS) {
            buffer.resize(got < buffer.size() ? got : buffer.size());
            buffer.push_back('\0');
            buffer.push_back('\0');
            return buffer;
        }
        if (rv != SCARD_E_INSUFFICIENT_BUFFER || got <= length) return {};
        length = got;
    }
    return {};
}

std::vector<char> ReaderList() {
    TemporaryContext context;
    return context.ok() ? ReaderListIn(context.get()) : std::vector<char>();
}


template <class F>
void ForEachName(const std::vector<char>& list, F&& f) {
    size_t pos = 0;
    while (pos < list.size() && list[pos] != '\0') {
        const char* name = &list[pos];
        size_t len = strnlen(name, list.size() - pos);
        if (!f(name)) return;
        pos += len + 1;
    }
}

}  // namespace

LONG Terminal_PCSC::ListReaders(char* buffer, DWORD* length) {
    if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
    TemporaryContext context;
    if (!context.ok()) {
        *length = 0;
        return SCARD_E_NO_SERVICE;
    }
    LONG rv = SCardListReadersA(context.get(), nullptr, buffer, length);
    if (rv != SCARD_S_SUCCESS) *length = 0;
    return rv;
}

namespace {
std::vector<std::string> NamesOf(const std::vector<char>& list) {
    std::vector<std::string> names;
    ForEachName(list, [&](const char* name) {
        names.emplace_back(name);
        return true;
    });
    return names;
}
}  // namespace

std::vector<std::string> Terminal_PCSC::ListReaderNames() { return NamesOf(ReaderList()); }

std::vector<std::string> Terminal_PCSC::ListReaderNamesIn(SCARDCONTEXT context) {
    return NamesOf(ReaderListIn(context));
}

std::uint32_t Terminal_PCSC::CountReaders() {
    std::uint32_t count = 0;
    ForEachName(ReaderList(), [&](const char*) {
        ++count;
        return true;
    });
    return count;
}

bool Terminal_PCSC::IsReaderListed(const char* name) {
    if (name == nullptr) return false;
    bool found = false;
    ForEachName(ReaderList(), [&](const char* listed) {
        found = std::strcmp(listed, name) == 0;
        return !found;
    });
    return found;
}

bool Terminal_PCSC::IsCardInReader(const char* name) {
    if (name == nullptr || !IsReaderListed(name)) return false;
    TemporaryContext context;
    if (!context.ok()) return false;
    SCARD_READERSTATEA state = {};
    state.szReader = name;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardGetStatusChangeA(context.get(), 0, &state, 1) != SCARD_S_SUCCESS) return false;
    return (state.dwEventState & (SCARD_STATE_EMPTY | SCARD_STATE_MUTE)) == 0;
}

LONG Terminal_PCSC::WaitForStatusChange(SCARD_READERSTATEA* states, DWORD count, DWORD timeout) {
    if (states == nullptr || count == 0 || !IsReaderListed(states[0].szReader))
        return SCARD_E_NO_READERS_AVAILABLE;
    TemporaryContext context;
    if (!context.ok()) return SCARD_E_NO_SERVICE;
    return WaitForStatusChangeIn(states, count, timeout, context.get());
}

LONG Terminal_PCSC::WaitForStatusChangeIn(SCARD_READERSTATEA* states, DWORD count, DWORD timeout,
                                          SCARDCONTEXT context) {
    if (states == nullptr || count == 0 || !IsReaderListed(states[0].szReader))
        return SCARD_E_NO_READERS_AVAILABLE;
    return SCardGetStatusChangeA(context, timeout, states, count);
}

SCARDCONTEXT Terminal_PCSC::EstablishSystemContext() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
    return context;
}

// ---- The terminal object --------------------------------------------------

namespace {
constexpr DWORD kAnyProtocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
constexpr DWORD kAttributeBufferSize = 1024;
constexpr DWORD kReaderNameBufferSize = 200;
}  // namespace

Terminal_PCSC::Terminal_PCSC() {
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        context = 0;
}

Terminal_PCSC::~Terminal_PCSC() {
    if (card != 0) SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (context != 0) SCardReleaseContext(context);
}

bool Terminal_PCSC::IsReaderAvailable() { return IsReaderListed(readerName); }

bool Terminal_PCSC::IsCardPresent() { return IsCardInReader(readerName); }

LONG Terminal_PCSC::ConnectOwnReader() { return Connect(readerName); }

void Terminal_PCSC::ForgetConnection() {
    featureAnswer = ReaderAnswer();
    propertyAnswer = ReaderAnswer();
    atrKnown = false;
    lastExchangeAnswered = false;
    transactionHeld = false;
}

LONG Terminal_PCSC::Connect(const char* name) {
    connected = 0;
    stateBeforeConnect = 0;
    ForgetConnection();
    if (name == nullptr) return SCARD_E_INVALID_PARAMETER;
    readerName = name;
    // A handle left from an earlier connection (marked disconnected) goes first.
    if (card != 0) {
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        card = 0;
    }
    // One look at the reader: the service answers for a reader it does not
    // list (SCARD_STATE_UNKNOWN, or SCARD_E_UNKNOWN_READER) as a reader list
    // would, so none is fetched first.
    SCARD_READERSTATEA state = {};
    state.szReader = name;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG looked = SCardGetStatusChangeA(context, 1, &state, 1);
    if (looked == SCARD_E_UNKNOWN_READER) return SCARD_E_INVALID_PARAMETER;
    if (looked != SCARD_S_SUCCESS) {
        transportFault = true;
        ++transportFaults;
        return SCARD_E_INVALID_PARAMETER;
    }
    stateBeforeConnect = state.dwEventState & ~SCARD_STATE_CHANGED;
    // An unpowered card is a card: connecting powers it up.
    if (state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE | SCARD_STATE_EXCLUSIVE |
                              SCARD_STATE_EMPTY | SCARD_STATE_MUTE))
        return SCARD_E_INVALID_PARAMETER;

    DWORD activeProtocol = 0;
    LONG rv = SCardConnectA(context, name, shareMode, kAnyProtocol, &card, &activeProtocol);
    const bool poweredBefore = rv == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_UNPOWERED) == 0;
    if (rv == SCARD_W_UNPOWERED_CARD) rv = ConnectPoweringUp(name);
    if (rv == SCARD_S_SUCCESS) {
        connected = 1;
        // The answer-to-reset of a card that was powered already is the one
        // the look showed; a card powered up by the connection is asked anew.
        if (poweredBefore && state.cbAtr > 0) {
            atr.assign(state.rgbAtr, state.rgbAtr + std::min<DWORD>(state.cbAtr, sizeof state.rgbAtr));
            atrKnown = true;
        }
    } else {
        card = 0;
        transportFault = true;
        ++transportFaults;
    }
    return rv;
}

// A card left unpowered by another application may refuse connections for a
// while. A direct connection needs no power; resetting through it powers the
// card and turns the connection into an ordinary one.
LONG Terminal_PCSC::ConnectPoweringUp(const char* name) {
    card = 0;
    DWORD activeProtocol = 0;
    LONG rv = SCardConnectA(context, name, SCARD_SHARE_DIRECT, 0, &card, &activeProtocol);
    if (rv != SCARD_S_SUCCESS) {
        card = 0;
        return rv;
    }
    rv = SCardReconnect(card, shareMode, kAnyProtocol, SCARD_RESET_CARD, &activeProtocol);
    if (rv != SCARD_S_SUCCESS) {
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        card = 0;
    }
    return rv;
}

LONG Terminal_PCSC::Disconnect(DWORD disposition) {
    connected = 0;
    ForgetConnection();
    if (card == 0) return SCARD_S_SUCCESS;
    LONG rv = SCardDisconnect(card, disposition);
    card = 0;
    return rv;
}

LONG Terminal_PCSC::DisconnectLeave() { return Disconnect(SCARD_LEAVE_CARD); }

// Transactions nest: one begun inside another adds nothing, and its end
// leaves the outer one held, whether or not the service counts them (one
// that does not would end the outer transaction at the inner end).
LONG Terminal_PCSC::BeginTransaction() {
    if (transactionDepth++ > 0) return SCARD_S_SUCCESS;
    transactionWanted = true;
    if (card == 0) return SCARD_S_SUCCESS;
    const LONG rv = SCardBeginTransaction(card);
    transactionHeld = rv == SCARD_S_SUCCESS;
    return rv;
}

LONG Terminal_PCSC::EndTransaction() {
    if (transactionDepth > 1) {
        --transactionDepth;
        return SCARD_S_SUCCESS;
    }
    transactionDepth = 0;
    transactionWanted = false;
    transactionHeld = false;
    return card != 0 ? SCardEndTransaction(card, SCARD_LEAVE_CARD) : SCARD_S_SUCCESS;
}

LONG Terminal_PCSC::ResetCard() {
    if (card == 0) return SCARD_S_SUCCESS;
    ForgetAnswerToReset();
    DWORD activeProtocol = 0;
    return SCardReconnect(card, SCARD_SHARE_SHARED, kAnyProtocol, SCARD_RESET_CARD, &activeProtocol);
}

LONG Terminal_PCSC::Cancel() { return card != 0 ? SCardCancel(context) : SCARD_S_SUCCESS; }

std::unique_ptr<SCARD_READERSTATEA> Terminal_PCSC::GetReaderState(const char* name) {
    auto state = std::make_unique<SCARD_READERSTATEA>();
    *state = SCARD_READERSTATEA{};
    state->szReader = name != nullptr ? name : "";
    state->dwCurrentState = SCARD_STATE_UNAWARE;
    // A state that cannot be read tells nothing about the reader: no record.
    if (SCardGetStatusChangeA(context, 0, state.get(), 1) != SCARD_S_SUCCESS) return nullptr;
    if (state->cbAtr > sizeof state->rgbAtr) state->cbAtr = sizeof state->rgbAtr;
    return state;
}

std::unique_ptr<SCARD_READERSTATEA> Terminal_PCSC::GetOwnReaderState() { return GetReaderState(readerName); }

LONG Terminal_PCSC::GetAttrib(DWORD attributeId, std::vector<std::uint8_t>& buffer) {
    buffer.clear();
    std::uint8_t answer[kAttributeBufferSize];
    DWORD length = sizeof answer;
    LONG rv = SCardGetAttrib(card, attributeId, answer, &length);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (length > sizeof answer) length = sizeof answer;
    buffer.assign(answer, answer + length);
    return rv;
}

// ---- The reader's PIN pad and PACE ----------------------------------------

namespace {
constexpr DWORD kFeatureListSize = 1024;
constexpr DWORD kVerifyAnswerSize = 255;
constexpr DWORD kPaceAnswerSize = 2048;
constexpr std::uint32_t kEntryValidationKey = 2;  // validation key pressed

constexpr DWORD kPropertyListSize = 264;

// The answer to a control request without input, within a buffer of size bytes.
void AskReader(SCARDHANDLE card, DWORD code, DWORD size, std::vector<std::uint8_t>& bytes, LONG& rv) {
    bytes.assign(size, 0);
    DWORD length = 0;
    rv = SCardControl(card, code, nullptr, 0, bytes.data(), size, &length);
    bytes.resize(rv == SCARD_S_SUCCESS ? std::min(length, size) : 0);
}
}  // namespace

const Terminal_PCSC::ReaderAnswer& Terminal_PCSC::FeatureList() {
    // Not kept without a connection: there is no reader to ask.
    if (!featureAnswer.asked || card == 0) {
        AskReader(card, readerfeature::kFeatureRequest, kFeatureListSize, featureAnswer.bytes, featureAnswer.rv);
        featureAnswer.asked = card != 0;
    }
    return featureAnswer;
}

const Terminal_PCSC::ReaderAnswer& Terminal_PCSC::PropertyList(std::uint32_t code) {
    if (!propertyAnswer.asked || card == 0) {
        AskReader(card, code, kPropertyListSize, propertyAnswer.bytes, propertyAnswer.rv);
        propertyAnswer.asked = card != 0;
    }
    return propertyAnswer;
}

bool Terminal_PCSC::GetPinPadFeatures(std::uint32_t& verifyStart, std::uint32_t& verifyFinish,
                                      std::uint32_t& keyPolling, std::uint32_t& minPinLength,
                                      std::uint32_t& maxPinLength, std::uint32_t& entryValidation) {
    if (!pinPadEnabled) return false;
    verifyStart = verifyFinish = keyPolling = 0;
    const ReaderAnswer& features = FeatureList();
    if (features.rv != SCARD_S_SUCCESS) return false;
    const std::uint8_t* list = features.bytes.data();
    const auto length = static_cast<std::uint32_t>(features.bytes.size());
    const bool usable = readerfeature::ReadPinPadCodes(list, length, verifyStart, verifyFinish, keyPolling);
    if (length % readerfeature::kFeatureEntrySize != 0) return false;

    // The reader's PIN lengths, from its property list (as QueryTlvProperty
    // finds them, the list asked once).
    const std::uint32_t properties = readerfeature::LastFeatureCode(list, length, readerfeature::kGetTlvProperties);
    if (properties != 0) {
        const ReaderAnswer& answer = PropertyList(properties);
        const auto propertyLength = static_cast<std::uint32_t>(answer.bytes.size());
        std::int64_t value = 0;
        if (answer.rv == SCARD_S_SUCCESS &&
            FindTlvProperty(answer.bytes.data(), propertyLength, readerfeature::kMinPinSize, value) == 0)
            minPinLength = static_cast<std::uint32_t>(value);
        if (answer.rv == SCARD_S_SUCCESS &&
            FindTlvProperty(answer.bytes.data(), propertyLength, readerfeature::kMaxPinSize, value) == 0)
            maxPinLength = static_cast<std::uint32_t>(value);
    }
    entryValidation = kEntryValidationKey;
    return usable;
}

LONG Terminal_PCSC::PinPadVerify(std::uint8_t pinReference, bool pinBlock) {
    // The PIN-block form has no user; it is refused before the reader is asked.
    if (pinBlock) return SCARD_E_UNSUPPORTED_FEATURE;
    std::uint32_t start = 0, finish = 0, keys = 0, minPin = 6, maxPin = 8, validation = 7;
    if (!GetPinPadFeatures(start, finish, keys, minPin, maxPin, validation))
        return SCARD_E_UNSUPPORTED_FEATURE;

    const auto structure = readerfeature::BuildPinVerifyStructure(
        static_cast<std::uint8_t>(minPin), static_cast<std::uint8_t>(maxPin),
        static_cast<std::uint8_t>(validation), pinReference);
    std::uint8_t answer[kVerifyAnswerSize];
    DWORD answerLength = 0;
    LONG rv = SCardControl(card, start, structure.data(), static_cast<DWORD>(structure.size()), answer,
                           sizeof answer, &answerLength);
    if (rv != SCARD_S_SUCCESS) return rv;

    LONG pollResult = SCARD_S_SUCCESS;
    if (keys != 0) {
        const SCARDHANDLE handle = card;
        pollResult = readerfeature::FollowKeyPresses(
            [handle, keys](std::uint8_t& key) {
                DWORD got = 0;
                LONG polled = SCardControl(handle, keys, nullptr, 0, &key, 1, &got);
                if (polled == SCARD_S_SUCCESS && got == 0) key = readerfeature::kKeyNone;
                return polled;
            },
            maxPin, finish != 0, readerfeature::ReaderKeyPollTiming());
    }
    if (finish != 0) {
        answerLength = 0;
        rv = SCardControl(card, finish, nullptr, 0, answer, sizeof answer, &answerLength);
        if (rv != SCARD_S_SUCCESS) return rv;
    } else if (pollResult != SCARD_S_SUCCESS) {
        return pollResult;
    }
    return readerfeature::PinPadResult(answer, answerLength < sizeof answer ? answerLength : sizeof answer);
}

LONG Terminal_PCSC::PinPadVerifyDefault(std::uint8_t pinReference) { return PinPadVerify(pinReference, false); }

bool Terminal_PCSC::ProbePaceChannel(std::string_view cardAccessNumber) {
    // Without a connection there is no reader to ask.
    if (card == 0) return false;
    const ReaderAnswer& features = FeatureList();
    if (features.rv != SCARD_S_SUCCESS) return false;
    const std::uint32_t pace = readerfeature::LastFeatureCode(
        features.bytes.data(), static_cast<std::uint32_t>(features.bytes.size()), readerfeature::kExecutePace);
    if (pace == 0) return false;

    std::vector<std::uint8_t> answer(kPaceAnswerSize);
    DWORD answerLength = 0;
    const auto& capabilities = readerfeature::kPaceCapabilitiesRequest;
    if (SCardControl(card, pace, capabilities.data(), static_cast<DWORD>(capabilities.size()), answer.data(),
                     kPaceAnswerSize, &answerLength) != SCARD_S_SUCCESS)
        return false;
    if (!readerfeature::IsPaceCapabilitiesAnswerGood(answer.data(),
                                                     answerLength < kPaceAnswerSize ? answerLength : kPaceAnswerSize))
        return true;

    // The answer to the channel request is not examined: that the reader took it is enough.
    std::vector<std::uint8_t> establish = readerfeature::BuildEstablishPaceRequest(cardAccessNumber);
    answerLength = 0;
    const LONG rv = SCardControl(card, pace, establish.data(), static_cast<DWORD>(establish.size()), answer.data(),
                                 kPaceAnswerSize, &answerLength);
    CryptoPP::SecureWipeBuffer(establish.data(), establish.size());
    return rv == SCARD_S_SUCCESS;
}

LONG Terminal_PCSC::Status(DWORD& state, DWORD& protocol, std::vector<std::uint8_t>& atr) {
    if (card == 0) return SCARD_S_SUCCESS;
    char names[kReaderNameBufferSize];
    DWORD namesLength = sizeof names;
    std::uint8_t answer[36];
    DWORD atrLength = sizeof answer;
    DWORD newState = 0;
    DWORD newProtocol = 0;
    LONG rv = SCardStatusA(card, names, &namesLength, &newState, &newProtocol, answer, &atrLength);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (atrLength > sizeof answer) atrLength = sizeof answer;
    state = newState;
    protocol = newProtocol;
    atr.assign(answer, answer + atrLength);
    return rv;
}

LONG Terminal_PCSC::Transmit(const std::uint8_t* command, DWORD length, std::vector<std::uint8_t>& response,
                             std::uint16_t* statusWord) {
    if (command == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    response.clear();
    if (exchangeGate) {
        const LONG passed = exchangeGate();
        if (passed != SCARD_S_SUCCESS) return passed;
    }
    ++exchanges;
    lastExchangeAnswered = false;
    std::uint8_t answer[kReceiveBufferSize];
    DWORD received = sizeof answer;
    // The T=1 control information goes with every command, whatever the protocol.
    LONG rv = SCardTransmit(card, SCARD_PCI_T1, command, length, nullptr, answer, &received);
    if (rv == SCARD_W_RESET_CARD || rv == SCARD_W_UNPOWERED_CARD) {
        // Another application reset or powered off the card: the command did
        // not reach it, and the card's state is gone already. Reconnected with
        // a reset, which powers the card up for every application (a
        // reconnection that leaves the card as it is can leave it unpowered
        // for the others), the card is the caller's to bring in step before
        // the command goes again.
        DWORD activeProtocol = 0;
        if (SCardReconnect(card, SCARD_SHARE_SHARED, kAnyProtocol, SCARD_RESET_CARD, &activeProtocol) ==
            SCARD_S_SUCCESS) {
            ++resetsNoticed;
            ForgetAnswerToReset();
            if (transactionWanted && !transactionHeld) transactionHeld = SCardBeginTransaction(card) == SCARD_S_SUCCESS;
            return SCARD_W_RESET_CARD;
        }
    }
    if (rv != SCARD_S_SUCCESS) {
        transportFault = true;
        ++transportFaults;
        DWORD activeProtocol = 0;
        if (SCardReconnect(card, SCARD_SHARE_SHARED, kAnyProtocol, SCARD_LEAVE_CARD, &activeProtocol) !=
            SCARD_S_SUCCESS) {
            Terminal& self = *this;
            self.DisconnectLeave();
            connected = 0;
        }
        return rv;
    }
    if (received > sizeof answer) received = sizeof answer;
    lastExchangeAnswered = true;
    response.assign(answer, answer + received);
    if (statusWord != nullptr && received >= 2)
        *statusWord = static_cast<std::uint16_t>(answer[received - 2] << 8 | answer[received - 1]);
    // The answer may carry secrets (deciphered data); the caller's copy is
    // the only one left.
    CryptoPP::SecureWipeBuffer(answer, received);
    return SCARD_S_SUCCESS;
}
