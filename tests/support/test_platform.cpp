// The test suites' side of the seams that every build but the shipped
// library holds: arming the allocation-failure hook, and what a broken rule
// of CallGate does.
#include "test_platform.h"

#include "platform/allocation_hook.h"
#include "platform/gate.h"

namespace ormix {
namespace platform {

void FailAllocationAfter(uint32_t n, bool repeat) {
    detail::ArmAllocationHook(n, repeat);
}

uint32_t AllocationsAttempted() {
    return detail::Hook().attempts.load(std::memory_order_relaxed);
}

void EnforceRules() {
    detail::SetRuleMode(detail::RuleMode::kEnforce);
}

void CountBrokenRules(bool counting) {
    detail::SetRuleMode(counting ? detail::RuleMode::kCount : detail::RuleMode::kEnforce);
}

uint32_t BrokenRulesCounted() {
    return detail::BrokenRulesCounted();
}

}  // namespace platform
}  // namespace ormix
