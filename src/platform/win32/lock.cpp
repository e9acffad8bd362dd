// CallGate: a slim reader/writer lock used exclusively (never recursive) and
// the identifier of its holder.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

SRWLOCK gGate = SRWLOCK_INIT;
CONDITION_VARIABLE gGateChanged = CONDITION_VARIABLE_INIT;
std::atomic<DWORD> gOwner{0};  // 0: free; no thread has the identifier 0

void TakeOwnership() {
    gOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

}  // namespace

void GateAcquire() {
    AcquireSRWLockExclusive(&gGate);
    TakeOwnership();
}

bool GateTryAcquire() {
    if (!TryAcquireSRWLockExclusive(&gGate)) return false;
    TakeOwnership();
    return true;
}

bool GateAcquireWithin(uint32_t milliseconds) {
    if (GateHeldByThisThread()) return false;
    // The lock has no timed wait. This is only used where a holder may be
    // gone for good (process end), so polling at a millisecond is enough.
    ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        if (TryAcquireSRWLockExclusive(&gGate)) {
            TakeOwnership();
            return true;
        }
        if (GetTickCount64() >= deadline) return false;
        Sleep(1);
    }
}

void GateRelease() {
    // Only the holder may release; anything else is a stray call, reported
    // in the builds made for testing and otherwise ignored.
    if (!GateHeldByThisThread()) {
        ReportBrokenRule("CallGate released by a thread that does not hold it");
        return;
    }
    gOwner.store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(&gGate);
}

bool GateHeldByThisThread() {
    return gOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void GateWait() {
    if (!GateHeldByThisThread()) {
        ReportBrokenRule("GateWait called without CallGate held");
        return;
    }
    gOwner.store(0, std::memory_order_relaxed);
    SleepConditionVariableSRW(&gGateChanged, &gGate, INFINITE, 0);
    TakeOwnership();
}

void GateWakeWaiters() {
    WakeAllConditionVariable(&gGateChanged);
}

}  // namespace platform
}  // namespace ormix
