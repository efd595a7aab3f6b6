/*
 * Keeps the closed session numbers as a map from each run's first number to its last number and
 * shared origin. RunOf finds the run holding a number by taking the run with the greatest first
 * number not above it and checking that run's last number. Add joins a number to neighbouring runs
 * of the same origin, and Remove splits a run around the number it takes. count_ counts numbers,
 * not runs, so it is kept apart from the map's size.
 */
#include "token/ClosedSessions.h"

#include <iterator>

ClosedSessions::RunMap::const_iterator ClosedSessions::RunOf(std::uint16_t number) const {
    auto after = runs_.upper_bound(number);
    // Every run starts above the number, so no run can hold it.
    if (after == runs_.begin()) return runs_.end();
    auto run = std::prev(after);
    return run->second.last >= number ? run : runs_.end();
}

bool ClosedSessions::Find(std::uint16_t number, Origin& origin) const {
    auto run = RunOf(number);
    if (run == runs_.end()) return false;
    origin = run->second.origin;
    return true;
}

void ClosedSessions::Add(std::uint16_t number, const Origin& origin) {
    // A number already closed is ignored here, which keeps count_ equal to the numbers actually
    // held.
    if (RunOf(number) != runs_.end()) return;
    ++count_;
    // Joined to the run that ends just before it, and that run to the one
    // that starts just after it, where their origins are the same.
    auto after = runs_.upper_bound(number);
    auto before = after == runs_.begin() ? runs_.end() : std::prev(after);
    const bool joinsBefore = before != runs_.end() && before->second.last + 1 == number &&
                             Same(before->second.origin, origin);
    // number + 1 and last + 1 are computed in int, so for 65535 they give 65536 and never match a
    // key instead of wrapping to 0.
    const bool joinsAfter = after != runs_.end() && after->first == number + 1 && Same(after->second.origin, origin);
    if (joinsBefore && joinsAfter) {
        before->second.last = after->second.last;
        runs_.erase(after);
    } else if (joinsBefore) {
        before->second.last = number;
    } else if (joinsAfter) {
        // A map key cannot change, so the run is moved to its new first number: runs {5..7} and
        // Add(4) erase key 5 and insert key 4 ending at 7.
        const Run run{after->second.last, origin};
        runs_.erase(after);
        runs_.emplace(number, run);
    } else {
        runs_.emplace(number, Run{number, origin});
    }
}

bool ClosedSessions::Remove(std::uint16_t number, Origin& origin) {
    auto found = RunOf(number);
    if (found == runs_.end()) return false;
    auto run = runs_.find(found->first);  // a mutable iterator
    origin = run->second.origin;
    --count_;
    const std::uint16_t first = run->first;
    const std::uint16_t last = run->second.last;
    runs_.erase(run);
    // Removing 5 from run 3..8 leaves runs 3..4 and 6..8; removing 3 leaves only 4..8, and a
    // one-number run leaves nothing.
    if (first < number) runs_.emplace(first, Run{static_cast<std::uint16_t>(number - 1), origin});
    if (number < last) runs_.emplace(static_cast<std::uint16_t>(number + 1), Run{last, origin});
    return true;
}

void ClosedSessions::Clear() {
    runs_.clear();
    count_ = 0;
}
