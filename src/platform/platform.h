// The one seam between the manager and the operating system. Everything
// that differs between Windows and POSIX is behind these declarations;
// posix/ and win32/ implement them, one file per concern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ormix {
namespace platform {

// Longest path a replaced file may have, terminator included.
constexpr size_t kReplacementPathCapacity = 260;

// ---------------------------------------------------------------- memory
// Fallible allocation: null when memory cannot be obtained. The library never
// allocates any other way, so every "no memory" path can be driven by the
// allocation-failure hook of the test builds (testing.h).
void *Allocate(size_t size);
void Release(void *block);

// Movable, zero-filled blocks of exactly the asked size, referred to by an
// opaque non-zero handle (what records store). Lock gives the address,
// Unlock ends that use; the lock count lives with the block.
uint64_t AllocateMovable(size_t size);
void *LockMovable(uint64_t handle);
bool UnlockMovable(uint64_t handle);
void ReleaseMovable(uint64_t handle);
size_t MovableSize(uint64_t handle);

// Non-zero when any byte of [area, area + length) cannot be read. A zero
// length is readable; a null area with a non-zero length is not.
int IsBadReadArea(const void *area, size_t length);
// Non-zero when any byte of [area, area + length) cannot be written (or
// read). Same rules for zero lengths and null areas. The test leaves the
// bytes as they are: it writes back what it read, one byte per page.
int IsBadWriteArea(void *area, size_t length);

// One of the caller's areas for CallerAreasAccessible. With `needsWrite` the
// area must be writable as well as readable; its bytes are left as they are.
struct CallerArea {
    const void *pointer;
    size_t length;
    bool needsWrite;
};
// True when every area passes the test IsBadReadArea (or IsBadWriteArea with
// `needsWrite`) would make of it alone, with the same rules for zero lengths,
// null areas and areas that wrap. The areas are tested together: on POSIX
// one kernel request answers for all of them.
//
// `tested` are areas that passed this test earlier in the same call (a
// length read before the area it measures can be known): pages of theirs are
// not asked about again, a tested writable page answering for writing too.
bool CallerAreasAccessible(const CallerArea *areas, size_t count,
                           const CallerArea *tested = nullptr, size_t testedCount = 0);

// True when all of [area, area + length) (length not 0) lies on the calling
// thread's own stack, between its stack pointer and the end of the stack:
// memory that can be read and written, so that nothing needs to be asked of
// the system for it. False whenever that cannot be told for sure (code
// running on another stack, an area outside that range, a range that cannot
// be learned); the system is then asked as for any other area.
bool AreaOnOwnStack(const void *area, size_t length);

// ------------------------------------------------------------ environment
// Value of an environment variable with the platform defaults for unset
// variables applied. Copies at most capacity - 1 characters plus a NUL into
// `out`. Returns the full length of the value; when that is >= capacity the
// value did not fit and `out` holds the empty text.
size_t EnvironmentValue(const char *name, char *out, size_t capacity);

// The separator that directory compositions append ('\\' or '/').
char PathSeparator();

// ------------------------------------------------------------------ files
// True when `path` names a regular file that opens for reading. The test
// never waits: a FIFO, a device, a directory or a socket is no file here and
// is not opened at all where the system can tell beforehand.
bool CanOpenForReading(const char *path);
// Opens a regular file for reading the same way, as a binary stream; null
// for anything else. `size` receives the file's size at opening. Other
// programs may still replace or delete the file while it is open.
std::FILE *OpenRegularFileForReading(const char *path, uint64_t *size);
// True when `path` names a device (a character or block device; on Windows
// also a name such as NUL or COM1, which names a device in every directory).
// Nothing is read from it.
bool NamesADevice(const char *path);
// Removes the name `path`: a symbolic link is removed itself, never its
// target, and a directory is left alone. False when nothing was removed.
bool RemoveFileName(const char *path);

// A file written whole under a temporary name and then moved over its final
// name, so that a reader never sees it half-written and a link planted at
// the final name is replaced, never followed. The temporary file is created
// exclusively (never an existing file or link) beside the final one, under
// a name nobody can predict; where the final name holds a plain file, the
// replacement takes that file's owner and permissions. Where no temporary
// file can be created there (a directory this process may not write), or
// none can take the owner, the existing final file is rewritten in place
// instead, if it is a plain file of one name (never a link, a FIFO or a
// device), which keeps its owner and permissions.
struct FileReplacement {
    std::FILE *stream;  // where the content goes; null when nothing is pending
    bool inPlace;       // the stream writes the final file itself
    char temporaryPath[kReplacementPathCapacity];
    char finalPath[kReplacementPathCapacity];
};
// Opens the stream for `path`; false when neither a temporary file nor the
// final file in place can be written.
bool BeginFileReplacement(const char *path, FileReplacement *replacement);
// Closes the stream and moves the temporary file over the final name. Where
// the system refuses the move (Windows, while another program holds the
// final file open), the content is written into the final file in place,
// under the same conditions. False when neither succeeds or the stream had
// failed; the temporary file is gone either way.
bool CommitFileReplacement(FileReplacement *replacement);
// Closes the stream and removes the temporary file; the final name keeps
// what it had (written in place, what was written before the error).
void AbandonFileReplacement(FileReplacement *replacement);

// ------------------------------------------------------------------- gate
// CallGate: one non-recursive mutual-exclusion lock that knows its owner.
void GateAcquire();
bool GateTryAcquire();
// Waits at most `milliseconds`; true when the gate was taken.
bool GateAcquireWithin(uint32_t milliseconds);
void GateRelease();
bool GateHeldByThisThread();
// Called with the gate held: gives it up until GateWakeWaiters is called
// (or, rarely, for no reason: callers test again what they wait for), then
// takes it again before returning.
void GateWait();
// Wakes every thread inside GateWait; they take the gate in turn.
void GateWakeWaiters();

// A rule of CallGate broken: the gate released by a thread that does not
// hold it, or a function that must run with it held running without it.
// Builds made for testing (ORMIX_CHECK_RULES) report it on standard error
// and end the process, unless a test counts such reports (platform/gate.h); the
// shipped library goes on as if nothing had been asked.
void ReportBrokenRule(const char *rule);

// ------------------------------------------------------- dynamic libraries
// Null on failure; `reason` (when given) then receives the system loader's
// own text for it (dlerror, or the system message of GetLastError).
void *LoadDynamicLibrary(const char *path, char *reason = nullptr, size_t reasonCapacity = 0);
void *ResolveSymbol(void *library, const char *name);
void FreeDynamicLibrary(void *library);
// Processor architecture code of the machine (9 = x64).
uint16_t NativeArchitecture();

// ------------------------------------------------------------------ timer
// A periodic 1000 ms timer. Every tick runs `tick` with CallGate held: the
// platform takes the gate for the tick and releases it afterwards.
// - Windows: SetTimer without a window; ticks run on the thread that started
//   the timer, while it dispatches its messages. A tick delivered while that
//   thread already holds the gate is skipped (it never waits for itself).
//   Stopped from another thread, the timer runs nothing of the library any
//   more and leaves the module free to be unloaded; the starting thread's
//   next tick kills it there.
// - POSIX: a timer thread; it waits for the gate with a stop check, so that
//   StopPeriodicTimer never deadlocks with a caller that holds the gate.
// Returns a non-zero identifier, 0 when the platform refuses.
using TimerProcedure = void (*)();
uintptr_t StartPeriodicTimer(TimerProcedure tick);
// Runs this thread's message loop for about `milliseconds` (Windows, where
// the timer's ticks are delivered through it); sleeps as long on POSIX.
void DispatchThreadMessages(uint32_t milliseconds);
// True when timer ticks arrive only while the starting thread dispatches
// its messages (Windows), false when a timer thread delivers them (POSIX).
bool TimerTicksNeedDispatch();
// True when the platform confirms that the timer stopped. May be called with
// the gate held; never waits for a tick that is itself waiting for the gate.
bool StopPeriodicTimer(uintptr_t timer);

// -------------------------------------------------------------- INI files
// Profile-file reading with the semantics of the Windows profile functions.
int32_t IniReadInt(const char *section, const char *key, int32_t defaultValue, const char *file);
// Copies at most size - 1 characters plus a NUL; returns the number copied.
uint32_t IniReadString(const char *section, const char *key, const char *defaultValue, char *out,
                       uint32_t size, const char *file);
// Largest configuration file read, 4 MiB: thousands of times a real
// installation (a dozen readers take a few kilobytes), six times one of 255
// channels of 32 LADs each, and read in a fraction of a second on both
// targets. A larger file counts as one that cannot be opened, as do FIFOs,
// devices and directories.
constexpr uint64_t kIniFileSizeLimit = 4u * 1024u * 1024u;
// True when `file` is a regular file of at most kIniFileSizeLimit bytes that
// opens for reading; never waits (see CanOpenForReading).
bool IniFileCanBeOpened(const char *file);
// Brackets one initialisation: between Begin and End the profile reader
// (POSIX) answers from one parse of the file. Calls nest; Windows ignores
// them.
void IniBeginBatch(const char *file);
void IniEndBatch();

// ---------------------------------------------------------- call log I/O
// Microseconds since 1970-01-01 00:00 UTC, and on a clock that only goes
// forward (for durations).
uint64_t WallClockMicroseconds();
uint64_t MonotonicMicroseconds();
// The system's number of the calling thread, as debuggers and process
// viewers show it, and of the process.
uint64_t CurrentThreadNumber();
uint64_t CurrentProcessNumber();
// Writes one line into the system's log as an error of the source "ORMIX":
// syslog (facility user) on POSIX, the Application event log on Windows.
void WriteSystemLog(const char *line);

// The call log's file: appended to, created with owner-only permissions
// where the platform has them. Refused (0) when the final component of
// `path` is a symbolic link (it is not followed), names anything but a
// regular file, or names a file of another user or one that anyone but its
// owner may open; opening never blocks on a pipe or a device.
uintptr_t OpenLogFile(const char *path);
// The lock that processes logging to one file take before they look at its
// size, write to it or rotate it. Waits at most kLogFileLockWaitMs; false
// when it was not had.
constexpr uint32_t kLogFileLockWaitMs = 1000;
bool LockLogFile(uintptr_t file);
void UnlockLogFile(uintptr_t file);
// With the lock held: writes all of `bytes` at the end of the file, or none
// of them (a write that fails part way, on a full disk, is taken back);
// false when they were not written.
bool WriteLogFile(uintptr_t file, const void *bytes, size_t length);
// The file's size now, other writers' lines included.
uint64_t LogFileSize(uintptr_t file);
// True while `path` still names the open file (nobody renamed or removed it).
bool LogFileIsAt(uintptr_t file, const char *path);
void CloseLogFile(uintptr_t file);
// Renames `path`, open and locked, to `rotatedPath`, replacing what is there
// (a link there is replaced, not followed). False when it cannot be done.
bool RenameLogFile(const char *path, const char *rotatedPath);
// True when the variable is set, also to the empty text.
bool EnvironmentIsSet(const char *name);
// True when standard output is a terminal that takes ANSI cursor and erase
// sequences (on Windows, a console where they could be turned on).
bool StandardOutputIsTerminal();

// The call log's background writer: one thread, with a lock and a wake-up
// of its own (never CallGate). `body` runs on that thread and returns once
// WorkerStopRequested() is true; `forkedChild` runs in a forked child, which
// has no writer thread (POSIX only).
using WorkerProcedure = void (*)();
bool StartWorker(WorkerProcedure body, WorkerProcedure forkedChild);
void LockWorker();
bool TryLockWorker();
void UnlockWorker();
// With the worker lock held: waits at most `milliseconds` or until woken.
void WaitForWork(uint32_t milliseconds);
void WakeWorker();
bool WorkerStopRequested();
// Asks the writer to stop and waits until it no longer runs `body` (it
// finishes the write it is in). At process end on Windows the thread is
// already gone and nothing is waited for. Safe inside the unload hook.
void StopWorker(bool processEnding);

// ------------------------------------------------------- per-thread values
// A few words the library keeps per thread, each 0 in a thread that never
// set it. They hold values, never blocks, so a thread that ends leaves
// nothing behind; and whatever the platform takes for them is given back
// when the library leaves the process (ReleaseThreadValues), so loading and
// unloading the library again and again never exhausts the process's
// thread-local storage.
enum class ThreadValue : uint8_t {
    kInitialising,              // the thread runs an initialisation
    kProtocolCallsOutsideGate,  // depth of protocol calls with the gate given up
    kCount,
};
uintptr_t ThreadValueOf(ThreadValue which);
void SetThreadValue(ThreadValue which, uintptr_t value);
// Called by the loader entry once the teardown is over; nothing of the
// library runs on any thread afterwards.
void ReleaseThreadValues();

// ----------------------------------------------------------- loader hooks
// How the library leaves the process, as its loader entry tells it.
enum class Departure : uint8_t {
    // An explicit unload (the last dlclose, FreeLibrary): the caller asked
    // for it and the code goes away afterwards, so every call still running
    // is waited for, without limit.
    kUnload,
    // The process ends while its other threads and the protocol libraries
    // are still there (POSIX exit: reported by the exit handler below, before
    // the protocol libraries' static destructors and before any library's
    // destructor). The teardown runs, in bounded time.
    kProcessExit,
    // The process ends with its other threads gone and the protocol libraries
    // already finalised (Windows: the loader detaches libraries in the
    // reverse order of their initialisation, so the ones this library loaded
    // went first). No code of theirs may run, and nothing is freed.
    kProcessTerminated,
};

// The exit handler that reports kProcessExit (POSIX). The loader entry of the
// shipped library installs it; every WatchProcessEnd registers it once more,
// so that it runs before every exit handler registered until then, among
// them the static destructors of the protocol libraries loaded so far. The
// handler must tell a run at exit from a run at unload (a library's exit
// handlers also run when it is unloaded, after its destructor). Without an
// installed handler (the core linked into tests) and on Windows, nothing.
void InstallProcessEndHandler(void (*handler)());
void WatchProcessEnd();

// Runs `work` on a thread of its own and waits at most `milliseconds` for it
// to end.
enum class ThreadOutcome : uint8_t {
    kEnded,       // it ended in time
    kStillRuns,   // it did not: the thread is left to run on
    kNotStarted,  // no thread could be started; `work` did not run
};
ThreadOutcome RunOnThreadWithin(void (*work)(), uint32_t milliseconds);

}  // namespace platform

// Implemented by the library core; called by the platform's loader entry
// (DllMain, or the shared object's constructor and destructor, its exit
// handler and its fork handler) of the shipped library only.

void OnProcessAttach();
// At most once per load.
void OnProcessDetach(platform::Departure departure);
// POSIX: in the child of a fork, right after it, with the platform's own
// locks already made usable again. Only the forking thread exists there.
void OnForkedChild();

}  // namespace ormix
