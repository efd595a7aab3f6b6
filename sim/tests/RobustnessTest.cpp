// Arbitrary bytes in place of commands: every kind answers each with a
// status word and keeps working.
#include <gtest/gtest.h>

#include <random>

#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"

using namespace sim;

namespace {

TEST(Robustness, RandomAndMutatedCommandsAlwaysGetAStatusWord) {
    // Commands the card knows, to mutate: their headers and data objects
    // reach the deeper parsers.
    const char* seeds[] = {
        "00A4040C07D2760000030102", "00B30104 04 54020000 00", "00DD0104 0A 54020000 53040A0B0C0D",
        "00E000001C 621A 8002 0010 8201 01 8302 2001 8A01 05 AB0A 8401B0 9000 8401D6 9000",
        "002241B6 03 840180", "002A00A8 04 9E00 9A00", "00478200 000006 B8048402 8001 0000",
        "80540000 0A B803840185 7F4803 860101", "002C0000 0E 3837363534333231313233343536",
        "0022C1A4 06 830173 840101", "80AA020000", "0070000001",
    };
    std::mt19937 rng(20261214);
    for (const auto& kind : CardKinds()) {
        SCOPED_TRACE(kind.name);
        auto card = MakeCard(kind.name);
        for (int i = 0; i < 600; ++i) {
            Bytes command;
            if (i % 3 == 0) {
                command.resize(rng() % 40);
                for (auto& b : command) b = std::uint8_t(rng());
            } else {
                command = FromHex(seeds[rng() % (sizeof seeds / sizeof *seeds)]);
                for (int flips = 1 + rng() % 3; flips > 0; --flips) command[rng() % command.size()] ^= std::uint8_t(1 + rng() % 255);
                if (rng() % 4 == 0) command.resize(rng() % (command.size() + 1));
            }
            Bytes answer = card->Transmit(command);
            ASSERT_GE(answer.size(), 2u) << ToHex(command);
            std::uint8_t sw1 = answer[answer.size() - 2];
            EXPECT_TRUE(sw1 == 0x90 || (sw1 >= 0x61 && sw1 <= 0x6F)) << ToHex(command) << " -> " << ToHex(answer);
        }
        card->Reset();
        EXPECT_EQ(simtest::Send(*card, "00A4000C"), "9000");
    }
}

}  // namespace
