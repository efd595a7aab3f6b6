// The closed sessions of a slot: their handle numbers (the lower half of a
// handle) with what the rules on closed sessions still need of each, the
// application pointer and the flags it was opened with. Sessions are opened
// with rising numbers, and an application mostly opens and closes its
// sessions with one pointer and the same flags; so the numbers are kept as
// runs of consecutive numbers that share both, and a server that opens and
// closes sessions for ever keeps one run, not one record per handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "cryptoki/pkcs11.h"

class ClosedSessions {
public:
    struct Origin {
        CK_VOID_PTR application = nullptr;
        CK_FLAGS flags = 0;
    };

    // Records a number as closed (it must not be closed already).
    void Add(std::uint16_t number, const Origin& origin);
    // The origin of a closed number; false when the number is not closed.
    bool Find(std::uint16_t number, Origin& origin) const;
    bool Contains(std::uint16_t number) const {
        Origin ignored;
        return Find(number, ignored);
    }
    // Takes a number back (its handle goes to a new session); false when it
    // was not closed.
    bool Remove(std::uint16_t number, Origin& origin);
    void Clear();

    // How many numbers are closed, and in how many runs they are kept.
    std::size_t Count() const { return count_; }
    std::size_t Runs() const { return runs_.size(); }

private:
    struct Run {
        std::uint16_t last;
        Origin origin;
    };
    using RunMap = std::map<std::uint16_t, Run>;  // by first number
    // The run holding the number, or end().
    RunMap::const_iterator RunOf(std::uint16_t number) const;
    static bool Same(const Origin& a, const Origin& b) {
        return a.application == b.application && a.flags == b.flags;
    }

    RunMap runs_;
    std::size_t count_ = 0;
};
