// The resource list reader on hostile input: it never reads past the
// terminator, never overflows on long numbers, stays linear on long lists,
// and reports exhausted memory.
#include "api/exclusivity_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ormix.h"
#include "platform/platform.h"
#include "sandbox/pages.h"
#include "test_platform.h"

namespace ormix {
namespace {

// The list placed so that its terminator is the last readable byte: a read
// past it faults.
class EdgeOfPage {
   public:
    // Rounds the text and its terminator up to whole pages and adds one page as the guard. With
    // pages of 4096 bytes, "1:3" needs 4 bytes, so 2 pages are mapped, the guard starts at offset
    // 4096 and the list at 4092, its terminator at 4095. If mapping or protecting fails, list()
    // stays null, which the tests assert against.
    explicit EdgeOfPage(const std::string &text) {
        size_t page = ormix::sandbox::PageSize();
        pages_ = (text.size() + 1 + page - 1) / page + 1;
        base_ = static_cast<char *>(ormix::sandbox::MapPages(pages_));
        if (base_ == nullptr) return;
        char *guard = base_ + (pages_ - 1) * page;
        if (!ormix::sandbox::MakePageUnreadable(guard)) return;
        list_ = guard - (text.size() + 1);
        std::memcpy(list_, text.c_str(), text.size() + 1);
    }
    ~EdgeOfPage() {
        if (base_ != nullptr) ormix::sandbox::UnmapPages(base_, pages_);
    }
    const char *list() const { return list_; }

   private:
    char *base_ = nullptr;
    char *list_ = nullptr;
    size_t pages_ = 0;
};

struct Case {
    const char *what;
    std::string list;
    uint16_t expected;
};

TEST(ExclusivityList, EndsOfItemsAtTheEndOfTheText) {
    // The two twenty-digit numbers keep only their low 16 bits, 2770 and 32490. They differ, so
    // the list holds no duplicate and is accepted.
    const Case cases[] = {
        {"number then end", "1", RC_BAD_ARGUMENT},
        {"colon then end", "1:", RC_BAD_ARGUMENT},
        {"sign then end", "1:+", RC_BAD_ARGUMENT},
        {"blanks then end", "1:   ", RC_BAD_ARGUMENT},
        {"level then end", "1:3", RC_OK},
        {"comma then end", "1:3,", RC_OK},
        {"zero then end", "0", RC_NO_SUCH_NUMBER},
        {"only separators", std::string(10000, ','), RC_OK},
        {"twenty digits", "12345678901234567890:3,98765432109876543210:1", RC_OK},
        {"twenty-digit level", "1:12345678901234567890", RC_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EdgeOfPage placed(c.list);
        ASSERT_NE(placed.list(), nullptr);
        EXPECT_EQ(CheckExclusivityList(placed.list()), c.expected);
    }
}

TEST(ExclusivityList, NumbersAreKeptToSixteenBits) {
    ExclusivityItem item = {};
    ASSERT_EQ(GetExclusivityItem("12345678901234567890:3", 1, &item), 0);
    EXPECT_EQ(item.sessionNumber, uint16_t(12345678901234567890ull % 65536));
    ASSERT_EQ(GetExclusivityItem("-1:2", 1, &item), 0);
    EXPECT_EQ(item.sessionNumber, 0xFFFF);
    // -1 wraps to 65535, so both items name one session and the list is refused although the texts
    // differ.
    EXPECT_EQ(CheckExclusivityList("65535:1,-1:2"), RC_BAD_ARGUMENT) << "the same number twice";
}

TEST(ExclusivityList, ItemsAreCountedWithoutTheEmptyOnes) {
    // Positions count from 1 and skip empty items, so 5, 6 and 7 are items 1 to 3. The blank
    // before 6 and the x after its level are ignored. A position outside the list, 0 or 4, returns
    // 1.
    const char *list = ",,5:1,, 6:2x,7,";
    ExclusivityItem item = {};
    ASSERT_EQ(GetExclusivityItem(list, 1, &item), 0);
    EXPECT_EQ(item.sessionNumber, 5);
    EXPECT_EQ(item.level, 1);
    ASSERT_EQ(GetExclusivityItem(list, 2, &item), 0);
    EXPECT_EQ(item.sessionNumber, 6);
    EXPECT_EQ(item.level, 2);
    ASSERT_EQ(GetExclusivityItem(list, 3, &item), 0);
    EXPECT_EQ(item.sessionNumber, 7);
    EXPECT_EQ(item.level, 0) << "no ':'";
    EXPECT_EQ(GetExclusivityItem(list, 4, &item), 1);
    EXPECT_EQ(GetExclusivityItem(list, 0, &item), 1);

    ExclusivityItem items[2] = {};
    EXPECT_EQ(ReadExclusivityItems(list, items, 2), 2) << "never more than the room given";
    EXPECT_EQ(items[1].sessionNumber, 6);
}

TEST(ExclusivityList, LongListsStayLinear) {
    // 256 valid items, each followed by a megabyte-long tail of separators
    // and ignored characters in total.
    std::string list;
    // Each item takes about 4 KB, which makes roughly 1 MB of text. Finding every item by walking
    // again from the start would read some 130 million characters instead of one million.
    for (int i = 1; i <= 256; ++i) {
        list += std::to_string(i) + ":3" + std::string(2000, 'x') + std::string(2000, ',');
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckExclusivityList(list.c_str()), RC_OK);
    ExclusivityItem items[kMaxExclusivityItems];
    EXPECT_EQ(ReadExclusivityItems(list.c_str(), items, kMaxExclusivityItems), 256);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // 257 is a new number with a valid level, so it is the count of items, one above 256, that
    // gets the list refused.
    EXPECT_EQ(CheckExclusivityList((list + "257:1").c_str()), RC_BAD_ARGUMENT);
}

TEST(ExclusivityList, ExhaustedMemory) {
    platform::FailAllocationAfter(1);
    EXPECT_EQ(CheckExclusivityList("1:3"), RC_NO_RESOURCE);
    platform::FailAllocationAfter(0);
    // The same list passes once memory is back, so the failed check left nothing behind that would
    // spoil the next one.
    EXPECT_EQ(CheckExclusivityList("1:3"), RC_OK);
}

}  // namespace
}  // namespace ormix
