// Fixes the edition of the Porvid library.
#include "cryptoki/Edition.h"

Edition BuildEdition() { return Edition::Porvid; }
