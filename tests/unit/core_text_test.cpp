// The bounded text helpers: a text that fits is copied whole with its
// terminator, one byte more is cut (CopyTextCut) or refused with the buffer
// untouched (JoinTexts); nothing is ever written past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text.h"

namespace ormix {
namespace {

TEST(CoreText, CutCopiesStopAtTheBuffer) {
    struct Case {
        const char *text;
        size_t capacity;
        std::string stored;
    };
    const Case cases[] = {
        {"", 4, ""}, {"abc", 4, "abc"}, {"abcd", 4, "abc"}, {"abcdef", 1, ""}, {nullptr, 4, ""}};
    for (const Case &c : cases) {
        char out[8];
        std::memset(out, 'Z', sizeof out);
        CopyTextCut(c.text, out, c.capacity);
        EXPECT_EQ(std::string(out), c.stored);
        EXPECT_EQ(out[c.capacity], 'Z') << "written past the buffer";
        if (c.text != nullptr) {
            EXPECT_EQ(CutTextBytes(c.text, c.capacity), c.stored.size() + 1);
        }
    }
}

TEST(CoreText, JoinsOnlyWhatFitsWhole) {
    char out[8];
    std::memset(out, 'Z', sizeof out);
    EXPECT_TRUE(JoinTexts("abc", "defg", out, 8));  // 7 characters and the terminator
    EXPECT_EQ(std::string(out), "abcdefg");
    std::memset(out, 'Z', sizeof out);
    EXPECT_FALSE(JoinTexts("abcd", "efgh", out, 8));
    EXPECT_EQ(std::string(out, sizeof out), std::string(8, 'Z')) << "a refused join writes nothing";
    EXPECT_TRUE(JoinTexts("", "", out, 1));
    EXPECT_EQ(out[0], '\0');
}

TEST(CoreText, BlanksAreTheCLocaleOnes) {
    for (int c = 0; c < 256; ++c) {
        bool expected = c == ' ' || (c >= '\t' && c <= '\r');
        EXPECT_EQ(IsBlank(static_cast<char>(c)), expected) << c;
    }
}

}  // namespace
}  // namespace ormix
