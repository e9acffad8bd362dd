// Child processes, the one way the tool and the tests run one with a time
// limit. Code the tool cannot trust (a protocol library under probe) runs
// in a reporting child, which reports through a stream of its own, so that
// a crash or a hang ends the child and not the tool; the tests run this
// program again, or a forked copy of it, and wait for its end. Never part of
// the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace sandbox {

// What a child runs; its result is the child's exit code.
using ChildBody = int (*)(void *context);

struct ChildProcess {
    intptr_t process = 0;  // process id (POSIX) or process handle (Windows)
    intptr_t report = -1;  // read end of the child's report stream
};

// Starts a child that runs `body(context)` and reports through its stream.
// The child's standard output is this process's standard error.
// POSIX forks: the child calls `body` at once and ends with its result.
// Windows starts this program again with `arguments` (each passed as one
// argument, quoted as needed): that run must see in them that it is the
// child, and call the same body itself (IsReportingChild is then true).
// False when no child could be started.
bool StartChild(ChildBody body, void *context, const char *const *arguments, size_t count,
                ChildProcess *child);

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
    bool killed;    // FinishChild ended it
    bool crashed;   // a signal (POSIX) or an exception (Windows) ended it
    uint32_t code;  // exit code, signal number or exception code
    char text[96];  // "exit code 3", "signal 11 (SIGSEGV)", "exception 0xC0000005 (...)"
};
// Waits for the child to end (killing it first when `kill` is set) and
// releases what StartChild took.
void FinishChild(ChildProcess *child, bool kill, ChildEnd *end);

// ------------------------------------------------ children without a report
// How a child run to its end (or to its time limit) ended.
struct ChildOutcome {
    bool finished;       // ended by itself within the time given (else it was killed)
    bool signalled;      // POSIX: ended by a signal (a crash, an abort)
    int exitCode;        // its exit code; the signal number when signalled
    uint32_t elapsedMs;  // from its start to its end (or to the kill)
};
// Runs the running program again as a child process with `arguments` (no
// blanks or quotes in them), inheriting the environment and the standard
// streams, and waits for it at most `timeoutMs`; a child still running then
// is killed. False when it cannot be started.
bool RunThisProgram(const char *const *arguments, size_t count, uint32_t timeoutMs,
                    ChildOutcome *outcome);
// Runs `child(argument)` in a child process made by fork (POSIX), which then
// ends through the system's process exit with the value `child` returned;
// waits for it at most `timeoutMs`, as RunThisProgram does. False where
// there is no fork (Windows) or it fails.
bool RunInForkedChild(int (*child)(void *), void *argument, uint32_t timeoutMs,
                      ChildOutcome *outcome);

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
