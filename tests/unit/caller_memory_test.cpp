// The tests that stand between a caller's pointers and a crash: texts read
// no further than they must and only where memory can be read, areas tested
// for writing without their contents changing.
#include "api/caller_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/testing.h"

namespace ormix {
namespace {

// Pages 0 and 1 readable and writable, page 2 unreadable, page 3 read-only.
class CallerMemoryTest : public ::testing::Test {
   protected:
    void SetUp() override {
        page_ = platform::PageSize();
        base_ = static_cast<uint8_t *>(platform::MapTestPages(4));
        ASSERT_NE(base_, nullptr);
        for (size_t i = 0; i < 2 * page_; ++i) base_[i] = uint8_t(i * 13 + 5);
        for (size_t i = 0; i < page_; ++i) base_[3 * page_ + i] = uint8_t(i + 1);
        ASSERT_TRUE(platform::MakePageUnreadable(base_ + 2 * page_));
        ASSERT_TRUE(platform::MakePageReadOnly(base_ + 3 * page_));
    }
    void TearDown() override { platform::UnmapTestPages(base_, 4); }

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

}  // namespace
}  // namespace ormix
