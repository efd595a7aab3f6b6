// The edition that the module object of C_Initialize is built with in the
// tests; each test chooses it.
#pragma once

#include "settings/Edition.h"

void SetTestEdition(Edition edition);
