// Child processes: the one way the tool and the tests start one and wait
// for it with a time limit. Code the tool cannot trust (a protocol library under probe) runs
// in a reporting child, which reports through a stream of its own, so that
// a crash or a hang ends the child and not the tool; the tests run this
// program again, or a forked copy of it, and wait for its end. Never part of
// the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace sandbox {

// What a forked child runs; its result is the child's exit code.
using ChildBody = int (*)(void *context);

// How a forked child ends once its body has returned.
enum class ChildEnding {
    kAtOnce,       // _exit: nothing of the parent's (its exit handlers, its buffers) runs
    kThroughExit,  // exit: the child's exit handlers run, as at the end of any process
};

// What StartChild starts.
struct ChildStart {
    // POSIX forks when there is a body: the child calls it at once and ends
    // with its result, in the way `ending` says. Without one, and always on
    // Windows, this program runs again with `arguments` (each passed as one
    // argument, quoted as needed, after the program's own name), inheriting
    // the environment.
    ChildBody body = nullptr;
    void *context = nullptr;
    ChildEnding ending = ChildEnding::kAtOnce;
    const char *const *arguments = nullptr;
    size_t count = 0;
    // A reporting child: it gets a report stream, and this process's standard
    // error as its standard output, so that what the code it runs prints
    // stays out of the tool's output. A run of this program again must see
    // in its arguments that it is the child, and call the same body itself
    // (IsReportingChild is then true). POSIX gives a stream to forked
    // children only.
    bool report = false;
};

struct ChildProcess {
    intptr_t process = 0;    // process handle (Windows) or process id (POSIX)
    intptr_t ended = -1;     // POSIX: a descriptor of the process, readable once it has ended
    intptr_t report = -1;    // read end of the child's report stream
    uint64_t startedMs = 0;  // when it was started, on a monotonic clock
};

// Starts a child as `start` says. False when no child could be started:
// on Windows also for a body without arguments (that needs a fork), on
// POSIX also without a process descriptor to wait on (Linux 5.3 or later).
bool StartChild(const ChildStart &start, ChildProcess *child);

enum class ChildRead {
    kData,      // bytes were received
    kEnded,     // the stream ended: the child is gone or closed it
    kTimedOut,  // nothing within the time given
};
// Waits at most `timeoutMs` for report bytes and reads what is there.
ChildRead ReadChildReport(ChildProcess *child, char *buffer, size_t capacity, size_t *received,
                          uint32_t timeoutMs);

// How a child ended.
struct ChildEnd {
    bool finished;       // ended by itself within the time given (else FinishChild killed it)
    bool crashed;        // ended by itself through a signal (POSIX) or an exception (Windows)
    uint32_t code;       // exit code, signal number or exception code
    uint32_t elapsedMs;  // from its start to its end (or to the kill)
    char text[96];       // "exit code 3", "signal 11 (SIGSEGV)", "exception 0xC0000005 (...)"
};
// The one wait for a child: waits for its end at most `timeoutMs` (no
// polling: the system says when it has ended), kills it if it is still
// running then, and releases what StartChild took.
void FinishChild(ChildProcess *child, uint32_t timeoutMs, ChildEnd *end);

// Starts a child and waits for it as above. False when it cannot be started.
inline bool RunChild(const ChildStart &start, uint32_t timeoutMs, ChildEnd *end) {
    ChildProcess child;
    if (!StartChild(start, &child)) return false;
    FinishChild(&child, timeoutMs, end);
    return true;
}

// ------------------------------------------------------------ in the child
// True in a child that StartChild started; opens its report stream.
bool IsReportingChild();
// Writes the whole text to the report stream. Safe inside a fault handler.
void WriteChildReport(const char *text, size_t length);

// Installs the child's fault handler: a crash (POSIX: SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS; Windows: any unhandled exception) first
// writes one line "F\t<what>\n" to the report stream, then ends the child as
// the crash would have ("signal 11 (SIGSEGV), an access at an address in the
// answer area's guard page"). No system error dialog or debugger is started.
void WatchFaults();
// Names an area for the fault line: an access at an address inside it is
// described by `label` (copied; at most 64 areas, 95 characters each).
void LabelFaultArea(const void *start, size_t length, const char *label);
void ClearFaultAreas();

}  // namespace sandbox
}  // namespace ormix
