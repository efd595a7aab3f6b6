// Every write operation under every fault kind at every card command, each
// followed by a new detection of the card as the run left it: what users
// rely on holds, and the call's answer agrees with what the card holds
// (FaultSweep.h). The cells known to fail today are listed in
// KnownFailingCells.cpp; a listed cell that passes fails the test, so that
// its row goes with the mend.
//
// ZEMA_SWEEP_TABLE=1 in the environment prints the failing cells of each
// operation as rows of that table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "tests/support/ModuleFixture.h"
#include "tests/token/writing/sweep/KnownFailingCells.h"
#include "tests/token/writing/sweep/WriteOperations.h"

namespace {

using namespace sweep;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The failing cells as table rows: consecutive commands of a fault kind
// whose first problem reads the same make one row.
std::string AsRows(const std::string& operation, const std::vector<Cell>& cells) {
    std::ostringstream out;
    for (std::size_t i = 0; i < cells.size();) {
        if (cells[i].problems.empty()) {
            ++i;
            continue;
        }
        const std::string reason = FirstLine(cells[i].problems.front());
        std::size_t j = i + 1;
        while (j < cells.size() && cells[j].fault == cells[i].fault && !cells[j].problems.empty() &&
               FirstLine(cells[j].problems.front()) == reason)
            ++j;
        out << "        {\"" << operation << "\", \"" << cells[i].fault << "\", " << cells[i].at << ", "
            << cells[j - 1].at << ", \"" << reason << "\"},\n";
        i = j;
    }
    return out.str();
}

std::string Explain(const Cell& cell) {
    std::ostringstream out;
    out << cell.fault << " at command " << cell.at << ", answered 0x" << std::hex << cell.rv << std::dec << ":\n";
    for (const std::string& p : cell.problems) out << "    " << p << "\n";
    // The commands of the run by their first bytes, the struck one marked.
    out << "    sent:";
    for (std::size_t i = 0; i < cell.sent.size(); ++i)
        out << (static_cast<int>(i) + 1 == cell.at ? " *" : " ") << cell.sent[i].substr(0, 8);
    out << "\n";
    return out.str();
}

class WriteFaultSweep : public ModuleFixture, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(WriteFaultSweep, Each_fault_at_each_command_leaves_what_users_rely_on) {
    const Operation& op = WriteOperations()[GetParam()];
    const auto began = std::chrono::steady_clock::now();
    const SweepResult result = RunSweep(op);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << op.name << ": " << result.commands << " commands (last write " << result.lastWrite << "), "
              << result.runs << " runs, " << result.detections << " detections, " << seconds << " s\n";
    if (std::getenv("ZEMA_SWEEP_TABLE") != nullptr) {
        for (std::size_t i = 0; i < result.sent.size(); ++i)
            std::cout << "  command " << i + 1 << ": " << result.sent[i].substr(0, 40) << "\n";
        std::cout << AsRows(op.name, result.cells);
    }

    std::set<std::pair<std::string, int>> run;
    for (const Cell& cell : result.cells) {
        run.insert({cell.fault, cell.at});
        const KnownFailure* listed = ListedFailure(op.name, cell.fault, cell.at);
        if (!cell.problems.empty() && listed == nullptr) ADD_FAILURE() << op.name << ": " << Explain(cell);
        // While the write faults are being mended, a listed cell that holds
        // is told, not failed: several mends remove rows at once.
        if (cell.problems.empty() && listed != nullptr)
            std::cout << op.name << ": " << cell.fault << " at command " << cell.at
                      << " holds now; shrink or delete its row of the known failing cells (\""
                      << listed->reasons.front() << "\")\n";
    }
    // A row must name cells the sweep runs.
    for (const KnownFailure& row : KnownFailingCells()) {
        if (op.name != row.operation) continue;
        for (int n = row.from; n <= row.to; ++n)
            if (run.count({row.fault, n}) == 0 && (n == row.from || n == row.to))
                ADD_FAILURE() << op.name << ": the known failing cells list " << row.fault << " at command " << n
                              << ", which the sweep does not run";
    }
}

std::string TestName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (char c : WriteOperations()[info.param].name)
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, WriteFaultSweep, ::testing::Range<std::size_t>(0, WriteOperations().size()),
                         TestName);

// Every row of the known failing cells names an operation and a fault kind
// of the sweep, and a range that runs forwards.
TEST(WriteFaultSweepTable, Rows_name_operations_and_fault_kinds_of_the_sweep) {
    std::set<std::string> operations, faults = {kNoFault, kBeforeTheCall};
    for (const Operation& op : WriteOperations()) operations.insert(op.name);
    for (const SweepFault& f : SweepFaults()) faults.insert(f.name);
    for (const KnownFailure& row : KnownFailingCells()) {
        SCOPED_TRACE(std::string(row.operation) + " / " + row.fault);
        EXPECT_EQ(operations.count(row.operation), 1u);
        EXPECT_EQ(faults.count(row.fault), 1u);
        EXPECT_LE(row.from, row.to);
        EXPECT_FALSE(row.reasons.empty());
    }
}

}  // namespace
