// Fixes the edition of the Porvid library.
#include "settings/Edition.h"

Edition BuildEdition() { return Edition::Porvid; }
