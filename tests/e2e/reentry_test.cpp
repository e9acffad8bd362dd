// A protocol library that calls back into the manager from inside an entry
// point. The entry points run with the manager's gate held refuse every such
// call at once with 0x0001 and change nothing; from inside ProInit, which
// runs with the gate given up, every call that would wait for the
// initialisation is refused the same way, and LireVersion answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_road.h"
#include "platform/platform.h"
#include "platform/testing.h"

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

}  // namespace
}  // namespace road
}  // namespace ormix_test
