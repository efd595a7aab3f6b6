// The cells of the sweep that fail on today's code, one row per operation,
// fault kind and range of commands, with what goes wrong. A listed cell
// must fail and every other must pass: a mend that makes a listed cell pass
// fails the sweep until its row is shrunk or deleted, so the table always
// says what is still broken.
#pragma once

#include <string>
#include <vector>

namespace sweep {

struct KnownFailure {
    const char* operation;  // as WriteOperations() names it
    const char* fault;      // a SweepFaults() name, "no fault" or "before the call" (command 0)
    int from;               // the commands, counted from the call's first
    int to;
    std::vector<const char*> reasons;  // what goes wrong, in words
};

const std::vector<KnownFailure>& KnownFailingCells();

// The row that lists the cell; null when none does.
const KnownFailure* ListedFailure(const std::string& operation, const std::string& fault, int at);

}  // namespace sweep
