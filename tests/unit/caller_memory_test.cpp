// The tests that stand between a caller's pointers and a crash: texts read
// no further than they must and only where memory can be read, areas tested
// for writing without their contents changing.
#include "api/caller_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "sandbox/pages.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace ormix {
namespace {

// Pages 0 and 1 readable and writable, page 2 unreadable, page 3 read-only.
class CallerMemoryTest : public ::testing::Test {
   protected:
    void SetUp() override {
        page_ = ormix::sandbox::PageSize();
        base_ = static_cast<uint8_t *>(ormix::sandbox::MapPages(4));
        ASSERT_NE(base_, nullptr);
        for (size_t i = 0; i < 2 * page_; ++i) base_[i] = uint8_t(i * 13 + 5);
        for (size_t i = 0; i < page_; ++i) base_[3 * page_ + i] = uint8_t(i + 1);
        ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(base_ + 2 * page_));
        ASSERT_TRUE(ormix::sandbox::MakePageReadOnly(base_ + 3 * page_));
    }
    void TearDown() override { ormix::sandbox::UnmapPages(base_, 4); }

    // The last `bytes` bytes before the unreadable page.
    char *AtGuard(size_t bytes) { return reinterpret_cast<char *>(base_ + 2 * page_ - bytes); }

    size_t page_ = 0;
    uint8_t *base_ = nullptr;
};

TEST_F(CallerMemoryTest, WriteTestKeepsTheBytesAndRefusesWhatCannotBeWritten) {
    std::vector<uint8_t> writable(base_, base_ + 2 * page_);
    std::vector<uint8_t> readOnly(base_ + 3 * page_, base_ + 4 * page_);
    struct {
        const char *what;
        void *area;
        size_t length;
        int bad;
    } cases[] = {
        {"two writable pages", base_, 2 * page_, 0},
        {"one byte before the guard", AtGuard(1), 1, 0},
        {"zero length anywhere", base_ + 2 * page_, 0, 0},
        {"null", nullptr, 1, 1},
        {"into the unreadable page", AtGuard(1), 2, 1},
        {"unreadable page", base_ + 2 * page_, 1, 1},
        {"read-only page", base_ + 3 * page_, 1, 1},
        {"unreadable, then read-only", base_ + 3 * page_ - 1, 2, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::IsBadWriteArea(c.area, c.length), c.bad) << c.what;
        EXPECT_EQ(CallerCanWrite(c.area, c.length), c.bad == 0 && c.area != nullptr) << c.what;
    }
    EXPECT_EQ(platform::IsBadReadArea(base_ + 3 * page_, page_), 0) << "read-only is readable";
    EXPECT_EQ(std::vector<uint8_t>(base_, base_ + 2 * page_), writable);
    EXPECT_EQ(std::vector<uint8_t>(base_ + 3 * page_, base_ + 4 * page_), readOnly);
}

TEST_F(CallerMemoryTest, TextsAreReadUpToTheirEndOrOnePastTheLimit) {
    size_t length = 99;
    std::memcpy(AtGuard(5), "ABCD", 5);
    ASSERT_TRUE(CallerTextLength(AtGuard(5), 16, &length));
    EXPECT_EQ(length, 4u);

    // Without a terminator before the guard: unreadable unless the limit is
    // passed first.
    std::memcpy(AtGuard(4), "ABCD", 4);
    EXPECT_FALSE(CallerTextLength(AtGuard(4), 16, &length));
    EXPECT_FALSE(CallerTextLength(AtGuard(4), 4, &length));
    ASSERT_TRUE(CallerTextLength(AtGuard(4), 3, &length));
    EXPECT_EQ(length, 4u) << "limit + 1";

    // A text that crosses from one readable page into the next.
    char *across = reinterpret_cast<char *>(base_ + page_ - 3);
    std::memcpy(across, "0123456789", 11);
    ASSERT_TRUE(CallerTextLength(across, SIZE_MAX, &length));
    EXPECT_EQ(length, 10u);

    // A long text: every byte of two pages, ending at the guard.
    std::memset(base_, 'x', 2 * page_ - 1);
    AtGuard(1)[0] = '\0';
    ASSERT_TRUE(CallerTextLength(reinterpret_cast<char *>(base_), SIZE_MAX, &length));
    EXPECT_EQ(length, 2 * page_ - 1);
    ASSERT_TRUE(CallerTextLength(reinterpret_cast<char *>(base_), 100, &length));
    EXPECT_EQ(length, 101u);

    EXPECT_FALSE(CallerTextLength(nullptr, 16, &length));
    EXPECT_FALSE(CallerTextLength(reinterpret_cast<char *>(base_ + 2 * page_), 16, &length));
    ASSERT_TRUE(CallerTextLength("", 16, &length));
    EXPECT_EQ(length, 0u);
}

TEST_F(CallerMemoryTest, SeveralAreasPassOnlyWhenEveryOneOfThemDoes) {
    using Area = platform::CallerArea;
    uint8_t *rw = base_;
    uint8_t *none = base_ + 2 * page_;
    uint8_t *ro = base_ + 3 * page_;
    const auto *wraps = reinterpret_cast<const void *>(UINTPTR_MAX - 15);
    std::vector<uint8_t> writable(base_, base_ + 2 * page_);
    std::vector<uint8_t> readOnly(ro, ro + page_);
    struct {
        const char *what;
        std::vector<Area> areas;
        bool accessible;
    } cases[] = {
        {"no areas", {}, true},
        {"read, write and read-only read together",
         {{rw, 10, false}, {rw + page_ - 4, 8, true}, {ro, page_, false}},
         true},
        {"zero lengths on null and unreadable areas",
         {{nullptr, 0, true}, {none, 0, true}, {rw, 1, true}},
         true},
        {"one unreadable among good ones",
         {{rw, 4, false}, {ro, 4, false}, {none + 8, 1, false}, {rw + 100, 4, true}},
         false},
        {"last area runs into the unreadable page", {{rw, 4, true}, {AtGuard(2), 3, false}}, false},
        {"write on a read-only page after a read of the same page",
         {{ro, 4, false}, {ro + 8, 4, true}},
         false},
        {"write on a read-only page, the rest writable",
         {{rw, page_, true}, {ro + page_ - 1, 1, true}, {rw + page_, page_, true}},
         false},
        {"write across the pages of two areas, one read-only",
         {{rw + page_, 4, true}, {ro, 1, true}},
         false},
        {"null with a length among good ones", {{rw, 4, false}, {nullptr, 1, false}}, false},
        {"area wrapping past the address space", {{rw, 4, false}, {wraps, 64, false}}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::CallerAreasAccessible(c.areas.data(), c.areas.size()), c.accessible)
            << c.what;
    }
    // Areas tested earlier in the same call answer for their own pages only,
    // and a read answers for no write.
    const Area readOnlyLength[] = {{ro, 4, false}};
    const Area writableLength[] = {{rw + page_, 4, true}};
    const Area writeOnReadOnly[] = {{ro + 16, 4, true}};
    const Area intoTheGuard[] = {{AtGuard(4), 8, true}};
    const Area onTheTestedPage[] = {{rw + page_ + 64, 16, true}, {rw + page_, 1, false}};
    EXPECT_FALSE(platform::CallerAreasAccessible(writeOnReadOnly, 1, readOnlyLength, 1));
    EXPECT_FALSE(platform::CallerAreasAccessible(intoTheGuard, 1, writableLength, 1));
    EXPECT_TRUE(platform::CallerAreasAccessible(onTheTestedPage, 2, writableLength, 1));

    EXPECT_EQ(std::vector<uint8_t>(base_, base_ + 2 * page_), writable);
    EXPECT_EQ(std::vector<uint8_t>(ro, ro + page_), readOnly);
    // Nothing was touched by the test itself: the guard is still there.
    EXPECT_EQ(platform::IsBadReadArea(none, 1), 1);
}

TEST_F(CallerMemoryTest, AreasOfMorePagesThanOneRequestAreTestedToTheirEnds) {
    // 600 pages: two writable areas of 299 pages and a read of all of them,
    // more entries than one kernel request takes; the bad page is the last.
    const size_t count = 600;
    auto *many = static_cast<uint8_t *>(ormix::sandbox::MapPages(count));
    ASSERT_NE(many, nullptr);
    const platform::CallerArea areas[] = {
        {many, 299 * page_, true},
        {many + 299 * page_ + 1, 299 * page_, true},
        {many, count * page_, false},
    };
    EXPECT_TRUE(platform::CallerAreasAccessible(areas, 3));
    ASSERT_TRUE(ormix::sandbox::MakePageReadOnly(many + 598 * page_));
    EXPECT_FALSE(platform::CallerAreasAccessible(areas, 3)) << "written area ends read-only";
    EXPECT_TRUE(platform::CallerAreasAccessible(areas + 2, 1));
    ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(many + 599 * page_));
    EXPECT_FALSE(platform::CallerAreasAccessible(areas + 2, 1)) << "read area ends unreadable";
    ormix::sandbox::UnmapPages(many, count);
}

// An area that maps a file is usable only as far as the file reaches: a
// page wholly past the file's end cannot be read, whatever the mapping's
// permissions say, for small areas (asked about page by page) and large ones
// (judged from the mappings) alike. The system itself maps no page past a
// file's end on Windows, so only the files that cover their areas are tried
// there.
TEST(MappedFileAreas, AreUsableOnlyAsFarAsTheFileReaches) {
    const size_t page = ormix::sandbox::PageSize();
    ormix_test::TempDir dir;
    struct Case {
        const char *what;
        size_t pages;
        size_t fileBytes;
        bool accessible;
    } cases[] = {
        {"small, empty file", 64, 0, false},
        {"small, file of half the area", 64, 32 * page, false},
        {"small, file of the whole area", 64, 64 * page, true},
        {"large, empty file", 260, 0, false},
        {"large, file of half the area", 260, 130 * page, false},
        {"large, file one page short", 260, 259 * page, false},
        {"large, file one byte into the last page", 260, 259 * page + 1, true},
        {"large, file of the whole area", 260, 260 * page, true},
        {"large, file longer than the area", 260, 300 * page, true},
    };
    int file = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Child("mapped" + std::to_string(file++)).string();
        auto *area =
            static_cast<uint8_t *>(platform::MapTestFile(path.c_str(), c.pages, c.fileBytes));
        if (area == nullptr) {
            EXPECT_LT(c.fileBytes, c.pages * page) << "a covered file could not be mapped";
            continue;
        }
        const size_t length = c.pages * page;
        for (bool write : {false, true}) {
            SCOPED_TRACE(write ? "for writing" : "for reading");
            const platform::CallerArea one = {area, length, write};
            EXPECT_EQ(platform::CallerAreasAccessible(&one, 1), c.accessible);
            // The area that starts a page into it: a different first page,
            // the same end.
            const platform::CallerArea later = {area + page + 7, length - page - 7, write};
            EXPECT_EQ(platform::CallerAreasAccessible(&later, 1), c.accessible);
            int bad = write ? platform::IsBadWriteArea(area, length)
                            : platform::IsBadReadArea(area, length);
            EXPECT_EQ(bad == 0, c.accessible);
        }
        if (c.accessible) {
            EXPECT_EQ(area[length - 1], 0);
        }
        platform::UnmapTestFile(area, c.pages);
    }
}

#if !defined(_WIN32)
// A forked child tests its own memory, never its parent's: the parent's
// pages stay readable while the child takes one away, and a byte the child
// changed is not replaced by the parent's when the child tests it for
// writing.
// A large area is judged without touching its pages: a write test of an
// untouched area leaves it untouched, and a page at its end that cannot
// take the access is still found.
TEST(LargeCallerAreas, AreTestedWithoutTouchingTheirPages) {
    const size_t page = ormix::sandbox::PageSize();
    const size_t pages = 8192;  // 32 MB with 4 KB pages
    uint8_t *area = static_cast<uint8_t *>(ormix::sandbox::MapPages(pages + 2));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(ormix::sandbox::MakePageReadOnly(area + pages * page));
    ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(area + (pages + 1) * page));
    struct Case {
        const char *what;
        size_t length;
        bool needsWrite;
        bool accessible;
    } cases[] = {
        {"writable pages", pages * page, true, true},
        {"into the read-only page, for reading", (pages + 1) * page, false, true},
        {"into the read-only page, for writing", (pages + 1) * page, true, false},
        {"into the unreadable page", (pages + 2) * page, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const platform::CallerArea one = {area, c.length, c.needsWrite};
        EXPECT_EQ(platform::CallerAreasAccessible(&one, 1), c.accessible);
        int bad = c.needsWrite ? platform::IsBadWriteArea(area, c.length)
                               : platform::IsBadReadArea(area, c.length);
        EXPECT_EQ(bad == 0, c.accessible);
    }
    size_t resident = platform::ResidentTestPages(area, pages);
    EXPECT_TRUE(resident == SIZE_MAX || resident == 0u) << resident << " pages touched";
    ormix::sandbox::UnmapPages(area, pages + 2);
}

TEST_F(CallerMemoryTest, ForkedChildTestsItsOwnMemory) {
    const platform::CallerArea parentArea[] = {{base_, 1, true}};
    ASSERT_TRUE(platform::CallerAreasAccessible(parentArea, 1));
    const uint8_t parentByte = base_[page_];
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        if (mprotect(base_, page_, PROT_NONE) != 0) _exit(100);
        const platform::CallerArea unreadable[] = {{base_, 1, false}};
        if (platform::CallerAreasAccessible(unreadable, 1)) failures |= 1;
        base_[page_] = static_cast<uint8_t>(parentByte + 1);
        const platform::CallerArea written[] = {{base_ + page_, 1, true}};
        if (!platform::CallerAreasAccessible(written, 1)) failures |= 2;
        if (base_[page_] != static_cast<uint8_t>(parentByte + 1)) failures |= 4;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: parent's page tested, 2: own page refused, "
                                         "4: parent's byte written into the child";
    EXPECT_TRUE(platform::CallerAreasAccessible(parentArea, 1));
    EXPECT_EQ(base_[page_], parentByte);
}
#endif

// Areas on the calling thread's own stack, above its stack pointer, are
// judged without asking the system; everything else is asked about.
// The far end of a large frame, below any frame a short call makes later.
__attribute__((noinline)) uintptr_t AddressInAFrameThatReturned() {
    volatile char gone[16384];
    gone[0] = 1;
    return reinterpret_cast<uintptr_t>(&gone[0]);
}

TEST_F(CallerMemoryTest, OnlyTheLiveStackOfTheCallingThreadIsJudgedWithoutAsking) {
    char frame[256] = {};
    static char data[64];
    std::vector<char> heap(64);
    EXPECT_TRUE(platform::AreaOnOwnStack(frame, sizeof frame));
    EXPECT_TRUE(platform::AreaOnOwnStack(frame + 100, 1));
    EXPECT_FALSE(platform::AreaOnOwnStack(frame, 0));
    EXPECT_FALSE(platform::AreaOnOwnStack(heap.data(), heap.size()));
    EXPECT_FALSE(platform::AreaOnOwnStack(data, sizeof data));
    EXPECT_FALSE(platform::AreaOnOwnStack(base_, 1));
    // Below the stack pointer: what a returned function left behind.
    EXPECT_FALSE(
        platform::AreaOnOwnStack(reinterpret_cast<const void *>(AddressInAFrameThatReturned()), 1));
    // Running past the end of the stack.
    EXPECT_FALSE(platform::AreaOnOwnStack(frame, SIZE_MAX / 2));

    // Another thread's stack is not this one's.
    std::atomic<const char *> theirs{nullptr};
    std::atomic<bool> done{false};
    std::thread other([&] {
        char their[64] = {};
        theirs = their;
        while (!done) std::this_thread::yield();
    });
    while (theirs == nullptr) std::this_thread::yield();
    EXPECT_FALSE(platform::AreaOnOwnStack(theirs.load(), 64));
    const platform::CallerArea onTheirStack[] = {{theirs.load(), 64, true}};
    EXPECT_TRUE(platform::CallerAreasAccessible(onTheirStack, 1));
    done = true;
    other.join();

    // Mixed with areas that are asked about, each keeps its verdict.
    const platform::CallerArea stackAndUnreadable[] = {{frame, sizeof frame, true},
                                                       {AtGuard(1), 2, false}};
    EXPECT_FALSE(platform::CallerAreasAccessible(stackAndUnreadable, 2));
    const platform::CallerArea stackAndReadOnly[] = {{frame, sizeof frame, false},
                                                     {base_ + 3 * page_, 1, true}};
    EXPECT_FALSE(platform::CallerAreasAccessible(stackAndReadOnly, 2));
    const platform::CallerArea stackAndHeap[] = {{frame, sizeof frame, true},
                                                 {heap.data(), heap.size(), true}};
    EXPECT_TRUE(platform::CallerAreasAccessible(stackAndHeap, 2));
    EXPECT_EQ(platform::IsBadWriteArea(frame, sizeof frame), 0);
}

// Code that runs on another stack than its thread's (a signal handler on an
// alternate signal stack, a fiber) gets the same verdicts.
struct AnotherStackVerdicts {
    const void *unreadable;
    bool localAccessible = false;
    bool unreadableAccessible = true;
    bool localOnOwnStack = false;
};

void JudgeOnAnotherStack(void *context) {
    AnotherStackVerdicts *v = static_cast<AnotherStackVerdicts *>(context);
    char local[32] = {};
    const platform::CallerArea mine[] = {{local, sizeof local, true}};
    const platform::CallerArea bad[] = {{v->unreadable, 1, false}};
    v->localAccessible = platform::CallerAreasAccessible(mine, 1);
    v->unreadableAccessible = platform::CallerAreasAccessible(bad, 1);
    v->localOnOwnStack = platform::AreaOnOwnStack(local, sizeof local);
}

TEST_F(CallerMemoryTest, CodeOnAnotherStackGetsTheSameVerdicts) {
    AnotherStackVerdicts verdicts;
    verdicts.unreadable = base_ + 2 * page_;
    // The thread learns its stack's range on its own stack, outside the
    // signal handler (learning it is not a thing a handler may do).
    char frame[8] = {};
    ASSERT_TRUE(platform::AreaOnOwnStack(frame, sizeof frame));
    ASSERT_TRUE(platform::RunOnAnotherStack(JudgeOnAnotherStack, &verdicts));
    EXPECT_TRUE(verdicts.localAccessible);
    EXPECT_FALSE(verdicts.unreadableAccessible);
#if !defined(_WIN32)
    // A signal stack is not the thread's: its areas are asked about.
    EXPECT_FALSE(verdicts.localOnOwnStack);
#else
    // The thread's information block describes the running fiber's stack.
    EXPECT_TRUE(verdicts.localOnOwnStack);
#endif
}

}  // namespace
}  // namespace ormix
