// Looks for secrets in memory that goes back to the heap. While a watch is
// armed, every heap block that is freed is searched, just before it is
// freed, for any run of 8 bytes of a secret, and then cleared; each block
// that held such a run counts as left behind. Clearing keeps copies freed
// while the test prepares its data from turning up later in the unused
// bytes of other blocks.
//
// The search hooks the release of heap memory for the whole test program,
// so that the module's code stays as it is: a replaced global operator
// delete (through which every operator delete and container passes), or,
// under AddressSanitizer, whose allocator owns operator delete, its free
// hook. Memory released with free() (Crypto++'s wiping allocator) is
// searched only under AddressSanitizer.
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
    // While one lives, blocks freed are searched and cleared but not counted:
    // around the test's own work (a simulated card's), which must not count
    // as the module's.
    class NotCounting {
    public:
        explicit NotCounting(FreedMemoryWatch& watch);
        ~NotCounting();
        NotCounting(const NotCounting&) = delete;
        NotCounting& operator=(const NotCounting&) = delete;

    private:
        FreedMemoryWatch& watch_;
    };
    // The blocks freed since the (re)start that held a part of a secret.
    std::size_t BlocksLeftBehind() const;
    // Their sizes as the heap knows them (the first few).
    std::vector<std::size_t> SizesLeftBehind() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cardtest
