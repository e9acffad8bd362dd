// A process forked from one that uses the manager. The sessions and the
// protocol libraries' connections are the parent's: the child refuses every
// call at once (RC_NOT_INITIALISED, nothing changed), and its end tears
// nothing down. It never hangs, whatever the parent's threads were doing at
// the fork: the trace timer waiting for its next tick, or a call holding the
// gate inside a protocol library. A child forked before the parent's first
// call has nothing of the parent's: it initialises and works as a process of
// its own. Windows has no fork; these cases are skipped there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client_road.h"
#include "platform/platform.h"
#include "sandbox/child.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

constexpr int kRefusedEverything = 7;
constexpr int kWorkedAsAnyProcess = 6;

// In the child: every exported function refuses. The exit code names the
// first one that did not (10 + its place), or says that all did.
int CallEverything(void *argument) {
    OrmixLibrary &ormix = *static_cast<OrmixLibrary *>(argument);
    uint16_t session = 0, held = 0, exclusivity = 0, length = 8, count = 4, position = 1;
    uint8_t lad = 0, bytes[64] = {}, version[4], table[32];
    uint32_t commandLength = 2, answerLength = sizeof bytes;
    char application[17], resource[9];
    const uint16_t codes[] = {
        ormix.OuvrirSession("APP9", "L312", &session, &lad),
        ormix.FermerSession(1, &held),
        ormix.DebutExclusivite("1:3", application, resource, &exclusivity),
        ormix.FinExclusivite(1),
        ormix.EcritContexte(1, 1, bytes, &length),
        ormix.LitContexte(1, 1, bytes, &length),
        ormix.usDump(2, 1, &position, &length, bytes),
        ormix.Echange(1, 0, bytes, &commandLength, bytes, &answerLength),
        ormix.LireVersion(version, &count, table),
        ormix.InitOrmix(0, 0, nullptr),
    };
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        if (codes[i] != RC_NOT_INITIALISED) return 10 + static_cast<int>(i);
    return kRefusedEverything;
}

// In the child of a parent that never called the manager: the first call
// initialises, and the child works as any process does.
int WorkAsAnyProcess(void *argument) {
    OrmixLibrary &ormix = *static_cast<OrmixLibrary *>(argument);
    uint16_t session = 0, held = 0xFFFF, count = 4;
    uint8_t lad = 0, version[4], table[32];
    if (ormix.OuvrirSession("APP9", "L311", &session, &lad) != RC_OK) return 11;
    if (ormix.LireVersion(version, &count, table) != RC_OK || count == 0) return 12;
    if (ormix.FermerSession(session, &held) != RC_OK) return 13;
    if (ormix.InitOrmix(0, 0, nullptr) != RC_FAILED) return 14;  // already initialised
    return kWorkedAsAnyProcess;
}

class ForkTest : public road::RoadTest {
   protected:
    std::string SimSettings() const override {
        return "ConnectDelayMs.3.4=3000\n[TRACE]\nFreqEnreg=1\n[DIR]\nDirExe=" +
               installation_.Root().path().string() + platform::PathSeparator() + "\n";
    }
    // Forks; the child runs `child` and ends through exit with `expected`.
    void ExpectTheChildEnds(int (*child)(void *), int expected) {
        ormix::sandbox::ChildStart start;
        start.body = child;
        start.context = &ormix_;
        start.ending = ormix::sandbox::ChildEnding::kThroughExit;
        ormix::sandbox::ChildEnd end = {};
        if (!ormix::sandbox::RunChild(start, 20000, &end))
            GTEST_SKIP() << "no fork on this platform";
        EXPECT_TRUE(end.finished) << "the child hung and was killed";
        EXPECT_FALSE(end.crashed) << "the child crashed: " << end.text;
        EXPECT_EQ(static_cast<int>(end.code), expected);
    }
    void ExpectTheChildRefusesAndEnds() { ExpectTheChildEnds(CallEverything, kRefusedEverything); }
};

// The trace timer runs (it has ticked, and its thread waits for the next
// tick) when the parent forks; the parent goes on as before, its channel
// still connected.
TEST_F(ForkTest, WithTheTimerRunning) {
    uint16_t session = Open("APP1", "L311");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ExpectTheChildRefusesAndEnds();
    EXPECT_EQ(CountSimCalls(ReadSimLog(LogPath()), "ProDisconnect"), 0u)
        << "the child disconnected the parent's channel";
    Close(session);
    EXPECT_EQ(CountSimCalls(ReadSimLog(LogPath()), "ProDisconnect"), 1u);
}

// Another thread of the parent holds the gate when it forks: it is inside
// the connection of D405's channel, for three seconds.
TEST_F(ForkTest, WhileAnotherThreadHoldsTheGate) {
    Open("APP1", "L311");
    uint16_t code = 0xFFFF;
    auto ouvrir = ormix_.OuvrirSession;
    std::thread connecting([&code, ouvrir] {
        uint16_t session = 0;
        uint8_t lad = 0;
        code = ouvrir("APP2", "D405", &session, &lad);
    });
    ASSERT_TRUE(WaitForSimCalls(LogPath(), "ProConnect", 2));
    ExpectTheChildRefusesAndEnds();
    connecting.join();
    EXPECT_EQ(code, RC_OK);
    Open("APP3", "L312");
}

// The parent forks before its first call (as a daemon does): the child
// initialises, connects, disconnects at its last session and terminates the
// library at its end, all of its own; the parent, still untouched, then
// initialises in turn.
TEST_F(ForkTest, BeforeTheParentsFirstCallTheChildInitialises) {
    ExpectTheChildEnds(WorkAsAnyProcess, kWorkedAsAnyProcess);
    if (HasFatalFailure() || IsSkipped()) return;
    std::vector<SimCall> calls = ReadSimLog(LogPath());
    EXPECT_EQ(CountSimCalls(calls, "ProInit"), 1u);
    EXPECT_EQ(CountSimCalls(calls, "ProDisconnect"), 1u);
    EXPECT_EQ(CountSimCalls(calls, "ProTermin"), 1u);
    Close(Open("APP1", "L311"));
    EXPECT_EQ(CountSimCalls(ReadSimLog(LogPath()), "ProInit"), 2u);
}

}  // namespace
}  // namespace ormix_test
