// A scripted reader with a PIN pad and PACE for the simulated PC/SC service:
// it answers the feature request with the features it is given, the TLV
// property request with its property list, VERIFY_PIN_DIRECT and
// VERIFY_PIN_START/FINISH with the status word of a VERIFY that it sends to
// the card with the PIN "typed" on its keypad (or a scripted status word),
// GET_KEY_PRESSED from a queue of keys, and EXECUTE_PACE from scripted
// answers. It records every control call it gets.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimReaders.h"

class PinPadReader {
public:
    // The control code the reader gives a feature: pcsc-lite's numbering.
    static plat::DWORD CodeOf(std::uint8_t tag) { return 0x42330000u + tag; }

    struct Call {
        plat::DWORD code;
        sim::Bytes in;
    };

    // The features listed, in this order (tag, code CodeOf(tag)).
    std::vector<std::uint8_t> features;
    // When set, the whole answer to the feature request instead.
    bool rawFeatureList = false;
    sim::Bytes featureList;
    // The answer to GET_TLV_PROPERTIES.
    sim::Bytes properties;

    // The card that verifies the typed PIN; without one, scriptedSw answers.
    std::shared_ptr<sim::CardPeer> card;
    std::string typedPin = "123456";
    sim::Bytes scriptedAnswer = {0x90, 0x00};

    // GET_KEY_PRESSED answers these in turn, then idleKey forever.
    std::deque<std::uint8_t> keys;
    std::uint8_t idleKey = 0x00;

    // EXECUTE_PACE answers.
    sim::Bytes paceCapabilities;
    sim::Bytes paceEstablishAnswer = {0x00, 0x00, 0x00, 0x00};
    plat::LONG paceCapabilitiesError = 0;  // 0: the request succeeds
    plat::LONG paceEstablishError = 0;

    // Control codes that fail with the given PC/SC code.
    std::map<plat::DWORD, plat::LONG> failures;

    std::vector<Call> calls;

    // Handles the reader's control calls from now on.
    void Install(const std::string& reader);

    // The calls made with this code, in order.
    std::vector<sim::Bytes> CallsTo(plat::DWORD code) const;

private:
    plat::LONG Control(plat::DWORD code, const sim::Bytes& in, sim::Bytes& out);
    sim::Bytes VerifyTypedPin(const sim::Bytes& structure);

    sim::Bytes pendingAnswer_;  // between VERIFY_PIN_START and VERIFY_PIN_FINISH
};
