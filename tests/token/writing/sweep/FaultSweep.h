// The in-process fault sweep of a write operation: run once without a
// fault to count its card commands N and to learn its success state, then
// once for every command n in 1..N and every fault kind, each from the same
// card state; after each run the module is finalised and initialised again
// over the card as the run left it (what a new process sees), and that
// detection is judged:
//   - what users rely on holds (WhatUsersRelyOn.h), beyond the problems the
//     card had before the call;
//   - a call that answered CKR_OK shows the success state (what the token
//     showed right after the fault-free call; where a new detection of the
//     fault-free run shows otherwise, the fault-free cell reports that, and
//     the other cells take either);
//   - a call that failed shows the state before the call, or it with the
//     operation's place freed (some or all of the objects that held it
//     gone, or the state the operation's freeing call leaves), or, where
//     the card carried out its last write (a lost or overlong answer to it,
//     or any fault after it), the success state.
// A second view runs the operation once more with another application in
// between: the call's process loads the token and makes the call ready,
// another process (a module object of its own on the same card) makes the
// same call (with data of its own where it writes), then the first one
// makes it on the view it loaded. What the other process got CKR_OK for
// stays: a call that fails writes nothing, one that succeeds leaves every
// object the other process made, and a destruction answers
// CKR_OBJECT_HANDLE_INVALID. The second view is run again with a fault at
// each command of the call before its first write (its confirmation, and
// the reading again where the card differs): a confirmation that cannot
// tell what the place holds stops the call before it writes, so that it
// writes nothing it did not confirm and answers for what a new process
// shows (RunSecondViewSweep).
// States are compared as sets of (class, label, CKA_ID, value).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "settings/Edition.h"
#include "sim/SimReaders.h"
#include "sim/engine/Card.h"
#include "tests/token/writing/sweep/ListedObjects.h"
#include "tests/token/writing/sweep/WhatUsersRelyOn.h"

namespace sweep {

// A fault kind of the sweep: the simulator's fault, struck at each command
// in turn (or at the commands `Strikes` picks).
struct SweepFault {
    std::string name;
    sim::CommandFault fault;
    // Whether the card carries the command out.
    bool carriedOut = false;
    // Every how many commands it strikes (the first and last always).
    int every = 1;
};

// The kinds, in the order the report gives them.
const std::vector<SweepFault>& SweepFaults();
// The kinds the second view strikes the call's confirming commands with:
// an answer lost, the card pulled (for good or for a moment), refused with
// 6A82 or 6982, 9000 after data of no use, one byte of an answer, none at
// all, and the card reset by another application.
const std::vector<SweepFault>& SecondViewFaults();

// The name of the cell that runs without a fault (command 0), of the one
// that holds the problems the card shows before the call (command 0), and
// of the second view's (command 0).
extern const char* const kNoFault;
extern const char* const kBeforeTheCall;
extern const char* const kAnotherApplication;

// The logged-in read-write session an operation works in, with what it
// needs to find objects and make the values it writes.
class OperationToken : public SessionReader {
public:
    using SessionReader::SessionReader;
    // The one object of the class with the label; 0 when there is none or
    // more than one.
    CK_OBJECT_HANDLE Labelled(CK_OBJECT_CLASS objectClass, const std::string& label) const;
    // A certificate for the key of the public-key object, issued by the
    // simulator's test CA.
    Bytes CertificateFor(CK_OBJECT_HANDLE publicKey, const std::string& name, unsigned long serial) const;
};

// The call under test, made ready (objects found, templates built) before
// the fault is set.
using Call = std::function<CK_RV()>;

struct Operation {
    std::string name;  // "<card kind>: <what it does>"
    std::string kind;
    Edition edition = Edition::Porvid;
    // The card image changed before anything else (may be empty).
    std::function<void(sim::Card&)> shapeCard;
    // Calls through the module that make the start state (may be empty).
    std::function<void(OperationToken&)> prepare;
    std::function<Call(OperationToken&)> arm;
    // The objects (class, label) of the place the call writes or clears:
    // a failure may leave any of them gone.
    std::vector<std::pair<CK_OBJECT_CLASS, std::string>> place;
    // A call that frees the place as the card keeps a free place (the
    // destruction of what it holds; may be empty): a failure may show what
    // a new detection shows after it. A destruction frees its place itself.
    std::function<Call(OperationToken&)> freeing;
    WrittenData written;
    // A destruction: with the object gone by the time it runs, its handle
    // names nothing.
    bool destroys = false;
    // The other application's call of the second view, where it writes
    // something of its own (another certificate, value or key) to the same
    // place; empty: the call itself.
    std::function<Call(OperationToken&)> other;
    // An import: its keys show the template's CKA_ID in the importing
    // process and their place's in every new one, so the new keys of the
    // clean run are compared without it.
    bool idFromPlace = false;
};

// One cell of the table: the operation under a fault kind at command n.
struct Cell {
    std::string fault;
    int at = 0;
    CK_RV rv = CKR_OK;
    std::vector<std::string> problems;
    std::vector<std::string> sent;  // the commands of the run, in hex
};

struct SweepResult {
    int commands = 0;       // N
    std::vector<std::string> sent;  // the fault-free run's commands, in hex
    int lastWrite = 0;      // the command number of the last write of the fault-free run
    int firstWrite = 0;     // the second view's: the number of its first write (N + 1 when none)
    int runs = 0;           // calls under test made
    int detections = 0;     // new detections made (one per distinct card state)
    // The problems the card shows before the call (they count in no other
    // cell), the fault-free run, then every fault kind at every command.
    std::vector<Cell> cells;
};

SweepResult RunSweep(const Operation& operation);
// The second view under faults: the call (with the other application's
// call before it) once without a fault, then once for each kind of
// SecondViewFaults at each command before its first write, each from the
// same card state and followed by a new detection. A call that fails shows
// what the other process left, exactly; one that answers CKR_OK has made
// the change the call without the fault makes (the same objects added and
// taken away, in whatever free place), and only where that call answers
// CKR_OK too (a destruction never does); and what users rely on holds.
SweepResult RunSecondViewSweep(const Operation& operation);

// The call once, without a fault, from the operation's start state: its
// answer and the reader's trace of it ("> " a command, "< " its answer).
struct CleanRun {
    CK_RV rv = CKR_GENERAL_ERROR;
    std::vector<std::string> trace;
};
CleanRun RunClean(const Operation& operation);

}  // namespace sweep
