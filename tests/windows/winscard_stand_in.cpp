// A stand-in winscard.dll for the smoke test: it answers every call as a
// machine whose smart-card service is not running (SCARD_E_NO_SERVICE).
//
// Wine 8's own WinSCard leaves most functions unimplemented, and calling one
// of those (SCardGetStatusChangeA, for one) aborts the process; the smoke test
// loads this one from its own directory instead (WINEDLLOVERRIDES
// "winscard=n"). It exports the functions and data that the libraries import,
// under their WinSCard names; a library that imports more fails to load,
// which the smoke test reports.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {
constexpr LONG kNoService = static_cast<LONG>(0x8010001DL);  // SCARD_E_NO_SERVICE
}

extern "C" {

struct StandInIoRequest {
    DWORD dwProtocol;
    DWORD cbPciLength;
};

__declspec(dllexport) extern const StandInIoRequest g_rgSCardT0Pci = {1, sizeof(StandInIoRequest)};
__declspec(dllexport) extern const StandInIoRequest g_rgSCardT1Pci = {2, sizeof(StandInIoRequest)};
__declspec(dllexport) extern const StandInIoRequest g_rgSCardRawPci = {0x10000, sizeof(StandInIoRequest)};

__declspec(dllexport) LONG WINAPI SCardEstablishContext(DWORD, LPCVOID, LPCVOID, ULONG_PTR* context) {
    if (context != nullptr) *context = 0;
    return kNoService;
}
__declspec(dllexport) LONG WINAPI SCardReleaseContext(ULONG_PTR) { return kNoService; }
__declspec(dllexport) LONG WINAPI SCardListReadersA(ULONG_PTR, LPCSTR, LPSTR, LPDWORD length) {
    if (length != nullptr) *length = 0;
    return kNoService;
}
__declspec(dllexport) LONG WINAPI SCardGetStatusChangeA(ULONG_PTR, DWORD, LPVOID, DWORD) { return kNoService; }
__declspec(dllexport) LONG WINAPI SCardConnectA(ULONG_PTR, LPCSTR, DWORD, DWORD, ULONG_PTR* card, LPDWORD) {
    if (card != nullptr) *card = 0;
    return kNoService;
}
__declspec(dllexport) LONG WINAPI SCardReconnect(ULONG_PTR, DWORD, DWORD, DWORD, LPDWORD) { return kNoService; }
__declspec(dllexport) LONG WINAPI SCardDisconnect(ULONG_PTR, DWORD) { return kNoService; }
__declspec(dllexport) LONG WINAPI SCardBeginTransaction(ULONG_PTR) { return kNoService; }
__declspec(dllexport) LONG WINAPI SCardEndTransaction(ULONG_PTR, DWORD) { return kNoService; }
__declspec(dllexport) LONG WINAPI SCardStatusA(ULONG_PTR, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
    return kNoService;
}
__declspec(dllexport) LONG WINAPI SCardTransmit(ULONG_PTR, LPCVOID, const BYTE*, DWORD, LPVOID, LPBYTE,
                                                LPDWORD recvLength) {
    if (recvLength != nullptr) *recvLength = 0;
    return kNoService;
}
__declspec(dllexport) LONG WINAPI SCardControl(ULONG_PTR, DWORD, LPCVOID, DWORD, LPVOID, DWORD,
                                               LPDWORD bytesReturned) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    return kNoService;
}
__declspec(dllexport) LONG WINAPI SCardGetAttrib(ULONG_PTR, DWORD, LPBYTE, LPDWORD length) {
    if (length != nullptr) *length = 0;
    return kNoService;
}
__declspec(dllexport) LONG WINAPI SCardCancel(ULONG_PTR) { return kNoService; }

}  // extern "C"
