// The PC/SC calls of the minidriver stack, as free functions: the reader
// object is built on them. Each answers a PC/SC code.
#pragma once

#include <cstdint>

#include "platform/Pcsc.h"

// The reader list as a multi-string, on a system-scope context of its own.
// A null buffer asks for the size. The length becomes 0 on any failure.
plat::LONG MdListReaders(char* buffer, plat::DWORD* length);

// 0 when PC/SC lists a reader of exactly this name, else
// SCARD_E_NO_READERS_AVAILABLE.
plat::LONG MdReaderInList(const char* name);

// The reader's state, asked without waiting from a system-scope context of
// its own: the record's reader name becomes name, its other fields are
// cleared before the call.
plat::LONG MdReaderStatusChange(const char* name, plat::SCARD_READERSTATEA* record);

// The answer-to-reset image that the stack reports for every card, whatever
// is in the reader: a ZEMA 4.0 Mavik card.
constexpr plat::DWORD kMdFixedAtrLength = 23;
extern const std::uint8_t kMdFixedAtr[kMdFixedAtrLength];

// State SCARD_SPECIFIC, protocol T=1 and the fixed ATR, without asking
// PC/SC. atrLength is in/out: a buffer below 23 bytes gets
// SCARD_E_INSUFFICIENT_BUFFER and the length needed.
plat::LONG MdFixedCardStatus(plat::DWORD* state, plat::DWORD* protocol, plat::BYTE* atr,
                             plat::DWORD* atrLength);

// One exchange with the T=1 protocol control information on the card
// handle. responseLength is in/out (capacity in, data bytes out; 0 unless
// data were copied); the status word, when asked for, is the answer's last
// two bytes. An answer of fewer than two bytes is SCARD_F_INTERNAL_ERROR; one
// whose data do not fit the capacity, or that brings data where no response
// buffer was given, is SCARD_E_INSUFFICIENT_BUFFER.
plat::LONG MdTransmitT1(plat::SCARDHANDLE card, const plat::BYTE* command, plat::DWORD length,
                        plat::BYTE* response, plat::DWORD* responseLength, std::uint16_t* statusWord);
