// When a slot is detected again after a detection that a passing PC/SC
// failure kept from reading the card its reader showed (a card being
// inserted, swapped, reset or powered while the detection ran): one second
// later, and while the same card keeps failing so, after twice the pause of
// the time before, up to a minute. A new card, or a detection that read its
// card or found none, ends the retries. Read by the monitor thread outside
// the API mutex, hence atomic.
#pragma once

#include <atomic>
#include <cstdint>

class DetectionRetry {
public:
    static constexpr std::uint64_t kFirstPauseMs = 1000;
    static constexpr std::uint64_t kLongestPauseMs = 64000;

    // Milliseconds of a steady clock.
    using Clock = std::uint64_t (*)();
    static std::uint64_t Now();
    // Replaces the clock (tests move time by hand); nullptr restores the
    // steady clock.
    static void SetClock(Clock clock);

    // After a detection at `now`: unsettled when it failed for a passing
    // reason; sameCard when the reader showed the card of the detection
    // before it.
    void Record(bool unsettled, bool sameCard, std::uint64_t now);
    bool IsDue(std::uint64_t now) const;
    bool IsPlanned() const { return dueAt_ != 0; }
    // Milliseconds from now until the retry is due (0 when due); only
    // meaningful when one is planned.
    std::uint64_t WaitFrom(std::uint64_t now) const;

private:
    std::atomic<std::uint64_t> dueAt_{0};  // 0: none planned
    std::atomic<std::uint64_t> pauseMs_{0};
};
