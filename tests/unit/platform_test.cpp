// The platform layer: readability test, movable blocks, the allocation
// hook, CallGate, the periodic timer, environment defaults, files and
// dynamic libraries. The same expectations hold on every platform unless a
// case says otherwise.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "platform/endpoint.h"
#include "sandbox/pages.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace ormix {
namespace {

using Clock = std::chrono::steady_clock;

// duration_cast cuts off the fraction, so 90.9 ms reads as 90. The steady clock does not jump when
// the system time is set, which keeps the time limits below meaningful.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class PlatformTest : public ::testing::Test {
   protected:
    // The allocation hook is state of the whole process, not of a test. TearDown also runs after a
    // fatal failure, so a hook left armed by a broken test cannot make an allocation fail in the
    // next one.
    void TearDown() override { platform::FailAllocationAfter(0); }
};

// ------------------------------------------------------------ readability

// Two pages, the second one without any access; plus a page that was mapped
// and given back, so that its address is unmapped.
class ReadabilityTest : public PlatformTest {
   protected:
    void SetUp() override {
        page = ormix::sandbox::PageSize();
        pages = static_cast<char *>(ormix::sandbox::MapPages(2));
        ASSERT_NE(pages, nullptr);
        std::memset(pages, 'x', page);
        ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(pages + page));
        gone = static_cast<char *>(ormix::sandbox::MapPages(1));
        ASSERT_NE(gone, nullptr);
        ormix::sandbox::UnmapPages(gone, 1);
    }
    void TearDown() override {
        ormix::sandbox::UnmapPages(pages, 2);
        PlatformTest::TearDown();
    }

    // The size of a page in bytes, not a pointer to one: pages + page is the start of the
    // unreadable page.
    size_t page = 0;
    char *pages = nullptr;
    // Used as a bare address only. The test never reads through it.
    char *gone = nullptr;
};

TEST_F(ReadabilityTest, AnswersPerByteWithoutCrashing) {
    struct Case {
        const char *what;
        const void *area;
        size_t length;
        int bad;
    };
    // The last column is 1 as soon as a single byte of the area cannot be read. A length of zero
    // is never bad, not even at null or in the unreadable page. The wrapping area starts 16 bytes
    // below the top of the address space and is 64 long, so a computed end would be 48, below its
    // start, and a plain comparison of the two would mislead.
    const Case cases[] = {
        {"whole readable page", pages, page, 0},
        {"last readable byte", pages + page - 1, 1, 0},
        {"one byte into the unreadable page", pages, page + 1, 1},
        {"first unreadable byte", pages + page, 1, 1},
        {"inside the unreadable page", pages + page + 100, 10, 1},
        {"unmapped address", gone, 1, 1},
        {"null with a length", nullptr, 1, 1},
        {"null with no length", nullptr, 0, 0},
        {"unreadable page with no length", pages + page, 0, 0},
        {"area wrapping past the address space", reinterpret_cast<const void *>(UINTPTR_MAX - 15),
         64, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::IsBadReadArea(c.area, c.length), c.bad) << c.what;
    }
    // The test reads nothing itself: the unreadable page stayed unreadable
    // and the process is alive to say so.
    EXPECT_EQ(platform::IsBadReadArea(pages + page, 1), 1);
}

TEST_F(ReadabilityTest, LongAreasAreTestedToTheirEnd) {
    // More pages than one kernel request covers, readable up to the last one.
    const size_t count = 700;
    char *many = static_cast<char *>(ormix::sandbox::MapPages(count));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(platform::IsBadReadArea(many, count * page), 0);
    EXPECT_EQ(platform::IsBadReadArea(many + 3, count * page - 3), 0);
    ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(many + (count - 1) * page));
    EXPECT_EQ(platform::IsBadReadArea(many, count * page), 1);
    EXPECT_EQ(platform::IsBadReadArea(many, (count - 1) * page), 0);
    EXPECT_EQ(platform::IsBadReadArea(many, (count - 1) * page + 1), 1);
    ormix::sandbox::UnmapPages(many, count);

    std::vector<char> heap(100000, 'h');
    char stack[64] = {};
    EXPECT_EQ(platform::IsBadReadArea(heap.data(), heap.size()), 0);
    EXPECT_EQ(platform::IsBadReadArea(stack, sizeof stack), 0);
}

// ---------------------------------------------------------- movable blocks

TEST_F(PlatformTest, MovableBlocksAreZeroedExactAndDistinct) {
    // One byte, an odd small size and one just below 64 KiB: MovableSize has to give back the size
    // asked for, not one rounded up by the allocator.
    const size_t sizes[] = {1, 37, 65535};
    std::vector<uint64_t> handles;
    for (size_t size : sizes) {
        uint64_t handle = platform::AllocateMovable(size);
        ASSERT_NE(handle, 0u) << size;
        EXPECT_EQ(platform::MovableSize(handle), size);
        auto *bytes = static_cast<unsigned char *>(platform::LockMovable(handle));
        ASSERT_NE(bytes, nullptr);
        // The zero check comes before the fill below, which overwrites the block with a pattern
        // that is looked for again later.
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << size << " at " << i;
        std::memset(bytes, 0xA5, size);
        EXPECT_TRUE(platform::UnlockMovable(handle));
        handles.push_back(handle);
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        // All blocks are still allocated here, so equal handles would mean that two live blocks
        // share one.
        for (size_t j = i + 1; j < handles.size(); ++j) EXPECT_NE(handles[i], handles[j]);
    }
    // The bytes survive an unlock; locks are counted.
    auto *again = static_cast<unsigned char *>(platform::LockMovable(handles[1]));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[0], 0xA5);
    // The second block is 37 bytes long, so index 36 is its last byte. First and last together
    // show that the whole block kept its content.
    EXPECT_EQ(again[36], 0xA5);
    // A second lock on top of the one taken above: two unlocks succeed, and the third finds no
    // lock left and is refused.
    ASSERT_NE(platform::LockMovable(handles[1]), nullptr);
    EXPECT_TRUE(platform::UnlockMovable(handles[1]));
    EXPECT_TRUE(platform::UnlockMovable(handles[1]));
    EXPECT_FALSE(platform::UnlockMovable(handles[1])) << "unlocked more often than locked";
    for (uint64_t handle : handles) platform::ReleaseMovable(handle);

    // Nothing to lock in an empty block: refused alike everywhere.
    EXPECT_EQ(platform::AllocateMovable(0), 0u);
    // Zero is what a failed allocation returns, so each function has to take it as "no block"
    // without harm.
    EXPECT_EQ(platform::LockMovable(0), nullptr);
    EXPECT_EQ(platform::MovableSize(0), 0u);
    EXPECT_FALSE(platform::UnlockMovable(0));
    platform::ReleaseMovable(0);
}

TEST_F(PlatformTest, MovableHandlesCarryNoAddressAndDieWithTheirBlock) {
    // Windows hands out the system's own handles; elsewhere a handle is ours
    // and must say nothing about where memory lies.
    if (platform::PathSeparator() != '/') GTEST_SKIP() << "the system's handles";
    std::vector<uint64_t> handles;
    std::vector<uint64_t> addresses;
    for (size_t i = 0; i < 200; ++i) {
        // Sizes from 1 to about 5000 bytes in a changing order, so that the blocks do not lie at
        // one regular distance, which might hide a pattern in the handles.
        uint64_t handle = platform::AllocateMovable(1 + (i * 37) % 5000);
        ASSERT_NE(handle, 0u);
        handles.push_back(handle);
        // Only the number is kept for the comparisons below. The block is unlocked at once, and
        // nothing is read through the stored address.
        addresses.push_back(reinterpret_cast<uintptr_t>(platform::LockMovable(handle)));
        platform::UnlockMovable(handle);
    }
    uint64_t lowest = *std::min_element(addresses.begin(), addresses.end());
    uint64_t highest = *std::max_element(addresses.begin(), addresses.end());
    for (size_t i = 0; i < handles.size(); ++i) {
        SCOPED_TRACE(i);
        // Not the address, nor near any block (within 4 GiB of the heap),
        // nor the address under a fixed mask or offset.
        EXPECT_FALSE(handles[i] + (uint64_t{1} << 32) >= lowest &&
                     handles[i] <= highest + (uint64_t{1} << 32))
            << std::hex << handles[i] << " among blocks " << lowest << " to " << highest;
        if (i > 0) {
            // If handles were addresses under a fixed mask, the XOR of the two would give that
            // same mask for every block, and a fixed offset would show in the difference likewise.
            // Block 0 is the reference and is not compared with itself.
            EXPECT_NE(handles[i] ^ addresses[i], handles[0] ^ addresses[0]);
            EXPECT_NE(handles[i] - addresses[i], handles[0] - addresses[0]);
        }
    }
    // A released block's handle reaches nothing, also once its place is
    // taken by a new block.
    uint64_t gone = handles[7];
    platform::ReleaseMovable(gone);
    // Allocated right after the release, so that it may well take the freed place. The old handle
    // must not become valid again by that.
    uint64_t next = platform::AllocateMovable(16);
    ASSERT_NE(next, 0u);
    EXPECT_NE(next, gone);
    EXPECT_EQ(platform::LockMovable(gone), nullptr);
    EXPECT_EQ(platform::MovableSize(gone), 0u);
    EXPECT_FALSE(platform::UnlockMovable(gone));
    platform::ReleaseMovable(gone);  // harmless
    EXPECT_EQ(platform::MovableSize(next), 16u);
    EXPECT_EQ(platform::LockMovable(0x1234567800000001ull), nullptr) << "a made-up handle";
    platform::ReleaseMovable(next);
    for (uint64_t handle : handles) {
        // This one has been released above already and is left out of the final round.
        if (handle != gone) platform::ReleaseMovable(handle);
    }
}

// ---------------------------------------------------------- allocation hook

TEST_F(PlatformTest, HookFailsTheNthAllocationPlainOrMovable) {
    // Counting starts at 1 and covers plain and movable allocations together: the two movable ones
    // here are numbers 2 and 4, so the third call, a plain one, is the one refused.
    platform::FailAllocationAfter(3);
    void *first = platform::Allocate(8);
    uint64_t second = platform::AllocateMovable(8);
    void *third = platform::Allocate(8);
    uint64_t fourth = platform::AllocateMovable(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, 0u) << "only the third fails without repeat";
    // The refused attempt counts as well.
    EXPECT_EQ(platform::AllocationsAttempted(), 4u);
    platform::Release(first);
    platform::ReleaseMovable(second);
    platform::ReleaseMovable(fourth);

    // Arming again starts the count anew, which is why the total below is 4 and not 8. With the
    // second argument set, the failure goes on from the second attempt to the last.
    platform::FailAllocationAfter(2, true);
    void *kept = platform::Allocate(0);  // a zero size still gives a block
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(platform::AllocateMovable(4), 0u);
    EXPECT_EQ(platform::Allocate(4), nullptr);
    EXPECT_EQ(platform::Allocate(4), nullptr);
    EXPECT_EQ(platform::AllocationsAttempted(), 4u);
    platform::Release(kept);

    platform::FailAllocationAfter(1);
    EXPECT_EQ(platform::AllocateMovable(16), 0u);
    // Zero disarms the hook and resets the count, but the counting itself goes on: the five blocks
    // below give 5, without the refused one above.
    platform::FailAllocationAfter(0);
    for (int i = 0; i < 5; ++i) {
        void *block = platform::Allocate(16);
        EXPECT_NE(block, nullptr);
        platform::Release(block);
    }
    EXPECT_EQ(platform::AllocationsAttempted(), 5u);
}

TEST_F(PlatformTest, HookCountsAllocationsOfConcurrentThreads) {
    const int kThreads = 4;
    const int kEach = 2000;
    // 4 times 2000 is 8000 attempts, and half of that plus 7 puts the failure at number 4007. That
    // is more than any one thread makes, so it depends on the count being shared.
    platform::FailAllocationAfter(kThreads * kEach / 2 + 7);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < kEach; ++i) {
                void *block = platform::Allocate(32);
                if (block == nullptr) ++failures;
                // One of the blocks is null, so this also relies on Release accepting null.
                platform::Release(block);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    // Exactly one thread may see the chosen number. A count that lost or doubled steps under
    // contention could give none or several failures, or a total other than 8000.
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(platform::AllocationsAttempted(), static_cast<uint32_t>(kThreads * kEach));
}

// --------------------------------------------------------------- CallGate

TEST_F(PlatformTest, GateSerialisesThreads) {
    const int kThreads = 4;
    const int kRounds = 20000;
    long long counter = 0;  // deliberately not atomic: the gate protects it
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                platform::GateAcquire();
                // fetch_add returns the value before the addition, so anything but 0 means that
                // another thread was inside the gate at that moment.
                if (inside.fetch_add(1) != 0) overlap = true;
                if (!platform::GateHeldByThisThread()) overlap = true;
                ++counter;
                // Has to happen before the release. Otherwise the next holder could still find the
                // old value and report an overlap that never took place.
                inside.fetch_sub(1);
                platform::GateRelease();
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_FALSE(overlap.load());
    // 4 times 20000 is 80000. An increment lost because two threads worked on the plain counter at
    // once would leave the sum short.
    EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
    EXPECT_FALSE(platform::GateHeldByThisThread());
}

TEST_F(PlatformTest, GateKnowsItsOwnerAndIsNotRecursive) {
    platform::GateAcquire();
    EXPECT_TRUE(platform::GateHeldByThisThread());
    EXPECT_FALSE(platform::GateTryAcquire()) << "taken twice by its holder";
    auto start = Clock::now();
    // Waiting for itself could never succeed, so the call has to refuse at once and not use up its
    // 5000 ms. The limit of one second below tells the two apart.
    EXPECT_FALSE(platform::GateAcquireWithin(5000)) << "its holder never waits for it";
    EXPECT_LT(MillisecondsSince(start), 1000);

    std::thread other([] {
        EXPECT_FALSE(platform::GateHeldByThisThread());
        EXPECT_FALSE(platform::GateTryAcquire());
        auto waited = Clock::now();
        EXPECT_FALSE(platform::GateAcquireWithin(100));
        // A little under the 100 ms asked for, since the measured time is cut to whole
        // milliseconds and timers are not exact to the millisecond.
        EXPECT_GE(MillisecondsSince(waited), 90);
        // Not the holder: reported, and the gate stays with its holder.
        platform::CountBrokenRules(true);
        platform::GateRelease();
        // Counting is switched on just for this one release, so the deliberate misuse is recorded
        // here, and it is switched off again before the thread ends.
        EXPECT_EQ(platform::BrokenRulesCounted(), 1u);
        platform::CountBrokenRules(false);
    });
    other.join();
    // Checked after the join, so the refused release of the other thread has certainly happened by
    // now and has not taken the gate from this one.
    EXPECT_TRUE(platform::GateHeldByThisThread());
    platform::GateRelease();
    EXPECT_FALSE(platform::GateHeldByThisThread());

    // A thread that never held the gate can take it once it is free, with either call, and each
    // release really opens it for the next attempt.
    std::thread taker([] {
        EXPECT_TRUE(platform::GateAcquireWithin(100));
        EXPECT_TRUE(platform::GateHeldByThisThread());
        platform::GateRelease();
        EXPECT_TRUE(platform::GateTryAcquire());
        platform::GateRelease();
    });
    taker.join();
}

TEST_F(PlatformTest, BoundedWaitGetsTheGateOnceItIsReleased) {
    std::atomic<bool> holding{false};
    std::thread holder([&holding] {
        platform::GateAcquire();
        // Set only after the gate is taken. The main thread waits for this flag, so it cannot slip
        // in before the holder and pass without having waited.
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        platform::GateRelease();
    });
    while (!holding.load()) std::this_thread::yield();
    auto start = Clock::now();
    EXPECT_TRUE(platform::GateAcquireWithin(10000));
    // The holder lets go after about 200 ms. Staying well below the 10000 ms bound shows that the
    // release ended the wait, not the timeout.
    EXPECT_LT(MillisecondsSince(start), 5000);
    EXPECT_TRUE(platform::GateHeldByThisThread());
    platform::GateRelease();
    holder.join();
}

// ------------------------------------------------------------------ timer

std::atomic<int> gTicks{0};
// Ticks without the gate are counted and not asserted on the spot, so that the test can judge them
// after the timer has stopped. Both counters are atomic because a tick may run on another thread
// than the test's.
std::atomic<int> gTicksWithoutGate{0};

void CountTick() {
    ++gTicks;
    if (!platform::GateHeldByThisThread()) ++gTicksWithoutGate;
}

TEST_F(PlatformTest, TimerTicksEverySecondWithTheGateHeld) {
    gTicks = 0;
    gTicksWithoutGate = 0;
    uintptr_t timer = platform::StartPeriodicTimer(CountTick);
    ASSERT_NE(timer, 0u);
    // Lets 3.5 seconds pass and delivers the ticks that arrive as messages to this thread. A plain
    // sleep would starve a platform that works that way.
    platform::DispatchThreadMessages(3500);
    EXPECT_TRUE(platform::StopPeriodicTimer(timer));
    int ticks = gTicks.load();
    // Three ticks fall into 3.5 seconds. One more or one less is allowed for a loaded machine.
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 4);
    EXPECT_EQ(gTicksWithoutGate.load(), 0);
    EXPECT_FALSE(platform::GateHeldByThisThread()) << "the gate is given back after a tick";

    // Stopped means stopped: no tick after, and the identifier is spent.
    platform::DispatchThreadMessages(1500);
    // The number was read after the stop, so a tick that comes late raises the counter above it.
    // The wait of 1.5 seconds is longer than one period.
    EXPECT_EQ(gTicks.load(), ticks);
    EXPECT_FALSE(platform::StopPeriodicTimer(timer));
    EXPECT_FALSE(platform::StopPeriodicTimer(0));
    EXPECT_EQ(platform::StartPeriodicTimer(nullptr), 0u);
}

TEST_F(PlatformTest, TimerStopsWhileTheStoppingThreadHoldsTheGate) {
    gTicks = 0;
    uintptr_t timer = platform::StartPeriodicTimer(CountTick);
    ASSERT_NE(timer, 0u);
    // Taken right after the start, long before the first tick is due a second later, so no tick
    // can get through before it.
    platform::GateAcquire();
    // A tick falls due meanwhile and cannot have the gate: it waits (timer
    // thread) or is skipped (ticks delivered to this very thread).
    platform::DispatchThreadMessages(1600);
    auto start = Clock::now();
    // The stop must not wait for a tick that is itself waiting for the gate: this thread holds the
    // gate, and both would wait forever.
    EXPECT_TRUE(platform::StopPeriodicTimer(timer));
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_TRUE(platform::GateHeldByThisThread());
    platform::GateRelease();
    // Runs for more than a full period with the gate free again, so a tick that had been held back
    // would now show up.
    platform::DispatchThreadMessages(1200);
    EXPECT_EQ(gTicks.load(), 0) << "no tick ran while the gate was held, none after the stop";
}

TEST_F(PlatformTest, TimersRunSideBySide) {
    gTicks = 0;
    uintptr_t first = platform::StartPeriodicTimer(CountTick);
    uintptr_t second = platform::StartPeriodicTimer(CountTick);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    platform::DispatchThreadMessages(2500);
    EXPECT_TRUE(platform::StopPeriodicTimer(first));
    EXPECT_TRUE(platform::StopPeriodicTimer(second));
    // One timer alone gives two ticks in 2.5 seconds, so three or more need both of them. Of the
    // four expected, one may be missing.
    EXPECT_GE(gTicks.load(), 3);
}

// The timer callback takes no argument, so the identifier reaches the tick through this global.
// The test stores it while holding the gate, before the first tick can run.
std::atomic<uintptr_t> gSelfStoppingTimer{0};
std::atomic<int> gSelfStops{0};

// A tick that stops its own timer: the stop cannot wait for the tick that
// is making it.
void StopFromTick() {
    ++gTicks;
    // Only a successful stop is counted, so a count of 1 shows that the call worked from inside
    // the tick.
    if (platform::StopPeriodicTimer(gSelfStoppingTimer.load())) ++gSelfStops;
}

TEST_F(PlatformTest, TickMayStopItsOwnTimer) {
    gTicks = 0;
    gSelfStops = 0;
    platform::GateAcquire();  // holds the first tick until the identifier is known
    uintptr_t timer = platform::StartPeriodicTimer(StopFromTick);
    ASSERT_NE(timer, 0u);
    // Stored before the gate is released. A tick that ran earlier would try to stop identifier 0
    // or one left from another run.
    gSelfStoppingTimer = timer;
    platform::GateRelease();
    // Long enough for three ticks, so exactly one means that the stop from inside the callback
    // took effect at once.
    platform::DispatchThreadMessages(3500);
    EXPECT_EQ(gTicks.load(), 1) << "ticked on after stopping itself";
    EXPECT_EQ(gSelfStops.load(), 1);
    EXPECT_FALSE(platform::StopPeriodicTimer(timer)) << "already stopped";
    EXPECT_FALSE(platform::GateHeldByThisThread());
    // Its place is free again for a new timer.
    uintptr_t next = platform::StartPeriodicTimer(CountTick);
    ASSERT_NE(next, 0u);
    EXPECT_TRUE(platform::StopPeriodicTimer(next));
}

// ------------------------------------------------------------ environment

// Where POSIX stands in for the Windows variables with defaults.
bool PosixDefaults() {
    // The path separator serves as the platform test, which keeps conditional compilation out of
    // the cases.
    return platform::PathSeparator() == '/';
}

// Reads a variable and checks along the way that the returned length matches the text. That holds
// only for values that fit into 260 bytes, since a longer one returns its full length with an
// empty text.
std::string Value(const char *name) {
    char out[260];
    size_t length = platform::EnvironmentValue(name, out, sizeof out);
    EXPECT_EQ(length, std::strlen(out)) << name;
    return out;
}

TEST_F(PlatformTest, UnsetVariablesTakeThePlatformDefaults) {
    // HOMEPATH takes its default from HOME on POSIX, so HOME gets a known value first. Without it
    // the result would depend on who runs the test.
    platform::SetEnvironmentValue("HOME", "/home/anna");
    for (const char *name : {"ALLUSERSPROFILE", "PROGRAMW6432", "HOMEDRIVE", "HOMEPATH", "WINDIR",
                             "ORMIX_NEVER_SET"}) {
        platform::UnsetEnvironmentValue(name);
    }
    if (PosixDefaults()) {
        EXPECT_EQ(Value("ALLUSERSPROFILE"), "/etc");
        EXPECT_EQ(Value("PROGRAMW6432"), "/usr/lib");
        EXPECT_EQ(Value("HOMEPATH"), "/home/anna");
        // With HOME missing as well there is nothing to fall back on, and the result is the empty
        // text.
        platform::UnsetEnvironmentValue("HOME");
        EXPECT_EQ(Value("HOMEPATH"), "");
    } else {
        EXPECT_EQ(Value("ALLUSERSPROFILE"), "");
        EXPECT_EQ(Value("PROGRAMW6432"), "");
        EXPECT_EQ(Value("HOMEPATH"), "");
    }
    // These have no default on either platform, and neither has a name that nobody sets.
    EXPECT_EQ(Value("HOMEDRIVE"), "");
    EXPECT_EQ(Value("WINDIR"), "");
    EXPECT_EQ(Value("ORMIX_NEVER_SET"), "");
}

TEST_F(PlatformTest, SetVariablesAreTakenAsTheyStand) {
    // Set to the empty text is set: no default applies.
    platform::SetEnvironmentValue("ALLUSERSPROFILE", "");
    EXPECT_EQ(Value("ALLUSERSPROFILE"), "");
    // The trailing separator has to survive, as a set value is neither trimmed nor normalised. It
    // is also taken unchanged on POSIX, where the path has no meaning.
    platform::SetEnvironmentValue("PROGRAMW6432", "C:\\Program Files\\");
    EXPECT_EQ(Value("PROGRAMW6432"), "C:\\Program Files\\");
    platform::SetEnvironmentValue("HOMEPATH", "/srv/home");
    EXPECT_EQ(Value("HOMEPATH"), "/srv/home");
}

TEST_F(PlatformTest, VariableNamesMatchAsThePlatformDoes) {
    // Exact on POSIX, case-insensitive on Windows.
    platform::UnsetEnvironmentValue("ORMIX_CASE");
    platform::SetEnvironmentValue("Ormix_Case", "mixed");
    EXPECT_EQ(Value("Ormix_Case"), "mixed");
    // On Windows both spellings name one variable, so the value set under the mixed spelling is
    // seen here too. On POSIX they are two, and this one was unset above.
    EXPECT_EQ(Value("ORMIX_CASE"), PosixDefaults() ? "" : "mixed");
}

TEST_F(PlatformTest, ValuesThatDoNotFitAreRefusedWhole) {
    const std::string value(300, 'v');
    platform::SetEnvironmentValue("ORMIX_LONG", value.c_str());
    char out[260];
    // Filled with a visible mark, so that any byte written by the call can be told from one it
    // left alone.
    std::memset(out, '#', sizeof out);
    // The return value is the full length of the variable without the terminator, even though
    // nothing was copied. A caller detects the refusal by comparing it with the size of its
    // buffer.
    EXPECT_EQ(platform::EnvironmentValue("ORMIX_LONG", out, sizeof out), value.size());
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '#') << "nothing written beyond the terminator";

    // 259 characters fit a 260-byte buffer, 260 do not.
    const std::string fits(259, 'f');
    platform::SetEnvironmentValue("ORMIX_LONG", fits.c_str());
    EXPECT_EQ(platform::EnvironmentValue("ORMIX_LONG", out, sizeof out), fits.size());
    EXPECT_EQ(std::string(out), fits);
    const std::string over(260, 'o');
    platform::SetEnvironmentValue("ORMIX_LONG", over.c_str());
    EXPECT_EQ(platform::EnvironmentValue("ORMIX_LONG", out, sizeof out), over.size());
    EXPECT_EQ(out[0], '\0');

    // With no room at all only the length comes back.
    char untouched = '#';
    // A size of zero leaves no room even for the terminator, so the byte behind the pointer has to
    // stay as it was.
    EXPECT_EQ(platform::EnvironmentValue("ORMIX_LONG", &untouched, 0), over.size());
    EXPECT_EQ(untouched, '#');
}

// ------------------------------------------------------------------ files

TEST_F(PlatformTest, OnlyExistingFilesOpenForReading) {
    ormix_test::TempDir dir;
    const std::filesystem::path file = dir.Child("present.ini");
    ASSERT_TRUE(ormix_test::WriteWholeFile(file, "[x]\n"));
    EXPECT_TRUE(platform::CanOpenForReading(file.string().c_str()));
    EXPECT_FALSE(platform::CanOpenForReading(dir.Child("absent.ini").string().c_str()));
    // On Linux, fopen with mode "r" opens a directory without an error, so a successful open alone
    // does not settle the question.
    EXPECT_FALSE(platform::CanOpenForReading(dir.str().c_str())) << "a directory is no file";
    EXPECT_FALSE(platform::CanOpenForReading(""));
    EXPECT_FALSE(platform::CanOpenForReading(nullptr));
}

TEST_F(PlatformTest, DevicesAreToldApartFromFilesAndMissingNames) {
    ormix_test::TempDir dir;
    const std::filesystem::path file = dir.Child("present.trc");
    ASSERT_TRUE(ormix_test::WriteWholeFile(file, "x"));
    // NUL names a device in every directory on Windows, yet no file system
    // query sees it.
    EXPECT_TRUE(platform::NamesADevice(platform::PathSeparator() == '/' ? "/dev/null" : "NUL"));
    // The other kinds of name have to be refused as well: a regular file, a missing one, a
    // directory, the empty name and null.
    EXPECT_FALSE(platform::NamesADevice(file.string().c_str()));
    EXPECT_FALSE(platform::NamesADevice(dir.Child("absent.trc").string().c_str()));
    EXPECT_FALSE(platform::NamesADevice(dir.str().c_str()));
    EXPECT_FALSE(platform::NamesADevice(""));
    EXPECT_FALSE(platform::NamesADevice(nullptr));
}

TEST_F(PlatformTest, ExecutableDirectoryEndsWithTheSeparator) {
    char directory[1024];
    platform::ExecutableDirectory(directory, sizeof directory);
    std::string text = directory;
    ASSERT_FALSE(text.empty());
    // With the separator in place a file name can be appended directly. A missing one would join
    // the last directory and the file name into one word.
    EXPECT_EQ(text.back(), platform::PathSeparator());
    EXPECT_TRUE(std::filesystem::is_directory(text));

    // Room for three characters and the terminator. The array starts out filled with marks, so the
    // terminator at the front has to come from the call itself.
    char tiny[4] = {'#', '#', '#', '#'};
    platform::ExecutableDirectory(tiny, sizeof tiny);
    EXPECT_EQ(tiny[0], '\0') << "a directory that does not fit gives the empty text";
}

// ------------------------------------------------------- dynamic libraries

TEST_F(PlatformTest, MissingLibrariesAndSymbolsGiveNull) {
    ormix_test::TempDir dir;
    EXPECT_EQ(platform::LoadDynamicLibrary(dir.Child("missing.dll").string().c_str()), nullptr);
    EXPECT_EQ(platform::LoadDynamicLibrary(""), nullptr);
    EXPECT_EQ(platform::LoadDynamicLibrary(nullptr), nullptr);
    // A file that exists but is no library.
    const std::filesystem::path text = dir.Child("notalib.dll");
    ASSERT_TRUE(ormix_test::WriteWholeFile(text, "not a library"));
    // The file can be found and opened but not loaded, which must end in null just like a missing
    // file.
    EXPECT_EQ(platform::LoadDynamicLibrary(text.string().c_str()), nullptr);
    // A null library holds no symbols, so a caller that did not check the load gets null here too.
    // Freeing null below has no result to test; it only must not crash.
    EXPECT_EQ(platform::ResolveSymbol(nullptr, "ProInit"), nullptr);
    platform::FreeDynamicLibrary(nullptr);
}

TEST_F(PlatformTest, NativeArchitectureIsX64OnThisMachine) {
    // Bound to the machine: run natively on another architecture, the same code gives another
    // number and this case fails.
    EXPECT_EQ(platform::NativeArchitecture(), 9);
}

}  // namespace
}  // namespace ormix

// A reserved area of a gigabyte: memory only where it is touched (the bytes
// received into it, a page written far in by plain code), the touched
// extent found without touching the rest, and nothing written reads back
// but zeros.
TEST(ReservedAreaTest, HoldsMemoryOnlyWhereTouchedAndTellsHowFar) {
    constexpr size_t kLength = size_t(1) << 30;
    constexpr size_t kNear = size_t(1) << 20;
    const uint64_t before = ormix::platform::OwnHeldBytes();
    char *area = static_cast<char *>(ormix::platform::ReserveArea(kLength, 20));
    ASSERT_NE(area, nullptr);
    std::memcpy(area, "twenty bytes of data", 20);
    const size_t first = ormix::platform::TouchedExtent(area, kLength);
    EXPECT_GE(first, 20u);
    EXPECT_LT(first, kNear);
    area[kLength / 2] = 1;
    const size_t far = ormix::platform::TouchedExtent(area, kLength);
    EXPECT_GT(far, kLength / 2);
    EXPECT_LE(far, kLength / 2 + kNear);
    EXPECT_EQ(area[kLength / 2 + 1], 0);
    EXPECT_EQ(area[kLength / 2 - 1], 0);
    const uint64_t held = ormix::platform::OwnHeldBytes();
    if (before != 0) {
        EXPECT_LT(held, before + 64 * kNear);
    }
    ormix::platform::ReleaseArea(area, kLength);
}
