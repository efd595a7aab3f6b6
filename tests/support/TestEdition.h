// The edition that the module object of C_Initialize is built with in the
// tests; each test chooses it.
#pragma once

#include <string>

#include "settings/Edition.h"

void SetTestEdition(Edition edition);

namespace testsupport {

// The edition a simulated card kind is made for: "vemo-..." Vemo, "rvx-..."
// RVX, every other kind Porvid.
Edition EditionOf(const std::string& kind);

}  // namespace testsupport
