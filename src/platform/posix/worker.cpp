// The call log's writer thread, with a lock and a condition of its own.
// The thread blocks every signal: the application's handlers never run on
// it. A forked child has no writer: the fork handlers hold the lock across
// the fork, so the child's copy of it is consistent, and tell the log.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/deadline.h"

namespace ormix {
namespace platform {

namespace {

pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gWake;
bool gWakeReady = false;
bool gRunning = false;  // a writer thread exists in this process
std::atomic<bool> gStop{false};
pthread_t gThread;
WorkerProcedure gBody = nullptr;
WorkerProcedure gForkedChild = nullptr;
pthread_once_t gForkHandlers = PTHREAD_ONCE_INIT;

void BeforeFork() {
    pthread_mutex_lock(&gLock);
}

void AfterForkInParent() {
    pthread_mutex_unlock(&gLock);
}

void AfterForkInChild() {
    bool hadWriter = gRunning;
    gRunning = false;
    gStop.store(false);
    pthread_mutex_unlock(&gLock);
    if (hadWriter && gForkedChild != nullptr) gForkedChild();
}

void RegisterForkHandlers() {
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
}

void *WriterThread(void *) {
    gBody();
    return nullptr;
}

}  // namespace

bool StartWorker(WorkerProcedure body, WorkerProcedure forkedChild) {
    if (body == nullptr) return false;
    pthread_once(&gForkHandlers, RegisterForkHandlers);
    pthread_mutex_lock(&gLock);
    if (gRunning) {
        pthread_mutex_unlock(&gLock);
        return false;
    }
    if (!gWakeReady) {
        pthread_condattr_t attributes;
        if (pthread_condattr_init(&attributes) == 0) {
            gWakeReady = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                         pthread_cond_init(&gWake, &attributes) == 0;
            pthread_condattr_destroy(&attributes);
        }
        if (!gWakeReady) {
            pthread_mutex_unlock(&gLock);
            return false;
        }
    }
    gBody = body;
    gForkedChild = forkedChild;
    gStop.store(false);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    gRunning = pthread_create(&gThread, nullptr, WriterThread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    bool started = gRunning;
    pthread_mutex_unlock(&gLock);
    return started;
}

void LockWorker() {
    pthread_mutex_lock(&gLock);
}

bool TryLockWorker() {
    return pthread_mutex_trylock(&gLock) == 0;
}

void UnlockWorker() {
    pthread_mutex_unlock(&gLock);
}

void WaitForWork(uint32_t milliseconds) {
    struct timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, milliseconds);
    pthread_cond_timedwait(&gWake, &gLock, &deadline);
}

void WakeWorker() {
    if (gWakeReady) pthread_cond_signal(&gWake);
}

bool WorkerStopRequested() {
    return gStop.load();
}

void StopWorker(bool) {
    // The thread still runs at exit on POSIX: it is joined in every case.
    pthread_mutex_lock(&gLock);
    if (!gRunning || pthread_equal(gThread, pthread_self())) {
        pthread_mutex_unlock(&gLock);
        return;
    }
    gStop.store(true);
    pthread_cond_signal(&gWake);
    pthread_t thread = gThread;
    pthread_mutex_unlock(&gLock);
    // The writer only ever waits for this lock and the disk.
    pthread_join(thread, nullptr);
    pthread_mutex_lock(&gLock);
    gRunning = false;
    gStop.store(false);
    pthread_mutex_unlock(&gLock);
}

}  // namespace platform
}  // namespace ormix
