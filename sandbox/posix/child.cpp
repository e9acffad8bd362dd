// Children on POSIX: fork, a pipe, and signal handlers that say what
// ended a reporting child before it ends; spawn or fork for the others.
#include "sandbox/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sandbox/fault_areas.h"
#include "sandbox/standard_output.h"

extern char **environ;

namespace ormix {
namespace sandbox {

namespace {

int g_reportFd = -1;

struct SignalName {
    int number;
    const char *name;
};
const SignalName kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGKILL, "SIGKILL"},
    {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGINT, "SIGINT"},
};
const int kWatched[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

const char *NameOf(int signal) {
    for (const SignalName &known : kSignals) {
        if (known.number == signal) return known.name;
    }
    return nullptr;
}

void AppendSignal(FaultText *line, int signal) {
    AppendText(line, "signal ");
    AppendDecimal(line, static_cast<uint64_t>(signal));
    if (const char *name = NameOf(signal)) {
        AppendText(line, " (");
        AppendText(line, name);
        AppendText(line, ")");
    }
}

void OnFault(int signal, siginfo_t *info, void *) {
    FaultText what{};
    AppendSignal(&what, signal);
    bool hasAddress = signal == SIGSEGV || signal == SIGBUS;
    ReportFault(what.text, hasAddress, hasAddress ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    // SA_RESETHAND has put the default action back: a fault happens again
    // when the instruction is retried, a raised signal is raised again.
    if (info->si_code <= 0) raise(signal);
}

}  // namespace

bool StartChild(ChildBody body, void *context, const char *const *, size_t, ChildProcess *child) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    // Text waiting in this process's buffers must not be written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        g_reportFd = fds[1];
        // The child's standard output is the tool's standard error for the
        // whole of its life (it ends with _exit below, which never puts it
        // back): what the code it runs prints stays out of the tool's output.
        StandardOutputAside aside;
        int code = body(context);
        std::fflush(nullptr);
        // Nothing of the parent's (its exit handlers, its buffers) runs here.
        _exit(code);
    }
    close(fds[1]);
    child->process = pid;
    child->report = fds[0];
    return true;
}

ChildRead ReadChildReport(ChildProcess *child, char *buffer, size_t capacity, size_t *received,
                          uint32_t timeoutMs) {
    *received = 0;
    struct pollfd waiting = {static_cast<int>(child->report), POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, static_cast<int>(timeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ChildRead::kTimedOut;
    if (ready < 0) return ChildRead::kEnded;
    ssize_t n;
    do {
        n = read(static_cast<int>(child->report), buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return ChildRead::kEnded;
    *received = static_cast<size_t>(n);
    return ChildRead::kData;
}

void FinishChild(ChildProcess *child, bool kill, ChildEnd *end) {
    std::memset(end, 0, sizeof *end);
    pid_t pid = static_cast<pid_t>(child->process);
    if (kill) ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (child->report >= 0) close(static_cast<int>(child->report));
    child->report = -1;
    end->killed = kill;
    FaultText text{};
    if (WIFSIGNALED(status)) {
        end->crashed = !kill;
        end->code = static_cast<uint32_t>(WTERMSIG(status));
        AppendSignal(&text, WTERMSIG(status));
    } else {
        end->code = static_cast<uint32_t>(WEXITSTATUS(status));
        AppendText(&text, "exit code ");
        AppendDecimal(&text, end->code);
    }
    std::memcpy(end->text, text.text, sizeof end->text - 1);
}

bool IsReportingChild() {
    return g_reportFd >= 0;
}

void WriteChildReport(const char *text, size_t length) {
    if (g_reportFd < 0) return;
    while (length > 0) {
        ssize_t n = write(g_reportFd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void WatchFaults() {
    // Its own stack, so that even a stack overflow gets its line.
    static const size_t kStackSize = 64 * 1024;
    void *stack =
        mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t alternate = {};
        alternate.ss_sp = stack;
        alternate.ss_size = kStackSize;
        sigaltstack(&alternate, nullptr);
    }
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kWatched) sigaction(signal, &action, nullptr);
    // A report stream whose reader is gone ends writes, not the child.
    signal(SIGPIPE, SIG_IGN);
}

namespace {

uint64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Waits for `child` at most until `timeoutMs` after `start`; kills it then.
bool WaitForChild(pid_t child, uint64_t start, uint32_t timeoutMs, ChildOutcome *outcome) {
    int status = 0;
    bool finished = false;
    for (;;) {
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            finished = true;
            break;
        }
        if (ended < 0) return false;
        if (NowMs() - start >= timeoutMs) break;
        usleep(2000);
    }
    outcome->elapsedMs = static_cast<uint32_t>(NowMs() - start);
    if (!finished) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    outcome->finished = finished;
    outcome->signalled = WIFSIGNALED(status);
    outcome->exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

}  // namespace

bool RunThisProgram(const char *const *arguments, size_t count, uint32_t timeoutMs,
                    ChildOutcome *outcome) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    std::vector<char *> argv;
    argv.push_back(self);
    for (size_t i = 0; i < count; ++i) argv.push_back(const_cast<char *>(arguments[i]));
    argv.push_back(nullptr);

    uint64_t start = NowMs();
    pid_t child = 0;
    if (posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) != 0) return false;
    return WaitForChild(child, start, timeoutMs, outcome);
}

bool RunInForkedChild(int (*child)(void *), void *argument, uint32_t timeoutMs,
                      ChildOutcome *outcome) {
    uint64_t start = NowMs();
    std::fflush(nullptr);  // or the child writes out the parent's buffered output too
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) std::exit(child(argument));
    return WaitForChild(pid, start, timeoutMs, outcome);
}

}  // namespace sandbox
}  // namespace ormix
