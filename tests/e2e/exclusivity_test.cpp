// Taking and releasing exclusivities through the exported functions: the
// resource list, conflicts with what other applications hold and who holds
// it, numbering, what the protocol library is told, and the release when a
// library refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace ormix_test {
namespace {

// Drives DebutExclusivite and FinExclusivite and checks the code returned, the holder texts, the
// marks left in the manager's state and the calls logged by the simulated library. A test calls
// Start first, with library refusals as optional settings, then opens sessions and builds list
// items of the form session:level, where 1 is the channel, 2 the PAD and 3 the LAD. A granted list
// yields one number, which marks the nodes, sessions and applications involved until it is
// released. The library is told in list order when taking and, across several nodes, in tree order
// when releasing.
class ExclusivityTest : public ClientTest {
   protected:
    // Holder texts with guard bytes behind the sizes the manager may use.
    struct Holder {
        // Room for 16 characters and the terminator, then 8 guard bytes; the resource below has 8
        // characters and its terminator.
        char application[17 + 8];
        char resource[9 + 8];
        Holder() { Fill("kept"); }
        // Rewrites the guards as well as the text. The text must fit the smaller field, at most 8
        // characters, or it would run into the resource guards.
        void Fill(const char *text) {
            std::memset(application, '#', sizeof application);
            std::memset(resource, '#', sizeof resource);
            std::strcpy(application, text);
            std::strcpy(resource, text);
        }
        // Looks only behind the 17 and 9 bytes; what the manager writes within those sizes is left
        // to the string comparisons.
        bool GuardsIntact() const {
            for (size_t i = 17; i < sizeof application; ++i) {
                if (application[i] != '#') return false;
            }
            for (size_t i = 9; i < sizeof resource; ++i) {
                if (resource[i] != '#') return false;
            }
            return true;
        }
    };

    uint16_t Debut(const std::string &list, Holder *holder, uint16_t *number) {
        return ormix_.DebutExclusivite(list.c_str(), holder->application, holder->resource, number);
    }

    // (type, port, pad) of every call of an entry point, in order.
    std::vector<std::string> Addresses(const std::string &entryPoint) const {
        // One string such as 1.1.2 per call, so a single comparison checks the number of calls,
        // their order and their addresses.
        std::vector<std::string> addresses;
        for (const SimCall &call : Calls(entryPoint)) {
            addresses.push_back(std::to_string(call.Number("type")) + "." +
                                std::to_string(call.Number("port")) + "." +
                                std::to_string(call.Number("pad")));
        }
        return addresses;
    }
};

using Strings = std::vector<std::string>;

struct ListCase {
    std::string list;
    uint16_t expected;
};

// Items(1, 2) gives "1:3,2:3,". The trailing comma does no harm, since empty items are skipped as
// in ",,1:3,".
std::string Items(int first, int last) {
    std::string list;
    for (int i = first; i <= last; ++i) list += std::to_string(i) + ":3,";
    return list;
}

// Malformed lists give RC_BAD_ARGUMENT, well-formed ones naming a missing session
// RC_NO_SUCH_NUMBER. Session numbers are reduced to 16 bits, so 65537 means 1 and "1:3,65537:3"
// names one session twice. Text after the level is ignored up to the next comma.
TEST_F(ExclusivityTest, ResourceListSyntax) {
    Start();
    // The lists name sessions by literal number, so these two must get exactly 1 and 2.
    ASSERT_EQ(Open("A", "L11"), 1);
    ASSERT_EQ(Open("B", "L21"), 2);
    const ListCase cases[] = {
        {"1:3", RC_OK},
        {"0:1", RC_NO_SUCH_NUMBER},
        {"00:1", RC_NO_SUCH_NUMBER},
        {"0", RC_NO_SUCH_NUMBER},
        {" 0:1", RC_BAD_ARGUMENT},
        {"x:1", RC_BAD_ARGUMENT},
        {"1:4", RC_BAD_ARGUMENT},
        {"1:0", RC_BAD_ARGUMENT},
        {"1", RC_BAD_ARGUMENT},
        {"1:", RC_BAD_ARGUMENT},
        {"1:1,1:2", RC_BAD_ARGUMENT},
        {"1:3,65537:3", RC_BAD_ARGUMENT},  // the same session, kept to 16 bits
        {"", RC_BAD_ARGUMENT},
        {",", RC_BAD_ARGUMENT},
        {std::string(10000, ','), RC_BAD_ARGUMENT},
        {"7:1", RC_NO_SUCH_NUMBER},
        {"2:1,7:1", RC_NO_SUCH_NUMBER},
        {"1:2x", RC_OK},
        {" 2:1", RC_OK},
        {",,1:3,", RC_OK},
        {"+1:3", RC_OK},
        {"65537:3", RC_OK},
        {"18446744073709551617:3", RC_OK},            // 2^64 + 1: session 1
        {"18446744073709551616:3", RC_BAD_ARGUMENT},  // 2^64: 0, not written "0"
        {"1:99999999999999999999", RC_BAD_ARGUMENT},
        {"1:3" + std::string(100000, 'x') + ",2:3", RC_OK},
        {Items(1, 256), RC_NO_SUCH_NUMBER},  // passes the syntax, session 3 is missing
        {Items(1, 257), RC_BAD_ARGUMENT},    // more items than sessions can exist
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.list.substr(0, 40));
        // A writable copy of the list, so that a manager cutting it up in place would show in the
        // comparison after the call.
        std::vector<char> list(c.list.begin(), c.list.end());
        list.push_back('\0');
        Holder holder;
        // A value no case here hands out, which makes any write to the number on a refusal
        // visible.
        uint16_t number = 0xBEEF;
        uint16_t rc =
            ormix_.DebutExclusivite(list.data(), holder.application, holder.resource, &number);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(std::string(list.data()), c.list) << "the list was changed";
        if (rc == RC_OK) {
            // Success empties both texts, replacing "kept", while a refusal over the list leaves
            // them as they were.
            EXPECT_STREQ(holder.application, "");
            EXPECT_STREQ(holder.resource, "");
            // Without this release the following rows would meet an application that already holds
            // an exclusivity.
            EXPECT_EQ(ormix_.FinExclusivite(number), RC_OK);
        } else {
            EXPECT_EQ(number, 0xBEEF);
            EXPECT_STREQ(holder.application, "kept");
        }
    }
    // Only the lists that were accepted reached the library.
    EXPECT_EQ(Calls("ProSetExclusivity").size(), 9u);
    EXPECT_TRUE(State(1).Marks().empty());
}

TEST_F(ExclusivityTest, ItemNamesTheSessionAfterBlanks) {
    Start();
    Open("A", "L11");
    uint16_t two = Open("B", "L21");
    uint16_t x = Take(" 2:1");
    uint16_t held = 0;
    // Closing a session that holds an exclusivity is refused and gives its number, which proves
    // that the item after the blank named session 2 and not 1.
    EXPECT_EQ(ormix_.FermerSession(two, &held), RC_EXCLUSIVITY_CONFLICT);
    EXPECT_EQ(held, x);
    EXPECT_EQ(State(two).channelExclusivity["1"], x);
}

TEST_F(ExclusivityTest, NullArguments) {
    Start();
    uint16_t session = Open("A", "L11");
    uint16_t number = 0;
    std::string list = Item(session, 3);
    EXPECT_EQ(ormix_.DebutExclusivite(nullptr, nullptr, nullptr, &number), RC_BAD_ARGUMENT);
    // The same list and null texts succeed in the next call, so the refusal here comes from the
    // missing number alone.
    EXPECT_EQ(ormix_.DebutExclusivite(list.c_str(), nullptr, nullptr, nullptr), RC_BAD_ARGUMENT);
    EXPECT_EQ(ormix_.DebutExclusivite(list.c_str(), nullptr, nullptr, &number), RC_OK)
        << "the holder texts are optional";
    EXPECT_EQ(ormix_.FinExclusivite(number), RC_OK);
}

// One row: the level held on the holder's resource, then the level asked for on another, and the
// code expected.
struct ConflictCase {
    const char *holderResource;
    int holderLevel;
    const char *askerResource;
    int askerLevel;
    uint16_t expected;
};

// Two requests conflict when one covers the other in the tree, whichever is the wider. A11 held at
// 3 blocks L12 at 2, because PAD 1 contains that LAD, but not L12 at 3, which is only its
// neighbour.
TEST_F(ExclusivityTest, ConflictsAtEveryLevelNameTheHolder) {
    // The holder opened with an alias: the name comes back as it opened it.
    const ConflictCase cases[] = {
        {"A11", 3, "L11", 3, RC_EXCLUSIVITY_CONFLICT},  // the same LAD
        {"A11", 3, "L12", 3, RC_OK},                    // another LAD of the PAD
        {"A11", 3, "L12", 2, RC_EXCLUSIVITY_CONFLICT},  // a LAD inside the PAD asked for
        {"A11", 3, "L21", 2, RC_OK},                    // another PAD
        {"A11", 3, "L21", 1, RC_EXCLUSIVITY_CONFLICT},  // a LAD inside the channel asked for
        {"A11", 3, "L02", 1, RC_OK},                    // another channel
        {"A11", 2, "L12", 3, RC_EXCLUSIVITY_CONFLICT},  // the PAD of the LAD is held
        {"A11", 2, "L21", 1, RC_EXCLUSIVITY_CONFLICT},  // a PAD inside the channel
        {"A11", 1, "L12", 3, RC_EXCLUSIVITY_CONFLICT},  // the channel is held
        {"A11", 1, "L21", 2, RC_EXCLUSIVITY_CONFLICT},
        {"A11", 1, "L02", 3, RC_OK},
    };
    Start();
    const char *kHolder = "HOLDERAPPLICATIO";  // 16 characters
    uint16_t holder = Open(kHolder, "A11");
    // One application may have several sessions open; the limit concerns what it holds, and each
    // granted request is released before the next row.
    uint16_t asker[3] = {Open("ASKER", "L12"), Open("ASKER", "L21"), Open("ASKER", "L02")};
    uint16_t askerOf11 = Open("OTHER", "L11");
    auto askerOn = [&](const std::string &name) {
        if (name == "L11") return askerOf11;
        if (name == "L12") return asker[0];
        if (name == "L21") return asker[1];
        return asker[2];
    };
    for (const ConflictCase &c : cases) {
        SCOPED_TRACE(std::string(c.askerResource) + " at " + std::to_string(c.askerLevel) +
                     " against level " + std::to_string(c.holderLevel));
        // Taken afresh and released at the end of each row, so that no row depends on the level of
        // the one before.
        uint16_t held = Take(Item(holder, c.holderLevel));
        Holder names;
        uint16_t number = 0xBEEF;
        EXPECT_EQ(Debut(Item(askerOn(c.askerResource), c.askerLevel), &names, &number), c.expected);
        // The 16-character name fills its field to the last byte, so a terminator written one
        // place too far would hit a guard.
        EXPECT_TRUE(names.GuardsIntact());
        if (c.expected == RC_OK) {
            EXPECT_EQ(ormix_.FinExclusivite(number), RC_OK);
        } else {
            EXPECT_EQ(number, 0xBEEF);
            EXPECT_STREQ(names.application, kHolder);
            EXPECT_STREQ(names.resource, "A11");
        }
        EXPECT_EQ(ormix_.FinExclusivite(held), RC_OK);
    }
}

TEST_F(ExclusivityTest, HeldLadBlocksTheRequestForItsPad) {
    Start();
    uint16_t holder = Open("HOLDER", "L12");
    uint16_t asker = Open("ASKER", "L11");
    uint16_t x = Take(Item(holder, 3));
    Holder names;
    uint16_t number = 0;
    EXPECT_EQ(Debut(Item(asker, 2), &names, &number), RC_EXCLUSIVITY_CONFLICT);
    EXPECT_STREQ(names.application, "HOLDER");
    EXPECT_STREQ(names.resource, "L12");
    // The one call logged is the holder's own taking.
    EXPECT_EQ(Calls("ProSetExclusivity").size(), 1u) << "a refused request reaches no library";
    // Taking a LAD marks the LAD, the application and the session, with no mark on the PAD or
    // channel above it. The refused request has left none of its own.
    EXPECT_EQ(State(holder).Marks(),
              (Strings{"LAD 2=" + std::to_string(x), "application HOLDER=" + std::to_string(x),
                       "session 1=" + std::to_string(x)}));
}

TEST_F(ExclusivityTest, ApplicationHoldsOneExclusivityAtATime) {
    Start();
    uint16_t first = Open("A", "L11");
    uint16_t second = Open("A", "L02");
    Take(Item(first, 3));
    Holder names;
    uint16_t number = 0xBEEF;
    // L02 is on another channel, so no resource is in conflict; the code differs from
    // RC_EXCLUSIVITY_CONFLICT because the application itself already holds something.
    EXPECT_EQ(Debut(Item(second, 3), &names, &number), RC_EXCLUSIVITY_MISMATCH);
    EXPECT_STREQ(names.application, "A");
    EXPECT_STREQ(names.resource, "L11") << "the names of its own held session";
    EXPECT_EQ(number, 0xBEEF);
}

TEST_F(ExclusivityTest, TwoApplicationsInOneList) {
    Start();
    uint16_t a = Open("A", "L11");
    uint16_t b = Open("B", "L21");
    uint16_t watcher = Open("W", "L02");
    uint16_t x = Take(Item(a, 3) + "," + Item(b, 3));
    ASSERT_NE(x, 0);
    std::string n = std::to_string(x);
    // One number covers both items: two LADs, two applications and two sessions carry it. The
    // state is read through a session outside the list.
    EXPECT_EQ(State(watcher).Marks(),
              (Strings{"LAD 1=" + n, "LAD 3=" + n, "application A=" + n, "application B=" + n,
                       "session 1=" + n, "session 2=" + n}));
    uint16_t held = 0;
    // Either session alone is blocked from closing, and both report the shared number.
    EXPECT_EQ(ormix_.FermerSession(a, &held), RC_EXCLUSIVITY_CONFLICT);
    EXPECT_EQ(held, x);
    EXPECT_EQ(ormix_.FermerSession(b, &held), RC_EXCLUSIVITY_CONFLICT);
    EXPECT_EQ(Addresses("ProSetExclusivity"), (Strings{"1.1.1", "1.1.2"}));

    EXPECT_EQ(ormix_.FinExclusivite(x), RC_OK);
    EXPECT_TRUE(State(watcher).Marks().empty());
    // Depth-first order of the configuration: PAD 2 comes before PAD 1.
    EXPECT_EQ(Addresses("ProReleaseExclusivity"), (Strings{"1.1.2", "1.1.1"}));
    EXPECT_EQ(Close(a), RC_OK);
    EXPECT_EQ(Close(b), RC_OK);
}

// Releasing 2, the last number given, makes it available again. Releasing 1 while 2 is still held
// does not: the next taking gets 3.
TEST_F(ExclusivityTest, NumbersStartAtOneAndReuseTheLast) {
    Start();
    uint16_t a = Open("A", "L11");
    uint16_t b = Open("B", "L21");
    uint16_t c = Open("C", "L02");
    EXPECT_EQ(Take(Item(a, 3)), 1);
    EXPECT_EQ(Take(Item(b, 3)), 2);
    EXPECT_EQ(ormix_.FinExclusivite(2), RC_OK);
    EXPECT_EQ(Take(Item(c, 3)), 2);
    EXPECT_EQ(ormix_.FinExclusivite(1), RC_OK);
    EXPECT_EQ(Take(Item(b, 3)), 3);
}

TEST_F(ExclusivityTest, NumbersCarryTheChannelSelection) {
    Start();
    uint16_t propagErr = 0;
    ASSERT_EQ(ormix_.InitOrmix(1, 2, &propagErr), RC_OK);
    // 512 + 16384 = 16896: the second argument of InitOrmix counts in steps of 256, the first in
    // steps of 16384, which leaves the low byte to the counter.
    const uint16_t selection = 2 * 256 + 1 * 16384;
    uint16_t a = Open("A", "L02");
    uint16_t b = Open("B", "L02");
    EXPECT_EQ(Take(Item(a, 3)), selection) << "the counter starts at 0";
    EXPECT_EQ(ormix_.FinExclusivite(selection), RC_OK);
    // The released number comes back for another application and another level, still with the
    // selection in it.
    EXPECT_EQ(Take(Item(b, 1)), selection);
}

TEST_F(ExclusivityTest, ReleaseOfWhatIsNotHeld) {
    Start();
    uint16_t a = Open("A", "L11");
    uint16_t x = Take(Item(a, 3));
    EXPECT_EQ(ormix_.FinExclusivite(0), RC_NO_SUCH_NUMBER);
    // The first taking gives 1, so this asks for 41. Neither it nor 0 reaches the library, as the
    // single logged release shows.
    EXPECT_EQ(ormix_.FinExclusivite(uint16_t(x + 40)), RC_NO_SUCH_NUMBER) << "never handed out";
    EXPECT_EQ(ormix_.FinExclusivite(x), RC_OK);
    EXPECT_EQ(ormix_.FinExclusivite(x), RC_NO_SUCH_NUMBER) << "just released";
    EXPECT_EQ(Calls("ProReleaseExclusivity").size(), 1u);
}

struct RefusalCase {
    const char *name;
    uint16_t code;
    const char *holderResource;  // what the caller finds in holderResource
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.name;
}

class RefusalTest : public ExclusivityTest, public ::testing::WithParamInterface<RefusalCase> {};

// The second item's PAD refuses; everything the call marked is released and
// the library's code comes back. For 4 the caller learns which of its own
// resources was refused.
TEST_P(RefusalTest, RefusedByTheLibraryReleasesEverything) {
    const RefusalCase &c = GetParam();
    // The setting applies to PAD 2 only, so the first item, on PAD 1, has already been accepted
    // when the second is refused.
    Start("SetExclusivityRc.1.1.2=" + std::to_string(c.code) + "\r\n");
    uint16_t a = Open("A", "L11");
    uint16_t b = Open("B", "L21");
    Holder names;
    uint16_t number = 0xBEEF;
    EXPECT_EQ(Debut(Item(a, 3) + "," + Item(b, 3), &names, &number), c.code);
    EXPECT_EQ(number, 0xBEEF);
    // The application text stays untouched for both codes; only code 4 fills in a resource, L21,
    // the one behind the refused PAD.
    EXPECT_STREQ(names.application, "kept");
    EXPECT_STREQ(names.resource, c.holderResource);
    EXPECT_TRUE(names.GuardsIntact());

    EXPECT_EQ(Addresses("ProSetExclusivity"), (Strings{"1.1.1", "1.1.2"}));
    EXPECT_EQ(Addresses("ProReleaseExclusivity"), (Strings{"1.1.2", "1.1.1"}))
        << "every node marked, the refused one included, in tree order";
    EXPECT_TRUE(State(a).Marks().empty());
    // 1 would have been the first number handed out; nothing is held under it after the refusal.
    EXPECT_EQ(ormix_.FinExclusivite(1), RC_NO_SUCH_NUMBER);
    EXPECT_EQ(Close(a), RC_OK);
    EXPECT_EQ(Close(b), RC_OK);
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusalTest,
                         ::testing::Values(RefusalCase{"conflict", 4, "L21"},
                                           RefusalCase{"other", 0x6001, "kept"}),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                             // The result becomes part of the test name, so case names must be
                             // unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// The first node in tree order refuses its release: the pass stops there,
// the session marks are gone, the node after it stays held with nobody to
// name.
TEST_F(ExclusivityTest, RefusedReleaseStopsThePass) {
    Start("ReleaseExclusivityRc.1.1.2=0x5555\r\n");
    uint16_t a = Open("A", "L11");
    uint16_t b = Open("B", "L21");
    uint16_t x = Take(Item(a, 3) + "," + Item(b, 3));
    EXPECT_EQ(ormix_.FinExclusivite(x), 0x5555);
    // PAD 2 comes first in tree order, so PAD 1 is never told of a release.
    EXPECT_EQ(Addresses("ProReleaseExclusivity"), (Strings{"1.1.2"}));
    // LAD 3, whose PAD refused, has lost its mark all the same; only LAD 1, not yet visited, keeps
    // the number.
    EXPECT_EQ(State(a).Marks(), (Strings{"LAD 1=" + std::to_string(x)}));

    // With no session marked any more the number counts as unknown, although LAD 1 still carries
    // it, and the library is not called again.
    EXPECT_EQ(ormix_.FinExclusivite(x), RC_NO_SUCH_NUMBER);
    EXPECT_EQ(Calls("ProReleaseExclusivity").size(), 1u);
    EXPECT_EQ(Close(b), RC_OK) << "the sessions are free again";

    uint16_t c = Open("C", "L11");
    Holder names;
    uint16_t number = 0;
    // The conflict comes from the mark on LAD 1. No session holds that number, so both names are
    // returned empty.
    EXPECT_EQ(Debut(Item(c, 3), &names, &number), RC_EXCLUSIVITY_CONFLICT);
    EXPECT_STREQ(names.application, "");
    EXPECT_STREQ(names.resource, "");
}

// A row gives the resource and level taken and the single address expected; an empty
// openedMeanwhile means no other session is opened.
struct AddressCase {
    const char *name;
    const char *resource;
    int level;
    const char *openedMeanwhile;  // another session opened before the release
    const char *address;          // what both the taking and the release address
};

void PrintTo(const AddressCase &c, std::ostream *out) {
    *out << c.name;
}

class ReleaseAddressTest : public ExclusivityTest,
                           public ::testing::WithParamInterface<AddressCase> {};

// A release addresses what the taking addressed: the PAD of the resource,
// or the channel type for a PAD numbered 0, whatever other calls located
// in between.
TEST_P(ReleaseAddressTest, ReleaseAddressesWhatWasTaken) {
    const AddressCase &c = GetParam();
    Start();
    uint16_t session = Open("A", c.resource);
    uint16_t x = Take(Item(session, c.level));
    // Opening locates another resource. A release that used the last location instead of the one
    // taken would then address the wrong PAD: 1.1.2 instead of 1.1.1 in LadAfterAnotherPad.
    if (c.openedMeanwhile[0] != '\0') Open("B", c.openedMeanwhile);
    EXPECT_EQ(ormix_.FinExclusivite(x), RC_OK);
    // For L02 the expected address is 1.2.1: its PAD is numbered 0, so the channel type 1 stands
    // in the third place.
    EXPECT_EQ(Addresses("ProSetExclusivity"), (Strings{c.address}));
    EXPECT_EQ(Addresses("ProReleaseExclusivity"), (Strings{c.address}));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ReleaseAddressTest,
    ::testing::Values(AddressCase{"Lad", "L11", 3, "", "1.1.1"},
                      AddressCase{"LadAfterAnotherPad", "L11", 3, "L21", "1.1.1"},
                      AddressCase{"PadAfterAnotherPad", "L21", 2, "L12", "1.1.2"},
                      AddressCase{"PadZeroGivesTheChannelType", "L02", 3, "L11", "1.2.1"},
                      AddressCase{"Channel", "L21", 1, "", "1.1.2"},
                      AddressCase{"ChannelAfterAnotherPad", "L21", 1, "L11", "1.1.2"},
                      AddressCase{"ChannelAfterAPadZero", "L21", 1, "L02", "1.1.2"},
                      AddressCase{"ChannelOfAPadZero", "L02", 1, "L11", "1.2.1"}),
    [](const ::testing::TestParamInfo<AddressCase> &info) { return std::string(info.param.name); });

// Two items take one channel from two of its PADs: the library was told of
// both PADs, and hears a release for each.
TEST_F(ExclusivityTest, ChannelTakenFromTwoPadsIsReleasedForBoth) {
    Start();
    uint16_t a = Open("A", "L21");
    uint16_t b = Open("B", "L11");
    // Items of one list do not conflict with each other, even when both ask for the same channel
    // through different sessions.
    uint16_t x = Take(Item(a, 1) + "," + Item(b, 1));
    Open("C", "L02");  // the cursors move to another channel's PAD 0
    EXPECT_EQ(ormix_.FinExclusivite(x), RC_OK);
    EXPECT_EQ(Addresses("ProSetExclusivity"), (Strings{"1.1.2", "1.1.1"}));
    // The taking follows the list, PAD 2 then PAD 1; the releases for this one channel come the
    // other way round, PAD 1 first.
    EXPECT_EQ(Addresses("ProReleaseExclusivity"), (Strings{"1.1.1", "1.1.2"}));
}

}  // namespace
}  // namespace ormix_test
