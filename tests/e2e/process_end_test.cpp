// The library leaving a process that still uses it: unloaded with sessions
// open, exclusivities held and contexts stored; the process ending (exit on
// POSIX, ExitProcess on Windows) with sessions open, while another thread
// waits inside a protocol library's exchange, and while another thread holds
// the gate inside a protocol library's connection. The process-end cases run
// in a child process (this program started again for the one test), so the
// parent sees how it ended and how long it took: it must end by itself, with
// its own exit code, in bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "client_road.h"
#include "installation.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "sim_log.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

constexpr const char *kChildVariable = "ORMIX_PROCESS_END_CASE";
constexpr int kChildExitCode = 7;
// Longer than any test may take: a child that waited for it would be killed.
constexpr int kLongDelayMs = 60000;

std::string Environment(const char *name) {
    char value[1024];
    platform::EnvironmentValue(name, value, sizeof value);
    return value;
}

// True in the child started for `name`.
bool IsChild(const char *name) {
    return Environment(kChildVariable) == name;
}

// Starts this program again for the test ProcessEnd.`name` and waits for it.
// `leaks`: whether the child's leak check (sanitizer builds) stays on; a
// process that ends while a call is in flight keeps its blocks on purpose.
platform::ChildOutcome RunChild(const char *name, bool leaks) {
    platform::SetEnvironmentValue(kChildVariable, name);
    std::string asan = Environment("ASAN_OPTIONS");
    if (!leaks) {
        platform::SetEnvironmentValue(
            "ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str());
    }
    std::string filter = std::string("--gtest_filter=ProcessEnd.") + name;
    const char *arguments[] = {filter.c_str()};
    platform::ChildOutcome outcome = {};
    EXPECT_TRUE(platform::RunThisProgram(arguments, 1, 30000, &outcome));
    platform::UnsetEnvironmentValue(kChildVariable);
    platform::SetEnvironmentValue("ASAN_OPTIONS", asan.c_str());
    return outcome;
}

void ExpectEndedByItself(const platform::ChildOutcome &outcome, uint32_t withinMs) {
    EXPECT_TRUE(outcome.finished) << "the child hung and was killed after " << outcome.elapsedMs
                                  << " ms";
    EXPECT_FALSE(outcome.signalled) << "the child died of signal " << outcome.exitCode;
    EXPECT_EQ(outcome.exitCode, kChildExitCode) << "the child did not end through its exit";
    EXPECT_LT(outcome.elapsedMs, withinMs);
}

// The road installation with `simSettings`, for a parent and its child.
struct RoadSetup {
    explicit RoadSetup(const std::string &simSettings) {
        log = installation.Root().Child("sim.log");
        EXPECT_TRUE(installation.WriteIni(road::RoadIni(log, simSettings)));
        EXPECT_TRUE(installation.InstallBuiltFile(SimLibraryFileName()));
        // The child finds the log here.
        platform::SetEnvironmentValue(kSimLogVariable, log.string().c_str());
    }
    std::vector<SimCall> Calls() const { return ReadSimLog(log); }
    Installation installation;
    std::filesystem::path log;
};

// In a child: the library loaded for good (nothing unloads it but the end of
// the process), session 1 of APP1 on L311 holding an exclusivity on its
// channel with a session and a LAD context, and APP2 on D405 when
// `secondChannel` is set.
OrmixLibrary *ChildRoad(bool secondChannel) {
    // Static storage that is never destroyed: no destructor unloads the
    // library before the process ends, and nothing counts as leaked.
    alignas(OrmixLibrary) static unsigned char storage[sizeof(OrmixLibrary)];
    OrmixLibrary *ormix = new (storage) OrmixLibrary;
    if (!ormix->Load()) platform::EndProcess(90);
    uint16_t s1 = 0, s2 = 0, x = 0;
    uint8_t lad = 0;
    const uint8_t bytes[20] = {'K', 'E', 'L', 'B', 'O', 'R'};
    uint16_t length = sizeof bytes;
    if (ormix->OuvrirSession("APP1", "L311", &s1, &lad) != RC_OK ||
        (secondChannel && ormix->OuvrirSession("APP2", "D405", &s2, &lad) != RC_OK) ||
        ormix->DebutExclusivite("1:1", nullptr, nullptr, &x) != RC_OK ||
        ormix->EcritContexte(1, s1, bytes, &length) != RC_OK ||
        ormix->EcritContexte(2, s1, bytes, &length) != RC_OK) {
        platform::EndProcess(91);
    }
    return ormix;
}

std::string ChannelOf(const SimCall &call) {
    return std::to_string(call.Number("type")) + "." + std::to_string(call.Number("port"));
}

// The calls the teardown made: a disconnection of every channel that still
// had sessions, then the library's termination; nothing released, nothing
// else disconnected.
void ExpectTeardownCalls(const std::vector<SimCall> &calls, size_t from,
                         const std::vector<std::string> &channels) {
    std::vector<SimCall> after(calls.begin() + std::min(from, calls.size()), calls.end());
    std::vector<std::string> names = SimCallNames(after);
    std::vector<std::string> expected(channels.size(), "ProDisconnect");
    expected.push_back("ProTermin");
    EXPECT_EQ(names, expected);
    std::vector<std::string> disconnected;
    for (const SimCall &call : SimCallsOf(after, "ProDisconnect"))
        disconnected.push_back(ChannelOf(call));
    std::sort(disconnected.begin(), disconnected.end());
    EXPECT_EQ(disconnected, channels);
}

TEST(ProcessEnd, UnloadWithSessionsExclusivitiesAndContexts) {
    RoadSetup setup("");
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    uint16_t s1 = 0, s2 = 0, s3 = 0, x = 0;
    uint8_t lad = 0;
    const uint8_t bytes[20] = {'K', 'E', 'L', 'B', 'O', 'R', 1, 2, 3};
    uint16_t length = sizeof bytes;
    ASSERT_EQ(ormix.OuvrirSession("APP1", "L311", &s1, &lad), RC_OK);
    ASSERT_EQ(ormix.OuvrirSession("APP2", "L321", &s2, &lad), RC_OK);
    ASSERT_EQ(ormix.OuvrirSession("APP3", "D405", &s3, &lad), RC_OK);
    // D405's channel keeps a LAD context but no session.
    ASSERT_EQ(ormix.DebutExclusivite("3:3", nullptr, nullptr, &x), RC_OK);
    ASSERT_EQ(ormix.EcritContexte(2, s3, bytes, &length), RC_OK);
    ASSERT_EQ(ormix.FinExclusivite(x), RC_OK);
    uint16_t held = 0;
    ASSERT_EQ(ormix.FermerSession(s3, &held), RC_OK);
    // The other channel: both sessions hold one exclusivity, with contexts.
    ASSERT_EQ(ormix.DebutExclusivite("1:1,2:3", nullptr, nullptr, &x), RC_OK);
    for (uint16_t session : {s1, s2}) ASSERT_EQ(ormix.EcritContexte(1, session, bytes, &length), 0);
    ASSERT_EQ(ormix.EcritContexte(2, s1, bytes, &length), RC_OK);
    ASSERT_EQ(ormix.EcritContexte(2, s2, bytes, &length), RC_OK);

    size_t before = setup.Calls().size();
    std::string path = ormix.Path();
    ormix.Unload();
    EXPECT_FALSE(platform::IsDynamicLibraryLoaded(path.c_str()));
    // Port 3 (Tcanal 2) still had two sessions; port 4 had none.
    ExpectTeardownCalls(setup.Calls(), before, {"2.3"});
    // Every block is released: the sanitizer builds check at exit.
}

// An exchange still in the protocol library when the library is unloaded:
// the teardown waits for it to come back (for a bounded time) instead of
// pulling the library away under it, then tears down as usual.
TEST(ProcessEnd, UnloadWaitsForAnExchangeThatComesBack) {
    RoadSetup setup("AnswerDelayMs.D100=300\n");
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    uint16_t session = 0, x = 0;
    uint8_t lad = 0;
    ASSERT_EQ(ormix.OuvrirSession("APP1", "L311", &session, &lad), RC_OK);
    ASSERT_EQ(ormix.DebutExclusivite("1:3", nullptr, nullptr, &x), RC_OK);
    uint16_t code = 0xFFFF;
    auto echange = ormix.Echange;
    std::thread exchange([&code, echange, session] {
        const uint8_t command[2] = {0xD1, 0x00};
        uint32_t commandLength = 2;
        uint8_t answer[8];
        uint32_t answerLength = sizeof answer;
        code = echange(session, 0, command, &commandLength, answer, &answerLength);
    });
    ASSERT_TRUE(WaitForSimCalls(setup.log, "ProExchange"));
    size_t before = setup.Calls().size();
    ormix.Unload();
    exchange.join();
    EXPECT_EQ(code, RC_OK) << "the exchange came back into a library still there";
    ExpectTeardownCalls(setup.Calls(), before, {"2.3"});
}

// Ending the process runs the same teardown, in bounded time.
TEST(ProcessEnd, ExitWithSessionsOpen) {
    if (IsChild("ExitWithSessionsOpen")) {
        ChildRoad(true);
        platform::EndProcess(kChildExitCode);
    }
    RoadSetup setup("");
    ExpectEndedByItself(RunChild("ExitWithSessionsOpen", true), 10000);
    std::vector<SimCall> calls = setup.Calls();
    size_t released = CountSimCalls(calls, "ProSetExclusivity");
    ASSERT_GE(released, 1u);
    // Everything up to the last ProSetExclusivity is the child's own work.
    size_t last = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].entryPoint == "ProSetExclusivity") last = i + 1;
    ExpectTeardownCalls(calls, last, {"2.3", "3.4"});
}

// Another thread waits in the library's exchange (for a minute) when the
// process ends: the end is not held up by it, and nothing crashes.
TEST(ProcessEnd, ExitWhileAnExchangeWaits) {
    if (IsChild("ExitWhileAnExchangeWaits")) {
        OrmixLibrary *ormix = ChildRoad(true);
        std::thread([ormix] {
            const uint8_t command[2] = {0xD1, 0x00};
            uint32_t commandLength = 2;
            uint8_t answer[8];
            uint32_t answerLength = sizeof answer;
            ormix->Echange(1, 0, command, &commandLength, answer, &answerLength);
        }).detach();
        if (!WaitForSimCalls(Environment(kSimLogVariable), "ProExchange")) platform::EndProcess(92);
        platform::EndProcess(kChildExitCode);
    }
    RoadSetup setup("AnswerDelayMs.D100=" + std::to_string(kLongDelayMs) + "\n");
    ExpectEndedByItself(RunChild("ExitWhileAnExchangeWaits", false), 15000);
    EXPECT_EQ(CountSimCalls(setup.Calls(), "ProExchange"), 1u);
}

// Another thread holds the gate when the process ends: it is inside the
// library's connection of a channel (for a minute), which runs with the gate
// held.
TEST(ProcessEnd, ExitWhileAConnectionHoldsTheGate) {
    if (IsChild("ExitWhileAConnectionHoldsTheGate")) {
        OrmixLibrary *ormix = ChildRoad(false);
        std::thread([ormix] {
            uint16_t session = 0;
            uint8_t lad = 0;
            ormix->OuvrirSession("APP2", "D405", &session, &lad);
        }).detach();
        // The channel of L311 was connected first, then the one of D405.
        if (!WaitForSimCalls(Environment(kSimLogVariable), "ProConnect", 2))
            platform::EndProcess(93);
        platform::EndProcess(kChildExitCode);
    }
    RoadSetup setup("ConnectDelayMs.3.4=" + std::to_string(kLongDelayMs) + "\n");
    ExpectEndedByItself(RunChild("ExitWhileAConnectionHoldsTheGate", false), 15000);
    EXPECT_EQ(CountSimCalls(setup.Calls(), "ProConnect"), 2u);
}

}  // namespace
}  // namespace ormix_test
