// The reader interface of the minidriver stack: how its card object reaches
// a card, apart from the card layer's terminal. Seventeen operations, in
// this order; results are PC/SC codes unless a line says otherwise.
#pragma once

#include <cstdint>

#include "platform/Pcsc.h"

namespace veltrix {

class SmartCardReader {
public:
    // The card object owns its reader through this interface.
    virtual ~SmartCardReader() = default;

    virtual bool IsConnected() = 0;
    virtual plat::LONG CheckReaderAvailable() = 0;
    // Always 1.
    virtual plat::LONG QueryReader() = 0;
    virtual plat::LONG GetReaderName(char* buffer, plat::DWORD length) = 0;
    virtual plat::LONG Connect() = 0;
    virtual plat::LONG Disconnect(plat::DWORD disposition) = 0;
    virtual plat::LONG DisconnectLeaveCard() = 0;
    virtual plat::LONG Cancel() = 0;
    virtual plat::LONG BeginTransaction() = 0;
    virtual plat::LONG EndTransaction() = 0;
    virtual plat::LONG GetStatusChange(plat::SCARD_READERSTATEA* state) = 0;
    virtual plat::LONG GetAttrib(plat::DWORD attributeId, plat::BYTE* buffer, plat::DWORD* length) = 0;
    // atrLength is in/out: the ATR buffer's capacity in, the ATR's length out.
    virtual plat::LONG Status(plat::DWORD* state, plat::DWORD* protocol, plat::BYTE* atr,
                              plat::DWORD* atrLength) = 0;
    // responseLength is in/out: the response buffer's capacity in, the
    // number of data bytes (the answer without SW1 SW2) out.
    virtual plat::LONG Transmit(const plat::BYTE* command, plat::DWORD length, plat::BYTE* response,
                                plat::DWORD* responseLength, std::uint16_t* statusWord) = 0;
    virtual bool HasPinPad() = 0;
    virtual plat::LONG VerifyPinPad(std::uint8_t pinReference, plat::DWORD flags) = 0;
    virtual plat::LONG ModifyPinPad(std::uint8_t pinReference, plat::DWORD flags) = 0;
};

}  // namespace veltrix
