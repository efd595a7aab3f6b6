// A card that answers from a script: for each command (hex, spaces
// allowed), the response; anything else gets 6D00. Records what it was sent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/SimReaders.h"

class ScriptedCard : public sim::CardPeer {
public:
    explicit ScriptedCard(const std::string& atrHex) : atr_(sim::FromHex(atrHex)) {}

    void Answer(const std::string& commandHex, const std::string& responseHex) {
        script_[sim::ToHex(sim::FromHex(commandHex))] = sim::FromHex(responseHex);
    }
    sim::Bytes Atr() const override { return atr_; }
    sim::Bytes Transmit(const sim::Bytes& command) override {
        received.push_back(sim::ToHex(command));
        auto it = script_.find(received.back());
        return it != script_.end() ? it->second : sim::Bytes{0x6D, 0x00};
    }
    void Reset() override { ++resets; }

    std::vector<std::string> received;
    int resets = 0;

private:
    sim::Bytes atr_;
    std::map<std::string, sim::Bytes> script_;
};
