// Fixes the edition of the RVX library.
#include "cryptoki/Edition.h"

Edition BuildEdition() { return Edition::RVX; }
