// The periodic timer is a thread timer of the system (SetTimer without a
// window): its ticks arrive on the thread that started it, while that
// thread dispatches its messages. The system procedure receives only the
// timer's identifier, so a small table maps identifiers to procedures.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

constexpr size_t kMaxTimers = 16;
constexpr UINT kPeriodMs = 1000;

struct TimerEntry {
    UINT_PTR identifier;  // 0: free
    TimerProcedure tick;
};

SRWLOCK gTimersLock = SRWLOCK_INIT;
TimerEntry gTimers[kMaxTimers];

TimerProcedure ProcedureOf(UINT_PTR identifier) {
    TimerProcedure tick = nullptr;
    AcquireSRWLockShared(&gTimersLock);
    for (const TimerEntry &entry : gTimers) {
        if (entry.identifier == identifier) tick = entry.tick;
    }
    ReleaseSRWLockShared(&gTimersLock);
    return tick;
}

VOID CALLBACK OnTimer(HWND, UINT, UINT_PTR identifier, DWORD) {
    TimerProcedure tick = ProcedureOf(identifier);
    if (tick == nullptr) return;
    // Messages dispatched while this thread holds the gate (inside a protocol
    // library, say) must not wait for the gate: that tick is skipped.
    if (GateHeldByThisThread()) return;
    GateAcquire();
    tick();
    GateRelease();
}

}  // namespace

uintptr_t StartPeriodicTimer(TimerProcedure tick) {
    if (tick == nullptr) return 0;
    AcquireSRWLockExclusive(&gTimersLock);
    TimerEntry *free = nullptr;
    for (TimerEntry &entry : gTimers) {
        if (entry.identifier == 0) {
            free = &entry;
            break;
        }
    }
    UINT_PTR identifier = 0;
    if (free != nullptr) {
        // No tick can arrive before the entry is filled: ticks come only while
        // this thread dispatches messages.
        identifier = SetTimer(nullptr, 0, kPeriodMs, OnTimer);
        if (identifier != 0) {
            free->identifier = identifier;
            free->tick = tick;
        }
    }
    ReleaseSRWLockExclusive(&gTimersLock);
    return identifier;
}

bool StopPeriodicTimer(uintptr_t timer) {
    if (timer == 0) return false;
    // Never waits: KillTimer only removes the timer from the queue.
    if (!KillTimer(nullptr, timer)) return false;
    AcquireSRWLockExclusive(&gTimersLock);
    for (TimerEntry &entry : gTimers) {
        if (entry.identifier == timer) entry = TimerEntry{0, nullptr};
    }
    ReleaseSRWLockExclusive(&gTimersLock);
    return true;
}

}  // namespace platform
}  // namespace ormix
