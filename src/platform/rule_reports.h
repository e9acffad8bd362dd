// How ReportBrokenRule treats a report of a broken rule of CallGate, in the
// builds that check rules (ORMIX_CHECK_RULES, set by CMake: 1 for the
// libraries tests and tools link, where a test process turns the checks on,
// 2 where they are on from the start, as in a shipped library built for the
// sanitizer suites). The test suites set the mode through their own
// services; the library never does.
#pragma once

#include <cstdint>

namespace ormix {
namespace platform {
namespace detail {

#if ORMIX_CHECK_RULES

enum class RuleMode : int {
    kIgnore,   // a report is dropped, as the shipped library always did
    kEnforce,  // a report is printed and ends the process
    kCount,    // a report is counted
};
// Sets the mode; the count starts again from 0.
void SetRuleMode(RuleMode mode);
uint32_t BrokenRulesCounted();

#endif

}  // namespace detail
}  // namespace platform
}  // namespace ormix
