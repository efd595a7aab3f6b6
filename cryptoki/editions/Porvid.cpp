// Fixes the edition of the Porvid library.
#include "cryptoki/settings/Edition.h"

Edition BuildEdition() { return Edition::Porvid; }
