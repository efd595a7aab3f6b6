// Helpers for driving a simulated card with hex command strings and
// checking its answers step by step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "sim/engine/Apdu.h"
#include "sim/engine/Card.h"

namespace simtest {

inline std::string Send(sim::CardPeer& card, const std::string& hex) {
    return sim::ToHex(card.Transmit(sim::FromHex(hex)));
}

inline std::string Sw(const std::string& response) {
    return response.size() >= 4 ? response.substr(response.size() - 4) : response;
}

inline sim::Bytes Data(const std::string& response) {
    return sim::FromHex(response.substr(0, response.size() - 4));
}

// One exchange: the command and the answer expected. An answer written as
// "*SW" only checks the status word.
struct Step {
    std::string command;
    std::string answer;
};

inline void Exchange(sim::CardPeer& card, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + s.command);
        std::string got = Send(card, s.command);
        std::string want = s.answer;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        if (!want.empty() && want[0] == '*')
            EXPECT_EQ(Sw(got), want.substr(1));
        else
            EXPECT_EQ(got, want);
    }
}

inline std::string Hex(const std::string& text) {
    return sim::ToHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace simtest
