// The time in seconds that the file caches stamp their contents with: the C
// run time's time() unless a test gives its own clock.
#pragma once

#include <cstdint>
#include <functional>

using MdClock = std::function<std::int64_t()>;

// time(nullptr).
std::int64_t MdSystemTime();
