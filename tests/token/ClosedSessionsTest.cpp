// The closed sessions of a slot kept as runs of numbers with one origin:
// every number answers with its own origin whatever order the sessions
// closed in, numbers taken back leave their neighbours as they were, and
// consecutive numbers of one origin share a record.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "token/ClosedSessions.h"

namespace {

// appA and appB serve only for their addresses, which tell the two applications apart in an
// Origin.
int appA = 0, appB = 0;
const ClosedSessions::Origin kA{&appA, CKF_SERIAL_SESSION};
// kARw differs from kA only in its flags, so a run must split on flags as well as on the
// application.
const ClosedSessions::Origin kARw{&appA, CKF_SERIAL_SESSION | CKF_RW_SESSION};
const ClosedSessions::Origin kB{&appB, CKF_SERIAL_SESSION};

// Two origins are equal only when both the application pointer and the flags match.
bool operator==(const ClosedSessions::Origin& a, const ClosedSessions::Origin& b) {
    return a.application == b.application && a.flags == b.flags;
}

struct Step {
    bool add;  // else taken back
    std::uint16_t number;
    ClosedSessions::Origin origin;  // of an added number
};

// runs is the record count the steps must leave. For example, 1, 2, 3 of kA with 2 taken back
// leaves the runs {1} and {3}, so 2.
const struct {
    const char* name;
    std::vector<Step> steps;
    std::size_t runs;
} kCases[] = {
    {"rising numbers of one origin", {{true, 1, kA}, {true, 2, kA}, {true, 3, kA}}, 1},
    {"falling numbers of one origin", {{true, 3, kA}, {true, 2, kA}, {true, 1, kA}}, 1},
    {"a gap filled last joins both sides", {{true, 1, kA}, {true, 3, kA}, {true, 2, kA}}, 1},
    {"another application between", {{true, 1, kA}, {true, 2, kB}, {true, 3, kA}}, 3},
    {"other flags between", {{true, 1, kA}, {true, 2, kARw}, {true, 3, kA}}, 3},
    {"a number taken back from the middle", {{true, 1, kA}, {true, 2, kA}, {true, 3, kA}, {false, 2, {}}}, 2},
    {"numbers taken back from both ends", {{true, 1, kA}, {true, 2, kA}, {true, 3, kA}, {false, 1, {}}, {false, 3, {}}},
     1},
    {"the number closed again after it came round",
     {{true, 1, kA}, {true, 2, kA}, {true, 3, kA}, {false, 2, {}}, {true, 2, kA}},
     1},
    {"the highest and the lowest numbers", {{true, 65535, kA}, {true, 1, kA}, {true, 65534, kA}}, 2},
    {"a number closed twice counts once", {{true, 5, kB}, {true, 5, kB}}, 1},
};

TEST(ClosedSessions, Every_number_keeps_its_origin_in_shared_runs) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClosedSessions closed;
        // The model is a plain map from number to origin, and ClosedSessions must agree with it
        // for every number.
        std::map<std::uint16_t, ClosedSessions::Origin> model;
        for (const Step& step : c.steps) {
            if (step.add) {
                closed.Add(step.number, step.origin);
                // emplace ignores a number already in the map, so a number added twice leaves one
                // entry, and Count must say 1 too.
                model.emplace(step.number, step.origin);
            } else {
                ClosedSessions::Origin origin;
                // Remove hands back the origin it held, which is checked against the model before
                // the model drops the number.
                ASSERT_TRUE(closed.Remove(step.number, origin));
                EXPECT_TRUE(origin == model.at(step.number));
                model.erase(step.number);
            }
        }
        EXPECT_EQ(closed.Count(), model.size());
        EXPECT_EQ(closed.Runs(), c.runs);
        // n is 32-bit so the loop can reach 0xFFFF and stop. A uint16_t counter would wrap to 0
        // and never end.
        for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
            ClosedSessions::Origin origin;
            const bool found = closed.Find(static_cast<std::uint16_t>(n), origin);
            auto it = model.find(static_cast<std::uint16_t>(n));
            ASSERT_EQ(found, it != model.end()) << n;
            if (found) {
                EXPECT_TRUE(origin == it->second) << n;
            }
        }
    }
}

// Taking back 3 or 5, the neighbours of 4, must fail and leave 4 in place. Clear then leaves no
// number and no run.
TEST(ClosedSessions, A_number_not_closed_is_not_taken_back) {
    ClosedSessions closed;
    closed.Add(4, kA);
    ClosedSessions::Origin origin;
    EXPECT_FALSE(closed.Remove(5, origin));
    EXPECT_FALSE(closed.Remove(3, origin));
    EXPECT_EQ(closed.Count(), 1u);
    closed.Clear();
    EXPECT_FALSE(closed.Contains(4));
    EXPECT_EQ(closed.Runs(), 0u);
}

}  // namespace
