// The call log's writer thread, with a lock and a condition of its own.
//
// The library is unloaded inside the loader's lock, and a thread that ends
// needs that lock: waiting for the writer to end there would never return.
// So the writer never ends by itself. When its body returns it parks for
// good in one system call that also says so (SignalObjectAndWait), and
// runs no code of this module again; the unload waits for that signal and
// then ends the parked thread, which holds nothing. At process end the
// system has already ended it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

constexpr DWORD kStartWaitMs = 2000;
constexpr DWORD kEndWaitMs = 5000;

SRWLOCK gLock = SRWLOCK_INIT;
CONDITION_VARIABLE gWake = CONDITION_VARIABLE_INIT;
HANDLE gThread = nullptr;
HANDLE gRunning = nullptr;  // set by the thread once it runs
HANDLE gParked = nullptr;   // set by the thread as its last act
HANDLE gNever = nullptr;    // never set: the parked thread waits on it
std::atomic<bool> gStop{false};
WorkerProcedure gBody = nullptr;

DWORD WINAPI WriterThread(LPVOID) {
    SetEvent(gRunning);
    gBody();
    SignalObjectAndWait(gParked, gNever, INFINITE, FALSE);
    return 0;
}

void CloseAll() {
    HANDLE *handles[] = {&gThread, &gRunning, &gParked, &gNever};
    for (HANDLE *handle : handles) {
        if (*handle != nullptr) CloseHandle(*handle);
        *handle = nullptr;
    }
}

}  // namespace

bool StartWorker(WorkerProcedure body, WorkerProcedure) {
    if (body == nullptr || gThread != nullptr) return false;
    gRunning = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    gParked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    gNever = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (gRunning == nullptr || gParked == nullptr || gNever == nullptr) {
        CloseAll();
        return false;
    }
    gBody = body;
    gStop.store(false);
    gThread = CreateThread(nullptr, 0, WriterThread, nullptr, 0, nullptr);
    if (gThread == nullptr) {
        CloseAll();
        return false;
    }
    // A thread starts only once the loader lets it; a caller inside the
    // loader itself would wait in vain, so the wait is bounded.
    WaitForSingleObject(gRunning, kStartWaitMs);
    return true;
}

void LockWorker() {
    AcquireSRWLockExclusive(&gLock);
}

bool TryLockWorker() {
    return TryAcquireSRWLockExclusive(&gLock) != 0;
}

void UnlockWorker() {
    ReleaseSRWLockExclusive(&gLock);
}

void WaitForWork(uint32_t milliseconds) {
    SleepConditionVariableSRW(&gWake, &gLock, milliseconds, 0);
}

void WakeWorker() {
    WakeConditionVariable(&gWake);
}

bool WorkerStopRequested() {
    return gStop.load();
}

void StopWorker(bool processEnding) {
    if (gThread == nullptr) return;
    if (processEnding) {
        CloseAll();
        return;
    }
    AcquireSRWLockExclusive(&gLock);
    gStop.store(true);
    ReleaseSRWLockExclusive(&gLock);
    WakeConditionVariable(&gWake);
    if (WaitForSingleObject(gRunning, 0) != WAIT_OBJECT_0) {
        // Never started (the loader held it back): it will find the stop
        // request when it does start, so the module stays mapped for it.
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&WriterThread), &self);
        gThread = nullptr;
        return;
    }
    // The writer finishes the write it is in, then parks.
    WaitForSingleObject(gParked, INFINITE);
    TerminateThread(gThread, 0);
    WaitForSingleObject(gThread, kEndWaitMs);
    CloseAll();
    gStop.store(false);
}

}  // namespace platform
}  // namespace ormix
