// Hostile and careless callers: every exported function handed null
// pointers, pointers into memory that cannot be read or written, buffers
// smaller than they claim, texts that run into an unreadable page, names,
// lists and numbers at and past their limits. Each call gives its code and
// leaves everything as it was: both trees (walked through usDump), the
// stored contexts (read back through LitContexte) and the protocol library,
// which hears nothing of a refused call.
//
// Choices for what no code was given to: a text that cannot be read up to
// its terminator (or up to one character past its longest length) counts
// like a null pointer, and so does an output that cannot be written; a
// caller's buffer that cannot be written gives the code of one that cannot
// be read; InitOrmix writes nothing through a pointer it cannot write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_road.h"
#include "sandbox/guard_pages.h"
#include "sandbox/pages.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;
using road::Record;

// Everything a refused call must leave alone.
struct Observed {
    // Both trees are held as the raw record bytes the walks return, in walk order, so a changed
    // field, an extra record, a lost one or two swapped ones all count as a difference.
    std::vector<Record> sessionTree;
    std::vector<Record> configTree;
    // Each holds what Context() returned. When the read itself failed that is a three-byte marker,
    // so a context that was lost shows up as a difference too.
    std::vector<uint8_t> sessionContext1, sessionContext2, ladContext;
    // The number of entries in the simulated library's log. It catches a refused call that reached
    // the protocol library without leaving a mark on trees or contexts.
    size_t protocolCalls = 0;

    // Trees are compared record by record through `bytes` alone. The sizes are compared first,
    // because the loop indexes both vectors with the same i.
    bool operator==(const Observed &other) const {
        auto same = [](const std::vector<Record> &a, const std::vector<Record> &b) {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i].bytes != b[i].bytes) return false;
            return true;
        };
        return same(sessionTree, other.sessionTree) && same(configTree, other.configTree) &&
               sessionContext1 == other.sessionContext1 &&
               sessionContext2 == other.sessionContext2 && ladContext == other.ladContext &&
               protocolCalls == other.protocolCalls;
    }
};

// One row of the table: a call and the code it must give; `after` checks
// what the call hands back besides its code.
struct Case {
    std::string what;
    // RunTable runs this only after the whole table is built. Pointers captured by value must
    // therefore still point at live objects, and locals captured by reference must belong to the
    // test body, not to the helper that made the row.
    std::function<uint16_t()> call;
    uint16_t expected;
    // Empty for rows that check the code only, so RunTable tests it before calling. It runs
    // straight after its own row, before the next row overwrites the shared output variables.
    std::function<void()> after = nullptr;
};

// The road installation with two applications: APP1 holds an exclusivity on
// its LAD L311 and has stored a session and a LAD context; APP2 has a session
// on L321, holds nothing and has stored a session context.
class BadInputTest : public road::RoadTest {
   protected:
    // Builds the state the rows depend on, in a fixed order: the sessions first, then the
    // exclusivity, then the contexts. The LAD context has to come last, since kind 2 is refused
    // with RC_EXCLUSIVITY_MISMATCH for a session that holds no exclusivity.
    void SetUp() override {
        road::RoadTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so without this
        // test the lines below would run on a half-built installation.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pages_.Ok());
        s1_ = Open("APP1", "L311");
        s2_ = Open("APP2", "L321");
        // The numbers are pinned because the exclusivity lists in the tests name sessions
        // literally: "2:3" is session 2 at level 3, and "1:3" is the session of APP1.
        ASSERT_EQ(s1_, 1);
        ASSERT_EQ(s2_, 2);
        x1_ = Take(s1_, 3);
        ASSERT_NE(x1_, 0);
        // The three contexts differ in length (10, 5 and 20 bytes) and in content, so one returned
        // in place of another cannot pass as unchanged. The 10 is also the length expected by the
        // row that reads with too little room.
        const uint8_t own1[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        const uint8_t own2[5] = {21, 22, 23, 24, 25};
        const uint8_t lad[20] = {'L', 'A', 'D', 'C', 'T', 'X'};
        uint16_t length = sizeof own1;
        ASSERT_EQ(ormix_.EcritContexte(1, s1_, own1, &length), RC_OK);
        length = sizeof own2;
        ASSERT_EQ(ormix_.EcritContexte(1, s2_, own2, &length), RC_OK);
        length = sizeof lad;
        ASSERT_EQ(ormix_.EcritContexte(2, s1_, lad, &length), RC_OK);
    }

    // Reads one stored context back through the public call, where kind 1 is the session's context
    // and kind 2 that of its LAD. A failure becomes a value that can be compared, so Observe needs
    // no error path of its own.
    std::vector<uint8_t> Context(uint16_t kind, uint16_t session) {
        // Larger than the 65535 stated below, which is the most a 16-bit length can say, so a
        // context of any size fits.
        std::vector<uint8_t> buffer(70000);
        uint16_t length = 65535;
        uint16_t code = ormix_.LitContexte(kind, session, buffer.data(), &length);
        // The code's high byte, its low byte, then 0xEE: a code of 0x0102 would give {1, 2, 0xEE}.
        // With three bytes it equals none of the contexts stored by SetUp, which have 10, 5 and
        // 20.
        if (code != RC_OK) return {uint8_t(code >> 8), uint8_t(code), 0xEE};
        buffer.resize(length);
        return buffer;
    }

    // Collects the state through session 2, which therefore has to stay open while a table runs;
    // the rows that close it all expect a refusal. The comparison also relies on the walks and
    // context reads adding nothing to the log, or two observations in a row would always differ.
    Observed Observe() {
        Observed now;
        now.sessionTree = Walk(1, s2_);
        now.configTree = Walk(2, s2_);
        now.sessionContext1 = Context(1, s1_);
        now.sessionContext2 = Context(1, s2_);
        now.ladContext = Context(2, s1_);
        now.protocolCalls = ReadSimLog(LogPath()).size();
        return now;
    }

    // Runs every row; after each one the state must be what it was before.
    void RunTable(const std::vector<Case> &table) {
        // Taken once before the first row. Later rows are compared with the observation made after
        // the row before them.
        Observed before = Observe();
        for (const Case &row : table) {
            SCOPED_TRACE(row.what);
            // An expectation rather than an assertion: a wrong code is reported under the row's
            // name and the remaining rows still run.
            EXPECT_EQ(row.call(), row.expected) << row.what;
            if (row.after) row.after();
            Observed now = Observe();
            EXPECT_TRUE(now == before) << row.what << " changed the manager's state";
            // Moving the reference forward means a row that does change something is reported
            // once, and the rows after it are judged against the state they really started from.
            before = now;
        }
    }

    // Pages around an unreadable one: texts and buffers are placed so that they end exactly where
    // reading or writing becomes impossible.
    ormix::sandbox::GuardPages pages_;
    // The sessions of APP1 and APP2, and the exclusivity number APP1 holds. The tests use x1_ as
    // the value a refused close reports, and x1_ + 1 as a number that was not handed out.
    uint16_t s1_ = 0, s2_ = 0, x1_ = 0;
};

// Gives the unreadable page the pointer type a parameter wants, so the same page can stand for a
// text, a 16-bit number or a byte buffer.
template <typename T>
T *Unreadable(const ormix::sandbox::GuardPages &pages) {
    return static_cast<T *>(pages.Unreadable());
}
// Memory that can be read but not written. It passes a read test, so a row that uses it for an
// output is refused only if writing is tested as well.
template <typename T>
T *ReadOnly(const ormix::sandbox::GuardPages &pages) {
    return static_cast<T *>(pages.ReadOnly());
}

// Names may have up to 16 characters for an application and 8 for a resource. One more gives
// RC_BAD_LENGTH, while a name at its limit gets as far as the lookup and gives RC_NO_SUCH_NAME
// when it is unknown.
TEST_F(BadInputTest, SessionsRefuseWhatTheyCannotUse) {
    // Has to outlive RunTable: the rows keep the pointer from c_str(), not a copy of the text.
    const std::string longName(100000, 'N');
    uint16_t number = 0;
    uint8_t lad = 0;
    const ormix::sandbox::GuardPages &p = pages_;
    // Builds one OuvrirSession row. A null `n` or `l` means "use the test's own variable", which
    // is why a real null argument has to be asked for with the flags.
    auto open = [&](const char *application, const char *resource, uint16_t *n = nullptr,
                    uint8_t *l = nullptr, bool nullNumber = false, bool nullLad = false) {
        // The parameters are captured by value because they are gone when the row runs. Only
        // `number` and `lad`, locals of the test, are taken by reference.
        return [=, &number, &lad]() {
            return ormix_.OuvrirSession(application, resource,
                                        nullNumber ? nullptr : (n ? n : &number),
                                        nullLad ? nullptr : (l ? l : &lad));
        };
    };
    // Starts at a recognisable value, so the last row can tell that the refused close really
    // stored the held exclusivity here.
    uint16_t held = 0xABCD;
    auto close = [&](uint16_t session, uint16_t *out) {
        return [=]() { return ormix_.FermerSession(session, out); };
    };
    // The guard rows follow from how far the text can be read. With 16 characters and no
    // terminator the 17th cannot be read, so the length stays unknown: RC_BAD_ARGUMENT. With 17
    // the one past the limit is readable and already proves the name too long: RC_BAD_LENGTH. For
    // resources the same border lies between 8 and 9. The A311 row shows that the LAD found
    // counts, not the name it was opened by.
    std::vector<Case> table = {
        {"application name null", open(nullptr, "L312"), RC_BAD_ARGUMENT},
        {"resource name null", open("APP3", nullptr), RC_BAD_ARGUMENT},
        {"session number null", open("APP3", "L312", nullptr, nullptr, true), RC_BAD_ARGUMENT},
        {"LAD number null", open("APP3", "L312", nullptr, nullptr, false, true), RC_BAD_ARGUMENT},
        {"application name empty", open("", "L312"), RC_BAD_ARGUMENT},
        {"resource name empty", open("APP3", ""), RC_BAD_ARGUMENT},
        {"application name unreadable", open(Unreadable<char>(p), "L312"), RC_BAD_ARGUMENT},
        {"resource name unreadable", open("APP3", Unreadable<char>(p)), RC_BAD_ARGUMENT},
        {"session number unreadable", open("APP3", "L312", Unreadable<uint16_t>(p)),
         RC_BAD_ARGUMENT},
        {"session number read-only", open("APP3", "L312", ReadOnly<uint16_t>(p)), RC_BAD_ARGUMENT},
        {"LAD number unreadable", open("APP3", "L312", nullptr, Unreadable<uint8_t>(p)),
         RC_BAD_ARGUMENT},
        {"LAD number read-only", open("APP3", "L312", nullptr, ReadOnly<uint8_t>(p)),
         RC_BAD_ARGUMENT},
        {"application name of 17", open("ABCDEFGHIJKLMNOPQ", "L312"), RC_BAD_LENGTH},
        {"application name of 100,000", open(longName.c_str(), "L312"), RC_BAD_LENGTH},
        {"resource name of 9", open("APP3", "ABCDEFGHI"), RC_BAD_LENGTH},
        {"resource name of 100,000", open("APP3", longName.c_str()), RC_BAD_LENGTH},
        // Lengths that pass reach the name lookup.
        {"application name of 16", open("ABCDEFGHIJKLMNOP", "NOPE"), RC_NO_SUCH_NAME},
        {"resource name of 8", open("APP3", "ABCDEFGH"), RC_NO_SUCH_NAME},
        {"application name of 8 and 9", open("ABCDEFGHI", "ABCDEFGH"), RC_NO_SUCH_NAME},
        // Texts that run into the unreadable page without a terminator.
        {"application name of 3 into the guard", open(p.TextAtGuard("APP", false), "L312"),
         RC_BAD_ARGUMENT},
        {"application name of 16 into the guard",
         open(p.TextAtGuard("ABCDEFGHIJKLMNOP", false), "L312"), RC_BAD_ARGUMENT},
        {"application name of 17 into the guard",
         open(p.TextAtGuard("ABCDEFGHIJKLMNOPQ", false), "L312"), RC_BAD_LENGTH},
        {"resource name of 8 into the guard", open("APP3", p.TextAtGuard("ABCDEFGH", false)),
         RC_BAD_ARGUMENT},
        {"resource name of 9 into the guard", open("APP3", p.TextAtGuard("ABCDEFGHI", false)),
         RC_BAD_LENGTH},
        {"same application on an alias of its LAD", open("APP1", "A311"), RC_ALREADY_OPEN},
        {"held exclusivity null", close(s2_, nullptr), RC_BAD_ARGUMENT},
        {"held exclusivity unreadable", close(s2_, Unreadable<uint16_t>(p)), RC_BAD_ARGUMENT},
        {"held exclusivity read-only", close(s2_, ReadOnly<uint16_t>(p)), RC_BAD_ARGUMENT},
        {"session 0", close(0, &held), RC_NO_SUCH_NUMBER},
        {"session 65535", close(65535, &held), RC_NO_SUCH_NUMBER},
        {"session that holds an exclusivity", close(s1_, &held), RC_EXCLUSIVITY_CONFLICT,
         [&] { EXPECT_EQ(held, x1_); }},
    };
    RunTable(table);
}

// Covers the list text, the three outputs and the release of unknown numbers. Since no row may
// succeed, `number` has to keep its starting value through the whole table.
TEST_F(BadInputTest, ExclusivityRefusesWhatItCannotUse) {
    const ormix::sandbox::GuardPages &p = pages_;
    // Room for the longest names with their terminators: 16 + 1 and 8 + 1.
    char application[17], resource[9];
    // A sentinel: holder() checks that a refusal which fills in the holder's names leaves this
    // value in place.
    uint16_t number = 0xABCD;
    // Takes the list as a std::string, and the row keeps its own copy, so c_str() is valid when
    // the call is finally made.
    auto begin = [&](std::string list, char *a, char *r, uint16_t *n) {
        return [=]() { return ormix_.DebutExclusivite(list.c_str(), a, r, n); };
    };
    // For lists that cannot be copied into a std::string because they are null, unreadable or lack
    // a terminator. The raw pointer reaches the call untouched.
    auto beginText = [&](const char *list, char *a, char *r, uint16_t *n) {
        return [=]() { return ormix_.DebutExclusivite(list, a, r, n); };
    };
    // All three outputs are usable here, so the text alone decides the code.
    auto list = [&](const std::string &text) {
        return begin(text, application, resource, &number);
    };
    // The expected texts are captured by value, as the parameters end with this helper. The
    // buffers are captured by reference, as the call fills them only later.
    auto holder = [&](const char *expectedApplication, const char *expectedResource) {
        return [&, expectedApplication, expectedResource] {
            EXPECT_STREQ(application, expectedApplication);
            EXPECT_STREQ(resource, expectedResource);
            EXPECT_EQ(number, 0xABCD) << "number written on a refusal";
        };
    };
    // Builds "1:1,2:1,...,300:1" and "2:3,2:3,...", 300 items each. Short lists naming a holder or
    // an unopened session give RC_EXCLUSIVITY_MISMATCH or RC_NO_SUCH_NUMBER; these are expected to
    // give RC_BAD_ARGUMENT, so the list is refused before its items are looked at that way.
    std::string items300, same300;
    for (int i = 1; i <= 300; ++i) {
        items300 += (i > 1 ? "," : "") + std::to_string(i) + ":1";
        same300 += (i > 1 ? ",2:3" : "2:3");
    }
    // Separators with no item between them: an empty list, however long the text is.
    const std::string commas(10000, ',');
    auto end = [&](uint16_t x) { return [=]() { return ormix_.FinExclusivite(x); }; };

    // Holder buffers are judged by what would be written to them. "2:1" meets APP1's LAD, so
    // "APP1" needs 5 bytes: 4 before the guard give RC_BAD_ARGUMENT, 5 give the conflict with the
    // name in place. Lists refused earlier, such as "0:1", keep their own code even with an
    // unreadable holder buffer. Numbers wrap to 16 bits, so -1 and twenty nines both become 65535,
    // which is no open session, whereas a level of 65535 lies outside 1 to 3 and is a bad
    // argument.
    std::vector<Case> table = {
        {"list null", beginText(nullptr, application, resource, &number), RC_BAD_ARGUMENT},
        {"number null", begin("2:3", application, resource, nullptr), RC_BAD_ARGUMENT},
        {"number unreadable", begin("2:3", application, resource, Unreadable<uint16_t>(p)),
         RC_BAD_ARGUMENT},
        {"number read-only", begin("2:3", application, resource, ReadOnly<uint16_t>(p)),
         RC_BAD_ARGUMENT},
        {"list unreadable", beginText(Unreadable<char>(p), application, resource, &number),
         RC_BAD_ARGUMENT},
        {"list into the guard",
         beginText(p.TextAtGuard("2:3", false), application, resource, &number), RC_BAD_ARGUMENT},
        {"holder application unreadable", begin("2:3", Unreadable<char>(p), resource, &number),
         RC_BAD_ARGUMENT},
        {"holder application read-only", begin("2:3", ReadOnly<char>(p), resource, &number),
         RC_BAD_ARGUMENT},
        // A holder buffer must take what is written to it, and only that: on a
        // refusal the holder's names, on success the empty text.
        {"holder application of 4 bytes for APP1",
         begin("2:1", static_cast<char *>(p.BeforeGuard(4)), resource, &number), RC_BAD_ARGUMENT},
        {"holder application of 5 bytes for APP1",
         begin("2:1", static_cast<char *>(p.BeforeGuard(5)), resource, &number),
         RC_EXCLUSIVITY_CONFLICT,
         [&] { EXPECT_STREQ(static_cast<char *>(p.BeforeGuard(5)), "APP1"); }},
        {"holder application unreadable, list 0:1",
         begin("0:1", Unreadable<char>(p), resource, &number), RC_NO_SUCH_NUMBER},
        {"holder application unreadable, list 7:3",
         begin("7:3", Unreadable<char>(p), resource, &number), RC_NO_SUCH_NUMBER},
        {"holder application unreadable, list x:1",
         begin("x:1", Unreadable<char>(p), resource, &number), RC_BAD_ARGUMENT},
        {"holder resource unreadable", begin("2:3", application, Unreadable<char>(p), &number),
         RC_BAD_ARGUMENT},
        {"holder resource read-only", begin("2:3", application, ReadOnly<char>(p), &number),
         RC_BAD_ARGUMENT},
        {"holder resource of 4 bytes for L311",
         begin("2:1", application, static_cast<char *>(p.BeforeGuard(4)), &number),
         RC_BAD_ARGUMENT},
        {"holder resource of 5 bytes for L311",
         begin("2:1", application, static_cast<char *>(p.BeforeGuard(5)), &number),
         RC_EXCLUSIVITY_CONFLICT,
         [&] { EXPECT_STREQ(static_cast<char *>(p.BeforeGuard(5)), "L311"); }},
        {"holder resource read-only, list 0:1",
         begin("0:1", application, ReadOnly<char>(p), &number), RC_NO_SUCH_NUMBER},
        {"empty list", list(""), RC_BAD_ARGUMENT},
        {"one comma", list(","), RC_BAD_ARGUMENT},
        {"10,000 commas", list(commas), RC_BAD_ARGUMENT},
        {"300 items", list(items300), RC_BAD_ARGUMENT},
        {"300 times the same item", list(same300), RC_BAD_ARGUMENT},
        {"number of 20 nines", list("99999999999999999999:3"), RC_NO_SUCH_NUMBER},
        {"number of 20 zeros", list("00000000000000000000:3"), RC_NO_SUCH_NUMBER},
        {"number -1", list("-1:3"), RC_NO_SUCH_NUMBER},
        {"number +0", list("+0:3"), RC_BAD_ARGUMENT},
        {"number -0", list("-0:3"), RC_BAD_ARGUMENT},
        {"number blank and 0", list(" 0:3"), RC_BAD_ARGUMENT},
        {"number not a number", list("x:3"), RC_BAD_ARGUMENT},
        {"level 0", list("2:0"), RC_BAD_ARGUMENT},
        {"level 4", list("2:4"), RC_BAD_ARGUMENT},
        {"level 65535", list("2:65535"), RC_BAD_ARGUMENT},
        {"level -1", list("2:-1"), RC_BAD_ARGUMENT},
        {"level of 20 nines", list("2:99999999999999999999"), RC_BAD_ARGUMENT},
        {"no level", list("2:"), RC_BAD_ARGUMENT},
        {"no colon", list("2"), RC_BAD_ARGUMENT},
        {"a session twice", list("2:3,2:1"), RC_BAD_ARGUMENT},
        {"a session that is not open", list("77:3"), RC_NO_SUCH_NUMBER},
        {"an application that holds one already", list("1:3"), RC_EXCLUSIVITY_MISMATCH,
         holder("APP1", "L311")},
        {"a channel with a LAD held", list("2:1"), RC_EXCLUSIVITY_CONFLICT, holder("APP1", "L311")},
        {"release 0", end(0), RC_NO_SUCH_NUMBER},
        {"release 65535", end(65535), RC_NO_SUCH_NUMBER},
        {"release a number never handed out", end(uint16_t(x1_ + 1)), RC_NO_SUCH_NUMBER},
    };
    RunTable(table);
}

// Checks both directions of the context calls. An unusable length pointer gives RC_BAD_ARGUMENT,
// but a buffer that cannot take or give the stated bytes gives RC_BAD_LENGTH.
TEST_F(BadInputTest, ContextsRefuseWhatTheyCannotUse) {
    const ormix::sandbox::GuardPages &p = pages_;
    uint8_t bytes[100] = {7};
    // Lengths are passed by address, so each value needs a variable that lives until the table has
    // run.
    uint16_t ten = 10, zero = 0, hundred = 100;
    // Kind 1 addresses the session's own context and kind 2 that of its LAD. Most write rows use
    // session 2 and expect its five stored bytes to survive.
    auto write = [&](uint16_t kind, uint16_t session, const void *buffer, const uint16_t *length) {
        return [=]() { return ormix_.EcritContexte(kind, session, buffer, length); };
    };
    uint8_t room[100];
    uint16_t length = 0;
    // `capacity` is the room stated to the call. It is stored just before the call rather than
    // when the row is built, because all the read rows share `length` and a call may replace it.
    auto read = [&](uint16_t kind, uint16_t session, void *buffer, uint16_t *len,
                    uint16_t capacity) {
        return [=, &length]() {
            length = capacity;
            return ormix_.LitContexte(kind, session, buffer, len);
        };
    };
    // Kind 3 with an unknown session gives RC_NO_SUCH_NUMBER, so the session is judged before the
    // kind. The 10-byte context would fit in the 10 bytes before the guard, yet stating 100 is
    // refused: the whole stated room must be readable, though only the part used must be writable
    // (see OnlyTheBytesWrittenMustTakeWriting). With room for 4 the call fails but leaves 10, the
    // length needed, in `length`.
    std::vector<Case> table = {
        {"write: buffer null", write(1, s2_, nullptr, &ten), RC_BAD_ARGUMENT},
        {"write: length null", write(1, s2_, bytes, nullptr), RC_BAD_ARGUMENT},
        {"write: length unreadable", write(1, s2_, bytes, Unreadable<uint16_t>(p)),
         RC_BAD_ARGUMENT},
        {"write: length 0", write(1, s2_, bytes, &zero), RC_BAD_LENGTH},
        {"write: length 0, buffer unreadable", write(1, s2_, Unreadable<uint8_t>(p), &zero),
         RC_BAD_LENGTH},
        {"write: buffer unreadable", write(1, s2_, Unreadable<uint8_t>(p), &ten), RC_BAD_LENGTH},
        {"write: buffer smaller than stated", write(1, s2_, p.BeforeGuard(10), &hundred),
         RC_BAD_LENGTH},
        {"write: kind 0", write(0, s2_, bytes, &ten), RC_BAD_ARGUMENT},
        {"write: kind 3", write(3, s2_, bytes, &ten), RC_BAD_ARGUMENT},
        {"write: kind 65535", write(65535, s2_, bytes, &ten), RC_BAD_ARGUMENT},
        {"write: kind 3, no such session", write(3, 65535, bytes, &ten), RC_NO_SUCH_NUMBER},
        {"write: session 0", write(1, 0, bytes, &ten), RC_NO_SUCH_NUMBER},
        {"write: LAD without exclusivity", write(2, s2_, bytes, &ten), RC_EXCLUSIVITY_MISMATCH},
        {"read: buffer null", read(1, s1_, nullptr, &length, 100), RC_BAD_ARGUMENT},
        {"read: length null", read(1, s1_, room, nullptr, 100), RC_BAD_ARGUMENT},
        {"read: length unreadable", read(1, s1_, room, Unreadable<uint16_t>(p), 100),
         RC_BAD_ARGUMENT},
        {"read: length read-only", read(1, s1_, room, ReadOnly<uint16_t>(p), 100), RC_BAD_ARGUMENT},
        {"read: buffer unreadable", read(1, s1_, Unreadable<uint8_t>(p), &length, 100),
         RC_BAD_LENGTH},
        {"read: buffer read-only", read(1, s1_, ReadOnly<uint8_t>(p), &length, 100), RC_BAD_LENGTH},
        {"read: buffer smaller than stated", read(1, s1_, p.BeforeGuard(10), &length, 100),
         RC_BAD_LENGTH},
        {"read: kind 0", read(0, s1_, room, &length, 100), RC_BAD_ARGUMENT},
        {"read: kind 3", read(3, s1_, room, &length, 100), RC_BAD_ARGUMENT},
        {"read: kind 65535", read(65535, s1_, room, &length, 100), RC_BAD_ARGUMENT},
        {"read: no such session", read(1, 65535, room, &length, 100), RC_NO_SUCH_NUMBER},
        {"read: LAD without exclusivity", read(2, s2_, room, &length, 100),
         RC_EXCLUSIVITY_MISMATCH},
        {"read: buffer smaller than the context", read(1, s1_, room, &length, 4), RC_BAD_LENGTH,
         [&] { EXPECT_EQ(length, 10); }},
    };
    RunTable(table);
}

// usDump takes its position and length through pointers and writes both back, so besides the codes
// the last two rows check what a failed call leaves in them.
TEST_F(BadInputTest, DumpRefusesWhatItCannotUse) {
    const ormix::sandbox::GuardPages &p = pages_;
    uint8_t buffer[128];
    uint16_t index = 1, length = 0;
    // The values go into `index` and `length` at run time, since earlier rows may have moved them.
    // `idx` and `len` are what the call receives: those same variables, null, or a guard page.
    auto dump = [&](uint16_t tree, uint16_t session, uint16_t *idx, uint16_t *len, void *buf,
                    uint16_t position, uint16_t capacity) {
        return [=, &index, &length]() {
            index = position;
            length = capacity;
            return ormix_.usDump(tree, session, idx, len, buf);
        };
    };
    // Position 1 of the configuration tree is a channel of 90 bytes, so the default of 128 is room
    // enough and only the argument under test can cause a refusal.
    auto configDump = [&](uint16_t *idx, uint16_t *len, void *buf, uint16_t capacity = 128) {
        return dump(2, s2_, idx, len, buf, 1, capacity);
    };
    // The two failures at the end leave different things behind. Past the last record the length
    // becomes 0 and the position stays at 65535. With 40 bytes for a channel the length becomes
    // the size needed and the position still moves on to 2, so a caller that retries with more
    // room has to set the position back to 1 first.
    std::vector<Case> table = {
        {"position null", configDump(nullptr, &length, buffer), RC_BAD_ARGUMENT},
        {"length null", configDump(&index, nullptr, buffer), RC_BAD_ARGUMENT},
        {"buffer null", configDump(&index, &length, nullptr), RC_BAD_ARGUMENT},
        {"position 0", dump(2, s2_, &index, &length, buffer, 0, 128), RC_BAD_ARGUMENT},
        {"position unreadable", configDump(Unreadable<uint16_t>(p), &length, buffer),
         RC_BAD_ARGUMENT},
        {"position read-only", configDump(ReadOnly<uint16_t>(p), &length, buffer), RC_BAD_ARGUMENT},
        {"length unreadable", configDump(&index, Unreadable<uint16_t>(p), buffer), RC_BAD_ARGUMENT},
        {"length read-only", configDump(&index, ReadOnly<uint16_t>(p), buffer), RC_BAD_ARGUMENT},
        {"buffer unreadable", configDump(&index, &length, p.Unreadable()), RC_BAD_LENGTH},
        {"buffer read-only", configDump(&index, &length, p.ReadOnly()), RC_BAD_LENGTH},
        {"buffer smaller than stated", configDump(&index, &length, p.BeforeGuard(40)),
         RC_BAD_LENGTH},
        {"tree 0", dump(0, s2_, &index, &length, buffer, 1, 128), RC_BAD_ARGUMENT},
        {"tree 3", dump(3, s2_, &index, &length, buffer, 1, 128), RC_BAD_ARGUMENT},
        {"tree 65535", dump(65535, s2_, &index, &length, buffer, 1, 128), RC_BAD_ARGUMENT},
        {"no such session", dump(2, 65535, &index, &length, buffer, 1, 128), RC_NO_SUCH_NUMBER},
        {"position 65535", dump(2, s2_, &index, &length, buffer, 65535, 128), RC_NO_DATA,
         [&] {
             EXPECT_EQ(length, 0);
             EXPECT_EQ(index, 65535);
         }},
        {"40 bytes for a channel", dump(2, s2_, &index, &length, buffer, 1, 40), RC_BAD_LENGTH,
         [&] {
             EXPECT_EQ(length, ORMIX_CHANNEL_RECORD_SIZE);
             EXPECT_EQ(index, 2);
         }},
    };
    RunTable(table);
}

// Uses session 1, which holds an exclusivity, so that memory tests decide the code. The same
// command on session 2 is refused with RC_EXCLUSIVITY_MISMATCH.
TEST_F(BadInputTest, ExchangeRefusesWhatItCannotUse) {
    const ormix::sandbox::GuardPages &p = pages_;
    uint8_t command[4] = {0xA0, 0xB0};
    uint8_t answer[64];
    // `two` matches the bytes set in `command`. `hundred` is more than the two bytes placed before
    // the guard, and `room` is reset by each row.
    uint32_t two = 2, hundred = 100, room = sizeof answer;
    // Every row sends parameter 0. The lengths are pointers, so a row can hand in null or a guard
    // page in place of a variable.
    auto exchange = [&](uint16_t session, const void *cmd, const uint32_t *cmdLength, void *ans,
                        uint32_t *ansLength) {
        return [=, &room]() {
            room = sizeof answer;
            return ormix_.Echange(session, 0, cmd, cmdLength, ans, ansLength);
        };
    };
    // An unusable command or answer buffer gives RC_BAD_ARGUMENT here, unlike the context and dump
    // calls, which answer RC_BAD_LENGTH. The log count in Observed shows that none of these
    // exchanges was passed on.
    std::vector<Case> table = {
        {"command length null", exchange(s1_, command, nullptr, answer, &room), RC_BAD_ARGUMENT},
        {"answer length null", exchange(s1_, command, &two, answer, nullptr), RC_BAD_ARGUMENT},
        {"command null", exchange(s1_, nullptr, &two, answer, &room), RC_BAD_ARGUMENT},
        {"answer null", exchange(s1_, command, &two, nullptr, &room), RC_BAD_ARGUMENT},
        {"command length unreadable",
         exchange(s1_, command, Unreadable<uint32_t>(p), answer, &room), RC_BAD_ARGUMENT},
        {"answer length unreadable", exchange(s1_, command, &two, answer, Unreadable<uint32_t>(p)),
         RC_BAD_ARGUMENT},
        {"answer length read-only", exchange(s1_, command, &two, answer, ReadOnly<uint32_t>(p)),
         RC_BAD_ARGUMENT},
        {"command unreadable", exchange(s1_, p.Unreadable(), &two, answer, &room), RC_BAD_ARGUMENT},
        {"command smaller than stated", exchange(s1_, p.BeforeGuard(2), &hundred, answer, &room),
         RC_BAD_ARGUMENT},
        {"answer unreadable", exchange(s1_, command, &two, p.Unreadable(), &room), RC_BAD_ARGUMENT},
        {"answer read-only", exchange(s1_, command, &two, p.ReadOnly(), &room), RC_BAD_ARGUMENT},
        {"answer smaller than stated", exchange(s1_, command, &two, p.BeforeGuard(8), &room),
         RC_BAD_ARGUMENT},
        {"no such session", exchange(65535, command, &two, answer, &room), RC_NO_SUCH_NUMBER},
        {"session without exclusivity", exchange(s2_, command, &two, answer, &room),
         RC_EXCLUSIVITY_MISMATCH},
    };
    RunTable(table);
}

// A command or answer area that maps a file reaching less far than the area
// is refused before the protocol library sees it, small (asked about page
// by page) or large (judged from the mappings); one the file covers is
// passed on. The system maps no page past a file's end on Windows, so there
// only the covered areas are tried.
TEST_F(BadInputTest, ExchangeAreasMappingAShorterFileAreRefused) {
    // Areas are counted in pages of the running system. With 4096-byte pages, 64 pages are 256 KiB
    // and 260 pages are 1,064,960 bytes, just over 1 MiB; larger pages make both areas larger than
    // their labels say.
    const size_t page = pages_.PageSize();
    struct Area {
        const char *what;
        size_t pages, fileBytes;
    };
    // In the half-covered areas the first pages are backed by the file and can be read, so a test
    // of the first bytes alone would let them through.
    const Area shortAreas[] = {
        {"256 KiB, empty file", 64, 0},
        {"256 KiB, file of half of it", 64, 32 * page},
        {"1 MiB and more, empty file", 260, 0},
        {"1 MiB and more, file of half of it", 260, 130 * page},
    };
    // Same sizes as above with a file that reaches the end, so the only difference from the
    // refused areas is the length of the file.
    const Area coveredAreas[] = {{"256 KiB, covered", 64, 64 * page},
                                 {"1 MiB and more, covered", 260, 260 * page}};
    // Numbers the files mapped0, mapped1 and so on, so no mapping shares a file with another of a
    // different length.
    int file = 0;
    auto map = [&](const Area &area) {
        const std::string path =
            installation_.Root().Child("mapped" + std::to_string(file++)).string();
        return static_cast<uint8_t *>(
            platform::MapTestFile(path.c_str(), area.pages, area.fileBytes));
    };
    uint8_t command[2] = {0xA0, 0xB0};
    uint8_t answer[64];
    // Address and page count of each mapping, kept for the unmapping at the end because the rows
    // use the addresses long after the loop that made them.
    std::vector<std::pair<uint8_t *, size_t>> mapped;
    std::vector<Case> table;
    for (const Area &area : shortAreas) {
        uint8_t *at = map(area);
        // No mapping means the platform cannot offer this case, so it is skipped. For the covered
        // areas below a null is a failure.
        if (at == nullptr) continue;
        mapped.emplace_back(at, area.pages);
        // The length claimed for the call is the whole area, including the pages the file does not
        // reach.
        const uint32_t length = uint32_t(area.pages * page);
        // The address and length are captured by value, as both end with this pass of the loop.
        // The lengths the call may write to are locals of the row, fresh for each run.
        table.push_back({std::string("command ") + area.what,
                         [=]() {
                             uint32_t commandLength = length, room = sizeof answer;
                             uint8_t out[64];
                             return ormix_.Echange(s1_, 0, at, &commandLength, out, &room);
                         },
                         RC_BAD_ARGUMENT});
        // The same area as the answer buffer: the two-byte command is fine, so only the stated
        // room can be the reason for the refusal.
        table.push_back({std::string("answer ") + area.what,
                         [=]() {
                             uint32_t two = 2, room = length;
                             return ormix_.Echange(s1_, 0, command, &two, at, &room);
                         },
                         RC_BAD_ARGUMENT});
    }
    // The refused areas run first, and RunTable checks after each that the log did not grow. The
    // count of four further down depends on that.
    RunTable(table);
    // Each passed exchange carries its own parameter to be told apart.
    uint16_t parameter = 0;
    for (const Area &area : coveredAreas) {
        SCOPED_TRACE(area.what);
        uint8_t *at = map(area);
        ASSERT_NE(at, nullptr);
        mapped.emplace_back(at, area.pages);
        uint32_t length = uint32_t(area.pages * page), two = 2, room = length;
        // First pass over an area: it receives the answer. The second call uses it as the command,
        // so the parameters 1 to 4 alternate between answer and command.
        EXPECT_EQ(ormix_.Echange(s1_, ++parameter, command, &two, at, &room), RC_OK);
        uint32_t commandLength = length;
        // Set again because the first exchange used `room` for the size of the whole area, and the
        // answer buffer now has 64 bytes.
        room = sizeof answer;
        EXPECT_EQ(ormix_.Echange(s1_, ++parameter, at, &commandLength, answer, &room), RC_OK);
    }
    std::vector<SimCall> calls = Exchanges();
    // Two areas with two exchanges each. A fifth entry would mean that one of the short areas had
    // been passed on.
    ASSERT_EQ(calls.size(), 4u);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(calls[i].Number("parameter"), i + 1u);
    // Entries 0 and 2 are the exchanges that used an area as answer buffer. The library must be
    // told its full size, 262,144 bytes for 64 pages of 4096, and not a shortened one.
    EXPECT_EQ(calls[0].Number("capacity"), 64 * page);
    EXPECT_EQ(calls[2].Number("capacity"), 260 * page);
    for (auto &[at, pages] : mapped) platform::UnmapTestFile(at, pages);
}

// The version and the count must both be writable, and the table must take as many 8-byte entries
// as the count states.
TEST_F(BadInputTest, VersionRefusesWhatItCannotUse) {
    const ormix::sandbox::GuardPages &p = pages_;
    uint8_t version[4];
    uint8_t table8[8 * 8];
    uint16_t count = 0;
    // `count` goes in as the number of entries the table has room for. It is set again for each
    // row, since the call may write it.
    auto lire = [&](uint8_t *v, uint16_t *c, uint8_t *t, uint16_t entries = 8) {
        return [=, &count]() {
            count = entries;
            return ormix_.LireVersion(v, c, t);
        };
    };
    // Room for exactly one entry before the unreadable page. The row that uses it states 4
    // entries, 32 bytes, of which 24 lie beyond the border.
    uint8_t *guard8 = static_cast<uint8_t *>(p.BeforeGuard(8));
    std::vector<Case> table = {
        {"version null", lire(nullptr, &count, table8), RC_BAD_ARGUMENT},
        {"count null", lire(version, nullptr, table8), RC_BAD_ARGUMENT},
        {"table null", lire(version, &count, nullptr), RC_BAD_ARGUMENT},
        {"version unreadable", lire(Unreadable<uint8_t>(p), &count, table8), RC_BAD_ARGUMENT},
        {"version read-only", lire(ReadOnly<uint8_t>(p), &count, table8), RC_BAD_ARGUMENT},
        {"version of 2 bytes", lire(static_cast<uint8_t *>(p.BeforeGuard(2)), &count, table8),
         RC_BAD_ARGUMENT},
        {"count unreadable", lire(version, Unreadable<uint16_t>(p), table8), RC_BAD_ARGUMENT},
        {"count read-only", lire(version, ReadOnly<uint16_t>(p), table8), RC_BAD_ARGUMENT},
        {"table unreadable", lire(version, &count, Unreadable<uint8_t>(p)), RC_BAD_ARGUMENT},
        {"table read-only", lire(version, &count, ReadOnly<uint8_t>(p)), RC_BAD_ARGUMENT},
        {"table of one entry for four", lire(version, &count, guard8, 4), RC_BAD_ARGUMENT},
        {"table of no entry", lire(version, &count, table8, 0), RC_BAD_LENGTH,
         [&] { EXPECT_EQ(count, 0); }},
    };
    RunTable(table);
}

// What the refusals above must not refuse: texts that end right before an
// unreadable page, names and lists at their limits, every position of both
// trees, contexts of the smallest and largest sizes, exchange parameters at
// both ends.
TEST_F(BadInputTest, TextsEndingRightBeforeAnUnreadablePageAreRead) {
    uint16_t number = 0;
    uint8_t lad = 0;
    // The terminator is the last readable byte, so a read past the end of a 16-character name
    // would touch the unreadable page. The matching row without a terminator expects
    // RC_BAD_ARGUMENT.
    ASSERT_EQ(
        ormix_.OuvrirSession(pages_.TextAtGuard("ABCDEFGHIJKLMNOP", true), "L312", &number, &lad),
        RC_OK);
    EXPECT_EQ(lad, 2);
    uint16_t other = 0;
    // A311 is another name of the LAD L311. APP1 already has a session there, but a different
    // application may open it as well.
    ASSERT_EQ(ormix_.OuvrirSession("APP4", pages_.TextAtGuard("A311", true), &other, &lad), RC_OK);
    EXPECT_EQ(lad, 1);

    // The list, the holder texts and the number all end at the guard.
    std::string list = std::to_string(number) + ":3";
    // One run of 28 bytes: 17 for the application, 9 for the resource, 2 for the number. The
    // number starts 26 bytes in, so its last byte is the last one before the guard.
    char *application = static_cast<char *>(pages_.BeforeGuard(17 + 9 + 2));
    char *resource = application + 17;
    uint16_t *exclusivity = reinterpret_cast<uint16_t *>(resource + 9);
    ASSERT_EQ(ormix_.DebutExclusivite(list.c_str(), application, resource, exclusivity), RC_OK);
    uint16_t taken = 0;
    // Copied out here, before the next text is laid against the same guard.
    std::memcpy(&taken, exclusivity, sizeof taken);
    EXPECT_NE(taken, 0);
    EXPECT_STREQ(application, "");
    EXPECT_STREQ(resource, "");
    // The same list a second time: the session holds its exclusivity now, so the call is refused
    // and names the session itself as the holder. The 16-character name with its terminator fills
    // the 17-byte buffer exactly.
    const char *atGuard = pages_.TextAtGuard(list, true);
    char holderApplication[17], holderResource[9];
    uint16_t refused = 0;
    EXPECT_EQ(ormix_.DebutExclusivite(atGuard, holderApplication, holderResource, &refused),
              RC_EXCLUSIVITY_MISMATCH);
    EXPECT_STREQ(holderApplication, "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(holderResource, "L312");
}

// A buffer that states more room than a record or a context needs is
// written, and tested for writing, only where the record or context goes.
TEST_F(BadInputTest, OnlyTheBytesWrittenMustTakeWriting) {
    // A writable page followed by a read-only one: `at` has `writable`
    // writable bytes, then read-only ones.
    void *pages = ormix::sandbox::MapPages(2);
    ASSERT_NE(pages, nullptr);
    // The border between the pages. Buffers are placed so many bytes before it, and what lies
    // behind can still be read, which sets this apart from the guard page cases.
    uint8_t *readOnly = static_cast<uint8_t *>(pages) + pages_.PageSize();
    ASSERT_TRUE(ormix::sandbox::MakePageReadOnly(readOnly));
    struct Row {
        size_t writable;
        uint16_t dumpCode, contextCode;  // a 90-byte channel, a 20-byte LAD context
    };
    // The stated room is 200 throughout, and only the writable part shrinks. 90 bytes just hold
    // the channel record; 89 are one short for it but plenty for the 20-byte context; 19 are too
    // few for both.
    for (const Row &row : {Row{100, RC_OK, RC_OK}, Row{90, RC_OK, RC_OK},
                           Row{89, RC_BAD_LENGTH, RC_OK}, Row{19, RC_BAD_LENGTH, RC_BAD_LENGTH}}) {
        SCOPED_TRACE(row.writable);
        uint8_t *at = readOnly - row.writable;
        uint16_t position = 1, length = 200;
        EXPECT_EQ(ormix_.usDump(2, s2_, &position, &length, at), row.dumpCode);
        // Checked for refused rows as well: the length reports the record's size and the position
        // moves on whether or not the record could be written.
        EXPECT_EQ(length, ORMIX_CHANNEL_RECORD_SIZE);
        EXPECT_EQ(position, 2);
        // The dump replaced the length with the record's size, so the larger claim has to be made
        // again.
        length = 200;
        EXPECT_EQ(ormix_.LitContexte(2, s1_, at, &length), row.contextCode);
        EXPECT_EQ(length, 20);
        if (row.contextCode == RC_OK) {
            // Compares the six letters only; the other 14 bytes of the stored context are zeros.
            EXPECT_EQ(std::memcmp(at, "LADCTX", 6), 0);
        }
    }
    ormix::sandbox::UnmapPages(pages, 2);
}

// Success writes one byte, the terminator, to each holder buffer given.
TEST_F(BadInputTest, HolderBuffersOfOneByteTakeTheEmptyTexts) {
    char *application = static_cast<char *>(pages_.BeforeGuard(1));
    // Both buffers start with a letter, so finding the terminator there proves that the call wrote
    // it.
    char resource[1] = {'x'};
    *application = 'x';
    uint16_t number = 0;
    ASSERT_EQ(ormix_.DebutExclusivite("2:3", application, resource, &number), RC_OK);
    EXPECT_EQ(*application, '\0');
    EXPECT_EQ(resource[0], '\0');
    Release(number);
}

TEST_F(BadInputTest, ListsAndNumbersAtTheirLimits) {
    uint16_t number = 0;
    char application[17], resource[9];
    // 10,000 commas around the one item; the list text is left as it was.
    std::string list = std::string(5000, ',') + "2:3" + std::string(5000, ',');
    const std::string copy = list;
    // Empty items between the commas are passed over, so one valid item among 10,000 separators is
    // still a valid list. The 10,000 commas without an item are refused in the table above.
    ASSERT_EQ(ormix_.DebutExclusivite(list.c_str(), application, resource, &number), RC_OK);
    EXPECT_EQ(list, copy);
    // The number handed out is also looked up in the session's own record, at offset 23, which
    // proves that "2:3" was read as session 2.
    EXPECT_EQ(SessionRecordOf(s2_, s2_).U16(23), number);
    // Needed before the loop: a session that still holds an exclusivity is refused another one.
    Release(number);

    // Numbers keep their low 16 bits: 10000000000000000002 names session 2,
    // and a level of 2^64 + 3 is level 3; a sign is taken.
    for (const char *text :
         {"10000000000000000002:3", "2:18446744073709551619", "+2:+3", "-65534:3"}) {
        SCOPED_TRACE(text);
        // 10^19 is a multiple of 65536, so only the final 2 remains of the first text; -65534
        // wraps to 65536 - 65534 = 2. Null holder buffers are accepted, as the caller may not want
        // the names.
        ASSERT_EQ(ormix_.DebutExclusivite(text, nullptr, nullptr, &number), RC_OK);
        // Finding the number in the record of L321 shows that the level was read as 3, the LAD,
        // and the session as 2.
        EXPECT_EQ(LadOf(s2_, "L321").U16(1), number);
        Release(number);
    }
}

// Compares a dump asked for one position at a time with the full walk, so a position must lead to
// its record without depending on the calls made before it.
TEST_F(BadInputTest, EveryPositionOfBothTrees) {
    for (uint16_t tree : {1, 2}) {
        SCOPED_TRACE(tree);
        std::vector<Record> walk = Walk(tree, s2_);
        // The session tree has 4 records: two applications with one session each. The 14 belong to
        // the configuration this fixture writes, so a change there needs a new number here.
        ASSERT_EQ(walk.size(), tree == 1 ? 4u : 14u);
        // Each position asked on its own, in any order, gives the record of
        // that position and the next position.
        for (size_t i = walk.size(); i >= 1; --i) {
            // Goes from the last position down to 1, so no call can benefit from the one before
            // having stopped just ahead of it.
            uint16_t position = uint16_t(i);
            uint8_t buffer[90];
            uint16_t length = sizeof buffer;
            ASSERT_EQ(ormix_.usDump(tree, s2_, &position, &length, buffer), RC_OK) << i;
            // Positions count from 1 and the vector from 0, so position i is element i - 1.
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), walk[i - 1].bytes) << i;
            // The position handed back is the next one, or 0 after the last record. With 4
            // records, asking for 3 gives 4 and asking for 4 gives 0.
            EXPECT_EQ(position, i == walk.size() ? 0 : i + 1) << i;
        }
        // One past the end, two past it, and the largest value a position can have. The position
        // must stay unchanged in each case, so the 0 that marks the end of a walk appears only
        // after a real record.
        for (uint32_t past : {uint32_t(walk.size() + 1), uint32_t(walk.size() + 2), 65535u}) {
            uint16_t position = uint16_t(past);
            uint8_t buffer[90];
            uint16_t length = sizeof buffer;
            EXPECT_EQ(ormix_.usDump(tree, s2_, &position, &length, buffer), RC_NO_DATA) << past;
            EXPECT_EQ(length, 0);
            EXPECT_EQ(position, uint16_t(past));
        }
    }
}

// Stores and reads back contexts of 1 and 65535 bytes for both kinds, with source and destination
// each ending at an unreadable page, so one byte too many on either side would touch it.
TEST_F(BadInputTest, ContextsOfOneAndOfMostBytes) {
    // The largest context sits at the very end of readable memory.
    const size_t largest = 65535;
    // 16 readable pages and one for the guard. With 4096-byte pages that is 65,536 bytes, one more
    // than the largest context.
    void *pages = ormix::sandbox::MapPages(17);
    ASSERT_NE(pages, nullptr);
    uint8_t *end = static_cast<uint8_t *>(pages) + 16 * pages_.PageSize();
    ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(end));
    uint8_t *big = end - largest;
    // Since 7 is odd, 256 bytes in a row are all different, so data that is shifted or cut short
    // does not compare equal.
    for (size_t i = 0; i < largest; ++i) big[i] = uint8_t(i * 7 + 1);

    for (uint16_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        for (uint16_t size : {uint16_t(1), uint16_t(largest)}) {
            SCOPED_TRACE(size);
            uint16_t length = size;
            // The single byte is the last one before the guard, where the largest context ends as
            // well.
            const uint8_t *source = size == 1 ? end - 1 : big;
            ASSERT_EQ(ormix_.EcritContexte(kind, s1_, source, &length), RC_OK);
            std::vector<uint8_t> back = Context(kind, s1_);
            EXPECT_EQ(back, std::vector<uint8_t>(source, source + size));
            // The length shown in the dumped record, at offset 19 for a session and 11 for a LAD,
            // must follow what was stored. As a 16-bit field it can just hold 65535.
            uint16_t shown =
                kind == 1 ? SessionRecordOf(s2_, s1_).U16(19) : LadOf(s2_, "L311").U16(11);
            EXPECT_EQ(shown, size);
            // Read into a buffer of exactly its size, ending at the guard.
            std::memset(end - size, 0, size);
            length = size;
            ASSERT_EQ(ormix_.LitContexte(kind, s1_, end - size, &length), RC_OK);
            EXPECT_EQ(length, size);
            // `back` serves as the reference because the source bytes in the pages were cleared
            // before this read.
            EXPECT_EQ(std::vector<uint8_t>(end - size, end), back);
            // The clearing and the read went over the same bytes the pattern occupies. Filling
            // them again gives the next round its full source whatever this read delivered.
            for (size_t i = 0; i < largest; ++i) big[i] = uint8_t(i * 7 + 1);
        }
    }
    ormix::sandbox::UnmapPages(pages, 17);
}

TEST_F(BadInputTest, ExchangeParametersAndLengthsAtBothEnds) {
    uint8_t answer[16];
    for (uint16_t parameter : {uint16_t(0), uint16_t(3), uint16_t(65535)}) {
        // Zero command bytes with an unreadable command pointer: the length makes the pointer
        // irrelevant, so the exchange goes through.
        uint32_t none = 0, room = sizeof answer;
        // A zero length is not tested, whatever the pointer.
        EXPECT_EQ(ormix_.Echange(s1_, parameter, pages_.Unreadable(), &none, answer, &room), RC_OK);
    }
    std::vector<SimCall> calls = Exchanges();
    // The log is counted to show that the exchanges really reached the library, with the
    // parameters unchanged from 0 to 65535 and a command length of 0.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Number("parameter"), 0u);
    EXPECT_EQ(calls[1].Number("parameter"), 3u);
    EXPECT_EQ(calls[2].Number("parameter"), 65535u);
    EXPECT_EQ(calls[2].Number("length"), 0u);
}

// InitOrmix has no code for a bad pointer: it initialises all the same and
// writes nothing where it cannot.
TEST(BadInputInit, InitOrmixWithAPointerItCannotWrite) {
    Installation installation;
    // Settings and simulated library have to be in place before InitOrmix runs, so both are
    // written before the manager is even loaded.
    ASSERT_TRUE(installation.WriteIni(road::RoadIni(installation.Root().Child("sim.log"), "")));
    ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName()));
    ormix::sandbox::GuardPages pages;
    ASSERT_TRUE(pages.Ok());
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    // The first initialisation succeeds although its result pointer is read-only, so the pointer
    // does not decide the outcome.
    EXPECT_EQ(ormix.InitOrmix(0, 0, static_cast<uint16_t *>(pages.ReadOnly())), RC_OK);
    // A second call in the same process gives RC_FAILED, and the unreadable pointer must not turn
    // that into a crash.
    EXPECT_EQ(ormix.InitOrmix(0, 0, static_cast<uint16_t *>(pages.Unreadable())), RC_FAILED);
    uint16_t propagErr = 0xFFFF;
    EXPECT_EQ(ormix.InitOrmix(65535, 65535, &propagErr), RC_FAILED);
    // With a writable pointer the value is stored even though the call fails: the 0xFFFF set
    // before it must have become 0.
    EXPECT_EQ(propagErr, 0);
}

}  // namespace
}  // namespace ormix_test
