// The PC/SC smart-card interface under its WinSCard names, A-suffixed where
// Windows has an ANSI variant, with Windows types and values. On Windows it is
// WinSCard itself. Elsewhere it is implemented twice, and a program links one:
// PcscLite.cpp over pcsc-lite (the shipped libraries) or the simulated readers
// of sim/ (the tests).
#pragma once

#include "platform/WinTypes.h"

#ifdef _WIN32
#include <winscard.h>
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
constexpr DWORD ScardCtlCode(DWORD code) { return SCARD_CTL_CODE(code); }
}  // namespace plat
#else
namespace plat {

using SCARDCONTEXT = std::uintptr_t;
using SCARDHANDLE = std::uintptr_t;

// One reader's state for SCardGetStatusChangeA, as Windows lays it out.
struct SCARD_READERSTATEA {
    LPCSTR szReader;
    LPVOID pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[36];
};

struct SCARD_IO_REQUEST {
    DWORD dwProtocol;
    DWORD cbPciLength;
};

extern const SCARD_IO_REQUEST g_rgSCardT0Pci;
extern const SCARD_IO_REQUEST g_rgSCardT1Pci;
extern const SCARD_IO_REQUEST g_rgSCardRawPci;
#define SCARD_PCI_T0 (&::plat::g_rgSCardT0Pci)
#define SCARD_PCI_T1 (&::plat::g_rgSCardT1Pci)
#define SCARD_PCI_RAW (&::plat::g_rgSCardRawPci)

constexpr LONG ScardCode(std::uint32_t code) { return static_cast<LONG>(code); }

constexpr LONG SCARD_S_SUCCESS = 0;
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

constexpr DWORD SCARD_SCOPE_USER = 0;
constexpr DWORD SCARD_SCOPE_TERMINAL = 1;
constexpr DWORD SCARD_SCOPE_SYSTEM = 2;

constexpr DWORD SCARD_SHARE_EXCLUSIVE = 1;
constexpr DWORD SCARD_SHARE_SHARED = 2;
constexpr DWORD SCARD_SHARE_DIRECT = 3;

constexpr DWORD SCARD_LEAVE_CARD = 0;
constexpr DWORD SCARD_RESET_CARD = 1;
constexpr DWORD SCARD_UNPOWER_CARD = 2;
constexpr DWORD SCARD_EJECT_CARD = 3;

constexpr DWORD SCARD_PROTOCOL_UNDEFINED = 0;
constexpr DWORD SCARD_PROTOCOL_T0 = 0x0001;
constexpr DWORD SCARD_PROTOCOL_T1 = 0x0002;
constexpr DWORD SCARD_PROTOCOL_RAW = 0x00010000;

// Card states of SCardStatusA.
constexpr DWORD SCARD_UNKNOWN = 0;
constexpr DWORD SCARD_ABSENT = 1;
constexpr DWORD SCARD_PRESENT = 2;
constexpr DWORD SCARD_SWALLOWED = 3;
constexpr DWORD SCARD_POWERED = 4;
constexpr DWORD SCARD_NEGOTIABLE = 5;
constexpr DWORD SCARD_SPECIFIC = 6;

// Reader states of SCardGetStatusChangeA; the upper 16 bits count events.
constexpr DWORD SCARD_STATE_UNAWARE = 0x0000;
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

constexpr DWORD INFINITE_WAIT = 0xFFFFFFFFu;

constexpr DWORD SCARD_ATTR_VENDOR_NAME = 0x00010100;

// The reader control code of a function number, as Windows forms it
// (FILE_DEVICE_SMARTCARD, METHOD_BUFFERED, FILE_ANY_ACCESS): 3400 gives 0x313520.
// The pcsc-lite backend translates these to pcsc-lite's own numbering.
constexpr DWORD ScardCtlCode(DWORD code) { return (0x31u << 16) | (code << 2); }

// The reader name under which a plug-and-play notification is waited for.
constexpr const char* kPnpNotificationReader = "\\\\?PnP?\\Notification";

LONG SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                           SCARDCONTEXT* context);
LONG SCardReleaseContext(SCARDCONTEXT context);
LONG SCardListReadersA(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length);
LONG SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATEA* states,
                           DWORD count);
LONG SCardConnectA(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD preferredProtocols,
                   SCARDHANDLE* card, LPDWORD activeProtocol);
LONG SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                    DWORD initialization, LPDWORD activeProtocol);
LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition);
LONG SCardBeginTransaction(SCARDHANDLE card);
LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition);
LONG SCardStatusA(SCARDHANDLE card, LPSTR readerNames, LPDWORD readerLength, LPDWORD state,
                  LPDWORD protocol, LPBYTE atr, LPDWORD atrLength);
// The send PCI names the protocol the caller expects; the backends send with
// the PCI of the protocol that the connection actually uses.
LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* sendBuffer,
                   DWORD sendLength, SCARD_IO_REQUEST* recvPci, LPBYTE recvBuffer,
                   LPDWORD recvLength);
LONG SCardControl(SCARDHANDLE card, DWORD controlCode, const void* inBuffer, DWORD inLength,
                  void* outBuffer, DWORD outLength, LPDWORD bytesReturned);
LONG SCardGetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute, LPDWORD length);
LONG SCardCancel(SCARDCONTEXT context);

}  // namespace plat
#endif
