// Contexts kept by the manager: one per session, one per LAD, stored and
// read back through the exported calls on a real installation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_road.h"
#include "sandbox/guard_pages.h"
#include "test_platform.h"

namespace ormix_test {
namespace road {
namespace {

// First argument of EcritContexte and LitContexte. Kind 1 needs only an open session, while kind 2
// also needs an exclusivity that covers the session's LAD; 0 and 3 are refused with
// RC_BAD_ARGUMENT.
constexpr uint16_t kSessionKind = 1;
constexpr uint16_t kLadKind = 2;

// Wraps the two context calls and hands back their return codes unasserted, so that tests can
// expect refusals as well as successes.
class ContextTest : public RoadTest {
   protected:
    // The size must fit 16 bits: 65535 is the largest context, and 65536 bytes would be passed as
    // a length of 0.
    uint16_t Write(uint16_t kind, uint16_t session, const std::vector<uint8_t> &bytes) {
        uint16_t length = static_cast<uint16_t>(bytes.size());
        // data() of an empty vector may be null, and a null buffer gives RC_BAD_ARGUMENT, which
        // would hide the RC_BAD_LENGTH expected for a length of 0.
        const uint8_t none = 0;  // never a null pointer, also for no bytes
        return ormix_.EcritContexte(kind, session, bytes.empty() ? &none : bytes.data(), &length);
    }
    // Reads into a buffer of `capacity` bytes filled with 0xCC beforehand.
    uint16_t Read(uint16_t kind, uint16_t session, uint16_t capacity, std::vector<uint8_t> *bytes,
                  uint16_t *length) {
        // The extra byte lies past the capacity announced to the manager, so an overrun by one
        // shows as a lost 0xCC. The sum is unsigned: 65535 gives 65536 and does not wrap to 0.
        bytes->assign(capacity + 1u, 0xCC);  // never a null pointer, also for 0
        *length = capacity;
        return ormix_.LitContexte(kind, session, bytes->data(), length);
    }
    // Offers the largest capacity a 16-bit length can express, so no stored context is too long,
    // then cuts the filler off at the length returned. A failed read is recorded but does not stop
    // the test.
    std::vector<uint8_t> ReadAll(uint16_t kind, uint16_t session) {
        std::vector<uint8_t> bytes;
        uint16_t length = 0;
        EXPECT_EQ(Read(kind, session, 65535, &bytes, &length), RC_OK);
        bytes.resize(length);
        return bytes;
    }
};

const std::vector<uint8_t> kTen = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST_F(ContextTest, ReadsOfTenStoredBytes) {
    uint16_t session = Open("APP", "L311");
    ASSERT_EQ(Write(kSessionKind, session, kTen), RC_OK);
    struct Case {
        uint16_t capacity;
        uint16_t code;
    } cases[] = {
        {4, RC_BAD_LENGTH}, {0, RC_BAD_LENGTH}, {9, RC_BAD_LENGTH}, {10, RC_OK}, {200, RC_OK}};
    // Capacities 9 and 10 sit on either side of the stored size. The length comes back as 10 even
    // on refusal, so a caller can ask with 0 and learn what size to allocate.
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        uint16_t length = 0;
        EXPECT_EQ(Read(kSessionKind, session, c.capacity, &bytes, &length), c.code) << c.capacity;
        EXPECT_EQ(length, 10) << c.capacity;
        if (c.code == RC_OK) {
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), kTen) << c.capacity;
            EXPECT_EQ(bytes[10], 0xCC) << "nothing written past the context";
        } else {
            // A read that does not fit copies nothing, not even the first bytes.
            EXPECT_EQ(bytes, std::vector<uint8_t>(c.capacity + 1u, 0xCC)) << "buffer untouched";
        }
    }
}

TEST_F(ContextTest, NothingStoredYet) {
    uint16_t session = Open("APP", "L311");
    // Without this exclusivity the LAD kind would answer RC_EXCLUSIVITY_MISMATCH and never reach
    // RC_NO_DATA.
    Take(session, 3);
    for (uint16_t kind : {kSessionKind, kLadKind}) {
        // Capacity 0 gives RC_NO_DATA here, whereas with a stored context it gives RC_BAD_LENGTH:
        // absence is reported before a short buffer.
        for (uint16_t capacity : {0, 10}) {
            std::vector<uint8_t> bytes;
            uint16_t length = 0;
            EXPECT_EQ(Read(kind, session, capacity, &bytes, &length), RC_NO_DATA) << kind;
            EXPECT_EQ(length, capacity) << "length untouched";
        }
    }
}

TEST_F(ContextTest, WritesReplaceTheStoredContext) {
    uint16_t session = Open("APP", "L311");
    Take(session, 3);
    for (uint16_t kind : {kSessionKind, kLadKind}) {
        ASSERT_EQ(Write(kind, session, kTen), RC_OK);
        EXPECT_EQ(Write(kind, session, {}), RC_BAD_LENGTH) << "a length of 0 stores nothing";
        EXPECT_EQ(ReadAll(kind, session), kTen);
        // Three bytes over ten: the old tail must not survive, so the length read back is 3.
        ASSERT_EQ(Write(kind, session, {'a', 'b', 'c'}), RC_OK);
        EXPECT_EQ(ReadAll(kind, session), (std::vector<uint8_t>{'a', 'b', 'c'}));
        std::vector<uint8_t> large(65535);
        // The values run through all 256 byte values before repeating (index 37 gives 259, stored
        // as 3), so a copy shifted by a few bytes would not match.
        for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(Write(kind, session, large), RC_OK);
        std::vector<uint8_t> bytes;
        uint16_t length = 0;
        ASSERT_EQ(Read(kind, session, 65535, &bytes, &length), RC_OK);
        EXPECT_EQ(length, 65535);
        // The read buffer holds 65536 bytes with its sentinel, so the comparison is bounded by the
        // written data instead of using vector equality.
        EXPECT_TRUE(std::equal(large.begin(), large.end(), bytes.begin()));
    }
    // The two kinds are two separate blocks.
    ASSERT_EQ(Write(kSessionKind, session, {'s'}), RC_OK);
    // The LAD block still holds the 65535 bytes from the loop's last round, although the session
    // block has just shrunk to one byte.
    EXPECT_EQ(ReadAll(kLadKind, session).size(), 65535u);
}

TEST_F(ContextTest, ArgumentsAreCheckedInOrder) {
    uint16_t session = Open("APP", "L311");
    ormix::sandbox::GuardPages pages;
    ASSERT_TRUE(pages.Ok());
    uint8_t *gone = static_cast<uint8_t *>(pages.Unreadable());
    uint8_t bytes[10] = {};
    uint16_t ten = 10, zero = 0;
    struct Case {
        const char *what;
        uint16_t kind, session;
        uint8_t *buffer;
        uint16_t *length;
        uint16_t write, read;
    } cases[] = {
        {"null buffer", kSessionKind, session, nullptr, &ten, RC_BAD_ARGUMENT, RC_BAD_ARGUMENT},
        {"null length", kSessionKind, session, bytes, nullptr, RC_BAD_ARGUMENT, RC_BAD_ARGUMENT},
        {"null before kind", 3, 999, nullptr, &ten, RC_BAD_ARGUMENT, RC_BAD_ARGUMENT},
        {"zero length", kSessionKind, session, bytes, &zero, RC_BAD_LENGTH, RC_NO_DATA},
        {"unreadable area", kSessionKind, session, gone, &ten, RC_BAD_LENGTH, RC_BAD_LENGTH},
        {"area ending unreadable", kSessionKind, session, gone - 4, &ten, RC_BAD_LENGTH,
         RC_BAD_LENGTH},
        {"unreadable before session", kSessionKind, 999, gone, &ten, RC_BAD_LENGTH, RC_BAD_LENGTH},
        {"unknown session", kSessionKind, 999, bytes, &ten, RC_NO_SUCH_NUMBER, RC_NO_SUCH_NUMBER},
        {"kind 3, unknown session", 3, 999, bytes, &ten, RC_NO_SUCH_NUMBER, RC_NO_SUCH_NUMBER},
        {"kind 3", 3, session, bytes, &ten, RC_BAD_ARGUMENT, RC_BAD_ARGUMENT},
        {"kind 0", 0, session, bytes, &ten, RC_BAD_ARGUMENT, RC_BAD_ARGUMENT},
        {"kind 2 without exclusivity", kLadKind, session, bytes, &ten, RC_EXCLUSIVITY_MISMATCH,
         RC_EXCLUSIVITY_MISMATCH},
    };
    for (const Case &c : cases) {
        uint16_t before = c.length != nullptr ? *c.length : 0;
        EXPECT_EQ(ormix_.EcritContexte(c.kind, c.session, c.buffer, c.length), c.write) << c.what;
        EXPECT_EQ(ormix_.LitContexte(c.kind, c.session, c.buffer, c.length), c.read) << c.what;
        if (c.length != nullptr) {
            EXPECT_EQ(*c.length, before) << c.what;
        }
    }
    // None of the refused writes stored anything.
    uint16_t length = sizeof bytes;
    EXPECT_EQ(ormix_.LitContexte(kSessionKind, session, bytes, &length), RC_NO_DATA);
}

TEST_F(ContextTest, LadContextNeedsTheExclusivityHeldOnTheLad) {
    uint16_t session = Open("APP", "L311");
    uint16_t other = Open("OTHER", "A311");  // the same LAD
    EXPECT_EQ(Write(kLadKind, session, kTen), RC_EXCLUSIVITY_MISMATCH);
    // Channel, PAD and LAD exclusivities each cover the LAD, so any of the three levels opens its
    // context.
    for (int level : {1, 2, 3}) {
        uint16_t exclusivity = Take(session, level);
        // One byte that differs per level ('1', '2', '3'), so a leftover from the previous round
        // cannot pass for this round's write.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>('0' + level)};
        EXPECT_EQ(Write(kLadKind, session, bytes), RC_OK) << "level " << level;
        EXPECT_EQ(ReadAll(kLadKind, session), bytes) << "level " << level;
        // A session of the same LAD outside the exclusivity is refused.
        std::vector<uint8_t> ignored;
        uint16_t length = 0;
        EXPECT_EQ(Read(kLadKind, other, 10, &ignored, &length), RC_EXCLUSIVITY_MISMATCH);
        EXPECT_EQ(Write(kLadKind, other, kTen), RC_EXCLUSIVITY_MISMATCH);
        Release(exclusivity);
    }
}

TEST_F(ContextTest, LadContextOutlivesItsWriterSessionContextDoesNot) {
    uint16_t writer = Open("WRITER", "L311");
    uint16_t exclusivity = Take(writer, 3);
    ASSERT_EQ(Write(kLadKind, writer, kTen), RC_OK);
    ASSERT_EQ(Write(kSessionKind, writer, {'x'}), RC_OK);
    Release(exclusivity);
    Close(writer);

    // A new session, even under the same number, starts without a context.
    uint16_t again = Open("WRITER", "L311");
    // The number must really be reused; otherwise the empty session context below would prove
    // nothing about data left under the old number.
    ASSERT_EQ(again, writer);
    std::vector<uint8_t> bytes;
    uint16_t length = 0;
    EXPECT_EQ(Read(kSessionKind, again, 10, &bytes, &length), RC_NO_DATA);
    Close(again);

    // Another application, by an alias of the LAD, at each level in turn.
    uint16_t reader = Open("READER", "A311");
    // The context was written under level 3 and is read under all three: it belongs to the LAD,
    // not to the exclusivity that was held.
    for (int level : {3, 2, 1}) {
        uint16_t held = Take(reader, level);
        EXPECT_EQ(ReadAll(kLadKind, reader), kTen) << "level " << level;
        Release(held);
    }
}

// Closing the last session of a type 3 channel clears bit 0x04 of byte 17 of
// a LAD context tagged "KELBOR"; no other context changes.
TEST_F(ContextTest, TaggedContextOnDisconnection) {
    // Fills with 0x0F, which has bit 0x04 set, so that clearing it is visible. The six tag letters
    // are copied without a terminator, so size must be at least 6.
    auto Tagged = [](const char *tag, size_t size) {
        std::vector<uint8_t> bytes(size, 0x0F);
        std::copy(tag, tag + 6, bytes.begin());
        return bytes;
    };
    // Byte 17 exists only from 18 bytes up, so 18 is the shortest context that changes and 17
    // stays whole. "KELBOX" differs in its last letter alone, which shows that all six are
    // compared.
    struct Case {
        const char *what;
        const char *resource;
        std::vector<uint8_t> context;
        bool cleared;
    } cases[] = {
        {"type 3, tagged, 20 bytes", "D405", Tagged("KELBOR", 20), true},
        {"type 3, tagged, 18 bytes", "D405", Tagged("KELBOR", 18), true},
        {"type 3, tagged, 17 bytes", "D405", Tagged("KELBOR", 17), false},
        {"type 3, other tag", "D405", Tagged("KELBOX", 20), false},
        {"type 2, tagged", "L311", Tagged("KELBOR", 20), false},
    };
    for (const Case &c : cases) {
        uint16_t session = Open("WRITER", c.resource);
        uint16_t exclusivity = Take(session, 3);
        ASSERT_EQ(Write(kLadKind, session, c.context), RC_OK) << c.what;
        Release(exclusivity);
        Close(session);  // the channel's last session: it is disconnected

        // The change happens at the close above, so it takes a new session with its own
        // exclusivity to see it.
        session = Open("READER", c.resource);
        exclusivity = Take(session, 3);
        std::vector<uint8_t> expected = c.context;
        // 0x0F without bit 0x04 is 0x0B. The comparison covers the whole context, so the other
        // bytes must be unchanged.
        if (c.cleared) expected[17] = 0x0B;
        EXPECT_EQ(ReadAll(kLadKind, session), expected) << c.what;
        Release(exclusivity);
        Close(session);
    }
}

}  // namespace
}  // namespace road
}  // namespace ormix_test
