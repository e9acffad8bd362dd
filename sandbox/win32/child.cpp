// Children on Windows: this program started again and waited for on its
// process handle, for a reporting child with an inherited pipe and an
// unhandled-exception filter that says what ended the child before it ends.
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

// A reporting child's ends of its streams: the write end of its report
// pipe, named to it in the environment, and this process's standard error
// as its standard output.
struct ReportStreams {
    HANDLE readEnd = nullptr, writeEnd = nullptr, input = nullptr, errors = nullptr;

    bool Open(STARTUPINFOA *startup) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        char handleText[32];
        std::snprintf(handleText, sizeof handleText, "%llu",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(writeEnd)));
        SetEnvironmentVariableA(kReportVariable, handleText);
        input = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
        errors = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
        startup->dwFlags = STARTF_USESTDHANDLES;
        startup->hStdInput = input;
        startup->hStdOutput = errors;
        startup->hStdError = errors;
        return true;
    }
    // Once the child has its copies (or none was started).
    void CloseChildEnds() {
        SetEnvironmentVariableA(kReportVariable, nullptr);
        if (writeEnd != nullptr) CloseHandle(writeEnd);  // the child's copy alone keeps it open
        if (input != nullptr) CloseHandle(input);
        if (errors != nullptr) CloseHandle(errors);
    }
};

}  // namespace

bool StartChild(const ChildStart &start, ChildProcess *child) {
    if (start.count == 0 && start.body != nullptr) return false;  // that needs a fork
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return false;
    std::string line = Quoted(self);
    for (size_t i = 0; i < start.count; ++i) line += " " + Quoted(start.arguments[i]);

    std::fflush(nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    ReportStreams streams;
    if (start.report && !streams.Open(&startup)) return false;
    PROCESS_INFORMATION process = {};
    ULONGLONG started = GetTickCount64();
    BOOL ok = CreateProcessA(self, &line[0], nullptr, nullptr, start.report ? TRUE : FALSE, 0,
                             nullptr, nullptr, &startup, &process);
    streams.CloseChildEnds();
    if (!ok) {
        if (streams.readEnd != nullptr) CloseHandle(streams.readEnd);
        return false;
    }
    CloseHandle(process.hThread);
    child->process = reinterpret_cast<intptr_t>(process.hProcess);
    child->report = streams.readEnd != nullptr ? reinterpret_cast<intptr_t>(streams.readEnd) : -1;
    child->startedMs = started;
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

void FinishChild(ChildProcess *child, uint32_t timeoutMs, ChildEnd *end) {
    std::memset(end, 0, sizeof *end);
    HANDLE process = reinterpret_cast<HANDLE>(child->process);
    end->finished = WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    end->elapsedMs = static_cast<uint32_t>(GetTickCount64() - child->startedMs);
    if (!end->finished) {
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (child->report != -1) CloseHandle(reinterpret_cast<HANDLE>(child->report));
    child->report = -1;
    end->code = code;
    FaultText text{};
    if (end->finished && IsExceptionCode(code)) {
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

}  // namespace sandbox
}  // namespace ormix
