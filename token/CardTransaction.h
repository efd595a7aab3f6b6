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
        if (card_ == nullptr) return;
        connected_ = card_->IsConnected() && card_->GetCardHandle() != 0;
        begun_ = card_->BeginTransaction();
    }
    ~CardTransaction() { End(); }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

    // What the beginning told of the card: the service answers it with the
    // news of the card of the connection, so a card still in place (reset by
    // another application or not; the first command brings a reset card in
    // step) needs no other look. False when the card went or was replaced,
    // when the service could not be asked (no connection), or failed.
    bool CardInPlace() const {
        return connected_ && (begun_ == plat::SCARD_S_SUCCESS || begun_ == plat::SCARD_W_RESET_CARD);
    }

    // Ends the transaction; false when the service answered the end with
    // the news of a card removed or replaced meanwhile (true when there was
    // nothing to end or nothing to tell).
    bool End() {
        plat::LONG ended = plat::SCARD_S_SUCCESS;
        if (card_ != nullptr && slot_.CardObject() == card_ && slot_.DetectionCount() == detection_)
            ended = card_->EndTransaction();
        card_ = nullptr;
        return ended != plat::SCARD_W_REMOVED_CARD && ended != plat::SCARD_E_NO_SMARTCARD &&
               ended != plat::SCARD_E_READER_UNAVAILABLE;
    }

private:
    TokenSlot& slot_;
    ZEMA_Card* card_;
    unsigned detection_;
    bool connected_ = false;
    plat::LONG begun_ = plat::SCARD_S_SUCCESS;
};
