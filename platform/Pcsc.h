// The PC/SC smart-card interface under its WinSCard names, A-suffixed where
// Windows has an ANSI variant, with Windows types and values. On Windows it is
// WinSCard itself. Elsewhere it is implemented twice, and a program links one:
// PcscLite.cpp over pcsc-lite (the shipped libraries) or the simulated readers
// of sim/ (the tests).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

#ifdef _WIN32
#include <winscard.h>

// WinSCard gives its constants as macros, which cannot be named plat::X. Their
// values are kept here, the macros removed, and the constants below take their
// place: module code names them plat::X on every system, and the values are
// checked against the system's at compile time.
#define ZEMA_PCSC_SYSTEM_MACROS(X) \
    X(SCARD_S_SUCCESS) \
    X(SCARD_F_INTERNAL_ERROR) \
    X(SCARD_E_CANCELLED) \
    X(SCARD_E_INVALID_HANDLE) \
    X(SCARD_E_INVALID_PARAMETER) \
    X(SCARD_E_INVALID_TARGET) \
    X(SCARD_E_NO_MEMORY) \
    X(SCARD_F_WAITED_TOO_LONG) \
    X(SCARD_E_INSUFFICIENT_BUFFER) \
    X(SCARD_E_UNKNOWN_READER) \
    X(SCARD_E_TIMEOUT) \
    X(SCARD_E_SHARING_VIOLATION) \
    X(SCARD_E_NO_SMARTCARD) \
    X(SCARD_E_UNKNOWN_CARD) \
    X(SCARD_E_CANT_DISPOSE) \
    X(SCARD_E_PROTO_MISMATCH) \
    X(SCARD_E_NOT_READY) \
    X(SCARD_E_INVALID_VALUE) \
    X(SCARD_E_SYSTEM_CANCELLED) \
    X(SCARD_F_COMM_ERROR) \
    X(SCARD_F_UNKNOWN_ERROR) \
    X(SCARD_E_INVALID_ATR) \
    X(SCARD_E_NOT_TRANSACTED) \
    X(SCARD_E_READER_UNAVAILABLE) \
    X(SCARD_P_SHUTDOWN) \
    X(SCARD_E_PCI_TOO_SMALL) \
    X(SCARD_E_READER_UNSUPPORTED) \
    X(SCARD_E_DUPLICATE_READER) \
    X(SCARD_E_CARD_UNSUPPORTED) \
    X(SCARD_E_NO_SERVICE) \
    X(SCARD_E_SERVICE_STOPPED) \
    X(SCARD_E_UNEXPECTED) \
    X(SCARD_E_ICC_INSTALLATION) \
    X(SCARD_E_ICC_CREATEORDER) \
    X(SCARD_E_UNSUPPORTED_FEATURE) \
    X(SCARD_E_DIR_NOT_FOUND) \
    X(SCARD_E_FILE_NOT_FOUND) \
    X(SCARD_E_NO_DIR) \
    X(SCARD_E_NO_FILE) \
    X(SCARD_E_NO_ACCESS) \
    X(SCARD_E_WRITE_TOO_MANY) \
    X(SCARD_E_BAD_SEEK) \
    X(SCARD_E_INVALID_CHV) \
    X(SCARD_E_UNKNOWN_RES_MNG) \
    X(SCARD_E_NO_SUCH_CERTIFICATE) \
    X(SCARD_E_CERTIFICATE_UNAVAILABLE) \
    X(SCARD_E_NO_READERS_AVAILABLE) \
    X(SCARD_E_COMM_DATA_LOST) \
    X(SCARD_E_NO_KEY_CONTAINER) \
    X(SCARD_E_SERVER_TOO_BUSY) \
    X(SCARD_W_UNSUPPORTED_CARD) \
    X(SCARD_W_UNRESPONSIVE_CARD) \
    X(SCARD_W_UNPOWERED_CARD) \
    X(SCARD_W_RESET_CARD) \
    X(SCARD_W_REMOVED_CARD) \
    X(SCARD_W_SECURITY_VIOLATION) \
    X(SCARD_W_WRONG_CHV) \
    X(SCARD_W_CHV_BLOCKED) \
    X(SCARD_W_EOF) \
    X(SCARD_W_CANCELLED_BY_USER) \
    X(SCARD_W_CARD_NOT_AUTHENTICATED) \
    X(SCARD_SCOPE_USER) \
    X(SCARD_SCOPE_TERMINAL) \
    X(SCARD_SCOPE_SYSTEM) \
    X(SCARD_SHARE_EXCLUSIVE) \
    X(SCARD_SHARE_SHARED) \
    X(SCARD_SHARE_DIRECT) \
    X(SCARD_LEAVE_CARD) \
    X(SCARD_RESET_CARD) \
    X(SCARD_UNPOWER_CARD) \
    X(SCARD_EJECT_CARD) \
    X(SCARD_PROTOCOL_UNDEFINED) \
    X(SCARD_PROTOCOL_T0) \
    X(SCARD_PROTOCOL_T1) \
    X(SCARD_PROTOCOL_RAW) \
    X(SCARD_UNKNOWN) \
    X(SCARD_ABSENT) \
    X(SCARD_PRESENT) \
    X(SCARD_SWALLOWED) \
    X(SCARD_POWERED) \
    X(SCARD_NEGOTIABLE) \
    X(SCARD_SPECIFIC) \
    X(SCARD_STATE_UNAWARE) \
    X(SCARD_STATE_IGNORE) \
    X(SCARD_STATE_CHANGED) \
    X(SCARD_STATE_UNKNOWN) \
    X(SCARD_STATE_UNAVAILABLE) \
    X(SCARD_STATE_EMPTY) \
    X(SCARD_STATE_PRESENT) \
    X(SCARD_STATE_ATRMATCH) \
    X(SCARD_STATE_EXCLUSIVE) \
    X(SCARD_STATE_INUSE) \
    X(SCARD_STATE_MUTE) \
    X(SCARD_STATE_UNPOWERED) \
    X(SCARD_ATTR_VENDOR_NAME)
// Saves each macro's value as a long long constant named system_<name> before the macro is
// undefined. long long is wide enough for every signed or unsigned value in the list.
#define ZEMA_PCSC_KEEP(name) constexpr long long system_##name = name;
namespace plat::system_values {
// Expands the saving macro once for each name in the list, so these saved values exist only in
// Windows builds.
ZEMA_PCSC_SYSTEM_MACROS(ZEMA_PCSC_KEEP)
}  // namespace plat::system_values
#undef ZEMA_PCSC_KEEP
#undef SCARD_S_SUCCESS
#undef SCARD_F_INTERNAL_ERROR
#undef SCARD_E_CANCELLED
#undef SCARD_E_INVALID_HANDLE
#undef SCARD_E_INVALID_PARAMETER
#undef SCARD_E_INVALID_TARGET
#undef SCARD_E_NO_MEMORY
#undef SCARD_F_WAITED_TOO_LONG
#undef SCARD_E_INSUFFICIENT_BUFFER
#undef SCARD_E_UNKNOWN_READER
#undef SCARD_E_TIMEOUT
#undef SCARD_E_SHARING_VIOLATION
#undef SCARD_E_NO_SMARTCARD
#undef SCARD_E_UNKNOWN_CARD
#undef SCARD_E_CANT_DISPOSE
#undef SCARD_E_PROTO_MISMATCH
#undef SCARD_E_NOT_READY
#undef SCARD_E_INVALID_VALUE
#undef SCARD_E_SYSTEM_CANCELLED
#undef SCARD_F_COMM_ERROR
#undef SCARD_F_UNKNOWN_ERROR
#undef SCARD_E_INVALID_ATR
#undef SCARD_E_NOT_TRANSACTED
#undef SCARD_E_READER_UNAVAILABLE
#undef SCARD_P_SHUTDOWN
#undef SCARD_E_PCI_TOO_SMALL
#undef SCARD_E_READER_UNSUPPORTED
#undef SCARD_E_DUPLICATE_READER
#undef SCARD_E_CARD_UNSUPPORTED
#undef SCARD_E_NO_SERVICE
#undef SCARD_E_SERVICE_STOPPED
#undef SCARD_E_UNEXPECTED
#undef SCARD_E_ICC_INSTALLATION
#undef SCARD_E_ICC_CREATEORDER
#undef SCARD_E_UNSUPPORTED_FEATURE
#undef SCARD_E_DIR_NOT_FOUND
#undef SCARD_E_FILE_NOT_FOUND
#undef SCARD_E_NO_DIR
#undef SCARD_E_NO_FILE
#undef SCARD_E_NO_ACCESS
#undef SCARD_E_WRITE_TOO_MANY
#undef SCARD_E_BAD_SEEK
#undef SCARD_E_INVALID_CHV
#undef SCARD_E_UNKNOWN_RES_MNG
#undef SCARD_E_NO_SUCH_CERTIFICATE
#undef SCARD_E_CERTIFICATE_UNAVAILABLE
#undef SCARD_E_NO_READERS_AVAILABLE
#undef SCARD_E_COMM_DATA_LOST
#undef SCARD_E_NO_KEY_CONTAINER
#undef SCARD_E_SERVER_TOO_BUSY
#undef SCARD_W_UNSUPPORTED_CARD
#undef SCARD_W_UNRESPONSIVE_CARD
#undef SCARD_W_UNPOWERED_CARD
#undef SCARD_W_RESET_CARD
#undef SCARD_W_REMOVED_CARD
#undef SCARD_W_SECURITY_VIOLATION
#undef SCARD_W_WRONG_CHV
#undef SCARD_W_CHV_BLOCKED
#undef SCARD_W_EOF
#undef SCARD_W_CANCELLED_BY_USER
#undef SCARD_W_CARD_NOT_AUTHENTICATED
#undef SCARD_SCOPE_USER
#undef SCARD_SCOPE_TERMINAL
#undef SCARD_SCOPE_SYSTEM
#undef SCARD_SHARE_EXCLUSIVE
#undef SCARD_SHARE_SHARED
#undef SCARD_SHARE_DIRECT
#undef SCARD_LEAVE_CARD
#undef SCARD_RESET_CARD
#undef SCARD_UNPOWER_CARD
#undef SCARD_EJECT_CARD
#undef SCARD_PROTOCOL_UNDEFINED
#undef SCARD_PROTOCOL_T0
#undef SCARD_PROTOCOL_T1
#undef SCARD_PROTOCOL_RAW
#undef SCARD_UNKNOWN
#undef SCARD_ABSENT
#undef SCARD_PRESENT
#undef SCARD_SWALLOWED
#undef SCARD_POWERED
#undef SCARD_NEGOTIABLE
#undef SCARD_SPECIFIC
#undef SCARD_STATE_UNAWARE
#undef SCARD_STATE_IGNORE
#undef SCARD_STATE_CHANGED
#undef SCARD_STATE_UNKNOWN
#undef SCARD_STATE_UNAVAILABLE
#undef SCARD_STATE_EMPTY
#undef SCARD_STATE_PRESENT
#undef SCARD_STATE_ATRMATCH
#undef SCARD_STATE_EXCLUSIVE
#undef SCARD_STATE_INUSE
#undef SCARD_STATE_MUTE
#undef SCARD_STATE_UNPOWERED
#undef SCARD_ATTR_VENDOR_NAME

namespace plat {
using ::SCARD_IO_REQUEST;
using ::SCARD_READERSTATEA;
using ::SCARDCONTEXT;
using ::SCARDHANDLE;
using ::SCardBeginTransaction;
using ::SCardCancel;
using ::SCardConnectA;
using ::SCardControl;
using ::SCardDisconnect;
using ::SCardEndTransaction;
using ::SCardEstablishContext;
using ::SCardGetAttrib;
using ::SCardGetStatusChangeA;
using ::SCardListReadersA;
using ::SCardReconnect;
using ::SCardReleaseContext;
using ::SCardStatusA;
using ::SCardTransmit;
}  // namespace plat
#else
namespace plat {

using SCARDCONTEXT = std::uintptr_t;
using SCARDHANDLE = std::uintptr_t;

// One reader's state for SCardGetStatusChangeA, as Windows lays it out.
struct SCARD_READERSTATEA {
    // Reader name set by the caller; kPnpNotificationReader asks to be told when readers are added
    // or removed.
    LPCSTR szReader;
    // Caller data; SCardGetStatusChangeA carries it through without using it.
    LPVOID pvUserData;
    // The state the caller last saw, as SCARD_STATE_* bits; the call waits until the reader
    // differs from this.
    DWORD dwCurrentState;
    // Filled by the call: SCARD_STATE_* bits in the low 16 bits and an event count in the upper
    // 16.
    DWORD dwEventState;
    // Number of valid bytes at the start of rgbAtr.
    DWORD cbAtr;
    // ATR buffer sized as Windows lays it out.
    BYTE rgbAtr[36];
};

// Protocol control information passed to and from SCardTransmit.
struct SCARD_IO_REQUEST {
    // One of the SCARD_PROTOCOL_* values.
    DWORD dwProtocol;
    // Size in bytes of the structure, plus any protocol data that follows it.
    DWORD cbPciLength;
};

// Defined by whichever backend is linked, one for each protocol.
extern const SCARD_IO_REQUEST g_rgSCardT0Pci;
extern const SCARD_IO_REQUEST g_rgSCardT1Pci;
extern const SCARD_IO_REQUEST g_rgSCardRawPci;
// Give the same names as Windows for the addresses of the backend's PCI objects, for use as
// SCardTransmit's sendPci.
#define SCARD_PCI_T0 (&::plat::g_rgSCardT0Pci)
#define SCARD_PCI_T1 (&::plat::g_rgSCardT1Pci)
#define SCARD_PCI_RAW (&::plat::g_rgSCardRawPci)

// scope is one of SCARD_SCOPE_*; on success the new context is written to context, to be released
// with SCardReleaseContext.
LONG SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                           SCARDCONTEXT* context);
LONG SCardReleaseContext(SCARDCONTEXT context);
// Mirrors WinSCard's signature: readers receives a sequence of null-terminated names, and length
// gives the buffer size in and the used size out.
LONG SCardListReadersA(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length);
// timeout is in milliseconds, with INFINITE_WAIT for no limit. Each of the count entries is
// compared with its dwCurrentState.
LONG SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATEA* states,
                           DWORD count);
// shareMode is one of SCARD_SHARE_* and preferredProtocols a mask of SCARD_PROTOCOL_* bits;
// activeProtocol receives the protocol chosen.
LONG SCardConnectA(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD preferredProtocols,
                   SCARDHANDLE* card, LPDWORD activeProtocol);
// initialization is one of the disposition values SCARD_LEAVE_CARD through SCARD_UNPOWER_CARD.
LONG SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                    DWORD initialization, LPDWORD activeProtocol);
// disposition, one of SCARD_LEAVE_CARD through SCARD_EJECT_CARD, says what happens to the card.
LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition);
// Each successful begin must be paired with SCardEndTransaction on the same handle.
LONG SCardBeginTransaction(SCARDHANDLE card);
// disposition takes the same values as for SCardDisconnect.
LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition);
// state receives one of SCARD_UNKNOWN through SCARD_SPECIFIC and protocol the active
// SCARD_PROTOCOL_* value. readerLength and atrLength are buffer sizes in and used sizes out.
LONG SCardStatusA(SCARDHANDLE card, LPSTR readerNames, LPDWORD readerLength, LPDWORD state,
                  LPDWORD protocol, LPBYTE atr, LPDWORD atrLength);
// The send PCI names the protocol the caller expects; the backends send with
// the PCI of the protocol that the connection actually uses.
LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* sendBuffer,
                   DWORD sendLength, SCARD_IO_REQUEST* recvPci, LPBYTE recvBuffer,
                   LPDWORD recvLength);
// controlCode is built with ScardCtlCode; bytesReturned receives how much of outBuffer was
// written.
LONG SCardControl(SCARDHANDLE card, DWORD controlCode, const void* inBuffer, DWORD inLength,
                  void* outBuffer, DWORD outLength, LPDWORD bytesReturned);
// attributeId is an SCARD_ATTR_* value such as SCARD_ATTR_VENDOR_NAME; length is the buffer size
// in and the used size out.
LONG SCardGetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute, LPDWORD length);
// Cancels an SCardGetStatusChangeA wait that is pending on the context.
LONG SCardCancel(SCARDCONTEXT context);

}  // namespace plat
#endif

namespace plat {
// An inline namespace, so each constant is reachable as plat::X as well as
// plat::pcsc_constants::X. On Windows the using directive further down also makes the names
// available unqualified.
inline namespace pcsc_constants {

// Converts a 32-bit code to LONG. Where LONG is 32 bits, codes such as 0x80100001 come out
// negative, matching what a 32-bit LONG API returns.
constexpr LONG ScardCode(std::uint32_t code) { return static_cast<LONG>(code); }

// Zero is the only success code; every other code below is a failure, error or warning.
constexpr LONG SCARD_S_SUCCESS = 0;
// The error and failure codes run consecutively from 0x80100001 to 0x80100031.
constexpr LONG SCARD_F_INTERNAL_ERROR = ScardCode(0x80100001);
constexpr LONG SCARD_E_CANCELLED = ScardCode(0x80100002);
constexpr LONG SCARD_E_INVALID_HANDLE = ScardCode(0x80100003);
constexpr LONG SCARD_E_INVALID_PARAMETER = ScardCode(0x80100004);
constexpr LONG SCARD_E_INVALID_TARGET = ScardCode(0x80100005);
constexpr LONG SCARD_E_NO_MEMORY = ScardCode(0x80100006);
constexpr LONG SCARD_F_WAITED_TOO_LONG = ScardCode(0x80100007);
constexpr LONG SCARD_E_INSUFFICIENT_BUFFER = ScardCode(0x80100008);
constexpr LONG SCARD_E_UNKNOWN_READER = ScardCode(0x80100009);
constexpr LONG SCARD_E_TIMEOUT = ScardCode(0x8010000A);
constexpr LONG SCARD_E_SHARING_VIOLATION = ScardCode(0x8010000B);
constexpr LONG SCARD_E_NO_SMARTCARD = ScardCode(0x8010000C);
constexpr LONG SCARD_E_UNKNOWN_CARD = ScardCode(0x8010000D);
constexpr LONG SCARD_E_CANT_DISPOSE = ScardCode(0x8010000E);
constexpr LONG SCARD_E_PROTO_MISMATCH = ScardCode(0x8010000F);
constexpr LONG SCARD_E_NOT_READY = ScardCode(0x80100010);
constexpr LONG SCARD_E_INVALID_VALUE = ScardCode(0x80100011);
constexpr LONG SCARD_E_SYSTEM_CANCELLED = ScardCode(0x80100012);
constexpr LONG SCARD_F_COMM_ERROR = ScardCode(0x80100013);
constexpr LONG SCARD_F_UNKNOWN_ERROR = ScardCode(0x80100014);
constexpr LONG SCARD_E_INVALID_ATR = ScardCode(0x80100015);
constexpr LONG SCARD_E_NOT_TRANSACTED = ScardCode(0x80100016);
constexpr LONG SCARD_E_READER_UNAVAILABLE = ScardCode(0x80100017);
constexpr LONG SCARD_P_SHUTDOWN = ScardCode(0x80100018);
constexpr LONG SCARD_E_PCI_TOO_SMALL = ScardCode(0x80100019);
constexpr LONG SCARD_E_READER_UNSUPPORTED = ScardCode(0x8010001A);
constexpr LONG SCARD_E_DUPLICATE_READER = ScardCode(0x8010001B);
constexpr LONG SCARD_E_CARD_UNSUPPORTED = ScardCode(0x8010001C);
constexpr LONG SCARD_E_NO_SERVICE = ScardCode(0x8010001D);
constexpr LONG SCARD_E_SERVICE_STOPPED = ScardCode(0x8010001E);
constexpr LONG SCARD_E_UNEXPECTED = ScardCode(0x8010001F);
constexpr LONG SCARD_E_ICC_INSTALLATION = ScardCode(0x80100020);
constexpr LONG SCARD_E_ICC_CREATEORDER = ScardCode(0x80100021);
constexpr LONG SCARD_E_UNSUPPORTED_FEATURE = ScardCode(0x80100022);
constexpr LONG SCARD_E_DIR_NOT_FOUND = ScardCode(0x80100023);
constexpr LONG SCARD_E_FILE_NOT_FOUND = ScardCode(0x80100024);
constexpr LONG SCARD_E_NO_DIR = ScardCode(0x80100025);
constexpr LONG SCARD_E_NO_FILE = ScardCode(0x80100026);
constexpr LONG SCARD_E_NO_ACCESS = ScardCode(0x80100027);
constexpr LONG SCARD_E_WRITE_TOO_MANY = ScardCode(0x80100028);
constexpr LONG SCARD_E_BAD_SEEK = ScardCode(0x80100029);
constexpr LONG SCARD_E_INVALID_CHV = ScardCode(0x8010002A);
constexpr LONG SCARD_E_UNKNOWN_RES_MNG = ScardCode(0x8010002B);
constexpr LONG SCARD_E_NO_SUCH_CERTIFICATE = ScardCode(0x8010002C);
constexpr LONG SCARD_E_CERTIFICATE_UNAVAILABLE = ScardCode(0x8010002D);
constexpr LONG SCARD_E_NO_READERS_AVAILABLE = ScardCode(0x8010002E);
constexpr LONG SCARD_E_COMM_DATA_LOST = ScardCode(0x8010002F);
constexpr LONG SCARD_E_NO_KEY_CONTAINER = ScardCode(0x80100030);
constexpr LONG SCARD_E_SERVER_TOO_BUSY = ScardCode(0x80100031);
// The warnings form a separate range, starting at 0x80100065.
constexpr LONG SCARD_W_UNSUPPORTED_CARD = ScardCode(0x80100065);
constexpr LONG SCARD_W_UNRESPONSIVE_CARD = ScardCode(0x80100066);
constexpr LONG SCARD_W_UNPOWERED_CARD = ScardCode(0x80100067);
constexpr LONG SCARD_W_RESET_CARD = ScardCode(0x80100068);
constexpr LONG SCARD_W_REMOVED_CARD = ScardCode(0x80100069);
constexpr LONG SCARD_W_SECURITY_VIOLATION = ScardCode(0x8010006A);
constexpr LONG SCARD_W_WRONG_CHV = ScardCode(0x8010006B);
constexpr LONG SCARD_W_CHV_BLOCKED = ScardCode(0x8010006C);
constexpr LONG SCARD_W_EOF = ScardCode(0x8010006D);
constexpr LONG SCARD_W_CANCELLED_BY_USER = ScardCode(0x8010006E);
constexpr LONG SCARD_W_CARD_NOT_AUTHENTICATED = ScardCode(0x8010006F);

// Scope values for SCardEstablishContext.
constexpr DWORD SCARD_SCOPE_USER = 0;
constexpr DWORD SCARD_SCOPE_TERMINAL = 1;
constexpr DWORD SCARD_SCOPE_SYSTEM = 2;

// Share modes for SCardConnectA and SCardReconnect.
constexpr DWORD SCARD_SHARE_EXCLUSIVE = 1;
constexpr DWORD SCARD_SHARE_SHARED = 2;
constexpr DWORD SCARD_SHARE_DIRECT = 3;

// Disposition values for SCardDisconnect, SCardEndTransaction and SCardReconnect's initialization.
constexpr DWORD SCARD_LEAVE_CARD = 0;
constexpr DWORD SCARD_RESET_CARD = 1;
constexpr DWORD SCARD_UNPOWER_CARD = 2;
constexpr DWORD SCARD_EJECT_CARD = 3;

// T0 and T1 are separate bits that can be ORed into preferredProtocols: T0 | T1 gives 0x0003.
constexpr DWORD SCARD_PROTOCOL_UNDEFINED = 0;
constexpr DWORD SCARD_PROTOCOL_T0 = 0x0001;
constexpr DWORD SCARD_PROTOCOL_T1 = 0x0002;
constexpr DWORD SCARD_PROTOCOL_RAW = 0x00010000;

// Card states of SCardStatusA.
constexpr DWORD SCARD_UNKNOWN = 0;
// Single values, not bit flags.
constexpr DWORD SCARD_ABSENT = 1;
constexpr DWORD SCARD_PRESENT = 2;
constexpr DWORD SCARD_SWALLOWED = 3;
constexpr DWORD SCARD_POWERED = 4;
constexpr DWORD SCARD_NEGOTIABLE = 5;
constexpr DWORD SCARD_SPECIFIC = 6;

// Reader states of SCardGetStatusChangeA; the upper 16 bits count events.
constexpr DWORD SCARD_STATE_UNAWARE = 0x0000;
// Bit flags, to be tested with a mask. For example, a dwEventState of 0x00030022 has PRESENT
// (0x20) and CHANGED (0x02) set, with 3 in the event count.
constexpr DWORD SCARD_STATE_IGNORE = 0x0001;
constexpr DWORD SCARD_STATE_CHANGED = 0x0002;
constexpr DWORD SCARD_STATE_UNKNOWN = 0x0004;
constexpr DWORD SCARD_STATE_UNAVAILABLE = 0x0008;
constexpr DWORD SCARD_STATE_EMPTY = 0x0010;
constexpr DWORD SCARD_STATE_PRESENT = 0x0020;
constexpr DWORD SCARD_STATE_ATRMATCH = 0x0040;
constexpr DWORD SCARD_STATE_EXCLUSIVE = 0x0080;
constexpr DWORD SCARD_STATE_INUSE = 0x0100;
constexpr DWORD SCARD_STATE_MUTE = 0x0200;
constexpr DWORD SCARD_STATE_UNPOWERED = 0x0400;

// Timeout for SCardGetStatusChangeA meaning wait with no limit.
constexpr DWORD INFINITE_WAIT = 0xFFFFFFFFu;

// Attribute ID for SCardGetAttrib.
constexpr DWORD SCARD_ATTR_VENDOR_NAME = 0x00010100;

// The reader control code of a function number, as Windows forms it
// (FILE_DEVICE_SMARTCARD, METHOD_BUFFERED, FILE_ANY_ACCESS): 3400 gives 0x313520.
// The pcsc-lite backend translates these to pcsc-lite's own numbering.
constexpr DWORD ScardCtlCode(DWORD code) { return (0x31u << 16) | (code << 2); }

// The reader name under which a plug-and-play notification is waited for.
constexpr const char* kPnpNotificationReader = "\\\\?PnP?\\Notification";

}  // namespace pcsc_constants
}  // namespace plat

#ifdef _WIN32
// Code written against WinSCard names the constants unqualified.
using namespace plat::pcsc_constants;

// For each listed name, asserts that the plat constant equals the saved system value, with both
// widened to long long; a mismatch stops the build and names the constant.
#define ZEMA_PCSC_CHECK(name) \
    static_assert(static_cast<long long>(plat::name) == plat::system_values::system_##name, #name);
// Runs the check for every name in the list, so a name added to the list without a matching plat
// constant fails to compile.
ZEMA_PCSC_SYSTEM_MACROS(ZEMA_PCSC_CHECK)
#undef ZEMA_PCSC_CHECK
static_assert(plat::ScardCtlCode(3400) == SCARD_CTL_CODE(3400), "SCARD_CTL_CODE");
#endif
