// Fixes the edition of the RVX library.
#include "settings/Edition.h"

Edition BuildEdition() { return Edition::RVX; }
