// The rules of CallGate that the code states: a function that must run with
// the gate held reports when it does not, and so does a release by a thread
// that does not hold the gate. Every test of this suite runs with broken
// rules ending the process, so a rule broken anywhere fails its test.
#include <gtest/gtest.h>

#include <thread>

#include "core/call_gate.h"
#include "platform/platform.h"
#include "test_platform.h"

namespace ormix {
namespace {

// Before any test: broken rules end the test process.
const bool kRulesEnforced = (platform::EnforceRules(), true);

TEST(GateRules, AFunctionThatNeedsTheGateReportsRunningWithoutIt) {
    ASSERT_TRUE(kRulesEnforced);
    platform::CountBrokenRules(true);
    ExpectGateHeld("test");
    EXPECT_EQ(platform::BrokenRulesCounted(), 1u);
    platform::GateAcquire();
    ExpectGateHeld("test");
    EXPECT_EQ(platform::BrokenRulesCounted(), 1u);
    platform::GateRelease();
    platform::CountBrokenRules(false);
}

TEST(GateRules, AReleaseOfAGateNotHeldIsReportedAndChangesNothing) {
    platform::CountBrokenRules(true);
    platform::GateRelease();  // nobody holds it
    EXPECT_EQ(platform::BrokenRulesCounted(), 1u);
    platform::GateAcquire();
    std::thread other([] { platform::GateRelease(); });
    other.join();
    EXPECT_EQ(platform::BrokenRulesCounted(), 2u);
    EXPECT_TRUE(platform::GateHeldByThisThread());
    platform::GateRelease();
    EXPECT_EQ(platform::BrokenRulesCounted(), 2u);
    platform::CountBrokenRules(false);
}

TEST(GateRulesDeathTest, ABrokenRuleEndsATestProcess) {
    EXPECT_DEATH_IF_SUPPORTED(platform::GateRelease(),
                              "broken rule: CallGate released by a thread");
}

}  // namespace
}  // namespace ormix
