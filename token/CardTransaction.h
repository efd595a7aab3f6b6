// A PC/SC transaction on a slot's card object for one call's card work. It is
// begun whatever the card says and ended on every path, but only on the card
// object it was begun on: when the work re-detected the token, that card
// object has gone (and its connection with it), and nothing is ended.
#pragma once

#include "card/ZEMA_Card.h"
#include "token/TokenSlot.h"

class CardTransaction {
public:
    explicit CardTransaction(TokenSlot& slot)
        : slot_(slot), card_(slot.CardObject()), detection_(slot.DetectionCount()) {
        if (card_ != nullptr) card_->BeginTransaction();
    }
    ~CardTransaction() { End(); }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

    void End() {
        if (card_ != nullptr && slot_.CardObject() == card_ && slot_.DetectionCount() == detection_)
            card_->EndTransaction();
        card_ = nullptr;
    }

private:
    TokenSlot& slot_;
    ZEMA_Card* card_;
    unsigned detection_;
};
