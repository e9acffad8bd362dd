// The call log's machinery: settings, the writer and its bounded buffer,
// rotation, the file's protection; and ormix calls reading a known log.
#include "trace/call_log.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "calls/call_log_reader.h"
#include "commands.h"
#include "core/library_state.h"
#include "file_bytes.h"
#include "json_value.h"
#include "ormix.h"
#include "platform/platform.h"
#include "sandbox/child.h"
#include "temp_dir.h"
#include "test_platform.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ormix {
namespace {

using ormix_tool::CallLogEntry;
using ormix_tool::ParseCallLogLine;

// Holds the writer before its next write until released.
struct WriterGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    // Counted as the hook is entered, before the wait. A value of 2 means that the second write
    // has reached the gate, not that it is done.
    int writes = 0;
};
// One gate for the whole test binary, so its values outlast a test. Tests that depend on the flag
// or the count set them again before they install the hook.
WriterGate gWriter;

// Used as the write hook. It announces its arrival before it waits, so a test can wait for writes
// > 0 while the writer is still held. The wait gives up the mutex, which lets the test take it to
// open the gate. With the gate open the hook only counts.
void SlowWriter() {
    std::unique_lock<std::mutex> lock(gWriter.mutex);
    ++gWriter.writes;
    gWriter.changed.notify_all();
    gWriter.changed.wait(lock, [] { return gWriter.open; });
}

// Gives each test its own directory, ini path and log path, and names the log through the
// environment variable. Starting the log is left to the test, because the ini file and the hook
// have to be in place first.
class CallLogUnitTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetLibraryState();
        std::string ini = dir_.Child("ormix.ini").string();
        // Copies at most kPathCapacity - 1 bytes and fills the unused part of them with zeros, so
        // a shorter path leaves no tail of a longer one set by an earlier test.
        std::strncpy(IniFilePath, ini.c_str(), kPathCapacity - 1);
        logPath_ = dir_.Child("calls.log");
        platform::SetEnvironmentValue(kCallLogVariable, logPath_.string().c_str());
    }
    void TearDown() override {
        // The stop comes before the hook is taken away, so that the last writes still run with the
        // hook the test chose. Many tests have stopped the log themselves by now, and this is then
        // a second stop.
        StopCallLog(false);
        SetCallLogWriteHook(nullptr);
        platform::UnsetEnvironmentValue(kCallLogVariable);
    }
    void WriteIni(const std::string &trace) {
        // The text goes directly under the section head, so each setting must bring its own line
        // end. A failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(ormix_test::WriteWholeFile(IniFilePath, "[TRACE]\n" + trace));
    }
    // One api line of about 100 bytes.
    static void LogOneCall(uint64_t n) {
        // Hands over three functions: one that writes the inputs, one that stands for the call and
        // gives its code, and one for the outputs, of which there are none. The number n lets a
        // test find a given call again, and the fixed padding of 40 characters keeps the line
        // length nearly constant.
        CallLogged(
            CallLogKind::kApi, "FinExclusivite",
            [n](CallLogLine *line) {
                CallLogNumber(line, "exclusivity", n);
                CallLogText(line, "padding", "0123456789012345678901234567890123456789", 40, false);
            },
            [] { return uint16_t(RC_NO_SUCH_NUMBER); }, NoCallLogOutputs);
    }
    std::vector<CallLogEntry> Entries(const std::filesystem::path &path) const {
        std::vector<std::string> unreadable;
        // An unreadable line fails the calling test, so each use of this helper also checks that
        // no line was cut short or run into another.
        std::vector<CallLogEntry> entries = ormix_tool::ReadCallLogFile(path.string(), &unreadable);
        EXPECT_TRUE(unreadable.empty()) << (unreadable.empty() ? "" : unreadable[0]);
        return entries;
    }

    ormix_test::TempDir dir_;
    std::filesystem::path logPath_;
};

TEST_F(CallLogUnitTest, OffWithoutAFileAndAnEmptyVariableWinsOverTheIni) {
    // Three steps settle which setting counts: neither names a file, then the variable is set but
    // empty while the ini names one, then only the ini names one.
    platform::UnsetEnvironmentValue(kCallLogVariable);
    WriteIni("");
    StartCallLog();
    EXPECT_FALSE(CallLogWatching());
    EXPECT_FALSE(CallLogOn());

    WriteIni("CallLog=" + logPath_.string() + "\n");
    platform::SetEnvironmentValue(kCallLogVariable, "");
    StartCallLog();
    EXPECT_FALSE(CallLogOn());

    // Unset is not the same as empty here: once the variable is gone, the same ini file that was
    // overruled above turns the log on.
    platform::UnsetEnvironmentValue(kCallLogVariable);
    StartCallLog();
    EXPECT_TRUE(CallLogOn());
    LogOneCall(1);
    StopCallLog(false);
    EXPECT_EQ(Entries(logPath_).size(), 3u);  // header, the call, closed
}

TEST_F(CallLogUnitTest, AFullBufferDropsAndCountsWhileTheWriterIsHeld) {
    WriteIni("");
    {
        // The gate is shut before the hook is installed and the log started. Otherwise the first
        // write could slip through and the buffer would have time to empty.
        std::lock_guard<std::mutex> lock(gWriter.mutex);
        gWriter.open = false;
    }
    SetCallLogWriteHook(SlowWriter);
    StartCallLog();
    ASSERT_TRUE(CallLogOn());
    // Far more than both halves of the buffer hold. The calls must not wait
    // for the held writer: they finish on their own.
    constexpr uint64_t kCalls = 30000;
    // The calls run on a thread of their own, so the wait below can put a limit of 20 seconds on
    // them. At about 100 bytes a line they come to some 3 MB.
    auto calls = std::async(std::launch::async, [] {
        for (uint64_t n = 1; n <= kCalls; ++n) LogOneCall(n);
    });
    ASSERT_EQ(calls.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    {
        std::unique_lock<std::mutex> lock(gWriter.mutex);
        // The writer took the first half when it filled, and waits.
        EXPECT_TRUE(gWriter.changed.wait_for(lock, std::chrono::seconds(10),
                                             [] { return gWriter.writes > 0; }));
        // Opened before the stop, since what is still buffered has to pass through the held
        // writer. The flag changes under the mutex, so the writer cannot miss the change between
        // testing it and going to sleep.
        gWriter.open = true;
        gWriter.changed.notify_all();
    }
    StopCallLog(false);
    // Each call must turn up in exactly one of two places: as an api line, or in the count of a
    // "dropped" line. If, say, 21000 api lines are in the file, the dropped counts must add up to
    // 9000. There may be several such lines, so they are summed.
    uint64_t written = 0, dropped = 0, droppedLines = 0;
    for (const CallLogEntry &entry : Entries(logPath_)) {
        if (entry.kind == "api") ++written;
        if (entry.function == "dropped") {
            dropped += std::stoull(*entry.Argument("lines"));
            ++droppedLines;
        }
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_GE(droppedLines, 1u);
    EXPECT_EQ(written + dropped, kCalls);
}

TEST_F(CallLogUnitTest, RotatesOnceToDotOneAtTheBound) {
    WriteIni("CallLogMax=2\n");  // KB
    StartCallLog();
    for (uint64_t n = 1; n <= 200; ++n) LogOneCall(n);
    StopCallLog(false);
    std::filesystem::path rotated = logPath_.string() + ".1";
    ASSERT_TRUE(std::filesystem::exists(rotated));
    EXPECT_FALSE(std::filesystem::exists(logPath_.string() + ".2"));
    for (const auto &path : {logPath_, rotated}) {
        SCOPED_TRACE(path.string());
        EXPECT_LE(std::filesystem::file_size(path), 2048u);
        std::vector<CallLogEntry> entries = Entries(path);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].function, "CallLog");  // every file says what it is
        EXPECT_EQ(entries[0].Argument("max"), "2KB");
    }
    // The newest calls are in the file, the ones before them in <file>.1.
    std::vector<CallLogEntry> newest = Entries(logPath_);
    // The last entry is the closing line, so the one before it is the last call logged.
    EXPECT_EQ(newest[newest.size() - 2].Argument("exclusivity"), "200");
}

TEST_F(CallLogUnitTest, ABlockedRotationKeepsTheFileAtItsBoundAndSaysSoOnce) {
    // The .1 name is taken by a directory: the file cannot move there.
    std::filesystem::path rotated = logPath_.string() + ".1";
    std::filesystem::create_directory(rotated);
    WriteIni("CallLogMax=2\n");  // KB
    StartCallLog();
    // About 30000 bytes of lines for a file of 2048, so the bound is reached early and most calls
    // arrive when nothing more can be taken in.
    for (uint64_t n = 1; n <= 300; ++n) LogOneCall(n);
    StopCallLog(false);
    std::vector<CallLogEntry> entries = Entries(logPath_);
    size_t headers = 0, notices = 0;
    for (const CallLogEntry &entry : entries) {
        // The comparison adds 1 when it is true and 0 when it is not.
        headers += entry.function == "CallLog";
        notices += entry.function == "full";
    }
    // A second header would mean that a new file had been begun although the old one could not be
    // moved.
    EXPECT_EQ(headers, 1u);
    EXPECT_EQ(notices, 1u);
    ASSERT_FALSE(entries.empty());
    // After the notice come at most the log's own short lines, where they
    // still fit: the count of the lines lost after it and the closing line.
    // No call's line follows it.
    size_t notice = 0;
    while (notice < entries.size() && entries[notice].function != "full") ++notice;
    // Without a notice the search ends at entries.size(), and the loop below would pass without
    // checking a single entry.
    ASSERT_LT(notice, entries.size());
    for (size_t n = notice + 1; n < entries.size(); ++n) {
        EXPECT_TRUE(entries[n].function == "dropped" || entries[n].function == "closed")
            << entries[n].function;
    }
    // Past the bound by the notice alone.
    EXPECT_LE(std::filesystem::file_size(logPath_), 2048u + 100u);
    EXPECT_TRUE(std::filesystem::is_directory(rotated));

    // Once the name is free the full file moves there, and the next run
    // starts a new one.
    std::filesystem::remove(rotated);
    // Taken before the log starts again, for comparison with the moved file. Equal sizes show that
    // the full file was moved as it stood, with nothing added or cut.
    uintmax_t full = std::filesystem::file_size(logPath_);
    StartCallLog();
    for (uint64_t n = 1; n <= 3; ++n) LogOneCall(n);
    StopCallLog(false);
    EXPECT_EQ(std::filesystem::file_size(rotated), full);
    EXPECT_EQ(Entries(logPath_).size(), 5u);  // header, three calls, closed
}

// One process of FourProcessesOnOneFileKeepTheHistory: logs to the shared
// file at full speed with a small bound.
constexpr const char *kSharedLogVariable = "ORMIX_TEST_SHARED_CALL_LOG";
// Small, so that the processes rotate often: 8192 bytes hold only about 80 lines of LogOneCall.
constexpr uint32_t kSharedMaxKb = 8;

// The result of the lookup is not used. The buffer starts as an empty string, and the test below
// takes empty text to mean that the variable is not set.
std::string EnvironmentText(const char *name) {
    char value[1024] = "";
    platform::EnvironmentValue(name, value, sizeof value);
    return value;
}

// This test plays both parts. The parent finds the shared variable unset, sets it and runs this
// same test in four child processes. A child finds it set, writes its calls to the shared file and
// returns before the parent's part.
TEST_F(CallLogUnitTest, FourProcessesOnOneFileKeepTheHistoryAndTheBound) {
    std::string shared = EnvironmentText(kSharedLogVariable);
    if (!shared.empty()) {  // a child
        // SetUp has pointed the child at a log in its own temporary directory, so the shared path
        // has to replace it before the start. The ini file stays the child's own.
        platform::SetEnvironmentValue(kCallLogVariable, shared.c_str());
        WriteIni("CallLogMax=" + std::to_string(kSharedMaxKb) + "\n");
        StartCallLog();
        for (uint64_t n = 1; n <= 20000; ++n) {
            LogOneCall(n);
            // Ten pauses of 20 ms stretch a child's run by at least 200 ms, which makes it more
            // likely that the four overlap and that the parent sees rotated files.
            if (n % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        StopCallLog(false);
        return;
    }
    // Set before the first thread starts, because the children learn their part from it, and
    // removed only after all threads have been joined.
    platform::SetEnvironmentValue(kSharedLogVariable, logPath_.string().c_str());
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The full name without a wildcard, so a child runs this one test and nothing else.
    std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::atomic<int> running{4};
    std::vector<std::thread> children;
    std::vector<ormix::sandbox::ChildEnd> outcomes(4);
    // int and not bool: a vector<bool> packs its elements into shared bytes, and the threads, each
    // writing its own element, would then race with one another.
    std::vector<int> started(4);
    for (size_t i = 0; i < 4; ++i) {
        // The index is copied because the loop goes on changing it. Everything else is taken by
        // reference and has to outlive the threads, which the join below sees to.
        children.emplace_back([&, i] {
            const char *arguments[] = {filter.c_str()};
            ormix::sandbox::ChildStart start;
            start.arguments = arguments;
            start.count = 1;
            bool ok = ormix::sandbox::RunChild(start, 60000, &outcomes[i]);
            started[i] = ok;
            // Counted down last, once the child's outcome is stored. The sampling loop runs until
            // all four have done so.
            --running;
        });
    }
    // While they run, <file>.1 is only ever a file that was full: never one
    // cut short by a second rotation, never one still growing past the bound.
    // Full for the writer that moved it: its next line did not fit, or, in a
    // file another process began, its header and that line did not.
    constexpr uint64_t kBound = kSharedMaxKb * 1024;
    constexpr uint64_t kLongestHeader = 120;
    constexpr uint64_t kLongestLine = 200;
    std::filesystem::path rotated = logPath_.string() + ".1";
    // Starting values that any real sample replaces. If no sample came they would meet both limits
    // below, which is why the number of samples is checked too.
    uint64_t smallest = UINT64_MAX, largest = 0, samples = 0;
    while (running > 0) {
        std::error_code error;
        // The form with an error code does not throw. The file is missing until the first
        // rotation, and such a look is simply not counted as a sample.
        uintmax_t size = std::filesystem::file_size(rotated, error);
        if (!error) {
            smallest = std::min<uint64_t>(smallest, size);
            largest = std::max<uint64_t>(largest, size);
            ++samples;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (std::thread &child : children) child.join();
    platform::UnsetEnvironmentValue(kSharedLogVariable);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(started[i]);
        EXPECT_TRUE(outcomes[i].finished && !outcomes[i].crashed && outcomes[i].code == 0)
            << "child " << i << " ended with " << outcomes[i].text;
    }
    ASSERT_GT(samples, 0u);
    // With these numbers a moved file must hold at least 8192 - 120 - 200 = 7872 bytes. A second
    // rotation too early would have put a nearly empty file there.
    EXPECT_GE(smallest, kBound - kLongestHeader - kLongestLine);
    EXPECT_LE(largest, kBound);
    uint64_t total = 0;
    for (const auto &path : {logPath_, rotated}) {
        SCOPED_TRACE(path.string());
        uint64_t size = std::filesystem::file_size(path);
        EXPECT_LE(size, kBound);
        total += size;
        std::vector<CallLogEntry> entries = Entries(path);  // whole lines only
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].function, "CallLog");
    }
    EXPECT_GE(total, kBound);
}

TEST_F(CallLogUnitTest, AWriterFollowsAFileThatAnotherKeepsRotating) {
    // Another writer, as a process with a long batch and a small bound is:
    // it holds the file and moves it on again and again while this process
    // waits for its turn.
    std::string path = logPath_.string(), rotated = path + ".1";
    // The test itself acts as the other writer, using the platform calls directly. It takes the
    // lock before the log starts, so the log's own writer finds the file held from its first write
    // on.
    uintptr_t held = platform::OpenLogFile(path.c_str());
    ASSERT_NE(held, 0u);
    ASSERT_TRUE(platform::LockLogFile(held));
    WriteIni("");
    {
        std::lock_guard<std::mutex> lock(gWriter.mutex);
        // The gate stays open, so the hook only counts. The count goes back to 0 because an
        // earlier test in the same process may have left it higher, and the wait below would then
        // end at once.
        gWriter.open = true;
        gWriter.writes = 0;
    }
    SetCallLogWriteHook(SlowWriter);
    StartCallLog();
    for (uint64_t n = 1; n <= 100; ++n) LogOneCall(n);
    {
        std::unique_lock<std::mutex> lock(gWriter.mutex);
        // Once the count moves, the writer is at its first write and about to meet the held lock,
        // so the moves below happen while it has lines to deliver.
        ASSERT_TRUE(gWriter.changed.wait_for(lock, std::chrono::seconds(10),
                                             [] { return gWriter.writes > 0; }));
    }
    for (int move = 0; move < 20; ++move) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The writer may have slipped into the name while it was free, between
        // the rename and the new file: that file holds its lines, and a
        // writer moves on only a file that has some (or the next move would
        // replace them in <file>.1).
        if (platform::LogFileSize(held) > 0) break;
        ASSERT_TRUE(platform::RenameLogFile(path.c_str(), rotated.c_str()));
        uintptr_t next = platform::OpenLogFile(path.c_str());
        ASSERT_NE(next, 0u);
        ASSERT_TRUE(platform::LockLogFile(next));
        platform::UnlockLogFile(held);
        platform::CloseLogFile(held);
        held = next;
    }
    // The lock is given up before the stop, which needs the writer to get its lines out.
    platform::UnlockLogFile(held);
    platform::CloseLogFile(held);
    StopCallLog(false);
    // Every call reached the file the name gives in the end; none dropped.
    uint64_t calls = 0;
    for (const CallLogEntry &entry : Entries(logPath_)) {
        calls += entry.kind == "api";
        EXPECT_NE(entry.function, "dropped");
    }
    EXPECT_EQ(calls, 100u);
}

TEST_F(CallLogUnitTest, AFullDiskKeepsWholeLinesAndCountsTheRest) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a small file system mounted for the test, done from Linux only";
#else
    // A file system of three pages; a filler takes two, the log has one.
    std::filesystem::path mounted = dir_.Child("small");
    std::filesystem::create_directory(mounted);
    // 12k are three pages of 4096 bytes. Mounting needs privileges that a test run often lacks, so
    // a failure skips the test instead of failing it.
    if (mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=12k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        // Runs on every way out of the test, failed assertions included. These leave before
        // TearDown stops the log, so the file may still be open; MNT_DETACH takes the mount out of
        // the tree even then.
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mounted.string()};
    // Static so that the hook below can name it without a capture. It is assigned in a separate
    // statement because a static is initialised only once, while the test may be repeated with a
    // new directory.
    static std::string filler;
    filler = (mounted / "filler").string();
    // 8192 bytes are two of the three pages. The 4096 left hold about 40 lines of LogOneCall.
    ASSERT_TRUE(ormix_test::WriteWholeFile(filler, std::string(8192, 'f')));
    logPath_ = mounted / "calls.log";
    platform::SetEnvironmentValue(kCallLogVariable, logPath_.string().c_str());
    WriteIni("");
    {
        std::lock_guard<std::mutex> lock(gWriter.mutex);
        gWriter.open = false;
        gWriter.writes = 0;
    }
    // Batches 1 and 2 hold the first 300 calls, far more than the page; the
    // filler goes before batch 3, which has room for its call and the count.
    SetCallLogWriteHook([] {
        // SlowWriter has released the mutex when it returns, so it can be locked again here;
        // locking it twice from one thread is not allowed. The hook runs before the write, so the
        // third batch already finds the space free.
        SlowWriter();
        std::lock_guard<std::mutex> lock(gWriter.mutex);
        if (gWriter.writes == 3) std::remove(filler.c_str());
    });
    StartCallLog();
    ASSERT_TRUE(CallLogOn());
    // Waits until at least n writes have reached the gate, and gives false after 10 seconds. It
    // tests for "at least" because the writer may be further on by the time this thread looks.
    auto writes = [](int n) {
        std::unique_lock<std::mutex> lock(gWriter.mutex);
        return gWriter.changed.wait_for(lock, std::chrono::seconds(10),
                                        [n] { return gWriter.writes >= n; });
    };
    for (uint64_t n = 1; n <= 200; ++n) LogOneCall(n);
    // The first batch must be at the gate before more calls come. Those then gather behind it and
    // go out as the second batch once the gate opens.
    ASSERT_TRUE(writes(1));
    for (uint64_t n = 201; n <= 300; ++n) LogOneCall(n);
    {
        std::lock_guard<std::mutex> lock(gWriter.mutex);
        gWriter.open = true;
        gWriter.changed.notify_all();
    }
    // Call 301 waits until the second batch has been taken, so it cannot join it and has to cause
    // a third write, the one for which the filler is removed.
    ASSERT_TRUE(writes(2));
    LogOneCall(301);
    ASSERT_TRUE(writes(3));
    StopCallLog(false);
    uint64_t written = 0, dropped = 0;
    for (const CallLogEntry &entry : Entries(logPath_)) {  // no line cut or glued
        if (entry.kind == "api") ++written;
        if (entry.function == "dropped") dropped += std::stoull(*entry.Argument("lines"));
    }
    EXPECT_GT(dropped, 0u);
    // 301 calls were made. Those that found no room on the full disk must be in the dropped
    // counts, just as calls lost to a full buffer are.
    EXPECT_EQ(written + dropped, 301u);
    std::string bytes = ormix_test::ReadWholeFile(logPath_);
    ASSERT_FALSE(bytes.empty());
    // A line written only in part would leave the file without a line end as its last byte.
    EXPECT_EQ(bytes.back(), '\n');
    std::ostringstream out, err;
    // The command must accept the file as well. It reports failure when a line is unreadable, so
    // success means that it could read every line.
    EXPECT_EQ(ormix_tool::RunCalls({logPath_.string(), "--summary"}, out, err), ormix_tool::kExitOk)
        << err.str();
#endif
}

TEST_F(CallLogUnitTest, AFileOfAnotherUserOrOpenToOthersIsRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "owners and access lists, not user numbers and mode bits";
#else
    // The last field says whether the log may add to a file that already exists. That takes both
    // the right owner and a mode that gives nothing to others, so only the first row is accepted,
    // and the rows for another user's file show that mode 0600 alone is not enough.
    struct Case {
        const char *name;
        bool foreign;
        mode_t mode;
        bool appended;
    } cases[] = {
        {"own, owner-only", false, 0600, true},
        {"own, world-readable", false, 0644, false},
        {"own, group-writable", false, 0620, false},
        {"another user's, owner-only", true, 0600, false},
        {"another user's, world-readable", true, 0644, false},
    };
    WriteIni("");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves out only this row. GTEST_SKIP would end the whole test, and the rows that need no
        // privileges with it.
        if (c.foreign && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": giving a file away needs root\n";
            continue;
        }
        // The file of the row before may have another owner or mode, so each row starts from a
        // newly created one.
        std::filesystem::remove(logPath_);
        ASSERT_TRUE(ormix_test::WriteWholeFile(logPath_, "keep\n"));
        // The mode is set explicitly, since the one given at creation depends on the umask.
        ASSERT_EQ(chmod(logPath_.string().c_str(), c.mode), 0);
        if (c.foreign) {
            ASSERT_EQ(chown(logPath_.string().c_str(), 4242, 4242), 0);
        }
        StartCallLog();
        LogOneCall(1);
        StopCallLog(false);
        std::string bytes = ormix_test::ReadWholeFile(logPath_);
        if (c.appended) {
            // The old content must still come first: an accepted file is added to, not emptied.
            EXPECT_EQ(bytes.substr(0, 5), "keep\n");
            EXPECT_NE(bytes.find(" api FinExclusivite "), std::string::npos);
        } else {
            EXPECT_EQ(bytes, "keep\n");
        }
    }
#endif
}

TEST_F(CallLogUnitTest, CreatedForItsOwnerOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << "an access list, not mode bits";
#else
    WriteIni("");
    StartCallLog();
    LogOneCall(1);
    StopCallLog(false);
    struct stat info;
    ASSERT_EQ(stat(logPath_.string().c_str(), &info), 0);
    // 077 covers all rights of group and others. A mode of 0600 gives 0 here, while 0640 would
    // give 040.
    EXPECT_EQ(info.st_mode & 077, 0u);
#endif
}

TEST_F(CallLogUnitTest, ALinkAsTheFinalComponentIsRefusedNotFollowed) {
    std::filesystem::path target = dir_.Child("elsewhere");
    ASSERT_TRUE(ormix_test::WriteWholeFile(target, "keep"));
    std::error_code error;
    std::filesystem::create_symlink(target, logPath_, error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    WriteIni("");
    StartCallLog();
    LogOneCall(1);
    StopCallLog(false);
    // Two things must hold: nothing was written through the link, and the link itself was not
    // replaced by a new file.
    EXPECT_EQ(ormix_test::ReadWholeFile(target), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(logPath_));
}

TEST_F(CallLogUnitTest, AFifoWithAReaderIsNoLogAndNeverHoldsTheStop) {
#if defined(_WIN32)
    GTEST_SKIP() << "no FIFOs here";
#else
    ASSERT_TRUE(platform::MakeFifo(logPath_.string().c_str()));
    // With a reader present the writer's open succeeds; only the check that
    // it is a regular file keeps the lines out of the pipe, whose buffer
    // would otherwise fill and hold the final flush.
    int reader = open(logPath_.string().c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the open return at once although no writer is there yet, and keeps the read
    // below from waiting on an empty pipe.
    ASSERT_GE(reader, 0);
    WriteIni("");
    StartCallLog();
    // 5000 lines are about 500 KB, far more than the 64 KB a Linux pipe holds by default. If the
    // lines went into the pipe, which nobody empties meanwhile, the writer would get stuck.
    auto logged = std::async(std::launch::async, [] {
        for (uint64_t n = 1; n <= 5000; ++n) LogOneCall(n);
        StopCallLog(false);
    });
    bool ended = logged.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    char byte = 0;
    // One byte is enough to tell. An empty pipe gives 0 when no writer has it open and -1 when one
    // has, so only a result of 1 means that something was written.
    ssize_t got = read(reader, &byte, 1);
    // Closed before the assertion can leave the test. The future's destructor waits for its
    // thread, and a write stuck on a full pipe ends only when the last reader is gone.
    close(reader);
    ASSERT_TRUE(ended) << "the stop waited for the pipe";
    EXPECT_LE(got, 0) << "lines were written into the FIFO";
#endif
}

TEST_F(CallLogUnitTest, AFileNameLongerThanAPathIsNoLog) {
    // 300 characters in a single name are more than the 255 that common file systems allow.
    platform::SetEnvironmentValue(kCallLogVariable,
                                  (dir_.str() + "/" + std::string(300, 'x')).c_str());
    WriteIni("");
    StartCallLog();
    EXPECT_FALSE(CallLogOn());
}

// ------------------------------------------------------------ ormix calls

const char kKnownLog[] =
    "2026-12-25T10:42:01.000000Z 7 log CallLog - - - version=03.45 pid=7 max=10240KB data=off\n"
    "2026-12-25T10:42:01.000100Z 7 pro ProConnect 0x0000 RC_OK 30us protocol=7 channel=2 port=3 "
    "lock=held characteristics=\"9600\"\n"
    "2026-12-25T10:42:01.000050Z 7 api OuvrirSession 0x0000 RC_OK 100us application=\"A B\" "
    "resource=\"GATE1\" -> session=1 lad=1\n"
    "2026-12-25T10:42:01.000300Z 8 api OuvrirSession 0x0800 RC_ALREADY_OPEN 10us "
    "application=\"A\\\"\\x01\" resource=\"GATE1\"\n"
    "2026-12-25T10:42:01.000400Z 8 api OuvrirSession 0x0000 RC_OK 20us application=\"C\" "
    "resource=\"GATE1\" -> session=2 lad=1\n"
    "2026-12-25T10:42:01.000500Z 8 api Echange 0x6A82 ? 2500us session=2 parameter=0 command=2 "
    "answer=64 -> answer=0\n"
    "2026-12-25T10:42:01.000600Z 7 pro ProTermin - - 5us protocol=7 lock=held\n"
    "2026-12-25T10:42:02.000000Z 9 log dropped - - - lines=12\n"
    "not a line of the log\n";

TEST(CallsCommandTest, SummaryOfAKnownLog) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("known.log");
    ASSERT_TRUE(ormix_test::WriteWholeFile(path, kKnownLog));
    std::ostringstream out, err;
    // The one unreadable line makes the command report failure, yet the summary is still printed
    // in full.
    EXPECT_EQ(ormix_tool::RunCalls({path.string(), "--summary"}, out, err),
              ormix_tool::kExitFailure);
    EXPECT_EQ(err.str(), "ormix calls: " + path.string() + ": line 9: not a call log line\n");
    // The 9 lines are 6 calls, 2 lines of the log itself and 1 unreadable. The period runs from
    // the earliest to the latest call, not from the first line to the last: the earliest time,
    // .000050, stands on the third line. OuvrirSession took 10, 20 and 100 us, so its p50 is the
    // middle value 20, and with three values p95 and p99 are already the largest.
    EXPECT_EQ(
        out.str(),
        path.string() +
            ": 9 lines, 6 calls from 2026-12-25T10:42:01.000050Z to "
            "2026-12-25T10:42:01.000600Z, 12 dropped, 1 unreadable\n"
            "kind function                 count    p50 us    p95 us    p99 us    max us  codes\n"
            "api  Echange                      1      2500      2500      2500      2500  0x6A82 ? "
            "1\n"
            "api  OuvrirSession                3        20       100       100       100  0x0000 "
            "RC_OK 2, 0x0800 RC_ALREADY_OPEN 1\n"
            "pro  ProConnect                   1        30        30        30        30  0x0000 "
            "RC_OK 1\n"
            "pro  ProTermin                    1         5         5         5         5  - - 1\n");
}

TEST(CallsCommandTest, SlowJsonAndWrongCommandLines) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("known.log");
    std::string known = kKnownLog;
    // Cuts off the last line, the unreadable one, so this run can end with success.
    ASSERT_TRUE(ormix_test::WriteWholeFile(path, known.substr(0, known.rfind("not a"))));
    std::ostringstream out, err;
    // The limit is in milliseconds: 0.05 is 50 us. Of the six calls only those of 100 and 2500 us
    // pass. The code is printed as a decimal number, so 0x6A82 becomes 27266.
    EXPECT_EQ(ormix_tool::RunCalls({path.string(), "--slow", "0.05", "--json"}, out, err),
              ormix_tool::kExitOk);
    EXPECT_EQ(out.str(),
              "{\"time\":\"2026-12-25T10:42:01.000050Z\",\"thread\":7,\"kind\":\"api\","
              "\"function\":\"OuvrirSession\",\"code\":0,\"name\":\"RC_OK\",\"us\":100,"
              "\"arguments\":{\"application\":\"A B\",\"resource\":\"GATE1\"},"
              "\"outputs\":{\"session\":1,\"lad\":1},\"cut\":false}\n"
              "{\"time\":\"2026-12-25T10:42:01.000500Z\",\"thread\":8,\"kind\":\"api\","
              "\"function\":\"Echange\",\"code\":27266,\"name\":\"?\",\"us\":2500,"
              "\"arguments\":{\"session\":2,\"parameter\":0,\"command\":2,\"answer\":64},"
              "\"outputs\":{\"answer\":0},\"cut\":false}\n");
    std::istringstream lines(out.str());
    // Each output line has to be a complete JSON document by itself, not a part of one large
    // array.
    for (std::string line; std::getline(lines, line);) {
        ormix_test::JsonValue document;
        EXPECT_TRUE(ormix_test::ParseJson(line, &document)) << line;
    }
    // In order: nothing at all, an option without its value, a limit that is no number, two modes
    // that exclude each other, an unknown option, and two files.
    const std::vector<ormix_tool::Arguments> wrong = {{},
                                                      {"--slow"},
                                                      {path.string(), "--slow", "x"},
                                                      {path.string(), "--follow", "--summary"},
                                                      {path.string(), "--colour"},
                                                      {path.string(), path.string()}};
    for (const auto &args : wrong) {
        std::ostringstream o, e;
        EXPECT_EQ(ormix_tool::RunCalls(args, o, e), ormix_tool::kExitUsage) << e.str();
    }
}

TEST(CallsCommandTest, LinesTheParserRefuses) {
    // Apart from the empty one, each line breaks a single rule in an otherwise well-formed line.
    // The last has two arrows, where only one may divide the arguments from the outputs.
    const char *bad[] = {
        "",
        "2026-12-25T10:42:01.000000 7 api F 0x0000 RC_OK 1us",         // no Z
        "2026-12-25T10:42:01.000000Z x api F 0x0000 RC_OK 1us",        // thread
        "2026-12-25T10:42:01.000000Z 7 app F 0x0000 RC_OK 1us",        // kind
        "2026-12-25T10:42:01.000000Z 7 api F 0x00000 RC_OK 1us",       // code
        "2026-12-25T10:42:01.000000Z 7 api F 0x0000 RC_OK 1ms",        // duration
        "2026-12-25T10:42:01.000000Z 7 api F 0x0000 RC_OK 1us a=\"x",  // open quote
        "2026-12-25T10:42:01.000000Z 7 api F 0x0000 RC_OK 1us a",      // no value
        "2026-12-25T10:42:01.000000Z 7 api F 0x0000 RC_OK 1us -> a=1 -> b=2",
    };
    for (const char *line : bad) EXPECT_FALSE(ParseCallLogLine(line).has_value()) << line;
    // Dots after a closing quote mark a shortened value, and dots standing alone end a shortened
    // line. Such a line is accepted, and the value keeps its dots so that it cannot pass for a
    // whole one.
    auto cut =
        ParseCallLogLine("2026-12-25T10:42:01.000000Z 7 api F 0x0000 RC_OK 1us t=\"ab\"... ...");
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->cut);
    EXPECT_EQ(cut->Argument("t"), "ab...");
}

TEST(CallsCommandTest, FollowPrintsLinesAsTheyComeAndAcrossARotation) {
    ormix_test::TempDir dir;
    std::filesystem::path path = dir.Child("follow.log");
    std::string known = kKnownLog;
    std::string first = known.substr(0, known.find('\n') + 1);
    std::string second =
        known.substr(first.size(), known.find('\n', first.size()) + 1 - first.size());
    ASSERT_TRUE(ormix_test::WriteWholeFile(path, first));
    std::ostringstream out, err;
    int polls = 0;
    ormix_tool::FollowOptions options;
    options.poll = std::chrono::milliseconds(1);
    // The callback changes the file between polls on the following thread itself, so no second
    // thread is needed. The changes come at polls 3 and 6, which leaves polls in between for the
    // follower to read what is new.
    options.keepGoing = [&] {
        ++polls;
        // The file now starts with the text already printed, so only the added line may come out.
        if (polls == 3) ormix_test::WriteWholeFile(path, first + second);
        // The file is now shorter than what was read from it. The follower has to take it for a
        // new one and read from its start, which is why the second line is expected twice.
        if (polls == 6) ormix_test::WriteWholeFile(path, second);  // rotated: a new file
        return polls < 9;
    };
    EXPECT_EQ(ormix_tool::FollowCalls(path.string(), options, false, out, err),
              ormix_tool::kExitOk);
    EXPECT_EQ(out.str(), first + second + second);
}

// The lines written between the last read and the rotation are read from
// <file>.1; when <file>.1 is another file by then, the loss is said.
TEST(CallsCommandTest, FollowReadsOrNamesTheLinesWrittenJustBeforeARotation) {
    std::string known = kKnownLog;
    std::string first = known.substr(0, known.find('\n') + 1);
    std::string second =
        known.substr(first.size(), known.find('\n', first.size()) + 1 - first.size());
    for (bool rotatedTwice : {false, true}) {
        SCOPED_TRACE(rotatedTwice ? "rotated twice" : "rotated once");
        ormix_test::TempDir dir;
        std::filesystem::path path = dir.Child("follow.log");
        ASSERT_TRUE(ormix_test::WriteWholeFile(path, first));
        std::ostringstream out, err;
        int polls = 0;
        ormix_tool::FollowOptions options;
        options.poll = std::chrono::milliseconds(1);
        options.keepGoing = [&] {
            if (++polls == 3) {
                ormix_test::WriteWholeFile(path.string() + ".1",
                                           rotatedTwice ? second + first : first + second);
                ormix_test::WriteWholeFile(path, second);
            }
            return polls < 6;
        };
        ormix_tool::FollowCalls(path.string(), options, false, out, err);
        EXPECT_EQ(out.str(), rotatedTwice ? first + second : first + second + second);
        EXPECT_EQ(err.str().find("were missed") != std::string::npos, rotatedTwice) << err.str();
    }
}

TEST(CallsCommandInput, NoFileButAFifoADeviceOrADirectoryIsRefusedAtOnce) {
    ormix_test::TempDir dir;
    // Each of these could hold up a plain reader: a FIFO without a writer blocks the open, and
    // /dev/zero has no end. The kind of file therefore has to be checked before any reading.
    std::vector<std::string> paths = {dir.str()};
    std::string fifo = dir.Child("fifo.log").string();
    if (platform::MakeFifo(fifo.c_str())) paths.push_back(fifo);
    if (std::filesystem::exists("/dev/zero")) paths.push_back("/dev/zero");
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        for (const char *mode : {"--json", "--summary"}) {
            std::ostringstream out, err;
            EXPECT_EQ(ormix_tool::RunCalls({path, mode}, out, err), ormix_tool::kExitFailure);
            EXPECT_NE(err.str().find("no regular file there"), std::string::npos) << err.str();
        }
    }
}

TEST(CallsCommandInput, AnOverlongLineIsCutAndTheNextLineStillRead) {
    std::istringstream in(std::string(3 * ormix_tool::kLongestCallLogLine, 'x') + "\nnext\nlast");
    std::string line;
    std::streamoff consumed = 0;
    ASSERT_TRUE(ormix_tool::ReadCallLogLine(in, &line, &consumed));
    EXPECT_EQ(line.size(), ormix_tool::kLongestCallLogLine);
    // The count covers all bytes taken from the stream, including the part of the line that was
    // cut away and its line end, not just the bytes returned.
    EXPECT_EQ(consumed, static_cast<std::streamoff>(3 * ormix_tool::kLongestCallLogLine + 1));
    ASSERT_TRUE(ormix_tool::ReadCallLogLine(in, &line, &consumed));
    // The rest of the overlong line has to be skipped by the call before. Otherwise this one would
    // return more of the x's.
    EXPECT_EQ(line, "next");
    EXPECT_FALSE(in.eof());
    ASSERT_TRUE(ormix_tool::ReadCallLogLine(in, &line, &consumed));
    EXPECT_EQ(line, "last");
    EXPECT_TRUE(in.eof()) << "a last line without its line end, as std::getline tells it";
    EXPECT_FALSE(ormix_tool::ReadCallLogLine(in, &line));
}

}  // namespace
}  // namespace ormix
