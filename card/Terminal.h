// The card-terminal interface of the card layer: one reader, one card
// connection and the raw exchange of command APDUs. The operations keep
// their fixed order; Terminal_PCSC implements them over PC/SC.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Pcsc.h"

class Terminal {
public:
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // 0: the own reader is in the PC/SC reader list.
    virtual bool IsReaderAvailable() = 0;
    // 1: a card is present in the own reader.
    virtual bool IsCardPresent() = 0;
    // 2: Connect with the stored reader name.
    virtual plat::LONG ConnectOwnReader() = 0;
    // 3: connects to the card in the named reader; the name is kept, not copied.
    virtual plat::LONG Connect(const char* readerName) = 0;
    // 4: ends the card connection with the given disposition.
    virtual plat::LONG Disconnect(plat::DWORD disposition) = 0;
    // 5: Disconnect leaving the card as it is.
    virtual plat::LONG DisconnectLeave() = 0;
    // 6, 7: a PC/SC transaction on the card connection.
    virtual plat::LONG BeginTransaction() = 0;
    virtual plat::LONG EndTransaction() = 0;
    // 8: resets the card and keeps the connection.
    virtual plat::LONG ResetCard() = 0;
    // 9: ends any PC/SC call outstanding on the terminal's context.
    virtual plat::LONG Cancel() = 0;
    // 10: the reader's current state, or null when it cannot be read.
    virtual std::unique_ptr<plat::SCARD_READERSTATEA> GetReaderState(const char* readerName) = 0;
    // 11: GetReaderState for the stored reader name.
    virtual std::unique_ptr<plat::SCARD_READERSTATEA> GetOwnReaderState() = 0;
    // 12: a reader attribute; the buffer is emptied first and holds the
    // attribute's bytes on success.
    virtual plat::LONG GetAttrib(plat::DWORD attributeId, std::vector<std::uint8_t>& buffer) = 0;
    // 13: whether the reader offers PIN verification on its PIN pad (one-step,
    // or start and finish) and PIN-pad use is on; the control codes, and the
    // PIN lengths the reader reports in place of the caller's presets.
    virtual bool GetPinPadFeatures(std::uint32_t& verifyStart, std::uint32_t& verifyFinish,
                                   std::uint32_t& keyPolling, std::uint32_t& minPinLength,
                                   std::uint32_t& maxPinLength, std::uint32_t& entryValidation) = 0;
    // 14: VERIFY of the PIN reference with the PIN typed on the PIN pad: 0,
    // SCARD_E_NO_ACCESS (wrong or unusable PIN), SCARD_W_CHV_BLOCKED (blocked
    // PIN), SCARD_E_CANCELLED (any other answer), SCARD_E_UNSUPPORTED_FEATURE
    // (no PIN pad, PIN-pad use off, or a PIN block asked for), or the code
    // of a failed control call.
    virtual plat::LONG PinPadVerify(std::uint8_t pinReference, bool pinBlock) = 0;
    // 15: PinPadVerify without a PIN block.
    virtual plat::LONG PinPadVerifyDefault(std::uint8_t pinReference) = 0;
    // 16: SCardStatus of the connection; the reader name is discarded.
    virtual plat::LONG Status(plat::DWORD& state, plat::DWORD& protocol,
                              std::vector<std::uint8_t>& atr) = 0;
    // 17: exchanges one command APDU; the response holds data and SW1 SW2.
    // The status word is set only when at least two bytes came back. A card
    // that another application reset (or powered off) since the last
    // exchange is reconnected with a reset, and the command is not sent:
    // SCARD_W_RESET_CARD with the connection kept, for the caller to bring
    // its view of the card in step and send again.
    virtual plat::LONG Transmit(const std::uint8_t* command, plat::DWORD length,
                                std::vector<std::uint8_t>& response,
                                std::uint16_t* statusWord) = 0;

    bool IsConnected() const { return connected != 0; }
    const char* const* GetReaderNamePtr() const { return &readerName; }
    // Hooks around the login path, logout and the closing of sessions.
    plat::LONG Lock() { return 0; }
    plat::LONG Unlock() { return 0; }

protected:
    Terminal() = default;
    // A terminal is destroyed through its concrete type, never through the interface.
    ~Terminal() = default;

    const char* readerName = nullptr;  // the caller's text, kept alive by the caller
    std::uint8_t connected = 0;
};
