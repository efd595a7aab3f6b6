// Fixes the edition of the RVX library.
#include "cryptoki/settings/Edition.h"

Edition BuildEdition() { return Edition::RVX; }
