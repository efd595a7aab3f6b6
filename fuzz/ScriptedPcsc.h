// The PC/SC calls of the minidriver stack for the fuzz targets, answered
// from a script taken from the input: each answer is a two-byte big-endian
// length and that many bytes (data and SW1 SW2). When the answers run out,
// the card is gone. Included by one translation unit of a target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Pcsc.h"

namespace fuzzpcsc {

// The card's answers for one run.
struct Script {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};
inline Script script;
inline volatile unsigned sink;

}  // namespace fuzzpcsc

// The PC/SC calls the stack makes, answered from the script.
namespace plat {

const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

LONG SCardEstablishContext(DWORD, const void*, const void*, SCARDCONTEXT* context) {
    *context = 1;
    return SCARD_S_SUCCESS;
}
LONG SCardReleaseContext(SCARDCONTEXT) { return SCARD_S_SUCCESS; }
LONG SCardListReadersA(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD length) {
    *length = 0;
    return SCARD_E_NO_READERS_AVAILABLE;
}
LONG SCardGetStatusChangeA(SCARDCONTEXT, DWORD, SCARD_READERSTATEA*, DWORD) { return SCARD_E_TIMEOUT; }
LONG SCardConnectA(SCARDCONTEXT, LPCSTR, DWORD, DWORD, SCARDHANDLE*, LPDWORD) { return SCARD_E_NO_SMARTCARD; }
LONG SCardDisconnect(SCARDHANDLE, DWORD) { return SCARD_S_SUCCESS; }
LONG SCardBeginTransaction(SCARDHANDLE) { return SCARD_S_SUCCESS; }
LONG SCardEndTransaction(SCARDHANDLE, DWORD) { return SCARD_S_SUCCESS; }
LONG SCardCancel(SCARDCONTEXT) { return SCARD_S_SUCCESS; }

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE* sendBuffer, DWORD sendLength,
                   SCARD_IO_REQUEST*, LPBYTE recvBuffer, LPDWORD recvLength) {
    if (sendBuffer == nullptr || sendLength < 4 || recvLength == nullptr) return SCARD_E_INVALID_PARAMETER;
    fuzzpcsc::sink = fuzzpcsc::sink + sendBuffer[sendLength - 1];  // every byte of the command was written
    if (fuzzpcsc::script.size - fuzzpcsc::script.at < 2) return SCARD_W_REMOVED_CARD;
    std::size_t n = static_cast<std::size_t>(fuzzpcsc::script.data[fuzzpcsc::script.at] << 8 | fuzzpcsc::script.data[fuzzpcsc::script.at + 1]);
    fuzzpcsc::script.at += 2;
    if (n > fuzzpcsc::script.size - fuzzpcsc::script.at) n = fuzzpcsc::script.size - fuzzpcsc::script.at;
    if (n > *recvLength) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(recvBuffer, fuzzpcsc::script.data + fuzzpcsc::script.at, n);
    fuzzpcsc::script.at += n;
    *recvLength = static_cast<DWORD>(n);
    return SCARD_S_SUCCESS;
}

}  // namespace plat

