/*
 * Holds the test-chosen edition in an atomic global that BuildEdition returns, and maps card kind
 * names to editions by prefix.
 */
#include "tests/support/TestEdition.h"

#include <atomic>

namespace {
std::atomic<Edition> g_edition{Edition::Porvid};
}  // namespace

void SetTestEdition(Edition edition) { g_edition = edition; }

Edition BuildEdition() { return g_edition; }

Edition testsupport::EditionOf(const std::string& kind) {
    if (kind.rfind("vemo-", 0) == 0) return Edition::Vemo;
    if (kind.rfind("rvx-", 0) == 0) return Edition::RVX;
    return Edition::Porvid;
}
