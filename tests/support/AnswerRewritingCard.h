// A simulated card whose answers a test rewrites: the nth command from now
// that a rule matches gets the rule's answer in place of the card's, the
// card having carried the command out (its answer lost on the way back) or
// not (the card answered without doing it). Everything else goes to the
// card as it is.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimReaders.h"
#include "sim/engine/Card.h"

namespace simtest {

using sim::Bytes;

class AnswerRewritingCard : public sim::CardPeer {
public:
    // Which commands a rule counts: by their header in hex ("A4020C": INS
    // P1 P2, or a shorter start of it), or every command.
    using Match = std::function<bool(const Bytes& command)>;
    static Match Header(const std::string& insP1P2Hex) {
        const Bytes header = sim::FromHex(insP1P2Hex);
        return [header](const Bytes& command) {
            if (command.size() < 1 + header.size()) return false;
            return std::equal(header.begin(), header.end(), command.begin() + 1);
        };
    }
    static Match Any() {
        return [](const Bytes&) { return true; };
    }

    explicit AnswerRewritingCard(std::shared_ptr<sim::CardPeer> card) : card_(std::move(card)) {}

    // The nth command from now that `match` takes gets `answer` (data and
    // status word); the card carries it out first when `carriedOut`.
    void Rewrite(Match match, int nth, const std::string& answerHex, bool carriedOut) {
        std::lock_guard<std::mutex> lock(mutex_);
        rules_.push_back({std::move(match), nth, sim::FromHex(answerHex), carriedOut});
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        rules_.clear();
    }

    Bytes Atr() const override { return card_->Atr(); }
    void Reset() override { card_->Reset(); }
    Bytes Transmit(const Bytes& command) override {
        std::unique_lock<std::mutex> lock(mutex_);
        for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
            if (!rule->match(command) || --rule->nth > 0) continue;
            const Rule struck = *rule;
            rules_.erase(rule);
            lock.unlock();
            if (struck.carriedOut) card_->Transmit(command);
            return struck.answer;
        }
        lock.unlock();
        return card_->Transmit(command);
    }

private:
    struct Rule {
        Match match;
        int nth;
        Bytes answer;
        bool carriedOut;
    };
    std::shared_ptr<sim::CardPeer> card_;
    std::mutex mutex_;
    std::vector<Rule> rules_;
};

}  // namespace simtest
