// The card's last response is wiped when the scope ends: for the commands
// whose answer is a secret, what the card deciphered (the plaintext among
// it) or the shared secret of a key agreement.
#pragma once

#include "card/ZEMA_Card.h"

class ResponseWipedOnExit {
public:
    explicit ResponseWipedOnExit(ZEMA_Card& card) : card_(card) {}
    ~ResponseWipedOnExit() { card_.WipeResponse(); }
    ResponseWipedOnExit(const ResponseWipedOnExit&) = delete;
    ResponseWipedOnExit& operator=(const ResponseWipedOnExit&) = delete;

private:
    ZEMA_Card& card_;
};
