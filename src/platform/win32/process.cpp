// The process around the library: work that must not hold the process up
// for ever. Windows tells the library of the process end through its
// detach, so no exit handler is needed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

struct BoundedRun {
    void (*work)();
};

DWORD WINAPI RunThread(LPVOID argument) {
    BoundedRun *run = static_cast<BoundedRun *>(argument);
    void (*work)() = run->work;
    Release(run);
    work();
    return 0;
}

}  // namespace

void InstallProcessEndHandler(void (*)()) {}

void WatchProcessEnd() {}

ThreadOutcome RunOnThreadWithin(void (*work)(), uint32_t milliseconds) {
    BoundedRun *run = static_cast<BoundedRun *>(Allocate(sizeof(BoundedRun)));
    if (run == nullptr) return ThreadOutcome::kNotStarted;
    run->work = work;
    HANDLE thread = CreateThread(nullptr, 0, RunThread, run, 0, nullptr);
    if (thread == nullptr) {
        Release(run);
        return ThreadOutcome::kNotStarted;
    }
    bool ended = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended ? ThreadOutcome::kEnded : ThreadOutcome::kStillRuns;
}

}  // namespace platform
}  // namespace ormix
