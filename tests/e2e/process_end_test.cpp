// The library leaving a process that still uses it: unloaded with sessions
// open, exclusivities held and contexts stored; unloaded while another
// thread is inside a long protocol call (the unload waits for it, however
// long); unloaded from another thread than the one that started the trace
// timer, then loaded again; the process ending (exit on POSIX, ExitProcess
// on Windows) with sessions open, while another thread waits inside a
// protocol library's exchange, while another thread holds the gate inside a
// protocol library's connection, from inside a protocol library's exchange,
// and while the teardown's own protocol calls never return. The process-end
// cases run in a child process (this program started again for the one
// test), so the parent sees how it ended and how long it took: it must end
// by itself, with its own exit code, in bounded time.
//
// The simulated library answers a call made after its static objects were
// destroyed with a code of its own: a teardown that comes too late shows.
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
#include "sandbox/child.h"
#include "sim_log.h"
#include "temp_dir.h"
#include "test_platform.h"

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

// The running test's full name, as --gtest_filter takes it.
std::string CurrentTest() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// True in the child started for the running test.
bool IsChild() {
    return Environment(kChildVariable) == CurrentTest();
}

// Starts this program again for the running test alone and waits for it.
// `leaks`: whether the child's leak check (sanitizer builds) stays on; a
// process that ends while a call is in flight keeps its blocks on purpose.
ormix::sandbox::ChildEnd RunChild(bool leaks) {
    std::string name = CurrentTest();
    platform::SetEnvironmentValue(kChildVariable, name.c_str());
    std::string asan = Environment("ASAN_OPTIONS");
    if (!leaks) {
        platform::SetEnvironmentValue(
            "ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str());
    }
    std::string filter = "--gtest_filter=" + name;
    const char *arguments[] = {filter.c_str()};
    ormix::sandbox::ChildStart start;
    start.arguments = arguments;
    start.count = 1;
    ormix::sandbox::ChildEnd end = {};
    EXPECT_TRUE(ormix::sandbox::RunChild(start, 30000, &end));
    platform::UnsetEnvironmentValue(kChildVariable);
    platform::SetEnvironmentValue("ASAN_OPTIONS", asan.c_str());
    return end;
}

void ExpectEndedByItself(const ormix::sandbox::ChildEnd &end, uint32_t withinMs) {
    EXPECT_TRUE(end.finished) << "the child hung and was killed after " << end.elapsedMs << " ms";
    EXPECT_FALSE(end.crashed) << "the child crashed: " << end.text;
    EXPECT_EQ(static_cast<int>(end.code), kChildExitCode)
        << "the child did not end through its exit";
    EXPECT_LT(end.elapsedMs, withinMs);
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
// had sessions, then the library's termination, all while the library was
// still intact; nothing released, nothing else disconnected.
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
    for (const SimCall &call : after) EXPECT_NE(call.Rc(), kSimFinalised) << call;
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

// A call that stays inside the protocol library for four seconds, twice as
// long as a process end would wait: with the gate held (a connection), or
// with the gate given up (an exchange, the protocol's initialisation by a
// first call). The unload waits for it however long it takes, the call comes
// back into a library still there, and the teardown is complete.
struct LongCallCase {
    const char *name;
    const char *simSettings;
    const char *entryPoint;              // the call that takes its time
    size_t started;                      // how many calls of it the log holds once it has started
    std::vector<std::string> connected;  // the channels holding sessions at the unload
};
void PrintTo(const LongCallCase &c, std::ostream *out) {
    *out << c.name;
}

class UnloadDuringALongCall : public ::testing::TestWithParam<LongCallCase> {};

TEST_P(UnloadDuringALongCall, WaitsForItAndTearsDownFully) {
    const LongCallCase &c = GetParam();
    RoadSetup setup(c.simSettings);
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    bool initialising = std::string(c.entryPoint) == "ProInit";
    uint16_t session = 0, x = 0;
    uint8_t lad = 0;
    if (!initialising) {
        ASSERT_EQ(ormix.OuvrirSession("APP1", "L311", &session, &lad), RC_OK);
        ASSERT_EQ(ormix.DebutExclusivite("1:3", nullptr, nullptr, &x), RC_OK);
    }
    uint16_t code = 0xFFFF;
    std::thread caller([&] {
        if (std::string(c.entryPoint) == "ProExchange") {
            const uint8_t command[2] = {0xD1, 0x00};
            uint32_t commandLength = 2;
            uint8_t answer[8];
            uint32_t answerLength = sizeof answer;
            code = ormix.Echange(session, 0, command, &commandLength, answer, &answerLength);
        } else {
            uint16_t opened = 0;
            uint8_t openedLad = 0;
            code = initialising ? ormix.OuvrirSession("APP1", "L311", &opened, &openedLad)
                                : ormix.OuvrirSession("APP2", "D405", &opened, &openedLad);
        }
    });
    ASSERT_TRUE(WaitForSimCalls(setup.log, c.entryPoint, c.started));
    std::string path = ormix.Path();
    ormix.Unload();
    caller.join();
    EXPECT_EQ(code, RC_OK) << "the call came back into a library still there";
    EXPECT_FALSE(platform::IsDynamicLibraryLoaded(path.c_str()));
    std::vector<SimCall> calls = setup.Calls();
    size_t teardown = c.connected.size() + 1;
    ASSERT_GE(calls.size(), teardown);
    ExpectTeardownCalls(calls, calls.size() - teardown, c.connected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnloadDuringALongCall,
    ::testing::Values(
        LongCallCase{"Connection", "ConnectDelayMs.3.4=4000\n", "ProConnect", 2, {"2.3", "3.4"}},
        LongCallCase{"Exchange", "AnswerDelayMs.D100=4000\n", "ProExchange", 1, {"2.3"}},
        LongCallCase{"Initialisation", "InitDelayMs=4000\n", "ProInit", 1, {"2.3"}}),
    [](const ::testing::TestParamInfo<LongCallCase> &info) {
        return std::string(info.param.name);
    });

// With the trace on, the timer belongs to the thread that initialised, and
// only that thread may kill it. An unload from another thread tears down all
// the same and really unloads the library; the timer's later ticks on its
// own thread find nothing to run. Loaded again, from that other thread, the
// library is as fresh as at a first load: a third thread's call gets an
// answer, initialises anew and finds no session of before.
TEST(ProcessEnd, ReloadAfterAnUnloadFromAnotherThreadStartsAfresh) {
    if (IsChild()) {
        alignas(OrmixLibrary) static unsigned char storage[sizeof(OrmixLibrary)];
        OrmixLibrary *ormix = new (storage) OrmixLibrary;
        uint16_t session = 0;
        uint8_t lad = 0;
        if (!ormix->Load() || ormix->OuvrirSession("APP1", "L311", &session, &lad) != RC_OK)
            platform::EndProcess(90);
        bool reloaded = false;
        std::thread([ormix, &reloaded] {
            ormix->Unload();
            reloaded = ormix->Load();
        }).join();
        if (!reloaded) platform::EndProcess(91);
        uint16_t version = 0xFFFF, opened = 0xFFFF;
        std::thread([ormix, &version, &opened] {
            uint8_t text[4];
            uint8_t table[8 * 4];
            uint16_t count = 4;
            version = ormix->LireVersion(text, &count, table);
            uint16_t again = 0;
            uint8_t againLad = 0;
            opened = ormix->OuvrirSession("APP1", "L311", &again, &againLad);
        }).join();
        if (version != RC_OK) platform::EndProcess(92);
        if (opened != RC_OK) platform::EndProcess(93);  // RC_ALREADY_OPEN: the old state
        std::string path = ormix->Path();
        ormix->Unload();
        platform::EndProcess(platform::IsDynamicLibraryLoaded(path.c_str()) ? 94 : kChildExitCode);
    }
    TempDir work;
    RoadSetup setup("[TRACE]\nFreqEnreg=1\n[DIR]\nDirExe=" + work.path().string() +
                    platform::PathSeparator() + "\n");
    ExpectEndedByItself(RunChild(true), 20000);
    std::vector<SimCall> calls = setup.Calls();
    // Each load initialised the protocol and connected L311's channel; each
    // unload tore everything down.
    EXPECT_EQ(CountSimCalls(calls, "ProInit"), 2u);
    EXPECT_EQ(CountSimCalls(calls, "ProConnect"), 2u);
    EXPECT_EQ(CountSimCalls(calls, "ProDisconnect"), 2u);
    EXPECT_EQ(CountSimCalls(calls, "ProTermin"), 2u);
}

// Round after round: loaded, initialised and given a session on this thread
// with the trace timer on, unloaded from another thread. Every unload tears
// down (the trace file goes with a clean teardown) and takes the library
// away; every load starts afresh. This thread dispatches its messages before
// an unload (the timer ticks into the library) and after one (the orphaned
// timer's tick must find nothing to run, and is gone afterwards).
TEST(ProcessEnd, UnloadsFromAnotherThreadWithTheTraceOnTearDownEveryRound) {
    TempDir work;
    RoadSetup setup("[TRACE]\nFreqEnreg=1\n[DIR]\nDirExe=" + work.path().string() +
                    platform::PathSeparator() + "\n");
    std::filesystem::path trace = work.path() / "ormix.trc";
    OrmixLibrary ormix;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(ormix.Load()) << ormix.Error();
        uint16_t session = 0;
        uint8_t lad = 0;
        ASSERT_EQ(ormix.OuvrirSession("APP1", "L311", &session, &lad), RC_OK) << "round " << round;
        EXPECT_EQ(session, 1) << "round " << round;
        EXPECT_TRUE(std::filesystem::exists(trace)) << "round " << round;
        if (round == 0) platform::DispatchThreadMessages(1100);
        size_t before = setup.Calls().size();
        std::string path = ormix.Path();
        std::thread([&ormix] { ormix.Unload(); }).join();
        EXPECT_FALSE(platform::IsDynamicLibraryLoaded(path.c_str())) << "round " << round;
        ExpectTeardownCalls(setup.Calls(), before, {"2.3"});
        EXPECT_FALSE(std::filesystem::exists(trace)) << "round " << round;
        if (round == 1) platform::DispatchThreadMessages(1100);
    }
}

// Ending the process runs the same teardown, in bounded time, before the
// protocol library is finalised. Windows finalises the libraries this one
// loaded before it tells this one of the end: the teardown makes no call
// into them there.
TEST(ProcessEnd, ExitWithSessionsOpen) {
    if (IsChild()) {
        ChildRoad(true);
        platform::EndProcess(kChildExitCode);
    }
    RoadSetup setup("");
    ExpectEndedByItself(RunChild(true), 10000);
    std::vector<SimCall> calls = setup.Calls();
    size_t released = CountSimCalls(calls, "ProSetExclusivity");
    ASSERT_GE(released, 1u);
    // Everything up to the last ProSetExclusivity is the child's own work.
    size_t last = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].entryPoint == "ProSetExclusivity") last = i + 1;
    if (platform::ProcessEndReachesProtocolLibraries()) {
        ExpectTeardownCalls(calls, last, {"2.3", "3.4"});
    } else {
        EXPECT_EQ(calls.size(), last) << calls.back();
    }
}

// Another thread waits in the library's exchange (for a minute) when the
// process ends: the end is not held up by it, and nothing crashes.
TEST(ProcessEnd, ExitWhileAnExchangeWaits) {
    if (IsChild()) {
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
    ExpectEndedByItself(RunChild(false), 15000);
    EXPECT_EQ(CountSimCalls(setup.Calls(), "ProExchange"), 1u);
}

// The protocol library ends the process from inside an exchange: that
// exchange never comes back, and the teardown does not wait for it. Where
// the teardown reaches the libraries at process end, it runs at once and in
// full: the exchange's own channel is disconnected with the other one, then
// the library is terminated.
TEST(ProcessEnd, ExitFromInsideAnExchange) {
    if (IsChild()) {
        OrmixLibrary *ormix = ChildRoad(true);
        const uint8_t command[1] = {0x01};
        uint32_t commandLength = 1;
        uint8_t answer[8];
        uint32_t answerLength = sizeof answer;
        ormix->Echange(1, 0, command, &commandLength, answer, &answerLength);
        platform::EndProcess(94);  // the exchange came back
    }
    RoadSetup setup("ExchangeExits=" + std::to_string(kChildExitCode) + "\n");
    ExpectEndedByItself(RunChild(false), 10000);
    std::vector<SimCall> calls = setup.Calls();
    size_t exchanged = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].entryPoint == "ProExchange") exchanged = i + 1;
    ASSERT_NE(exchanged, 0u);
    if (platform::ProcessEndReachesProtocolLibraries()) {
        ExpectTeardownCalls(calls, exchanged, {"2.3", "3.4"});
    } else {
        EXPECT_EQ(calls.size(), exchanged) << calls.back();
    }
}

// Another thread holds the gate when the process ends: it is inside the
// library's connection of a channel (for a minute), which runs with the gate
// held.
TEST(ProcessEnd, ExitWhileAConnectionHoldsTheGate) {
    if (IsChild()) {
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
    ExpectEndedByItself(RunChild(false), 15000);
    EXPECT_EQ(CountSimCalls(setup.Calls(), "ProConnect"), 2u);
}

// The teardown's own protocol calls never return (a minute is longer than any
// test may take): the process ends all the same, in bounded time. Where the
// teardown reaches the libraries at process end, it did make the call.
struct HangingTeardownCase {
    const char *name;
    const char *simSettings;  // the delay follows
    const char *entryPoint;
    const char *channel;  // of the disconnection that hangs
};
void PrintTo(const HangingTeardownCase &c, std::ostream *out) {
    *out << c.name;
}

class ExitWhileTheTeardownHangs : public ::testing::TestWithParam<HangingTeardownCase> {};

TEST_P(ExitWhileTheTeardownHangs, EndsInBoundedTime) {
    if (IsChild()) {
        ChildRoad(true);
        platform::EndProcess(kChildExitCode);
    }
    RoadSetup setup(std::string(GetParam().simSettings) + std::to_string(kLongDelayMs) + "\n");
    ExpectEndedByItself(RunChild(false), 20000);
    size_t made = 0;
    for (const SimCall &call : SimCallsOf(setup.Calls(), GetParam().entryPoint))
        made += GetParam().channel[0] == '\0' || ChannelOf(call) == GetParam().channel;
    EXPECT_EQ(made, platform::ProcessEndReachesProtocolLibraries() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ExitWhileTheTeardownHangs,
    ::testing::Values(HangingTeardownCase{"Termination", "TerminDelayMs=", "ProTermin", ""},
                      HangingTeardownCase{"Disconnection",
                                          "DisconnectDelayMs.3.4=", "ProDisconnect", "3.4"}),
    [](const ::testing::TestParamInfo<HangingTeardownCase> &info) {
        return std::string(info.param.name);
    });

// The trace file at process end: deleted when the teardown is clean, as at
// an unload. The session on the channel walked last decides: its
// disconnection's code is the teardown's. Where the protocol libraries are
// finalised before the manager hears of the end, that disconnection cannot
// run, so a session there keeps the file; a session on another channel and
// no session at all do not.
struct TraceAtEndCase {
    const char *name;
    const char *lad;  // the LAD of the child's one session; empty for none
    bool keptWithoutLibraries;
};
void PrintTo(const TraceAtEndCase &c, std::ostream *out) {
    *out << c.name;
}

class TraceFileAtProcessEnd : public ::testing::TestWithParam<TraceAtEndCase> {};

TEST_P(TraceFileAtProcessEnd, GoesWhenTheTeardownIsClean) {
    // Beside the simulated library's log, which the child finds.
    auto traceFile = [] {
        return std::filesystem::path(Environment(kSimLogVariable)).parent_path() / "work" /
               "ormix.trc";
    };
    if (IsChild()) {
        alignas(OrmixLibrary) static unsigned char storage[sizeof(OrmixLibrary)];
        OrmixLibrary *ormix = new (storage) OrmixLibrary;
        if (!ormix->Load()) platform::EndProcess(90);
        uint16_t session = 0, held = 0;
        uint8_t lad = 0;
        if (GetParam().lad[0] == '\0') {
            if (ormix->FermerSession(1, &held) != RC_NO_SUCH_NUMBER) platform::EndProcess(91);
        } else if (ormix->OuvrirSession("APP1", GetParam().lad, &session, &lad) != RC_OK) {
            platform::EndProcess(91);
        }
        if (!platform::CanOpenForReading(traceFile().string().c_str())) platform::EndProcess(94);
        platform::EndProcess(kChildExitCode);
    }
    RoadSetup setup("");
    std::filesystem::create_directories(setup.installation.Root().Child("work"));
    EXPECT_TRUE(setup.installation.WriteIni(
        road::RoadIni(setup.log, "") +
        "[DIR]\nDirExe=" + setup.installation.Root().Child("work").string() +
        platform::PathSeparator() + "\n[TRACE]\nFreqEnreg=60\n"));
    ExpectEndedByItself(RunChild(true), 10000);
    const bool kept =
        GetParam().keptWithoutLibraries && !platform::ProcessEndReachesProtocolLibraries();
    EXPECT_EQ(platform::CanOpenForReading(traceFile().string().c_str()), kept);
}

INSTANTIATE_TEST_SUITE_P(Sessions, TraceFileAtProcessEnd,
                         ::testing::Values(TraceAtEndCase{"None", "", false},
                                           TraceAtEndCase{"OnAnotherChannel", "D405", false},
                                           TraceAtEndCase{"OnTheChannelWalkedLast", "L311", true}),
                         [](const ::testing::TestParamInfo<TraceAtEndCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ormix_test
