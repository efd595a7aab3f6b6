// The key-directory card's objects are read by its own loader, which is not
// part of this build yet: the card shows its token and mechanisms only.
#include "profiles/TokenDetector.h"

void TokenDetector::LoadKeyDirectoryObjects(TokenSlot&) {}
