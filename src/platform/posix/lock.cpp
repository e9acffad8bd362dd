// CallGate: a plain (non-recursive) mutex and the identity of its holder.
// The holder is recorded so that code can tell "I hold it" from "someone
// holds it" without ever locking twice.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/deadline.h"
#include "platform/posix/inherited.h"

namespace ormix {
namespace platform {
namespace {

pthread_mutex_t gGate = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gGateChanged = PTHREAD_COND_INITIALIZER;
std::atomic<uintptr_t> gOwner{0};  // 0: free

// A live thread's pthread_t is the address of its descriptor: never 0.
uintptr_t ThisThread() {
    return static_cast<uintptr_t>(pthread_self());
}

// The wait is measured on the monotonic clock, so that a change of the
// wall clock neither cuts it short nor stretches it. ThreadSanitizer does not
// know pthread_mutex_clocklock and would take every gate it gave for a lock
// never taken; its builds wait on the wall clock instead.
#if defined(__SANITIZE_THREAD__)
constexpr clockid_t kWaitClock = CLOCK_REALTIME;
int TimedLock(const struct timespec *deadline) {
    return pthread_mutex_timedlock(&gGate, deadline);
}
#else
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
int TimedLock(const struct timespec *deadline) {
    return pthread_mutex_clocklock(&gGate, CLOCK_MONOTONIC, deadline);
}
#endif

void TakeOwnership() {
    gOwner.store(ThisThread(), std::memory_order_relaxed);
}

}  // namespace

void GateAcquire() {
    pthread_mutex_lock(&gGate);
    TakeOwnership();
}

bool GateTryAcquire() {
    if (pthread_mutex_trylock(&gGate) != 0) return false;
    TakeOwnership();
    return true;
}

bool GateAcquireWithin(uint32_t milliseconds) {
    // Waiting for ourselves could only end by the time-out.
    if (GateHeldByThisThread()) return false;
    struct timespec deadline = DeadlineAfter(kWaitClock, milliseconds);
    int result;
    do {
        result = TimedLock(&deadline);
    } while (result == EINTR);
    if (result != 0) return false;
    TakeOwnership();
    return true;
}

void GateRelease() {
    // Only the holder may release; anything else is a stray call, reported
    // in the builds made for testing and otherwise ignored.
    if (!GateHeldByThisThread()) {
        ReportBrokenRule("CallGate released by a thread that does not hold it");
        return;
    }
    gOwner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&gGate);
}

bool GateHeldByThisThread() {
    return gOwner.load(std::memory_order_relaxed) == ThisThread();
}

void GateWait() {
    if (!GateHeldByThisThread()) {
        ReportBrokenRule("GateWait called without CallGate held");
        return;
    }
    gOwner.store(0, std::memory_order_relaxed);
    int result;
    do {
        result = pthread_cond_wait(&gGateChanged, &gGate);
    } while (result == EINTR);
    TakeOwnership();
}

void GateWakeWaiters() {
    pthread_cond_broadcast(&gGateChanged);
}

void ForgetInheritedGate() {
    // Calls that waited with the gate given up were threads of the parent:
    // the condition starts anew whatever happens to the lock.
    pthread_cond_init(&gGateChanged, nullptr);
    if (GateHeldByThisThread()) return;
    // Held by a thread of the parent, or free: either way nobody here will
    // release it, so the child starts from a new, free lock.
    pthread_mutex_init(&gGate, nullptr);
    gOwner.store(0, std::memory_order_relaxed);
}

}  // namespace platform
}  // namespace ormix
