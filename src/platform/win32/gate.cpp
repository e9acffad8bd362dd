// The lock and condition under CallGate on Windows: a slim reader/writer
// lock used exclusively (never recursive) and a condition variable.
#define WIN32_LEAN_AND_MEAN
#include "platform/gate.h"

#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

SRWLOCK gGate = SRWLOCK_INIT;
CONDITION_VARIABLE gGateChanged = CONDITION_VARIABLE_INIT;

}  // namespace

namespace detail {

void LockGate() {
    AcquireSRWLockExclusive(&gGate);
}

bool TryLockGate() {
    return TryAcquireSRWLockExclusive(&gGate) != 0;
}

bool LockGateWithin(uint32_t milliseconds) {
    // The lock has no timed wait. This is only used where a holder may be
    // gone for good (process end), so polling at a millisecond is enough.
    ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        if (TryAcquireSRWLockExclusive(&gGate)) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(1);
    }
}

void UnlockGate() {
    ReleaseSRWLockExclusive(&gGate);
}

void WaitForGateChange() {
    SleepConditionVariableSRW(&gGateChanged, &gGate, INFINITE, 0);
}

void WakeGateWaiters() {
    WakeAllConditionVariable(&gGateChanged);
}

// No thread has the identifier 0.
uintptr_t ThisThreadIdentity() {
    return GetCurrentThreadId();
}

}  // namespace detail

}  // namespace platform
}  // namespace ormix
