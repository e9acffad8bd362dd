// The trace file: written at initialisation and every FreqEnreg ticks,
// deleted at a clean unload, left alone when periodic dumping is off.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "lifecycle_e2e_fixture.h"
#include "test_platform.h"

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

// ------------------------------------------------- the file's owner and mode

namespace fs = std::filesystem;

constexpr fs::perms kTraceMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

// The dump replaces the file (a reader holding the old one open keeps
// reading the old bytes), and the new file has the old one's owner, group
// and mode; another owner where this account may give files away.
TEST_F(TraceTest, AReplacedFileKeepsItsOwnerAndMode) {
    const std::string trace = TracePath().string();
    ASSERT_TRUE(WriteWholeFile(trace, "old dump"));
    fs::permissions(trace, kTraceMode, fs::perm_options::replace);
    uint32_t owner = 0, group = 0, mode = 0;
    if (!platform::FileOwnerAndMode(trace.c_str(), &owner, &group, &mode))
        GTEST_SKIP() << "files have no owner and mode here";
    if (platform::SetFileOwner(trace.c_str(), 4242, 4343)) {
        owner = 4242;
        group = 4343;
    }
    std::ifstream old(trace, std::ios::binary);
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=60\n");
    Initialise();
    EXPECT_EQ(ReadWholeFile(trace).size(), kConfigBytes);
    std::string oldBytes((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(oldBytes, "old dump") << "the file was written in place, not replaced";
    uint32_t nowOwner = 0, nowGroup = 0, nowMode = 0;
    ASSERT_TRUE(platform::FileOwnerAndMode(trace.c_str(), &nowOwner, &nowGroup, &nowMode));
    EXPECT_EQ(nowOwner, owner);
    EXPECT_EQ(nowGroup, group);
    EXPECT_EQ(nowMode, 0640u);
}

// Where permissions are access lists: the replacing file has the old one's
// owner, group and access list (here one of its own, not the one the
// directory hands down to new files), and stays hidden.
TEST_F(TraceTest, AReplacedFileKeepsItsAccessListAndAttributes) {
    const std::string trace = TracePath().string();
    ASSERT_TRUE(WriteWholeFile(trace, "old dump"));
    std::string inherited;
    bool hidden = false;
    if (!platform::FileAccessList(trace.c_str(), &inherited, &hidden))
        GTEST_SKIP() << "files have no access lists here";
    ASSERT_TRUE(platform::GiveFileAnAccessListOfItsOwn(trace.c_str(), true));
    std::string own;
    ASSERT_TRUE(platform::FileAccessList(trace.c_str(), &own, &hidden));
    ASSERT_NE(own, inherited) << "the file's own list shows no difference here";
    ASSERT_TRUE(hidden);
    // A second name keeps the old file in sight (a reader holding it open
    // would keep the new file from being moved over it here).
    const fs::path second = WorkDirectory() / "second name";
    std::error_code error;
    fs::create_hard_link(trace, second, error);
    if (error) GTEST_SKIP() << "files have one name here: " << error.message();
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=60\n");
    Initialise();
    EXPECT_EQ(ReadWholeFile(trace).size(), kConfigBytes);
    EXPECT_EQ(ReadWholeFile(second), "old dump") << "the file was written in place, not replaced";
    std::string now;
    ASSERT_TRUE(platform::FileAccessList(trace.c_str(), &now, &hidden));
    EXPECT_EQ(now, own);
    EXPECT_TRUE(hidden);
}

// A directory the process may not write, as an administrator may set one up
// with the trace file made beforehand: a plain file there is rewritten in
// place at each dump and keeps its owner and mode; a link there is not
// followed, a FIFO not waited for, and neither is replaced.
enum class Occupant { kFile, kLink, kFifo };

struct OccupantCase {
    const char *name;
    Occupant occupant;
};
void PrintTo(const OccupantCase &c, std::ostream *out) {
    *out << c.name;
}

class ReadOnlyDirectoryTest : public TraceTest, public ::testing::WithParamInterface<OccupantCase> {
   protected:
    void TearDown() override {
        std::error_code error;
        fs::permissions(WorkDirectory(), fs::perms::owner_all, fs::perm_options::add, error);
    }
};

TEST_P(ReadOnlyDirectoryTest, APlainFileGetsEveryDumpInPlace) {
    const Occupant occupant = GetParam().occupant;
    const fs::path trace = TracePath();
    const fs::path victim = installation_.Root().Child("victim");
    ASSERT_TRUE(WriteWholeFile(victim, "precious"));
    std::error_code error;
    switch (occupant) {
        case Occupant::kFile:
            ASSERT_TRUE(WriteWholeFile(trace, "an older and longer dump than the next one"));
            fs::permissions(trace, kTraceMode, fs::perm_options::replace);
            break;
        case Occupant::kLink:
            fs::create_symlink(victim, trace, error);
            if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
            break;
        case Occupant::kFifo:
            if (!platform::MakeFifo(trace.string().c_str())) GTEST_SKIP() << "no FIFOs here";
            break;
    }
    Start("", DirExeLine() + "[TRACE]\nFreqEnreg=1\n");
    fs::permissions(WorkDirectory(),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    // One thread initialises, and so owns the timer: the timer's ticks come
    // from it, or from a thread it starts.
    std::string skip;
    std::string first;
    std::string later;
    uint16_t code = 0;
    std::thread([&] {
        const fs::path probe = WorkDirectory() / "probe";
        if (!platform::DropFilePermissionOverride()) {
            skip = "this account's power over file permissions cannot be dropped";
        } else if (WriteWholeFile(probe, "x")) {
            fs::remove(probe, error);
            skip = "directory permissions do not stop this account";
        }
        if (!skip.empty()) return;
        uint16_t held = 0;
        code = ormix_.FermerSession(1, &held);
        if (occupant != Occupant::kFile) {
            LetTicksRun(1500);
            return;
        }
        first = ReadWholeFile(trace);
        uint16_t session = 0;
        uint8_t lad = 0;
        if (ormix_.OuvrirSession("APP", "LECT1", &session, &lad) == RC_OK)
            later = WaitForFile(trace, kSessionBytes + kConfigBytes);
    }).join();
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(code, RC_NO_SUCH_NUMBER);
    size_t names = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(WorkDirectory())) {
        (void)entry;
        ++names;
    }
    EXPECT_EQ(names, 1u) << "something beside the trace file";
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    switch (occupant) {
        case Occupant::kFile: {
            EXPECT_EQ(first.size(), kConfigBytes);
            ASSERT_EQ(later.size(), kSessionBytes + kConfigBytes) << "no periodic dump";
            EXPECT_EQ(later[0], '$');
            uint32_t owner = 0, group = 0, mode = 0;
            if (platform::FileOwnerAndMode(trace.string().c_str(), &owner, &group, &mode)) {
                EXPECT_EQ(mode, 0640u);
            }
            break;
        }
        case Occupant::kLink: EXPECT_TRUE(fs::is_symlink(fs::symlink_status(trace))); break;
        case Occupant::kFifo: EXPECT_TRUE(fs::is_fifo(fs::symlink_status(trace))); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Occupants, ReadOnlyDirectoryTest,
                         ::testing::Values(OccupantCase{"PlainFile", Occupant::kFile},
                                           OccupantCase{"Link", Occupant::kLink},
                                           OccupantCase{"Fifo", Occupant::kFifo}),
                         [](const ::testing::TestParamInfo<OccupantCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ormix_test
