// The mechanism tables a token's mechanism list is filled from at detection:
// each gives its records in list order, for the key sizes (in bits) it is
// asked for. A type already listed keeps its first record when added.
#pragma once

#include <vector>

#include "cryptoki/pkcs11.h"
#include "profiles/Mechanism.h"

// The RSA table; the key-pair generation row only when asked.
std::vector<Mechanism> RsaMechanisms(CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration);
// The EC table; the key-pair generation row only when asked, and without
// ECDSA with SHA-384 and SHA-512 on ECC cards.
std::vector<Mechanism> EcMechanisms(CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration,
                                    bool eccCard);
// The key-directory card's table, each row with its own sizes.
std::vector<Mechanism> KeyDirectoryCardMechanisms();
// The Vemo RSA card's table (2048-bit keys).
std::vector<Mechanism> VemoRsaMechanisms();
