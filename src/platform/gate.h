// CallGate's insides. The gate itself (gate.cpp) is written once: who holds
// it, and the reports of its broken rules; posix/ and win32/ give the lock
// and the condition it is written over.
//
// The reports: ORMIX_CHECK_RULES (set by CMake) compiles them in, 1 for the
// libraries tests and tools link, where a test process turns them on
// through its own services, 2 where they are on from the start (a shipped
// library built for the sanitizer suites). Without it a report is ignored,
// as the shipped library always did with a stray release.
#pragma once

#include <cstdint>

namespace ormix {
namespace platform {
namespace detail {

// ----------------------------------------------- per platform (gate.cpp)
// The lock alone, plain (never recursive); it knows nothing of its holder.
void LockGate();
bool TryLockGate();
// False when the lock was not taken within `milliseconds`.
bool LockGateWithin(uint32_t milliseconds);
void UnlockGate();
// Gives up the lock, waits for a wake, takes the lock again.
void WaitForGateChange();
void WakeGateWaiters();
// The calling thread's identity: never 0.
uintptr_t ThisThreadIdentity();

// ---------------------------------------------------------- portable
// The gate has no holder from now on (POSIX: a child of fork starting anew).
void ForgetGateHolder();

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
