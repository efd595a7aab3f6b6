// What the card layer takes from the module's settings. The token layer reads
// them and hands them to every card object it makes; nothing in the card
// layer reads the settings itself.
#pragma once

#include <string_view>

struct ReaderSettings {
    // PIN entry on the reader's PIN pad ("PinPad"). Off, the reader is not
    // even asked whether it has one.
    bool pinPad = true;
    // The card access number with which a PACE-capable reader opens its
    // channel ("PaceCan"). A view of the caller's text, used while the card
    // object connects; the card layer keeps no copy of it.
    std::string_view paceCan = "000000";
};
