// Programs run beside the tests (the service, scripted clients): started with
// pipes on their standard input and output, their standard error this
// process's, and stopped, killed or waited for. Tests only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace platform {

struct Program {
    intptr_t process = -1;  // process id (POSIX) or process handle (Windows)
    intptr_t input = -1;    // write end of its standard input
    intptr_t output = -1;   // read end of its standard output
    uint64_t number = 0;    // its process number
};

// Starts `path` with `arguments` (each passed as one argument) and this
// process's environment. False when it could not be started.
bool StartProgram(const char *path, const char *const *arguments, size_t count, Program *program);
// Reads one line of its standard output (without the line end) within
// `timeoutMs`; false on its end, a time-out or a line longer than `capacity`.
bool ReadProgramLine(Program *program, char *line, size_t capacity, uint32_t timeoutMs);
bool WriteProgramInput(Program *program, const char *text, size_t length);
// Asks it to stop as an operator would (SIGTERM; Ctrl+Break on Windows).
void AskProgramToStop(Program *program);
// Ends it at once (SIGKILL; TerminateProcess on Windows).
void KillProgram(Program *program);
// Waits at most `timeoutMs` for its end; its exit code, or -1 when it did
// not end (or was ended by a signal). Closes what StartProgram opened once
// it ended.
int WaitForProgram(Program *program, uint32_t timeoutMs);

}  // namespace platform
}  // namespace ormix
