// Children on POSIX: fork or spawn, a process descriptor to wait on with a
// time limit, and for a reporting child a pipe and signal handlers that say
// what ended it before it ends.
#include "sandbox/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

uint64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// In a forked child: runs the body and ends as `start` says.
[[noreturn]] void RunBody(const ChildStart &start, int reportFd) {
    g_reportFd = reportFd;
    // A reporting child's standard output is the tool's standard error for
    // the whole of its life (neither way of ending puts it back): what the
    // code it runs prints stays out of the tool's output.
    std::optional<StandardOutputAside> aside;
    if (reportFd >= 0) aside.emplace();
    int code = start.body(start.context);
    if (start.ending == ChildEnding::kThroughExit) std::exit(code);
    // Nothing of the parent's (its exit handlers, its buffers) runs here.
    std::fflush(nullptr);
    _exit(code);
}

// Forks a child that runs the body; `fds` is its report stream, or none.
pid_t Fork(const ChildStart &start, const int *fds) {
    // Text waiting in this process's buffers must not be written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (fds != nullptr) close(fds[0]);
    RunBody(start, fds != nullptr ? fds[1] : -1);
}

// Runs this program again with the arguments.
pid_t Spawn(const ChildStart &start) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    std::vector<char *> argv;
    argv.push_back(self);
    for (size_t i = 0; i < start.count; ++i) argv.push_back(const_cast<char *>(start.arguments[i]));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

bool StartChild(const ChildStart &start, ChildProcess *child) {
    if (start.report && start.body == nullptr) return false;
    int fds[2] = {-1, -1};
    if (start.report) {
        if (pipe(fds) != 0) return false;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    }
    uint64_t started = NowMs();
    pid_t pid = start.body != nullptr ? Fork(start, start.report ? fds : nullptr) : Spawn(start);
    if (fds[1] >= 0) close(fds[1]);
    // Readable once the process has ended; the id stays the child's until
    // it is waited for, so there is no race with its end.
    int ended = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (ended < 0) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fds[0] >= 0) close(fds[0]);
        return false;
    }
    fcntl(ended, F_SETFD, FD_CLOEXEC);
    child->process = pid;
    child->ended = ended;
    child->report = fds[0];
    child->startedMs = started;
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

void FinishChild(ChildProcess *child, uint32_t timeoutMs, ChildEnd *end) {
    std::memset(end, 0, sizeof *end);
    pid_t pid = static_cast<pid_t>(child->process);
    int ended = static_cast<int>(child->ended);
    struct pollfd waiting = {ended, POLLIN, 0};
    uint64_t deadline = NowMs() + timeoutMs;
    int ready;
    for (;;) {
        uint64_t now = NowMs();
        uint64_t left = now >= deadline ? 0 : deadline - now;
        ready = poll(&waiting, 1, static_cast<int>(std::min<uint64_t>(left, INT_MAX)));
        if (ready >= 0 || errno != EINTR) break;
    }
    end->elapsedMs = static_cast<uint32_t>(NowMs() - child->startedMs);
    end->finished = ready > 0;
    if (!end->finished) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(ended);
    child->ended = -1;
    if (child->report >= 0) close(static_cast<int>(child->report));
    child->report = -1;
    FaultText text{};
    if (WIFSIGNALED(status)) {
        end->crashed = end->finished;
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

}  // namespace sandbox
}  // namespace ormix
