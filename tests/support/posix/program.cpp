/*
 * Runs a child process with pipes on its standard input and output, keeping all state between
 * calls in the caller's Program. A successful start fills that record; reads and writes then use
 * its two pipe ends, and signals go to its process id. Only a wait that sees the child end closes
 * the pipes and sets the process and pipe fields to -1, so a started child needs such a wait even
 * after it was killed.
 */
#include "program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern char **environ;

namespace ormix {
namespace platform {

namespace {

uint64_t NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

}  // namespace

bool StartProgram(const char *path, const char *const *arguments, size_t count, Program *program) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the copies dup2 makes on 0 and
    // 1 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char *argv[64];
    size_t argc = 0;
    argv[argc++] = path;
    for (size_t i = 0; i < count && argc < 63; ++i) argv[argc++] = arguments[i];
    argv[argc] = nullptr;
    pid_t pid = 0;
    int failed =
        posix_spawn(&pid, path, &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends: its own copy of the write end would keep the end of the
    // child's output from showing as end of file.
    close(in[0]);
    close(out[1]);
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    program->process = pid;
    program->input = in[1];
    program->output = out[0];
    program->number = uint64_t(pid);
    return true;
}

bool ReadProgramLine(Program *program, char *line, size_t capacity, uint32_t timeoutMs) {
    const uint64_t deadline = NowMs() + timeoutMs;
    size_t used = 0;
    for (;;) {
        const uint64_t now = NowMs();
        if (now >= deadline) return false;
        pollfd ready = {static_cast<int>(program->output), POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(deadline - now));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char byte;
        // One byte at a time, so nothing after the line end is consumed and the next call starts
        // on the next line.
        ssize_t got = read(static_cast<int>(program->output), &byte, 1);
        if (got <= 0) return false;
        if (byte == '\n') {
            line[used] = '\0';
            return true;
        }
        if (used + 1 >= capacity) return false;
        line[used++] = byte;
    }
}

bool WriteProgramInput(Program *program, const char *text, size_t length) {
    while (length > 0) {
        ssize_t put = write(static_cast<int>(program->input), text, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        text += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

void AskProgramToStop(Program *program) {
    // The guard matters after a wait has set the id to -1: kill with -1 signals every process the
    // caller may signal, and 0 its whole group.
    if (program->process > 0) kill(static_cast<pid_t>(program->process), SIGTERM);
}

void KillProgram(Program *program) {
    if (program->process > 0) kill(static_cast<pid_t>(program->process), SIGKILL);
}

int WaitForProgram(Program *program, uint32_t timeoutMs) {
    if (program->process <= 0) return -1;
    const uint64_t deadline = NowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(static_cast<pid_t>(program->process), &status, WNOHANG);
        if (done == static_cast<pid_t>(program->process)) break;
        // Checked after waitpid, so a time-out of 0 still collects a child that has already ended.
        // On a time-out the record stays as it was and the wait can be repeated.
        if (NowMs() >= deadline) return -1;
        // A child's end is no event one can wait on with a time-out here;
        // short naps keep the wait cheap.
        usleep(2000);
    }
    program->process = -1;
    close(static_cast<int>(program->input));
    close(static_cast<int>(program->output));
    program->input = program->output = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform
}  // namespace ormix
