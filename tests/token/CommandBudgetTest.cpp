// Writes and signatures stay within the card commands budgeted for them
// (tests/support/CommandBudgets.h, which the benchmark reports too): what a
// write confirms on the card costs no more than its budget allows, and a
// signature with a key the card keeps fixed sends no command more than
// before keys were confirmed.
#include <gtest/gtest.h>

#include "tests/support/CommandBudgets.h"
#include "tests/support/ModuleFixture.h"

namespace {

class CommandBudgetTest : public ModuleFixture {};

TEST_F(CommandBudgetTest, Writes_and_signatures_stay_within_their_command_budgets) {
    for (const budgets::CommandBudget& budget : budgets::CommandBudgets()) {
        SCOPED_TRACE(std::string(budget.kind) + ": " + budget.what);
        const int commands = budgets::CommandsOf(budget, "Reader A", 4096);
        C_Finalize(nullptr);
        ASSERT_GE(commands, 0) << "the call fails";
        EXPECT_LE(commands, budget.most);
    }
}

}  // namespace
