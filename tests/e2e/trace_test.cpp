// The trace file: written at initialisation and every FreqEnreg ticks,
// deleted at a clean unload, left alone when periodic dumping is off.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lifecycle_e2e_fixture.h"

namespace ormix_test {
namespace {

constexpr size_t kConfigBytes = 91 + 45 + 55 + 12;  // channel, PAD, LAD, name
constexpr size_t kSessionBytes = 61 + 69;           // application, session

class TraceTest : public LifecycleTest {
   protected:
    std::filesystem::path TracePath(const char *name = "ormix.trc") const {
        return WorkDirectory() / name;
    }
    // Lets the timer tick: POSIX ticks on the library's own thread; Windows
    // delivers ticks while the initialising thread dispatches its messages.
    static void LetTicksRun(uint32_t milliseconds) {
        platform::DispatchThreadMessages(milliseconds);
    }
    void Initialise() { EXPECT_EQ(ormix_.FinExclusivite(0), RC_NO_SUCH_NUMBER); }
    // The file's bytes once it holds `size` of them; a dump rewrites the file
    // from its start, so it is read until it is whole (or time runs out).
    static std::string WaitForFile(const std::filesystem::path &path, size_t size) {
        std::string bytes;
        for (int waited = 0; waited < 6000; waited += 50) {
            bytes = ReadWholeFile(path);
            if (bytes.size() == size) return bytes;
            LetTicksRun(50);
        }
        return bytes;
    }
};

struct PeriodCase {
    const char *name;
    const char *line;
};

class TraceOffTest : public TraceTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(TraceOffTest, NoDumpNoTimerAndAnOldFileIsKept) {
    ASSERT_TRUE(WriteWholeFile(TracePath(), "old"));
    Start("", DirExeLine() + GetParam().line);
    Initialise();
    LetTicksRun(1200);
    EXPECT_EQ(ReadWholeFile(TracePath()), "old");
    ormix_.Unload();  // no timer was started, so the teardown keeps the file
    EXPECT_EQ(ReadWholeFile(TracePath()), "old");
}

INSTANTIATE_TEST_SUITE_P(Periods, TraceOffTest,
                         ::testing::Values(PeriodCase{"Absent", ""},
                                           PeriodCase{"Zero", "[TRACE]\nFreqEnreg=0\n"},
                                           PeriodCase{"LowBitsZero", "[TRACE]\nFreqEnreg=65536\n"}),
                         [](const ::testing::TestParamInfo<PeriodCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(TraceTest, FirstDumpAtInitialisationThenPeriodicDumpsShowSessions) {
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=1\n");
    Initialise();
    std::string first = ReadWholeFile(TracePath());
    ASSERT_EQ(first.size(), kConfigBytes);
    EXPECT_EQ(first[0], '-');
    uint16_t session = 0;
    uint8_t lad = 0;
    ASSERT_EQ(ormix_.OuvrirSession("APP", "LECT1", &session, &lad), RC_OK);
    std::string later = WaitForFile(TracePath(), kSessionBytes + kConfigBytes);
    ASSERT_EQ(later.size(), kSessionBytes + kConfigBytes);
    EXPECT_EQ(later[0], '$');
    EXPECT_EQ(later.substr(1, 4), std::string("APP\0", 4));
    EXPECT_EQ(later[61], '#');
    // The configuration entries follow, the channel now counting one session.
    std::string config = later.substr(kSessionBytes);
    EXPECT_EQ(config[1 + 49], 1);
    config[1 + 49] = 0;
    EXPECT_EQ(config, first);
    // A clean teardown deletes the file.
    ormix_.Unload();
    EXPECT_FALSE(FileExists(TracePath()));
}

TEST_F(TraceTest, WindowsTicksNeedTheInitialisingThreadToDispatch) {
    if (!platform::TimerTicksNeedDispatch()) GTEST_SKIP() << "ticks come from a timer thread here";
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=1\n");
    Initialise();
    uint16_t session = 0;
    uint8_t lad = 0;
    ASSERT_EQ(ormix_.OuvrirSession("APP", "LECT1", &session, &lad), RC_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // no dispatching
    EXPECT_EQ(ReadWholeFile(TracePath()).size(), kConfigBytes);
    EXPECT_EQ(WaitForFile(TracePath(), kSessionBytes + kConfigBytes).size(),
              kSessionBytes + kConfigBytes);
}

TEST_F(TraceTest, InitOrmixNamesTheFileAfterTheSelection) {
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=5\n");
    EXPECT_EQ(ormix_.InitOrmix(1, 3, nullptr), RC_OK);
    EXPECT_EQ(ReadWholeFile(TracePath("ormix103.trc")).size(), kConfigBytes);
    EXPECT_FALSE(FileExists(TracePath()));
}

TEST_F(TraceTest, MissingDirectoryMeansNoDumpAndNoError) {
    Start("", "[DIR]\nDirExe=" + (WorkDirectory() / "missing").string() +
                  platform::PathSeparator() + "\n[TRACE]\nFreqEnreg=1\n");
    Initialise();
    LetTicksRun(1500);
    EXPECT_FALSE(FileExists(WorkDirectory() / "missing"));
    // Once the directory exists, the next tick writes the file.
    std::filesystem::create_directories(WorkDirectory() / "missing");
    EXPECT_EQ(WaitForFile(WorkDirectory() / "missing" / "ormix.trc", kConfigBytes).size(),
              kConfigBytes);
}

}  // namespace
}  // namespace ormix_test
