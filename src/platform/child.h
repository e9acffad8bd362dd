// Child processes for tools that run code they cannot trust (the protocol
// library probe): that code runs in a child, which reports through a stream
// of its own, so that a crash or a hang ends the child and not the tool.
// Tools only; the library itself calls none of this.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace platform {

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

}  // namespace platform
}  // namespace ormix
