// Fixes the edition of the Vemo library.
#include "settings/Edition.h"

Edition BuildEdition() { return Edition::Vemo; }
