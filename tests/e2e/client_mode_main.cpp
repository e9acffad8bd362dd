// The end-to-end suite's main. In the client-mode run the cases whose
// meaning depends on which process loads the protocol libraries are not
// run: each is reported skipped with its reason (CTest shows it skipped).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "service_process.h"

namespace {

// One group of cases left out in client mode, with the text printed in place of running them.
struct Exception {
    const char *cases;  // a GoogleTest filter
    const char *reason;
};

// Scanned in order, and the first entry that matches supplies the reason. Adjacent literals join
// into one string, so each pattern but an entry's last needs its ':', even at the end of a
// literal; without it two patterns fuse into one.
const Exception kClientModeExceptions[] = {
    {"*InitOrmix*:LifecycleTest.RerunAfterSuccessLatchesFailed:"
     "LifecycleTest.LireVersionArgumentsAreTestedAfterInitialising:*"
     "NumbersCarryTheChannelSelection:"
     "ProtocolInit.*:Files/SpecialFileTest.*:HostileTest.*:Forms/NomLibTest.*:"
     "Occupants/ReadOnlyDirectoryTest.*:Site/BuiltSiteTest.*",
     "the service initialises every channel at its start; a client's InitOrmix returns the "
     "service's code and never runs another selection"},
    {"LifecycleTest.UnloadingANeverCalledLibraryInitialisesNothing:IniVariableTest.*:"
     "Calls/UnloadDuringALongCall.*",
     "the service initialises at its start, not at a client's first call"},
    {"EntryPoints/ReentryTest.*:Exports/CallsFromAnExchange.*:ReleaseFromExchangeTest.*",
     "a protocol library calls back into the manager of the process that loaded it: the "
     "service's, not the client's"},
    {"ProcessEnd.*:Calls/ExitWhileTheTeardownHangs.*:Sessions/TraceFileAtProcessEnd.*",
     "a client's end closes its sessions in the service; the protocol libraries' teardown "
     "and the trace file's removal happen at the service's end, not at the client's"},
    {"TraceTest.WindowsTicksNeedTheInitialisingThreadToDispatch",
     "the service's thread that initialised dispatches the timer's messages, not the client's"},
    {"Calls/LoadCallUnloadCycles.*",
     "each of its hundred loads starts a service of its own: under Wine that outlasts the "
     "case's time, and the thread slots it counts are the client's, as in-process"},
    {"ForkTest.*", "a forked client is a client of its own; the parent's state is in the service"},
    {"CallLogTest.*",
     "the service writes the call log of the calls it serves; each client "
     "process keeps its own"},
};

// A name against one pattern of '*' (any run) and '?' (any character).
bool Matches(const char *name, const char *pattern, const char *end) {
    // The end is tested before the pattern is read, because a pattern inside a list stops at ':'
    // and not at a null character.
    if (pattern == end) return *name == '\0';
    // The star either takes nothing, or takes one character and stays in force. With "ForkTest.*"
    // and "ForkTest.A" it takes the "A", then matches the empty rest.
    if (*pattern == '*')
        return Matches(name, pattern + 1, end) ||
               (*name != '\0' && Matches(name + 1, pattern, end));
    // Keeps '?' from matching the terminator and the recursion from stepping past it.
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && Matches(name + 1, pattern + 1, end);
}

// A name against patterns separated by ':'.
bool MatchesAny(const std::string &name, const char *patterns) {
    for (const char *start = patterns;;) {
        const char *end = start;
        while (*end != '\0' && *end != ':') ++end;
        if (Matches(name.c_str(), start, end)) return true;
        // Tested after the match, so the last pattern, which no ':' follows, is tried too.
        if (*end == '\0') return false;
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Must come first: it parses the command line that sets the filter read below.
    testing::InitGoogleTest(&argc, argv);
    if (ormix_test::ClientModeRun()) {
        // The whole filter string is compared as if it were one case name, so a run should select
        // a single case. The default "*" matches no entry, and everything runs.
        const std::string wanted = GTEST_FLAG_GET(filter);
        for (const Exception &exception : kClientModeExceptions) {
            if (!MatchesAny(wanted, exception.cases)) continue;
            // The exit code is that of a pass; only this line tells a skip from it.
            std::printf("[  SKIPPED ] %s in client mode: %s\n", wanted.c_str(), exception.reason);
            return 0;
        }
    }
    return RUN_ALL_TESTS();
}
