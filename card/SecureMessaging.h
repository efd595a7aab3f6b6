// The secure-messaging channel of a card object. Once the card object's
// secure messaging is active, every command goes through it instead of going
// out in plain.
#pragma once

#include <cstdint>

#include "platform/Pcsc.h"

class ZEMA_Card;

class SecureMessaging {
public:
    virtual ~SecureMessaging() = default;
    // Wraps one plain command APDU, exchanges it through the card's terminal
    // (Transmit) and keeps the unwrapped answer in the card (StoreResponse).
    // Every fault of the exchange, a status word other than 9000 included,
    // gives SCARD_F_UNKNOWN_ERROR; a card found reset by another application
    // (which ends the channel on its side) SCARD_W_RESET_CARD.
    virtual plat::LONG SendApduSecure(ZEMA_Card& card, const std::uint8_t* command,
                                      plat::DWORD length) = 0;
};
