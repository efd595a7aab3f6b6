// What an application relies on in a token, judged apart from the module's
// own code: every listed private key signs, and its public key or
// certificate (by CKA_ID) verifies the signature on the host; every
// certificate is exactly one DER X.509 certificate and pairs with its key by
// CKA_ID; every data object reads back whole; and on the Mavik cards the
// container files name only keys and certificates the card holds. Each
// problem is one line naming the objects, the same line for the same problem
// in every run, so that problems a card had before a call can be told from
// the ones the call made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/engine/FileSystem.h"
#include "tests/token/writing/sweep/ListedObjects.h"

namespace sweep {

// Data objects of these labels must hold exactly these values.
using WrittenData = std::map<std::string, Bytes>;

std::vector<std::string> TokenProblems(const SessionReader& token, const WrittenData& written);

// The container files of a Mavik card (either form), read from the
// simulated card's files.
std::vector<std::string> ContainerProblems(sim::File& mf);

}  // namespace sweep
