// What a change of a reader's PC/SC state means for the token detected in it.
#pragma once

#include "platform/Pcsc.h"

// Whether the reader's state `now` differs from the state `before` that a
// detection saw in a way that calls for a new detection. For a token whose
// detection connected to its card, only the card leaving or another card
// coming counts (presence, and the event count in the upper 16 bits, which
// moves with every insertion and removal): other applications connecting,
// or resetting and powering the card, leave the token as it is. For a slot
// whose detection could not connect, a card that may have become usable
// counts as well (it is no longer mute, no longer held exclusively by
// another application, or was powered). A state that cannot be read is 0.
bool ReaderChangeMatters(bool connected, plat::DWORD before, plat::DWORD now);
