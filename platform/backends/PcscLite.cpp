// The PC/SC interface over pcsc-lite. pcsc-lite follows WinSCard closely; what
// differs is adapted here: integer widths (its DWORD and LONG are C longs), the
// reader-state record, the card-state and protocol values of SCardStatus, the
// numbering of reader control codes, the code of SCARD_E_UNSUPPORTED_FEATURE,
// and the protocol control information, which pcsc-lite requires to match the
// protocol of the connection.
#include "platform/Pcsc.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace plat {

// The module's own request records in this namespace's SCARD_IO_REQUEST layout. SCardTransmit
// below does not hand them to pcsc-lite; it picks pcsc-lite's records from the connection's
// protocol.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

// The Windows values this file needs, named before pcsc-lite's headers
// define macros under the same names.
namespace win {
constexpr DWORD kProtocolT0 = SCARD_PROTOCOL_T0;
constexpr DWORD kProtocolT1 = SCARD_PROTOCOL_T1;
constexpr DWORD kProtocolRaw = SCARD_PROTOCOL_RAW;
// Index by index, these follow the order of kLiteStates in CardStateFromLite, which maps state i
// here to state i there. Reordering either table breaks the mapping.
constexpr DWORD kCardStates[] = {SCARD_UNKNOWN,  SCARD_ABSENT,     SCARD_PRESENT, SCARD_SWALLOWED,
                                 SCARD_POWERED, SCARD_NEGOTIABLE, SCARD_SPECIFIC};
constexpr LONG kUnsupportedFeature = SCARD_E_UNSUPPORTED_FEATURE;
constexpr LONG kUnexpected = SCARD_E_UNEXPECTED;
constexpr LONG kInvalidParameter = SCARD_E_INVALID_PARAMETER;
constexpr LONG kInvalidHandle = SCARD_E_INVALID_HANDLE;
constexpr LONG kNoMemory = SCARD_E_NO_MEMORY;
// The Windows code of reader function 0. ControlCodeToLite compares codes, with their function
// bits masked off, against it.
constexpr DWORD kCtlCodeBase = ScardCtlCode(0);
}  // namespace win
}  // namespace plat

#undef SCARD_PCI_T0
#undef SCARD_PCI_T1
#undef SCARD_PCI_RAW
#include <PCSC/winscard.h>
#include <PCSC/reader.h>

namespace plat {
namespace {

using LiteDword = ::DWORD;
using LiteLong = ::LONG;

// pcsc-lite's codes come back in a C long, which may be 64 bits wide. Keeping the low 32 bits
// gives the Windows LONG with the same bit pattern, so a code such as 0x80100009 reads as the same
// negative Windows value.
LONG FromLite(LiteLong rv) { return static_cast<LONG>(static_cast<std::uint32_t>(rv)); }

// pcsc-lite reports an unsupported reader feature with the code that Windows
// uses for SCARD_E_UNEXPECTED.
LONG FromLiteFeature(LiteLong rv) {
    // Only SCardControl and SCardGetAttrib go through this. SCARD_E_UNEXPECTED from any other call
    // is passed on unchanged.
    LONG code = FromLite(rv);
    return code == win::kUnexpected ? win::kUnsupportedFeature : code;
}

DWORD ProtocolFromLite(LiteDword p) {
    // Each known bit is translated on its own, and bits without a Windows counterpart are dropped.
    // An input with none of them gives 0, which ConnectionProtocol also uses for a handle it does
    // not know.
    DWORD out = 0;
    if (p & SCARD_PROTOCOL_T0) out |= win::kProtocolT0;
    if (p & SCARD_PROTOCOL_T1) out |= win::kProtocolT1;
    if (p & SCARD_PROTOCOL_RAW) out |= win::kProtocolRaw;
    return out;
}

// preferredProtocols holding only unknown bits becomes 0 and is passed on to pcsc-lite like that.
LiteDword ProtocolToLite(DWORD p) {
    LiteDword out = 0;
    if (p & win::kProtocolT0) out |= SCARD_PROTOCOL_T0;
    if (p & win::kProtocolT1) out |= SCARD_PROTOCOL_T1;
    if (p & win::kProtocolRaw) out |= SCARD_PROTOCOL_RAW;
    return out;
}

// pcsc-lite's card state is a set of bits; Windows gives the highest state reached.
DWORD CardStateFromLite(LiteDword state) {
    static const LiteDword kLiteStates[] = {SCARD_UNKNOWN,  SCARD_ABSENT,     SCARD_PRESENT,
                                            SCARD_SWALLOWED, SCARD_POWERED, SCARD_NEGOTIABLE,
                                            SCARD_SPECIFIC};
    // The loop runs from the lowest state to the highest, so the last bit set wins. A state with
    // the PRESENT and POWERED bits gives SCARD_POWERED, and a state with no known bit stays
    // SCARD_UNKNOWN.
    DWORD out = win::kCardStates[0];
    for (size_t i = 0; i < sizeof kLiteStates / sizeof kLiteStates[0]; ++i)
        if (state & kLiteStates[i]) out = win::kCardStates[i];
    return out;
}

// Windows control codes (device 0x31, function << 2) become pcsc-lite's
// (0x42000000 + function); codes that a reader reported are its own already.
LiteDword ControlCodeToLite(DWORD code) {
    // A Windows code is recognised by its device and low bits matching the base; the function is
    // bits 2 to 15. For function 3500, the low 16 bits are 0x36B0, and shifting right by 2 gives
    // 3500, which becomes SCARD_CTL_CODE(3500). Any other code is passed on unchanged.
    if ((code & 0xFFFF0003u) == win::kCtlCodeBase) return SCARD_CTL_CODE((code & 0xFFFFu) >> 2);
    return code;
}

// The protocol of every open connection, for the PCI of its transmissions.
std::mutex g_protocolLock;
// Keyed by card handle. An entry is written on connect and reconnect and erased on disconnect,
// always under g_protocolLock, because calls may come from several threads.
std::map<SCARDHANDLE, DWORD> g_protocols;

void RememberProtocol(SCARDHANDLE card, LiteDword protocol) {
    std::lock_guard<std::mutex> guard(g_protocolLock);
    // Replaces any earlier entry, so after a reconnect the new protocol applies.
    g_protocols[card] = ProtocolFromLite(protocol);
}

DWORD ConnectionProtocol(SCARDHANDLE card) {
    std::lock_guard<std::mutex> guard(g_protocolLock);
    auto it = g_protocols.find(card);
    return it == g_protocols.end() ? 0 : it->second;
}

// Erased whatever pcsc-lite returned for the disconnect, so a later transmit on that handle falls
// back to the caller's PCI.
void ForgetProtocol(SCARDHANDLE card) {
    std::lock_guard<std::mutex> guard(g_protocolLock);
    g_protocols.erase(card);
}

::SCARDCONTEXT LiteContext(SCARDCONTEXT context) { return static_cast<::SCARDCONTEXT>(context); }
::SCARDHANDLE LiteCard(SCARDHANDLE card) { return static_cast<::SCARDHANDLE>(card); }

}  // namespace

LONG SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                           SCARDCONTEXT* context) {
    // Checked here, before pcsc-lite is called. The scope and reserved pointers are passed through
    // unchanged.
    if (context == nullptr) return win::kInvalidParameter;
    ::SCARDCONTEXT lite = 0;
    LONG rv = FromLite(::SCardEstablishContext(scope, reserved1, reserved2, &lite));
    *context = rv == 0 ? static_cast<SCARDCONTEXT>(lite) : 0;
    return rv;
}

LONG SCardReleaseContext(SCARDCONTEXT context) {
    return FromLite(::SCardReleaseContext(LiteContext(context)));
}

LONG SCardListReadersA(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length) {
    if (length == nullptr) return win::kInvalidParameter;
    // The length is both input (buffer size) and output (size needed or written). It is widened
    // for the call and written back whether or not the call succeeded.
    LiteDword liteLength = *length;
    LONG rv = FromLite(::SCardListReaders(LiteContext(context), groups, readers, &liteLength));
    *length = static_cast<DWORD>(liteLength);
    return rv;
}

LONG SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATEA* states,
                           DWORD count) {
    // A null array is accepted only with a count of 0, which then reaches pcsc-lite as a null
    // array.
    if (states == nullptr && count != 0) return win::kInvalidParameter;
    std::vector<::SCARD_READERSTATE> lite;
    try {
        // An allocation failure is reported as SCARD_E_NO_MEMORY instead of escaping as an
        // exception.
        lite.resize(count);
    } catch (const std::bad_alloc&) {
        return win::kNoMemory;
    }
    for (DWORD i = 0; i < count; ++i) {
        // The two record layouts differ, so each record is rebuilt field by field on a zeroed
        // base.
        std::memset(&lite[i], 0, sizeof lite[i]);
        lite[i].szReader = states[i].szReader;
        lite[i].pvUserData = states[i].pvUserData;
        lite[i].dwCurrentState = states[i].dwCurrentState;
        lite[i].dwEventState = states[i].dwEventState;
    }
    LONG rv = FromLite(::SCardGetStatusChange(LiteContext(context), timeout,
                                              count ? lite.data() : nullptr, count));
    // Copied back even on failure or time-out. Only the event state and the ATR change; the reader
    // name and current state stay the caller's.
    for (DWORD i = 0; i < count; ++i) {
        states[i].dwEventState = static_cast<DWORD>(lite[i].dwEventState);
        DWORD atrLength = static_cast<DWORD>(lite[i].cbAtr);
        // The length is clamped to both arrays, so a reported length larger than either copies
        // only as many bytes as the smaller array holds.
        if (atrLength > sizeof states[i].rgbAtr) atrLength = sizeof states[i].rgbAtr;
        if (atrLength > sizeof lite[i].rgbAtr) atrLength = sizeof lite[i].rgbAtr;
        states[i].cbAtr = atrLength;
        std::memcpy(states[i].rgbAtr, lite[i].rgbAtr, atrLength);
    }
    return rv;
}

LONG SCardConnectA(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD preferredProtocols,
                   SCARDHANDLE* card, LPDWORD activeProtocol) {
    if (card == nullptr) return win::kInvalidParameter;
    ::SCARDHANDLE lite = 0;
    LiteDword protocol = 0;
    LONG rv = FromLite(::SCardConnect(LiteContext(context), reader, shareMode,
                                      ProtocolToLite(preferredProtocols), &lite, &protocol));
    // On failure, *card and *activeProtocol are left as they were and no protocol is remembered.
    if (rv != 0) return rv;
    *card = static_cast<SCARDHANDLE>(lite);
    RememberProtocol(*card, protocol);
    if (activeProtocol != nullptr) *activeProtocol = ProtocolFromLite(protocol);
    return rv;
}

LONG SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                    DWORD initialization, LPDWORD activeProtocol) {
    LiteDword protocol = 0;
    LONG rv = FromLite(::SCardReconnect(LiteCard(card), shareMode,
                                        ProtocolToLite(preferredProtocols), initialization,
                                        &protocol));
    if (rv != 0) return rv;
    // A reconnect may settle on another protocol, so the remembered one is replaced.
    RememberProtocol(card, protocol);
    if (activeProtocol != nullptr) *activeProtocol = ProtocolFromLite(protocol);
    return rv;
}

LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
    LONG rv = FromLite(::SCardDisconnect(LiteCard(card), disposition));
    ForgetProtocol(card);
    return rv;
}

LONG SCardBeginTransaction(SCARDHANDLE card) {
    return FromLite(::SCardBeginTransaction(LiteCard(card)));
}

LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
    return FromLite(::SCardEndTransaction(LiteCard(card), disposition));
}

LONG SCardStatusA(SCARDHANDLE card, LPSTR readerNames, LPDWORD readerLength, LPDWORD state,
                  LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
    // A null length pointer means the caller wants none of that data: its buffer goes to pcsc-lite
    // as null with a length of 0.
    LiteDword liteReaderLength = readerLength ? *readerLength : 0;
    LiteDword liteState = 0, liteProtocol = 0;
    LiteDword liteAtrLength = atrLength ? *atrLength : 0;
    LONG rv = FromLite(::SCardStatus(LiteCard(card), readerLength ? readerNames : nullptr,
                                     &liteReaderLength, &liteState, &liteProtocol,
                                     atrLength ? atr : nullptr, &liteAtrLength));
    // The lengths are written back whatever the result. The state and protocol are written only on
    // success, translated to Windows values.
    if (readerLength) *readerLength = static_cast<DWORD>(liteReaderLength);
    if (atrLength) *atrLength = static_cast<DWORD>(liteAtrLength);
    if (rv == 0) {
        if (state) *state = CardStateFromLite(liteState);
        if (protocol) *protocol = ProtocolFromLite(liteProtocol);
    }
    return rv;
}

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* sendBuffer,
                   DWORD sendLength, SCARD_IO_REQUEST* recvPci, LPBYTE recvBuffer,
                   LPDWORD recvLength) {
    if (recvLength == nullptr) return win::kInvalidParameter;
    // The connection's remembered protocol wins over the caller's PCI, because pcsc-lite requires
    // the PCI to match the connection. The caller's PCI counts only for a handle with no
    // remembered protocol.
    DWORD protocol = ConnectionProtocol(card);
    if (protocol == 0 && sendPci != nullptr) protocol = sendPci->dwProtocol;
    // pcsc-lite's own request records (its SCARD_PCI_* macros would find ours here).
    const ::SCARD_IO_REQUEST* pci = protocol == win::kProtocolT0   ? &::g_rgSCardT0Pci
                                    : protocol == win::kProtocolRaw ? &::g_rgSCardRawPci
                                                                     : &::g_rgSCardT1Pci;
    ::SCARD_IO_REQUEST liteRecvPci = {0, sizeof(::SCARD_IO_REQUEST)};
    // T0 and RAW get their own records; every other value, including T1, 0 or several bits at
    // once, gets the T1 record.
    LiteDword liteLength = *recvLength;
    LONG rv = FromLite(::SCardTransmit(LiteCard(card), pci, sendBuffer, sendLength,
                                       recvPci ? &liteRecvPci : nullptr, recvBuffer,
                                       &liteLength));
    *recvLength = static_cast<DWORD>(liteLength);
    // Filled from pcsc-lite's received record only when the caller asked for one, with the Windows
    // record's own size as its length.
    if (recvPci != nullptr) {
        recvPci->dwProtocol = ProtocolFromLite(liteRecvPci.dwProtocol);
        recvPci->cbPciLength = sizeof(SCARD_IO_REQUEST);
    }
    return rv;
}

LONG SCardControl(SCARDHANDLE card, DWORD controlCode, const void* inBuffer, DWORD inLength,
                  void* outBuffer, DWORD outLength, LPDWORD bytesReturned) {
    LiteDword returned = 0;
    // The control code is translated first. An unsupported feature comes back as Windows'
    // SCARD_E_UNSUPPORTED_FEATURE.
    LONG rv = FromLiteFeature(::SCardControl(LiteCard(card), ControlCodeToLite(controlCode),
                                             inBuffer, inLength, outBuffer, outLength,
                                             &returned));
    // Written whenever a pointer is given, even when the call failed.
    if (bytesReturned != nullptr) *bytesReturned = static_cast<DWORD>(returned);
    return rv;
}

LONG SCardGetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute, LPDWORD length) {
    if (length == nullptr) return win::kInvalidParameter;
    LiteDword liteLength = *length;
    // As with SCardListReadersA, the length is in/out and is written back on any result; an
    // unsupported attribute is reported with the Windows code.
    LONG rv = FromLiteFeature(::SCardGetAttrib(LiteCard(card), attributeId, attribute, &liteLength));
    *length = static_cast<DWORD>(liteLength);
    return rv;
}

// Passed through; only the result is narrowed to the Windows width.
LONG SCardCancel(SCARDCONTEXT context) { return FromLite(::SCardCancel(LiteContext(context))); }

}  // namespace plat
