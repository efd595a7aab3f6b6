/*
 * Implements the reader interface over PC/SC, on the context and card handle given at
 * construction. A flag reports the connection: Connect clears it first and sets it only on
 * success, and Disconnect clears it. Transactions, cancel and transmit use the held handle. Reader
 * presence, status changes and card status go to helper calls. Attributes and pin-pad operations
 * answer not implemented.
 */
#include "minidriver/SmartCardReaderPCSC.h"

#include <cstring>

#include "minidriver/MdPcscCalls.h"
#include "minidriver/MdResults.h"

using namespace plat;

namespace veltrix {

// The configuration is unused. The given handle serves transactions and Transmit without any
// Connect.
SmartCardReaderPCSC::SmartCardReaderPCSC(MdConfig, SCARDCONTEXT context, SCARDHANDLE card)
    : context_(context), card_(card) {}

bool SmartCardReaderPCSC::IsConnected() { return connected_; }

LONG SmartCardReaderPCSC::CheckReaderAvailable() { return MdReaderInList(readerName_); }

LONG SmartCardReaderPCSC::QueryReader() { return 1; }

LONG SmartCardReaderPCSC::GetReaderName(char* buffer, DWORD length) {
    // An empty name means no reader. The size counts the terminating zero, so a 10-character name
    // needs a length of at least 11.
    if (readerName_[0] == '\0') return SCARD_E_NO_READERS_AVAILABLE;
    if (buffer == nullptr) return SCARD_E_INVALID_PARAMETER;
    const std::size_t needed = std::strlen(readerName_) + 1;
    if (length < needed) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, readerName_, needed);
    return SCARD_S_SUCCESS;
}

LONG SmartCardReaderPCSC::Connect() {
    // Cleared first, so every failure below leaves the reader reported as disconnected.
    connected_ = false;
    if (readerName_[0] == '\0') return SCARD_E_NO_READERS_AVAILABLE;
    if (CheckReaderAvailable() != SCARD_S_SUCCESS) return SCARD_E_INVALID_PARAMETER;
    SCARD_READERSTATEA state = {};
    state.szReader = readerName_;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // With the state unaware and a 1 ms timeout, this returns the reader's current state. A reader
    // held exclusively, empty, or holding a mute card is refused like a reader not in the list.
    if (SCardGetStatusChangeA(context_, 1, &state, 1) != SCARD_S_SUCCESS ||
        (state.dwEventState & (SCARD_STATE_EXCLUSIVE | SCARD_STATE_EMPTY | SCARD_STATE_MUTE)) != 0)
        return SCARD_E_INVALID_PARAMETER;
    DWORD protocol = 0;
    // Either T=0 or T=1 may be agreed; the agreed protocol is not kept. The new handle replaces
    // card_.
    const LONG rv = SCardConnectA(context_, readerName_, shareMode_, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                  &card_, &protocol);
    if (rv != SCARD_S_SUCCESS) return rv;
    connected_ = true;
    return SCARD_S_SUCCESS;
}

LONG SmartCardReaderPCSC::Disconnect(DWORD disposition) {
    connected_ = false;
    // The handle is zeroed even when SCardDisconnect fails, so a second call succeeds without a
    // call to the card.
    if (card_ == 0) return SCARD_S_SUCCESS;
    const LONG rv = SCardDisconnect(card_, disposition);
    card_ = 0;
    return rv;
}

LONG SmartCardReaderPCSC::DisconnectLeaveCard() { return Disconnect(SCARD_LEAVE_CARD); }

// Cancels on the context, but only while a handle is held.
LONG SmartCardReaderPCSC::Cancel() { return card_ != 0 ? SCardCancel(context_) : SCARD_S_SUCCESS; }

LONG SmartCardReaderPCSC::BeginTransaction() {
    return card_ != 0 ? SCardBeginTransaction(card_) : SCARD_E_NO_SMARTCARD;
}

LONG SmartCardReaderPCSC::EndTransaction() {
    return card_ != 0 ? SCardEndTransaction(card_, SCARD_LEAVE_CARD) : SCARD_E_NO_SMARTCARD;
}

LONG SmartCardReaderPCSC::GetStatusChange(SCARD_READERSTATEA* state) {
    return MdReaderStatusChange(readerName_, state);
}

LONG SmartCardReaderPCSC::GetAttrib(DWORD, BYTE*, DWORD*) { return kMdNotImplemented; }

LONG SmartCardReaderPCSC::Status(DWORD* state, DWORD* protocol, BYTE* atr, DWORD* atrLength) {
    return MdFixedCardStatus(state, protocol, atr, atrLength);
}

LONG SmartCardReaderPCSC::Transmit(const BYTE* command, DWORD length, BYTE* response, DWORD* responseLength,
                                   std::uint16_t* statusWord) {
    return MdTransmitT1(card_, command, length, response, responseLength, statusWord);
}

bool SmartCardReaderPCSC::HasPinPad() { return false; }

LONG SmartCardReaderPCSC::VerifyPinPad(std::uint8_t, DWORD) { return kMdNotImplemented; }

LONG SmartCardReaderPCSC::ModifyPinPad(std::uint8_t, DWORD) { return kMdNotImplemented; }

}  // namespace veltrix
