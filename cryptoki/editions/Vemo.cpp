// Fixes the edition of the Vemo library.
#include "cryptoki/Edition.h"

Edition BuildEdition() { return Edition::Vemo; }
