/*
 * Plans re-detections with two atomic values, the due time and the last pause. Record sets both
 * after each detection, and IsDue and WaitFrom read the due time against Now, which takes a test
 * clock when one is set.
 */
#include "token/DetectionRetry.h"

#include <algorithm>
#include <chrono>

namespace {

std::uint64_t SteadyNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::atomic<DetectionRetry::Clock> g_clock{nullptr};

}  // namespace

std::uint64_t DetectionRetry::Now() {
    const Clock clock = g_clock.load();
    // Never 0, which marks "no retry planned".
    return std::max<std::uint64_t>(1, clock != nullptr ? clock() : SteadyNow());
}

void DetectionRetry::SetClock(Clock clock) { g_clock = clock; }

void DetectionRetry::Record(bool unsettled, bool sameCard, std::uint64_t now) {
    if (!unsettled) {
        dueAt_ = 0;
        pauseMs_ = 0;
        return;
    }
    const std::uint64_t before = pauseMs_;
    // A first unsettled detection waits 1000 ms; the same card failing again waits 2000, 4000 and
    // so on, up to 64000; a different card starts again at 1000.
    const std::uint64_t pause =
        sameCard && before != 0 ? std::min(before * 2, kLongestPauseMs) : kFirstPauseMs;
    pauseMs_ = pause;
    dueAt_ = now + pause;
}

bool DetectionRetry::IsDue(std::uint64_t now) const {
    const std::uint64_t due = dueAt_;
    return due != 0 && now >= due;
}

std::uint64_t DetectionRetry::WaitFrom(std::uint64_t now) const {
    const std::uint64_t due = dueAt_;
    // A retry already past due gives 0 rather than an unsigned wrap.
    return due > now ? due - now : 0;
}
