// How a status-word map is read: a map is a table of rules, each naming one
// status word (or, through its mask, a range of them) and the outcome that
// the command reports for it; the first rule that matches gives the outcome.
// A word that no rule names gives the outcome a caller passes for it. The
// maps themselves belong to the card objects that apply them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iso7816 {

// Every bit of the status word counts.
constexpr std::uint16_t kExactWord = 0xFFFF;

template <typename Outcome>
struct StatusWordRule {
    std::uint16_t sw;
    Outcome outcome;
    std::uint16_t mask = kExactWord;
};

template <typename Outcome, std::size_t N>
Outcome LookUpStatusWord(const StatusWordRule<Outcome> (&rules)[N], std::uint16_t sw, Outcome unnamed = Outcome()) {
    for (const StatusWordRule<Outcome>& rule : rules)
        if ((sw & rule.mask) == rule.sw) return rule.outcome;
    return unnamed;
}

}  // namespace iso7816
