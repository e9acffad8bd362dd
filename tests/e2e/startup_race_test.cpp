// Calls that arrive while the first initialisation gives the gate up around
// a slow ProInit. They wait for the initialisation to end, so that none of
// them uses a channel the rest of the initialisation has not yet made ready:
// every channel's session count equals its open sessions and every channel
// is connected once, with its own characteristics.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "protocol_ini.h"
#include "sim_log.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

std::string Lib(const std::string &stem) {
    return SimLibraryCopyName(stem);
}

class StartupRaceTest : public ::testing::Test {
   protected:
    void SetUp() override {
        log_ = installation_.Root().Child("sim.log");
        platform::SetEnvironmentValue(kSimLogVariable, log_.string().c_str());
        for (const char *stem : {"p7", "p8"})
            ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName(), Lib(stem)));
    }

    uint16_t Open(const std::string &application, const std::string &lad, uint16_t *session) {
        uint8_t ladNumber = 0;
        return ormix_.OuvrirSession(application.c_str(), lad.c_str(), session, &ladNumber);
    }

    // sessionCount of every channel by Index, read through usDump.
    std::map<std::string, uint16_t> SessionCounts(uint16_t asker) {
        std::map<std::string, uint16_t> counts;
        uint16_t position = 1;
        while (position != 0) {
            uint8_t record[128];
            uint16_t length = sizeof record;
            if (ormix_.usDump(2, asker, &position, &length, record) != RC_OK) {
                ADD_FAILURE() << "usDump";
                break;
            }
            if (length == ORMIX_CHANNEL_RECORD_SIZE) {
                counts[std::string(reinterpret_cast<const char *>(record + 1))] =
                    uint16_t(record[49] | record[50] << 8);
            }
        }
        return counts;
    }

    Installation installation_;
    OrmixLibrary ormix_;
    std::filesystem::path log_;
};

// Channels walked C (protocol 7), B (protocol 8, slow ProInit), A (7): while
// protocol 8 initialises, protocol 7 is initialised already but A is not yet
// ready. A session opened on A meanwhile waits, then connects A with its
// characteristics; the count survives the rest of the initialisation.
TEST_F(StartupRaceTest, SessionOpenedDuringASlowProInitWaitsForTheChannel) {
    ASSERT_TRUE(installation_.WriteIni(
        ProtocolIni({{1, "1", 7, "A", "9600,8,N,1"}, {1, "2", 8, "B"}, {1, "3", 7, "C"}},
                    {{7, Lib("p7")}, {8, Lib("p8")}}, "[SIM8]\nInitDelayMs=500\n")));
    ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
    uint16_t initResult = 0xFFFF;
    std::thread initialiser([&] {
        uint16_t propagErr = 0;
        initResult = ormix_.InitOrmix(0, 0, &propagErr);
    });
    ASSERT_TRUE(WaitForSimCalls(log_, "ProInit", 2));
    uint16_t first = 0, second = 0;
    EXPECT_EQ(Open("APP1", "A", &first), RC_OK);
    initialiser.join();
    EXPECT_EQ(initResult, RC_OK);
    EXPECT_EQ(Open("APP2", "A", &second), RC_OK);

    std::vector<SimCall> connects = SimCallsOf(ReadSimLog(log_), "ProConnect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].Number("port"), 1u);
    std::vector<uint8_t> characteristics = connects[0].Bytes("characteristics");
    ASSERT_EQ(characteristics.size(), 30u);
    EXPECT_EQ(std::string(characteristics.begin(), characteristics.begin() + 10), "9600,8,N,1");
    EXPECT_EQ(SessionCounts(first)["1"], 2);

    uint16_t held = 0;
    EXPECT_EQ(ormix_.FermerSession(first, &held), RC_OK);
    EXPECT_EQ(CountSimCalls(ReadSimLog(log_), "ProDisconnect"), 0u) << "disconnected under APP2";
    EXPECT_EQ(ormix_.FermerSession(second, &held), RC_OK);
    EXPECT_EQ(CountSimCalls(ReadSimLog(log_), "ProDisconnect"), 1u);
}

// Sixteen threads make their first calls at once, each opening sessions on
// every channel, with two protocols whose ProInit takes 30 ms.
TEST_F(StartupRaceTest, FirstCallStormLeavesCountsEqualToOpenSessions) {
    constexpr int kThreads = 16;
    const std::vector<std::string> lads = {"A", "B", "C", "D"};
    ASSERT_TRUE(installation_.WriteIni(
        ProtocolIni({{1, "1", 7, "A"}, {1, "2", 8, "B"}, {1, "3", 7, "C"}, {1, "4", 8, "D"}},
                    {{7, Lib("p7")}, {8, Lib("p8")}}, "[SIM]\nInitDelayMs=30\n")));
    ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
    std::atomic<int> ready{0};
    std::vector<std::vector<uint16_t>> codes(kThreads);
    std::vector<uint16_t> anySession(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (const std::string &lad : lads) {
                uint16_t session = 0;
                codes[t].push_back(Open("T" + std::to_string(t), lad, &session));
                if (session != 0) anySession[t] = session;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(codes[t], std::vector<uint16_t>(lads.size(), RC_OK)) << "thread " << t;
    }
    std::map<std::string, uint16_t> counts = SessionCounts(anySession[0]);
    for (const char *index : {"1", "2", "3", "4"}) EXPECT_EQ(counts[index], kThreads) << index;
    std::vector<SimCall> connects = SimCallsOf(ReadSimLog(log_), "ProConnect");
    std::map<uint64_t, int> perPort;
    for (const SimCall &connect : connects) ++perPort[connect.Number("port")];
    EXPECT_EQ(perPort, (std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

}  // namespace
}  // namespace ormix_test
