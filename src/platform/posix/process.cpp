// The process around the library: being told of its end, and work that must
// not hold that end up for ever.
#include <pthread.h>
#include <time.h>

#include <new>

#include "platform/platform.h"
#include "platform/posix/deadline.h"

// The C++ runtime's registration of exit handlers, tied to the module that
// registers them: a module's handlers run when it is unloaded, so none is
// left to be called into unmapped code at exit. (Plain atexit loses that
// tie where a sanitizer's runtime intercepts it.)
extern "C" int __cxa_atexit(void (*handler)(void *), void *argument, void *module);
extern "C" void *__dso_handle;

namespace ormix {
namespace platform {
namespace {

void (*g_processEndHandler)() = nullptr;

void RunProcessEndHandler(void *) {
    g_processEndHandler();
}

// Shared by the waiting caller and the thread; whichever of them lets go
// last frees it, so a thread left running never touches freed memory.
struct BoundedRun {
    void (*work)();
    pthread_mutex_t lock;
    pthread_cond_t ended;
    bool done;
    int owners;
};

// Called with run->lock held; gives it back.
void LetGo(BoundedRun *run) {
    bool last = --run->owners == 0;
    pthread_mutex_unlock(&run->lock);
    if (!last) return;
    pthread_cond_destroy(&run->ended);
    pthread_mutex_destroy(&run->lock);
    run->~BoundedRun();
    Release(run);
}

void *RunThread(void *argument) {
    BoundedRun *run = static_cast<BoundedRun *>(argument);
    run->work();
    pthread_mutex_lock(&run->lock);
    run->done = true;
    pthread_cond_signal(&run->ended);
    LetGo(run);
    return nullptr;
}

}  // namespace

void InstallProcessEndHandler(void (*handler)()) {
    g_processEndHandler = handler;
}

void WatchProcessEnd() {
    // Exit handlers run in the reverse order of their registration.
    if (g_processEndHandler != nullptr) __cxa_atexit(RunProcessEndHandler, nullptr, &__dso_handle);
}

ThreadOutcome RunOnThreadWithin(void (*work)(), uint32_t milliseconds) {
    void *block = Allocate(sizeof(BoundedRun));
    if (block == nullptr) return ThreadOutcome::kNotStarted;
    BoundedRun *run = new (block) BoundedRun{work, PTHREAD_MUTEX_INITIALIZER, {}, false, 2};
    pthread_condattr_t attributes;
    bool ready = pthread_condattr_init(&attributes) == 0;
    if (ready) {
        ready = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                pthread_cond_init(&run->ended, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    pthread_attr_t threadAttributes;
    pthread_t thread;
    bool started = ready && pthread_attr_init(&threadAttributes) == 0;
    if (started) {
        started = pthread_attr_setdetachstate(&threadAttributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &threadAttributes, RunThread, run) == 0;
        pthread_attr_destroy(&threadAttributes);
    }
    if (!started) {
        if (ready) pthread_cond_destroy(&run->ended);
        run->~BoundedRun();
        Release(run);
        return ThreadOutcome::kNotStarted;
    }
    struct timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, milliseconds);
    pthread_mutex_lock(&run->lock);
    int result = 0;
    while (!run->done && result == 0)
        result = pthread_cond_timedwait(&run->ended, &run->lock, &deadline);
    bool done = run->done;
    LetGo(run);
    return done ? ThreadOutcome::kEnded : ThreadOutcome::kStillRuns;
}

}  // namespace platform
}  // namespace ormix
