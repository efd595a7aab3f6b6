/*
 * Gives the file caches their default clock: the C run time's current calendar time, in whole
 * seconds.
 */
#include "minidriver/MdClock.h"

#include <ctime>

std::int64_t MdSystemTime() { return static_cast<std::int64_t>(std::time(nullptr)); }
