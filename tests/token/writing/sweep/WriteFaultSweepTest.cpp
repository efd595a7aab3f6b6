// Every write operation under every fault kind at every card command, each
// followed by a new detection of the card as the run left it: what users
// rely on holds, and the call's answer agrees with what the card holds
// (FaultSweep.h). Then the same with another application's call between the
// load and the call, each fault kind struck at each command of the call
// before its first write.
//
// ZEMA_SWEEP_COMMANDS=1 in the environment prints each operation's commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "tests/support/ModuleFixture.h"
#include "tests/token/writing/sweep/WriteOperations.h"

namespace {

using namespace sweep;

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
    for (const Cell& cell : result.cells)
        if (cell.fault == kAnotherApplication)
            std::cout << "  after another application's call: 0x" << std::hex << cell.rv << std::dec << "\n";
    if (std::getenv("ZEMA_SWEEP_COMMANDS") != nullptr) {
        for (std::size_t i = 0; i < result.sent.size(); ++i)
            std::cout << "  command " << i + 1 << ": " << result.sent[i].substr(0, 40) << "\n";
    }

    for (const Cell& cell : result.cells)
        if (!cell.problems.empty()) ADD_FAILURE() << op.name << ": " << Explain(cell);
}

// The second view under faults: another application's call between the
// load and the call, then each fault kind at each command of the call
// before its first write.
TEST_P(WriteFaultSweep, Faults_at_the_confirmation_after_another_applications_call_write_nothing_unconfirmed) {
    const Operation& op = WriteOperations()[GetParam()];
    const auto began = std::chrono::steady_clock::now();
    const SweepResult result = RunSecondViewSweep(op);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << op.name << ", after another application's call: " << result.commands << " commands (first write "
              << result.firstWrite << "), " << result.runs << " runs, " << result.detections << " detections, "
              << seconds << " s\n";
    for (const Cell& cell : result.cells)
        if (!cell.problems.empty()) ADD_FAILURE() << op.name << ": " << Explain(cell);
}

std::string TestName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (char c : WriteOperations()[info.param].name)
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, WriteFaultSweep, ::testing::Range<std::size_t>(0, WriteOperations().size()),
                         TestName);

}  // namespace
