// The periodic timer is a thread per timer. Between ticks it sleeps on a
// condition variable (so a stop wakes it at once); for a tick it waits for
// CallGate in short slices and looks at the stop request between them, so
// a thread that holds the gate and stops the timer never waits for a tick
// that waits for that very gate.
//
// Timers live in a small fixed table: starting one allocates nothing, which
// keeps the allocation count of an initialisation the same on every
// platform, and a stale or unknown identifier is recognised, not followed.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/inherited.h"

namespace ormix {
namespace platform {
namespace {

constexpr size_t kMaxTimers = 16;
constexpr long kPeriodMs = 1000;
constexpr uint32_t kGateSliceMs = 20;  // latency of a stop seen by a waiting tick

struct TimerSlot {
    bool used;          // taken until the thread has been joined
    bool stopByItself;  // stopped from its own tick: the thread frees the slot
    std::atomic<bool> stop;
    uint32_t generation;
    TimerProcedure tick;
    pthread_t thread;
    pthread_cond_t wake;
};

pthread_mutex_t gTimersLock = PTHREAD_MUTEX_INITIALIZER;
TimerSlot gTimers[kMaxTimers];
uint32_t gGenerations = 0;

uintptr_t IdentifierOf(size_t index, uint32_t generation) {
    return (static_cast<uintptr_t>(generation) << 8) | (index + 1);
}

void AddMilliseconds(struct timespec *at, long milliseconds) {
    at->tv_sec += milliseconds / 1000;
    at->tv_nsec += (milliseconds % 1000) * 1000000L;
    if (at->tv_nsec >= 1000000000L) {
        at->tv_sec += 1;
        at->tv_nsec -= 1000000000L;
    }
}

bool Before(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// One tick: the gate is taken for the whole procedure, unless a stop comes
// first.
void RunTick(TimerSlot &slot, TimerProcedure tick) {
    for (;;) {
        if (slot.stop.load()) return;
        if (GateAcquireWithin(kGateSliceMs)) break;
    }
    if (!slot.stop.load()) tick();
    GateRelease();
}

void *TimerThread(void *argument) {
    TimerSlot &slot = gTimers[reinterpret_cast<uintptr_t>(argument)];
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    AddMilliseconds(&next, kPeriodMs);
    pthread_mutex_lock(&gTimersLock);
    while (!slot.stop.load()) {
        int result = pthread_cond_timedwait(&slot.wake, &gTimersLock, &next);
        if (slot.stop.load()) break;
        if (result != ETIMEDOUT) continue;  // woken early: sleep on until `next`
        // Keep a steady rhythm, but never make up for ticks lost to a long wait.
        AddMilliseconds(&next, kPeriodMs);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (Before(next, now)) {
            next = now;
            AddMilliseconds(&next, kPeriodMs);
        }
        TimerProcedure tick = slot.tick;
        pthread_mutex_unlock(&gTimersLock);
        RunTick(slot, tick);
        pthread_mutex_lock(&gTimersLock);
    }
    if (slot.stopByItself) {
        pthread_cond_destroy(&slot.wake);
        slot.used = false;
    }
    pthread_mutex_unlock(&gTimersLock);
    return nullptr;
}

}  // namespace

uintptr_t StartPeriodicTimer(TimerProcedure tick) {
    if (tick == nullptr) return 0;
    pthread_mutex_lock(&gTimersLock);
    size_t index = 0;
    while (index < kMaxTimers && gTimers[index].used) ++index;
    if (index == kMaxTimers) {
        pthread_mutex_unlock(&gTimersLock);
        return 0;
    }
    TimerSlot &slot = gTimers[index];
    pthread_condattr_t attributes;
    bool ready = pthread_condattr_init(&attributes) == 0;
    if (ready) {
        ready = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                pthread_cond_init(&slot.wake, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (!ready) {
        pthread_mutex_unlock(&gTimersLock);
        return 0;
    }
    slot.used = true;
    slot.stopByItself = false;
    slot.stop.store(false);
    slot.generation = ++gGenerations & 0xFFFFFF;  // fits the identifier on any width
    slot.tick = tick;
    // The thread starts on the table lock, which is held until the slot is
    // complete.
    if (pthread_create(&slot.thread, nullptr, TimerThread, reinterpret_cast<void *>(index)) != 0) {
        pthread_cond_destroy(&slot.wake);
        slot.used = false;
        pthread_mutex_unlock(&gTimersLock);
        return 0;
    }
    uintptr_t identifier = IdentifierOf(index, slot.generation);
    pthread_mutex_unlock(&gTimersLock);
    return identifier;
}

bool StopPeriodicTimer(uintptr_t timer) {
    size_t index = static_cast<size_t>(timer & 0xFF);
    if (index == 0 || index > kMaxTimers) return false;
    --index;
    pthread_mutex_lock(&gTimersLock);
    TimerSlot &slot = gTimers[index];
    if (!slot.used || slot.stop.load() || IdentifierOf(index, slot.generation) != timer) {
        pthread_mutex_unlock(&gTimersLock);
        return false;
    }
    slot.stop.store(true);
    pthread_cond_signal(&slot.wake);
    pthread_t thread = slot.thread;
    if (pthread_equal(thread, pthread_self())) {
        // Called from its own tick: the thread ends when the tick returns.
        slot.stopByItself = true;
        pthread_detach(thread);
        pthread_mutex_unlock(&gTimersLock);
        return true;
    }
    pthread_mutex_unlock(&gTimersLock);
    // Bounded: the thread either sleeps (woken above) or waits for the gate in
    // slices with a stop check, or finishes a tick that holds the gate.
    pthread_join(thread, nullptr);
    pthread_mutex_lock(&gTimersLock);
    pthread_cond_destroy(&slot.wake);
    slot.used = false;
    pthread_mutex_unlock(&gTimersLock);
    return true;
}

void ForgetInheritedTimers() {
    // The lock may have been held by a timer thread of the parent, and the
    // conditions have waiters that do not exist here: both start anew.
    pthread_mutex_init(&gTimersLock, nullptr);
    for (TimerSlot &slot : gTimers) slot.used = false;
}

// ------------------------------------------------ the thread's messages
// POSIX has no thread message queue: the timer has its own thread.

void DispatchThreadMessages(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool TimerTicksNeedDispatch() {
    return false;
}

}  // namespace platform
}  // namespace ormix
