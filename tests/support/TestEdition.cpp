#include "tests/support/TestEdition.h"

#include <atomic>

namespace {
std::atomic<Edition> g_edition{Edition::Porvid};
}  // namespace

void SetTestEdition(Edition edition) { g_edition = edition; }

Edition BuildEdition() { return g_edition; }
