// The minidriver stack's reader over PC/SC, built on a context and a card
// handle that someone else owns: those of the token's card object. It never
// connects a card of its own, never releases the context and never
// disconnects the card unless Disconnect is called. Its reader name stays
// empty, so Connect and GetReaderName answer SCARD_E_NO_READERS_AVAILABLE
// without a PC/SC call, while transactions and exchanges go out on the
// borrowed card handle.
#pragma once

#include "minidriver/MdConfig.h"
#include "minidriver/SmartCardReader.h"

namespace veltrix {

class SmartCardReaderPCSC final : public SmartCardReader {
public:
    // Keeps the context and the card handle; makes no PC/SC call.
    SmartCardReaderPCSC(MdConfig settings, plat::SCARDCONTEXT context, plat::SCARDHANDLE card);
    ~SmartCardReaderPCSC() = default;
    SmartCardReaderPCSC(const SmartCardReaderPCSC&) = delete;
    SmartCardReaderPCSC& operator=(const SmartCardReaderPCSC&) = delete;

    bool IsConnected() override;
    // MdReaderInList with the reader's name.
    plat::LONG CheckReaderAvailable() override;
    plat::LONG QueryReader() override;
    plat::LONG GetReaderName(char* buffer, plat::DWORD length) override;
    plat::LONG Connect() override;
    // Disconnects the held card handle and forgets it, whatever PC/SC says.
    plat::LONG Disconnect(plat::DWORD disposition) override;
    plat::LONG DisconnectLeaveCard() override;
    plat::LONG Cancel() override;
    // SCARD_E_NO_SMARTCARD without a card handle.
    plat::LONG BeginTransaction() override;
    plat::LONG EndTransaction() override;
    plat::LONG GetStatusChange(plat::SCARD_READERSTATEA* state) override;
    // The stack asks no attributes and has no PIN pad: E_NOTIMPL.
    plat::LONG GetAttrib(plat::DWORD attributeId, plat::BYTE* buffer, plat::DWORD* length) override;
    // MdFixedCardStatus: the fixed ZEMA 4.0 Mavik ATR, whatever the card.
    plat::LONG Status(plat::DWORD* state, plat::DWORD* protocol, plat::BYTE* atr,
                      plat::DWORD* atrLength) override;
    // MdTransmitT1 on the card handle; the connected flag is not consulted.
    plat::LONG Transmit(const plat::BYTE* command, plat::DWORD length, plat::BYTE* response,
                        plat::DWORD* responseLength, std::uint16_t* statusWord) override;
    bool HasPinPad() override;
    plat::LONG VerifyPinPad(std::uint8_t pinReference, plat::DWORD flags) override;
    plat::LONG ModifyPinPad(std::uint8_t pinReference, plat::DWORD flags) override;

    plat::SCARDHANDLE CardHandle() const { return card_; }

private:
    static constexpr plat::DWORD kReaderNameSize = 512;

    char readerName_[kReaderNameSize] = {};
    plat::SCARDCONTEXT context_ = 0;
    plat::SCARDHANDLE card_ = 0;
    plat::DWORD shareMode_ = plat::SCARD_SHARE_SHARED;
    bool connected_ = false;
};

}  // namespace veltrix
