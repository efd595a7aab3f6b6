// What detection and object loading found out about the card in a slot.
#pragma once

struct CardTypeFlags {
    bool notRecognized = false;
    bool shortZema3Atr = false;
    bool eccCard = false;
    bool eccVariant = false;  // the first ECC pattern matched
    bool eccProfile = false;
    bool zema4 = false;
    bool keyDirectory = false;
    bool minidriverApplication = false;
    bool allObjectsLoaded = false;
    // Token loading ran for this token: its profiles were built and the
    // objects it loads at once were read.
    bool tokenObjectsLoaded = false;
};
