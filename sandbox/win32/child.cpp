// Children on Windows: this program started again, for a reporting child
// with an inherited pipe and an unhandled-exception filter that says what
// ended the child before it ends.
#define WIN32_LEAN_AND_MEAN
#include "sandbox/child.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sandbox/fault_areas.h"

namespace ormix {
namespace sandbox {

namespace {

// The child finds its end of the pipe in this variable.
const char kReportVariable[] = "ORMIX_CHILD_REPORT_HANDLE";

HANDLE g_report = nullptr;

// One argument as the C runtime of the child splits its command line.
std::string Quoted(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(2 * backslashes + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

struct ExceptionName {
    DWORD code;
    const char *name;
};
const ExceptionName kExceptions[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
    {0xC0000409, "stack buffer overrun or fast fail"},
    {0xE06D7363, "C++ exception"},
    {0x80000100, "a call of a function the loader could not bind"},
};

bool IsExceptionCode(DWORD code) {
    return (code & 0xF0000000u) == 0xC0000000u || (code & 0xF0000000u) == 0x80000000u ||
           code == 0xE06D7363;
}

void AppendException(FaultText *line, DWORD code) {
    AppendText(line, "exception ");
    AppendHex(line, code, 8);
    for (const ExceptionName &known : kExceptions) {
        if (known.code == code) {
            AppendText(line, " (");
            AppendText(line, known.name);
            AppendText(line, ")");
        }
    }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    FaultText what{};
    AppendException(&what, record->ExceptionCode);
    bool hasAddress = (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                       record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                      record->NumberParameters >= 2;
    if (hasAddress) {
        ULONG_PTR kind = record->ExceptionInformation[0];
        AppendText(&what, kind == 1 ? " on writing" : kind == 8 ? " on executing" : " on reading");
    }
    ReportFault(what.text, hasAddress,
                hasAddress ? static_cast<uintptr_t>(record->ExceptionInformation[1]) : 0);
    // The process ends with the exception code as its exit code, without a
    // debugger or a dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

// An inheritable copy of a standard handle for a child, or null when there
// is none.
HANDLE InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

bool StartChild(ChildBody, void *, const char *const *arguments, size_t count,
                ChildProcess *child) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return false;
    std::string line = Quoted(self);
    for (size_t i = 0; i < count; ++i) line += " " + Quoted(arguments[i]);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    char handleText[32];
    std::snprintf(handleText, sizeof handleText, "%llu",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(writeEnd)));
    std::fflush(nullptr);
    SetEnvironmentVariableA(kReportVariable, handleText);
    // The child's standard output is this process's standard error: what
    // the code it runs prints stays out of the tool's own output.
    HANDLE input = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
    HANDLE errors = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = errors;
    startup.hStdError = errors;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process);
    SetEnvironmentVariableA(kReportVariable, nullptr);
    CloseHandle(writeEnd);  // the child's copy alone keeps the stream open
    if (input != nullptr) CloseHandle(input);
    if (errors != nullptr) CloseHandle(errors);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    CloseHandle(process.hThread);
    child->process = reinterpret_cast<intptr_t>(process.hProcess);
    child->report = reinterpret_cast<intptr_t>(readEnd);
    return true;
}

ChildRead ReadChildReport(ChildProcess *child, char *buffer, size_t capacity, size_t *received,
                          uint32_t timeoutMs) {
    *received = 0;
    HANDLE pipe = reinterpret_cast<HANDLE>(child->report);
    ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return ChildRead::kEnded;  // broken: every writer is gone
        }
        if (available > 0) {
            DWORD n = 0;
            DWORD want = static_cast<DWORD>(capacity < available ? capacity : available);
            if (!ReadFile(pipe, buffer, want, &n, nullptr) || n == 0) return ChildRead::kEnded;
            *received = n;
            return ChildRead::kData;
        }
        if (GetTickCount64() - start >= timeoutMs) return ChildRead::kTimedOut;
        Sleep(2);
    }
}

void FinishChild(ChildProcess *child, bool kill, ChildEnd *end) {
    std::memset(end, 0, sizeof *end);
    HANDLE process = reinterpret_cast<HANDLE>(child->process);
    if (kill) TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (child->report != -1) CloseHandle(reinterpret_cast<HANDLE>(child->report));
    child->report = -1;
    end->killed = kill;
    end->code = code;
    FaultText text{};
    if (!kill && IsExceptionCode(code)) {
        end->crashed = true;
        AppendException(&text, code);
    } else {
        AppendText(&text, "exit code ");
        AppendDecimal(&text, code);
    }
    std::memcpy(end->text, text.text, sizeof end->text - 1);
}

bool IsReportingChild() {
    if (g_report != nullptr) return true;
    char text[32];
    DWORD length = GetEnvironmentVariableA(kReportVariable, text, sizeof text);
    if (length == 0 || length >= sizeof text) return false;
    // Programs the child starts in turn are no reporting children.
    SetEnvironmentVariableA(kReportVariable, nullptr);
    g_report = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(text, nullptr, 10)));
    return true;
}

void WriteChildReport(const char *text, size_t length) {
    if (g_report == nullptr) return;
    while (length > 0) {
        DWORD n = 0;
        if (!WriteFile(g_report, text, static_cast<DWORD>(length), &n, nullptr) || n == 0) return;
        text += n;
        length -= n;
    }
}

void WatchFaults() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
}

bool RunThisProgram(const char *const *arguments, size_t count, uint32_t timeoutMs,
                    ChildOutcome *outcome) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return false;
    std::string line = std::string("\"") + self + "\"";
    for (size_t i = 0; i < count; ++i) line += std::string(" ") + arguments[i];

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ULONGLONG start = GetTickCount64();
    if (!CreateProcessA(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    bool finished = WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
    outcome->elapsedMs = static_cast<uint32_t>(GetTickCount64() - start);
    if (!finished) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    outcome->finished = finished;
    outcome->signalled = false;  // a crash shows as an exception code instead
    outcome->exitCode = static_cast<int>(code);
    return true;
}

bool RunInForkedChild(int (*)(void *), void *, uint32_t, ChildOutcome *) {
    return false;  // no fork here
}

}  // namespace sandbox
}  // namespace ormix
