// Looks for secrets in memory that goes back to the heap, and in the heap
// blocks still in use. While a watch is armed, every heap block that is
// freed is searched, just before it is freed, for any run of 8 bytes of a
// secret, and then cleared; each block that held such a run counts as left
// behind. Clearing keeps copies freed while the test prepares its data from
// turning up later in the unused bytes of other blocks. The blocks taken
// while the watch is armed (and counting) are noted until they are freed,
// so that those still in use can be searched too. Every block taken while a
// watch is armed starts cleared, so that the watch finds only what was put
// in it since, not what an earlier user of that memory left.
//
// The search hooks the release of heap memory for the whole test program,
// so that the module's code stays as it is: a replaced global operator
// delete (through which every operator delete and container passes), or,
// under AddressSanitizer, whose allocator owns operator delete, its free
// hook. Memory released with free() (Crypto++'s wiping allocator) is
// searched only under AddressSanitizer; likewise blocks taken with malloc()
// are noted only there, through its allocation hook, and elsewhere those of
// operator new alone (through a replaced global operator new).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "sim/CardPeer.h"

namespace cardtest {

class FreedMemoryWatch {
public:
    // Arms the watch for the secrets, each of 8 bytes or more. One watch at
    // a time.
    explicit FreedMemoryWatch(const std::vector<sim::Bytes>& secrets);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Forgets the blocks found so far.
    void Restart();
    // Watches these secrets too, from now on.
    void Add(const std::vector<sim::Bytes>& secrets);
    // While one lives, blocks freed are searched and cleared but not counted,
    // and blocks taken are not noted: around the test's own work (a simulated
    // card's), which must not count as the module's. They nest: the watch
    // counts again when the outermost ends.
    class NotCounting {
    public:
        explicit NotCounting(FreedMemoryWatch& watch);
        ~NotCounting();
        NotCounting(const NotCounting&) = delete;
        NotCounting& operator=(const NotCounting&) = delete;

    private:
        FreedMemoryWatch& watch_;
        bool wasCounting_;
    };
    // The blocks freed since the (re)start that held a part of a secret.
    std::size_t BlocksLeftBehind() const;
    // The blocks taken since the watch was armed, outside NotCounting, and
    // still in use, that hold a part of a secret.
    std::size_t LiveBlocksHolding() const;
    // Their sizes as the heap knows them (the first few).
    std::vector<std::size_t> SizesLeftBehind() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A card in a simulated reader whose own work does not count as the
// module's: every exchange and reset runs while a NotCounting lives.
class UncountedCard : public sim::CardPeer {
public:
    UncountedCard(std::shared_ptr<sim::CardPeer> card, FreedMemoryWatch& watch)
        : card_(std::move(card)), watch_(watch) {}
    sim::Bytes Atr() const override { return card_->Atr(); }
    sim::Bytes Transmit(const sim::Bytes& command) override {
        const FreedMemoryWatch::NotCounting uncounted(watch_);
        return card_->Transmit(command);
    }
    void Reset() override {
        const FreedMemoryWatch::NotCounting uncounted(watch_);
        card_->Reset();
    }

private:
    std::shared_ptr<sim::CardPeer> card_;
    FreedMemoryWatch& watch_;
};

}  // namespace cardtest
