// The sandbox's children: how a forked child ends (at once or through its
// exit handlers), what the one wait says of a child that exits, crashes or
// hangs past its time, and a reporting child's stream. Forked children need
// fork: where there is none, the cases are skipped (the runs of this program
// again are the process-end and call-log suites' own).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sandbox/child.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ormix {
namespace {

using sandbox::ChildEnd;
using sandbox::ChildEnding;
using sandbox::ChildStart;

constexpr int kFromTheExitHandler = 42;

void EndFromTheExitHandler() {
    std::_Exit(kFromTheExitHandler);
}

int ExitThree(void *) {
    return 3;
}

int ReturnAfterAnExitHandler(void *) {
    std::atexit(EndFromTheExitHandler);
    return 5;
}

#ifndef _WIN32
int Abort(void *) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);  // no core file for a crash on purpose
    std::abort();
}

int Hang(void *) {
    for (;;) pause();
}
#endif

int Report(void *) {
    if (!sandbox::IsReportingChild()) return 9;
    sandbox::WriteChildReport("ready\n", 6);
    return 0;
}

// Starts `body` in a forked child; false (the case is skipped) without fork.
bool RunForked(sandbox::ChildBody body, ChildEnding ending, uint32_t timeoutMs, ChildEnd *end) {
    ChildStart start;
    start.body = body;
    start.ending = ending;
    return sandbox::RunChild(start, timeoutMs, end);
}

TEST(SandboxChildTest, TheWaitSaysHowAForkedChildEnded) {
    struct Case {
        const char *what;
        sandbox::ChildBody body;
        ChildEnding ending;
        uint32_t timeoutMs;
        bool finished, crashed;
        uint32_t code;
        const char *text;
    };
    const Case cases[] = {
        {"exits", ExitThree, ChildEnding::kAtOnce, 20000, true, false, 3, "exit code 3"},
        {"ends at once: no exit handler runs", ReturnAfterAnExitHandler, ChildEnding::kAtOnce,
         20000, true, false, 5, "exit code 5"},
        {"ends through exit: its exit handlers run", ReturnAfterAnExitHandler,
         ChildEnding::kThroughExit, 20000, true, false, kFromTheExitHandler, "exit code 42"},
#ifndef _WIN32
        {"crashes", Abort, ChildEnding::kAtOnce, 20000, true, true, SIGABRT, "signal 6 (SIGABRT)"},
        {"hangs past its time and is killed", Hang, ChildEnding::kAtOnce, 100, false, false,
         SIGKILL, "signal 9 (SIGKILL)"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChildEnd end = {};
        if (!RunForked(c.body, c.ending, c.timeoutMs, &end)) GTEST_SKIP() << "no fork here";
        EXPECT_EQ(end.finished, c.finished);
        EXPECT_EQ(end.crashed, c.crashed);
        EXPECT_EQ(end.code, c.code);
        EXPECT_STREQ(end.text, c.text);
        if (!c.finished) {
            EXPECT_GE(end.elapsedMs, c.timeoutMs);
        }
    }
}

TEST(SandboxChildTest, AReportingChildReportsThroughItsStreamUntilItEnds) {
#ifdef _WIN32
    GTEST_SKIP() << "a run of this program again would be no reporting child";
#endif
    ChildStart start;
    start.body = Report;
    start.report = true;
    sandbox::ChildProcess child;
    ASSERT_TRUE(sandbox::StartChild(start, &child));
    std::string report;
    char buffer[64];
    size_t received = 0;
    sandbox::ChildRead read;
    while ((read = sandbox::ReadChildReport(&child, buffer, sizeof buffer, &received, 20000)) ==
           sandbox::ChildRead::kData) {
        report.append(buffer, received);
    }
    EXPECT_EQ(read, sandbox::ChildRead::kEnded);
    EXPECT_EQ(report, "ready\n");
    ChildEnd end = {};
    sandbox::FinishChild(&child, 20000, &end);
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(end.code, 0u) << end.text;
}

}  // namespace
}  // namespace ormix
