// What the writer works on for one call, handed to it by the token slot: the
// card object, the token's state (its objects, profiles and what is known of
// the card; TokenState.h) with the lookups over its objects, the slot for
// the two things only the slot does, the edition, and the options that
// govern writing. It holds references into the slot for that call only.
#pragma once

#include "objects/TokenObjects.h"
#include "settings/Edition.h"
#include "token/CardTypeFlags.h"
#include "token/TokenState.h"

class TokenSlot;
class ZEMA_Card;

// The settings that govern writing, as values read once by the slot.
struct WriteOptions {
    // The "ReadOnly" setting: nothing is written to any token.
    bool readOnly = false;
};

struct WriteContext {
    // The token's card object; null before the first detection.
    ZEMA_Card* card;
    TokenObjects objects;
    // The token's state: the writer adds stores and profiles to it, removes
    // derived keys from it and keeps the pairs the card generated in it.
    TokenState& state;
    // What is known of the card: the state's flags.
    const CardTypeFlags& cardFlags;
    // The slot, for a PC/SC transaction of its own on the card
    // (CardTransaction) and for reading a card application again
    // (TokenSlot::ReadApplicationAgain: every object of it the call had
    // found is gone).
    TokenSlot& slot;
    const EditionProfile& edition;
    WriteOptions options;

    bool IsRVXEdition() const { return edition.edition == Edition::RVX; }
    // The cards of the Vemo slots: their token shows only the objects of its
    // own application, and their certificates are for the card's SO alone
    // to change (the module's writes need the user).
    bool IsVemoEdition() const { return edition.edition == Edition::Vemo; }
};
