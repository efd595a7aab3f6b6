// Fixes the edition of the Vemo library.
#include "cryptoki/settings/Edition.h"

Edition BuildEdition() { return Edition::Vemo; }
