// The write operations the fault sweep drives, each one Cryptoki call on a
// card kind: certificates into a key pair's place and into a CA place, data
// objects, RSA and EC key import, destruction of each, key-pair generation
// of both generations, and the Mavik cards' certificates with their
// container files.
//
// An operation is a row of WriteOperations.cpp: its name ("<card kind>:
// <what it does>", which names its test), the card kind, what `arm` makes
// ready before the fault is set (handles found by label, the template) and
// the call it returns, and where it writes: the objects of its place (a
// failure may leave them gone), a freeing call when the card shows a freed
// place otherwise than by the objects going (a certificate that gave its
// pair a CKA_ID), data it writes. `shapeCard` changes the card image first,
// `prepare` makes the start state through the module (an import before a
// destruction). Everything goes through Cryptoki calls and the simulated
// readers; nothing reaches into the token's classes.
#pragma once

#include <vector>

#include "tests/token/writing/sweep/FaultSweep.h"

namespace sweep {

const std::vector<Operation>& WriteOperations();

// The same writes on the card kinds the sweep leaves out (porvid-z3, the
// key-directory card) and the writes it does not sweep: for checks of one
// fault-free run of every write.
const std::vector<Operation>& MoreWriteOperations();

}  // namespace sweep
