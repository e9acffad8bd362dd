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
    TimerProcedure tick;  // null once stopped
    // Stopped from another thread: the system refuses to kill a thread timer
    // there, so the owning thread kills it at its next tick.
    bool orphaned;
};

SRWLOCK gTimersLock = SRWLOCK_INIT;
TimerEntry gTimers[kMaxTimers];

// The procedure of a running timer; null for a stopped one, which an
// orphaned entry's own thread kills here.
TimerProcedure ProcedureOf(UINT_PTR identifier) {
    TimerProcedure tick = nullptr;
    AcquireSRWLockExclusive(&gTimersLock);
    for (TimerEntry &entry : gTimers) {
        if (entry.identifier != identifier) continue;
        tick = entry.tick;
        if (entry.orphaned) {
            KillTimer(nullptr, identifier);
            entry = TimerEntry{0, nullptr, false};
        }
    }
    ReleaseSRWLockExclusive(&gTimersLock);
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
            *free = TimerEntry{identifier, tick, false};
        }
    }
    ReleaseSRWLockExclusive(&gTimersLock);
    return identifier;
}

bool StopPeriodicTimer(uintptr_t timer) {
    if (timer == 0) return false;
    AcquireSRWLockExclusive(&gTimersLock);
    TimerEntry *found = nullptr;
    for (TimerEntry &entry : gTimers) {
        if (entry.identifier == timer && entry.tick != nullptr) found = &entry;
    }
    bool stopped = false;
    if (found != nullptr) {
        // Never waits: KillTimer only removes the timer from the queue.
        if (KillTimer(nullptr, timer)) {
            *found = TimerEntry{0, nullptr, false};
            stopped = true;
        } else {
            // Called from another thread than the one that started it (an
            // unload on another thread): later ticks must do nothing, and the
            // code they run must stay mapped, so this module is pinned.
            found->tick = nullptr;
            found->orphaned = true;
            HMODULE self = nullptr;
            GetModuleHandleExA(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                reinterpret_cast<LPCSTR>(&OnTimer), &self);
        }
    }
    ReleaseSRWLockExclusive(&gTimersLock);
    return stopped;
}

}  // namespace platform
}  // namespace ormix
