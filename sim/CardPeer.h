// What a simulated reader needs of the card in it: its answer-to-reset, the
// exchange of one command APDU, and resets. The card engine implements it;
// the simulated PC/SC backend and zema-card-sim drive it.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

class CardPeer {
public:
    virtual ~CardPeer() = default;
    virtual Bytes Atr() const = 0;
    // One command APDU in, the response (data then SW1 SW2) out.
    virtual Bytes Transmit(const Bytes& command) = 0;
    // Warm or cold reset: the security state and the channels are cleared;
    // files, PIN counters and keys stay.
    virtual void Reset() = 0;
};

}  // namespace sim
