/*
 * Wraps the PC/SC calls the stack needs as free functions that each answer a PC/SC code. The
 * reader-list and reader-state functions each open a system-scope context for their single call
 * and release it before returning, so no context outlives a call. MdFixedCardStatus answers from a
 * constant ATR without asking PC/SC. MdTransmitT1 carries out one T=1 exchange and splits the
 * answer into data and status word, leaving the caller to judge the status word.
 */
#include "minidriver/MdPcscCalls.h"

#include <cstring>
#include <vector>

using namespace plat;

const std::uint8_t kMdFixedAtr[kMdFixedAtrLength] = {0x3B, 0x9F, 0xB6, 0x81, 0x31, 0xFE, 0x8D, 0x00,
                                                     0x64, 0x05, 0xFF, 0x04, 0x01, 0x31, 0xC0, 0x73,
                                                     0xF7, 0x01, 0xD3, 0x00, 0x90, 0x00, 0x46};

namespace {

// The receive buffer of one exchange: at most 4,094 data bytes and SW1 SW2.
constexpr DWORD kReceiveBufferSize = 4096;

// A system-scope context released when the object goes.
class SystemContext {
public:
    // A failed establish leaves context_ at 0, which Valid reports and the destructor skips.
    // Copying is deleted so that one context is never released twice.
    SystemContext() {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
            context_ = 0;
    }
    ~SystemContext() {
        if (context_ != 0) SCardReleaseContext(context_);
    }
    SystemContext(const SystemContext&) = delete;
    SystemContext& operator=(const SystemContext&) = delete;
    bool Valid() const { return context_ != 0; }
    SCARDCONTEXT Get() const { return context_; }

private:
    SCARDCONTEXT context_ = 0;
};

}  // namespace

LONG MdListReaders(char* buffer, DWORD* length) {
    if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        *length = 0;
        return rv;
    }
    rv = SCardListReadersA(context, nullptr, buffer, length);
    // Every failure, a buffer that is too small included, leaves length 0; the context is released
    // on both paths.
    if (rv != SCARD_S_SUCCESS) *length = 0;
    SCardReleaseContext(context);
    return rv;
}

LONG MdReaderInList(const char* name) {
    if (name == nullptr) return SCARD_E_NO_READERS_AVAILABLE;
    SystemContext context;
    if (!context.Valid()) return SCARD_E_NO_READERS_AVAILABLE;
    DWORD size = 0;
    if (SCardListReadersA(context.Get(), nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0)
        return SCARD_E_NO_READERS_AVAILABLE;
    std::vector<char> list(size);
    if (SCardListReadersA(context.Get(), nullptr, list.data(), &size) != SCARD_S_SUCCESS)
        return SCARD_E_NO_READERS_AVAILABLE;
    // The second call may report a size other than the first; clamping keeps the walk inside the
    // vector.
    if (size > list.size()) size = static_cast<DWORD>(list.size());
    // Name by name up to the first empty one; a name that is not terminated
    // inside the list ends the walk.
    const std::size_t wanted = std::strlen(name);
    std::size_t at = 0;
    // Example: list "A\0B\0\0", size 5, name "B". The first name has n = 1 and does not match, so
    // at becomes 2, and the second name matches.
    while (at < size && list[at] != '\0') {
        const void* end = std::memchr(list.data() + at, '\0', size - at);
        if (end == nullptr) break;
        const std::size_t n = static_cast<const char*>(end) - (list.data() + at);
        if (n == wanted && std::memcmp(list.data() + at, name, n) == 0) return SCARD_S_SUCCESS;
        at += n + 1;
    }
    return SCARD_E_NO_READERS_AVAILABLE;
}

LONG MdReaderStatusChange(const char* name, SCARD_READERSTATEA* record) {
    if (record == nullptr) return SCARD_E_INVALID_PARAMETER;
    SystemContext context;
    if (!context.Valid()) return SCARD_E_NOT_READY;
    // With a zero timeout and an unaware current state, SCardGetStatusChangeA returns at once with
    // the reader's present state in dwEventState. szReader points at the caller's string, which
    // must outlive the record's use.
    record->szReader = name;
    record->pvUserData = nullptr;
    record->dwCurrentState = SCARD_STATE_UNAWARE;
    record->dwEventState = 0;
    record->cbAtr = 0;
    return SCardGetStatusChangeA(context.Get(), 0, record, 1);
}

LONG MdFixedCardStatus(DWORD* state, DWORD* protocol, BYTE* atr, DWORD* atrLength) {
    if (atr == nullptr || atrLength == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (*atrLength < kMdFixedAtrLength) {
        *atrLength = kMdFixedAtrLength;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (state != nullptr) *state = SCARD_SPECIFIC;
    if (protocol != nullptr) *protocol = SCARD_PROTOCOL_T1;
    std::memcpy(atr, kMdFixedAtr, kMdFixedAtrLength);
    *atrLength = kMdFixedAtrLength;
    return SCARD_S_SUCCESS;
}

LONG MdTransmitT1(SCARDHANDLE card, const BYTE* command, DWORD length, BYTE* response,
                  DWORD* responseLength, std::uint16_t* statusWord) {
    if (command == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    // The capacity is taken and the out length cleared before the exchange, so every failure path
    // leaves 0 data bytes reported.
    DWORD capacity = 0;
    if (responseLength != nullptr) {
        capacity = *responseLength;
        *responseLength = 0;
    }
    BYTE received[kReceiveBufferSize];
    DWORD receivedLength = kReceiveBufferSize;
    LONG rv = SCardTransmit(card, SCARD_PCI_T1, command, length, nullptr, received, &receivedLength);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (receivedLength < 2 || receivedLength > kReceiveBufferSize) return SCARD_F_INTERNAL_ERROR;
    // Example: 258 bytes received give data = 256 and a status word from bytes 256 and 257, so 90
    // 00 makes 0x9000. The status word is stored before the data checks, so it is set even when
    // the data are refused.
    const DWORD data = receivedLength - 2;
    if (statusWord != nullptr)
        *statusWord = static_cast<std::uint16_t>(received[data] << 8 | received[data + 1]);
    if (data > 0) {
        // Data where the command has none to give is an answer of the
        // wrong length, never passed over.
        if (response == nullptr || responseLength == nullptr || data > capacity) return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(response, received, data);
        *responseLength = data;
    }
    return SCARD_S_SUCCESS;
}
