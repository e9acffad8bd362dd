// A protocol library that calls back into the manager from inside an entry
// point. The entry points run with the manager's gate held refuse every such
// call at once with 0x0001 and change nothing; from inside ProInit, which
// runs with the gate given up, every call that would wait for the
// initialisation is refused the same way, and LireVersion answers. From
// inside ProExchange, which runs with the gate given up too, a call is
// served as another thread's would be, but InitOrmix and a call that would
// wait for that very exchange are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_road.h"
#include "platform/platform.h"
#include "test_platform.h"

namespace ormix_test {
namespace road {
namespace {

namespace platform = ormix::platform;

// The codes of the ten calls, in the order the simulated library makes them:
// OuvrirSession, FermerSession, DebutExclusivite, FinExclusivite,
// EcritContexte, LitContexte, usDump, Echange, LireVersion, InitOrmix.
const char *const kAllRefused = "0001,0001,0001,0001,0001,0001,0001,0001,0001,0001";

struct ReentryCase {
    const char *name;
    const char *setting;     // in the simulated library's section
    const char *entryPoint;  // whose log line shows the codes
    const char *codes;
};

void PrintTo(const ReentryCase &c, std::ostream *out) {
    *out << c.name;
}

class ReentryTest : public RoadTest, public ::testing::WithParamInterface<ReentryCase> {
   protected:
    std::string SimSettings() const override { return GetParam().setting; }
    void SetUp() override {
        platform::SetEnvironmentValue("ORMIX_SIM_MANAGER", OrmixLibrary::DefaultPath().c_str());
        // ProIdentify comes before ProInit: the environment is its setting,
        // and names its log.
        if (std::string(GetParam().entryPoint) == "ProIdentify") {
            platform::SetEnvironmentValue("ORMIX_SIM_IDENTIFY_CALLS_BACK", "1");
            platform::SetEnvironmentValue(kSimLogVariable, LogPath().string().c_str());
        }
        RoadTest::SetUp();
    }
    void TearDown() override {
        platform::UnsetEnvironmentValue("ORMIX_SIM_IDENTIFY_CALLS_BACK");
        platform::UnsetEnvironmentValue(kSimLogVariable);
        platform::UnsetEnvironmentValue("ORMIX_SIM_MANAGER");
    }
};

// The application's own road: every entry point is reached once, and each
// call of the application does what it would do without the callbacks.
TEST_P(ReentryTest, CallsFromInsideAnEntryPointAreRefusedAtOnce) {
    const ReentryCase &c = GetParam();
    uint16_t session = Open("APP", "L311");
    ASSERT_EQ(session, 1);
    uint16_t exclusivity = Take(session, 3);
    ASSERT_EQ(exclusivity, 1);
    EXPECT_EQ(Exchange(session, {0x01}), RC_OK);
    // Nothing the callbacks asked for happened: one application, one session.
    std::vector<Record> sessions = Walk(1, session);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].Text(0, 17), "APP");
    Release(exclusivity);
    Close(session);
    ormix_.Unload();

    std::vector<SimCall> calls = SimCallsOf(ReadSimLog(LogPath()), c.entryPoint);
    ASSERT_FALSE(calls.empty()) << c.entryPoint;
    EXPECT_EQ(calls[0].Text("callbacks"), c.codes) << calls[0];
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, ReentryTest,
    ::testing::Values(ReentryCase{"Identify", "", "ProIdentify", kAllRefused},
                      ReentryCase{"Connect", "ConnectCallsBack=1\n", "ProConnect", kAllRefused},
                      ReentryCase{"SetExclusivity", "SetExclusivityCallsBack=1\n",
                                  "ProSetExclusivity", kAllRefused},
                      ReentryCase{"ReleaseExclusivity", "ReleaseExclusivityCallsBack=1\n",
                                  "ProReleaseExclusivity", kAllRefused},
                      ReentryCase{"Disconnect", "DisconnectCallsBack=1\n", "ProDisconnect",
                                  kAllRefused},
                      ReentryCase{"Termin", "TerminCallsBack=1\n", "ProTermin", kAllRefused},
                      // LireVersion reports the one library loaded: a table of 0 entries
                      // is too small for it.
                      ReentryCase{"Init", "InitCallsBack=1\n", "ProInit",
                                  "0001,0001,0001,0001,0001,0001,0001,0001,0010,0001"}),
    [](const ::testing::TestParamInfo<ReentryCase> &info) { return std::string(info.param.name); });

// Calls made from inside an exchange, each with the codes they get.
struct ExchangeCallsCase {
    const char *name;
    const char *calls;  // ExchangeCalls of the simulated library
    const char *codes;
};

void PrintTo(const ExchangeCallsCase &c, std::ostream *out) {
    *out << c.name;
}

class CallsFromAnExchange : public RoadTest,
                            public ::testing::WithParamInterface<ExchangeCallsCase> {
   protected:
    // Only the exchanges on L311's channel make the calls.
    std::string SimSettings() const override {
        return std::string("ExchangeCalls.2.3=") + GetParam().calls + "\n";
    }
    void SetUp() override {
        platform::SetEnvironmentValue("ORMIX_SIM_MANAGER", OrmixLibrary::DefaultPath().c_str());
        RoadTest::SetUp();
    }
    void TearDown() override { platform::UnsetEnvironmentValue("ORMIX_SIM_MANAGER"); }
};

// Session 1 of A exchanges on L311 under exclusivity 1; session 2 of B is
// open on L312, on the same channel; session 3 of D holds exclusivity 2 on
// D405, on the other channel.
TEST_P(CallsFromAnExchange, GetTheRulesCode) {
    const ExchangeCallsCase &c = GetParam();
    ASSERT_EQ(Open("A", "L311"), 1);
    ASSERT_EQ(Take(1, 3), 1);
    ASSERT_EQ(Open("B", "L312"), 2);
    ASSERT_EQ(Open("D", "D405"), 3);
    ASSERT_EQ(Take(3, 3), 2);
    EXPECT_EQ(Exchange(1, {0x01}), RC_OK);
    std::vector<SimCall> exchanges = Exchanges();
    ASSERT_FALSE(exchanges.empty());
    // The exchange that made the calls logs after the calls' own.
    EXPECT_EQ(exchanges.back().Text("callbacks"), c.codes) << exchanges.back();

    // Whatever was refused or done, the exchange's session, exclusivity and
    // channel are as they were, its channel was never disconnected, and no
    // initialisation failure is latched: a new session opens.
    std::vector<SimCall> calls = ReadSimLog(LogPath());
    for (const SimCall &call : SimCallsOf(calls, "ProDisconnect"))
        EXPECT_EQ(call.Number("inflight"), 0u) << call;
    EXPECT_EQ(CountSimCalls(calls, "ProInit"), 1u);
    uint16_t session = 0;
    uint8_t lad = 0;
    EXPECT_EQ(ormix_.OuvrirSession("AFTER", "L321", &session, &lad), RC_OK);
    EXPECT_EQ(Exchange(1, {0x02}), RC_OK);
    Release(1);
    Close(1);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, CallsFromAnExchange,
    ::testing::Values(
        // Sessions open and close as from any thread, on the exchange's
        // channel too; its own session holds an exclusivity and stays.
        ExchangeCallsCase{"OpenOnItsChannel", "OuvrirSession C L321;FermerSession 4", "0000,0000"},
        ExchangeCallsCase{"OpenOnAnotherChannel", "OuvrirSession C D405", "0000"},
        ExchangeCallsCase{"OpenItsOwnAgain", "OuvrirSession A A311", "0800"},
        ExchangeCallsCase{"CloseItsOwn", "FermerSession 1", "0004"},
        ExchangeCallsCase{"CloseAnotherOnItsChannel", "FermerSession 2", "0000"},
        // The last session of the other channel: that channel is disconnected.
        ExchangeCallsCase{"CloseTheLastOfAnotherChannel", "FinExclusivite 2;FermerSession 3",
                          "0000,0000"},
        // Exclusivities: the release of the exchange's own would wait for the
        // exchange itself; others are taken and released.
        ExchangeCallsCase{"TakeAndReleaseOnItsChannel", "DebutExclusivite 2:3;FinExclusivite 3",
                          "0000,0000"},
        ExchangeCallsCase{"TakeItsChannel", "DebutExclusivite 2:1", "0004"},
        ExchangeCallsCase{"ReleaseItsOwn", "FinExclusivite 1", "0001"},
        ExchangeCallsCase{"ReleaseOnAnotherChannel", "FinExclusivite 2", "0000"},
        ExchangeCallsCase{"Contexts",
                          "EcritContexte 1 1;LitContexte 1 1;EcritContexte 2 1;LitContexte 2 1",
                          "0000,0000,0000,0000"},
        ExchangeCallsCase{"Dump", "usDump 1 1;usDump 2 1", "0000,0000"},
        // An exchange from inside another, on the other channel or on the
        // same session.
        ExchangeCallsCase{"ExchangeOnAnotherChannel", "Echange 3", "0000"},
        ExchangeCallsCase{"ExchangeOnItsSession", "Echange 1", "0000"},
        ExchangeCallsCase{"Version", "LireVersion 16", "0000"},
        // A second run of the initialisation would rebuild what the exchange
        // stands on and latch 0x0001 for every application.
        ExchangeCallsCase{"Initialise", "InitOrmix 0 0;InitOrmix 2 3", "0001,0001"}),
    [](const ::testing::TestParamInfo<ExchangeCallsCase> &info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace road
}  // namespace ormix_test
