/*
 * Runs a child program whose standard input and output are anonymous pipes held by this side.
 * StartProgram stores the process handle, the two pipe ends and the process id as integers in the
 * Program, and the other functions turn them back into handles. An input or process of -1 is
 * already closed. WaitForProgram closes what is left once the process has ended, so it comes last,
 * after KillProgram too.
 */
#include "program.h"

#include <windows.h>

#include <string>

namespace ormix {
namespace platform {

namespace {

// The argument is copied unchanged between quotes, so one holding spaces reaches the program as a
// single argument.
void AppendQuoted(std::string *line, const char *argument) {
    *line += '"';
    *line += argument;
    *line += '"';
}

}  // namespace

bool StartProgram(const char *path, const char *const *arguments, size_t count, Program *program) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return false;
    }
    // Both pipes were made inheritable. The child must not get this side's ends: with its own copy
    // of inWrite open, it would never see its input end.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    std::string line;
    AppendQuoted(&line, path);
    for (size_t i = 0; i < count; ++i) {
        line += ' ';
        AppendQuoted(&line, arguments[i]);
    }
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inRead;
    start.hStdOutput = outWrite;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    // The new process group takes the child's process id as its own id, which is what
    // AskProgramToStop signals.
    BOOL started = CreateProcessA(path, &line[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                  nullptr, nullptr, &start, &info);
    // The child holds its own copies. If outWrite stayed open here, the pipe would not break when
    // the child exits, and ReadProgramLine would wait out its whole time.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return false;
    }
    CloseHandle(info.hThread);
    program->process = reinterpret_cast<intptr_t>(info.hProcess);
    program->input = reinterpret_cast<intptr_t>(inWrite);
    program->output = reinterpret_cast<intptr_t>(outRead);
    program->number = info.dwProcessId;
    return true;
}

// Takes one byte at a time, so whatever follows the newline stays in the pipe for the next call. A
// capacity of 4 holds three characters and the terminator; a fourth character gives false. After
// false the line is not terminated.
bool ReadProgramLine(Program *program, char *line, size_t capacity, uint32_t timeoutMs) {
    HANDLE output = reinterpret_cast<HANDLE>(program->output);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    size_t used = 0;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) {
            if (GetTickCount64() >= deadline) return false;
            // Anonymous pipes cannot be waited on with a time-out.
            Sleep(2);
            continue;
        }
        char byte;
        DWORD got = 0;
        if (!ReadFile(output, &byte, 1, &got, nullptr) || got == 0) return false;
        if (byte == '\r') continue;
        if (byte == '\n') {
            line[used] = '\0';
            return true;
        }
        if (used + 1 >= capacity) return false;
        line[used++] = byte;
    }
}

bool WriteProgramInput(Program *program, const char *text, size_t length) {
    DWORD put = 0;
    return WriteFile(reinterpret_cast<HANDLE>(program->input), text, static_cast<DWORD>(length),
                     &put, nullptr) &&
           put == length;
}

void AskProgramToStop(Program *program) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(program->number));
    // A console event does not reach every program (none without a console):
    // its input ends as well, for one that stops there.
    if (program->input != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(program->input));
        program->input = -1;
    }
}

void KillProgram(Program *program) {
    TerminateProcess(reinterpret_cast<HANDLE>(program->process), 137);
}

// A time-out gives -1 and closes nothing, so the call can be repeated.
int WaitForProgram(Program *program, uint32_t timeoutMs) {
    HANDLE process = reinterpret_cast<HANDLE>(program->process);
    if (program->process == -1 || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (program->input != -1) CloseHandle(reinterpret_cast<HANDLE>(program->input));
    CloseHandle(reinterpret_cast<HANDLE>(program->output));
    program->process = program->input = program->output = -1;
    return static_cast<int>(code);
}

}  // namespace platform
}  // namespace ormix
