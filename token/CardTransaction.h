// A PC/SC transaction on a slot's card object for one call's card work, so
// that no other application's command comes between the call's commands. It
// is begun whatever the card says and ended on every path, but only on the
// card object it was begun on: when the work re-detected the token, that card
// object has gone (and its connection with it), and nothing is ended.
//
// It begins at once, or at the call's first card command: a call that may
// well send none (a length query, an init step) then holds none and makes
// no PC/SC call for it. Begun so, its beginning is the call's look at the
// card, and a card that the beginning finds gone or replaced is sent
// nothing more in the call.
#pragma once

#include "card/ZEMA_Card.h"
#include "token/TokenSlot.h"

class CardTransaction {
public:
    struct AtFirstCommand {};

    // Begun now.
    explicit CardTransaction(TokenSlot& slot)
        : slot_(slot), card_(slot.CardObject()), detection_(slot.DetectionCount()) {
        Begin();
    }
    // Begun when the slot's card object is first sent a command, if ever.
    CardTransaction(TokenSlot& slot, AtFirstCommand)
        : slot_(slot), card_(slot.CardObject()), detection_(slot.DetectionCount()), deferred_(true) {
        if (card_ == nullptr) return;
        card_->SetExchangeGate([this] {
            if (!begun_) Begin();
            if (CardInPlace()) return plat::SCARD_S_SUCCESS;
            return beginning_ != plat::SCARD_S_SUCCESS ? beginning_ : plat::SCARD_E_NO_SMARTCARD;
        });
    }
    ~CardTransaction() { End(); }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

    // Whether the transaction was begun (one begun at the first command
    // only once a command went).
    bool Begun() const { return begun_; }

    // What the beginning told of the card: the service answers it with the
    // news of the card of the connection, so a card still in place (reset by
    // another application or not; the first command brings a reset card in
    // step) needs no other look. False when the card went or was replaced,
    // when the service could not be asked (no connection), or failed.
    bool CardInPlace() const {
        return connected_ && (beginning_ == plat::SCARD_S_SUCCESS || beginning_ == plat::SCARD_W_RESET_CARD);
    }

    // A transaction begun at the first command whose beginning found the
    // card not in place: the readers are to be looked at after the call.
    bool FoundCardChanged() const { return deferred_ && begun_ && !CardInPlace(); }

    // Ends the transaction; false when the service answered the end with
    // the news of a card removed or replaced meanwhile (true when there was
    // nothing to end or nothing to tell).
    bool End() {
        plat::LONG ended = plat::SCARD_S_SUCCESS;
        // The gate goes with the call, from whatever card object the slot
        // holds there (a token found gone keeps its card object, marked
        // disconnected; setting no gate on another one changes nothing).
        if (card_ != nullptr && deferred_ && slot_.CardObject() == card_) card_->SetExchangeGate(nullptr);
        if (card_ != nullptr && begun_ && slot_.CardObject() == card_ && slot_.DetectionCount() == detection_)
            ended = card_->EndTransaction();
        card_ = nullptr;
        return ended != plat::SCARD_W_REMOVED_CARD && ended != plat::SCARD_E_NO_SMARTCARD &&
               ended != plat::SCARD_E_READER_UNAVAILABLE;
    }

private:
    void Begin() {
        begun_ = true;
        if (card_ == nullptr) return;
        connected_ = card_->IsConnected() && card_->GetCardHandle() != 0;
        beginning_ = card_->BeginTransaction();
    }

    TokenSlot& slot_;
    ZEMA_Card* card_;
    unsigned detection_;
    bool deferred_ = false;
    bool begun_ = false;
    bool connected_ = false;
    plat::LONG beginning_ = plat::SCARD_S_SUCCESS;
};
