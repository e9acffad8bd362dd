// The lock and condition under CallGate on POSIX: a plain (non-recursive)
// mutex and a condition variable.
#include "platform/gate.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "platform/platform.h"
#include "platform/posix/deadline.h"
#include "platform/posix/inherited.h"

namespace ormix {
namespace platform {
namespace {

pthread_mutex_t gGate = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gGateChanged = PTHREAD_COND_INITIALIZER;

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

}  // namespace

namespace detail {

void LockGate() {
    pthread_mutex_lock(&gGate);
}

bool TryLockGate() {
    return pthread_mutex_trylock(&gGate) == 0;
}

bool LockGateWithin(uint32_t milliseconds) {
    struct timespec deadline = DeadlineAfter(kWaitClock, milliseconds);
    int result;
    do {
        result = TimedLock(&deadline);
    } while (result == EINTR);
    return result == 0;
}

void UnlockGate() {
    pthread_mutex_unlock(&gGate);
}

void WaitForGateChange() {
    int result;
    do {
        result = pthread_cond_wait(&gGateChanged, &gGate);
    } while (result == EINTR);
}

void WakeGateWaiters() {
    pthread_cond_broadcast(&gGateChanged);
}

// A live thread's pthread_t is the address of its descriptor: never 0.
uintptr_t ThisThreadIdentity() {
    return static_cast<uintptr_t>(pthread_self());
}

}  // namespace detail

void ForgetInheritedGate() {
    // Calls that waited with the gate given up were threads of the parent:
    // the condition starts anew whatever happens to the lock.
    pthread_cond_init(&gGateChanged, nullptr);
    if (GateHeldByThisThread()) return;
    // Held by a thread of the parent, or free: either way nobody here will
    // release it, so the child starts from a new, free lock.
    pthread_mutex_init(&gGate, nullptr);
    detail::ForgetGateHolder();
}

}  // namespace platform
}  // namespace ormix
