// Opening and closing sessions through the exported functions: argument
// checks in their order, session numbering, one session per application and
// LAD whatever name is used, and the connection of a channel by its first
// session and its disconnection by its last.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"

namespace ormix_test {
namespace {

class SessionsTest : public ClientTest {};

// One row of the argument table. A null application or resource is passed on as it stands, while
// false in numberOut or ladOut makes the call pass null for that output. expectedLad is compared
// only when expected is RC_OK.
struct OpenCase {
    const char *what;
    const char *application;
    const char *resource;
    bool numberOut, ladOut;
    uint16_t expected;
    uint8_t expectedLad;
};

// The rows share one manager and nothing closes their sessions, so the rows that succeed must
// differ in application or LAD. Two such rows with the same pair would end in RC_ALREADY_OPEN.
TEST_F(SessionsTest, ArgumentsAndNamesAreCheckedInOrder) {
    Start();
    const std::string app17(17, 'A'), app16(16, 'A'), res9(9, 'R');
    // Rows with two faults pin the order of the checks: a 17-character application with a null LAD
    // output gives RC_BAD_ARGUMENT, so pointers come before lengths, and a 9-character resource
    // gives RC_BAD_LENGTH, so lengths come before the name lookup.
    const OpenCase cases[] = {
        {"null application", nullptr, "L11", true, true, RC_BAD_ARGUMENT, 0},
        {"null resource", "APP", nullptr, true, true, RC_BAD_ARGUMENT, 0},
        {"null number", "APP", "L11", false, true, RC_BAD_ARGUMENT, 0},
        {"null LAD number", "APP", "L11", true, false, RC_BAD_ARGUMENT, 0},
        {"null pointer before a long name", app17.c_str(), "L11", true, false, RC_BAD_ARGUMENT, 0},
        {"empty application", "", "L11", true, true, RC_BAD_ARGUMENT, 0},
        {"empty resource", "APP", "", true, true, RC_BAD_ARGUMENT, 0},
        {"17 characters", app17.c_str(), "L11", true, true, RC_BAD_LENGTH, 0},
        {"9 characters, before the name test", "APP", res9.c_str(), true, true, RC_BAD_LENGTH, 0},
        {"unknown name", "APP", "NOPE", true, true, RC_NO_SUCH_NAME, 0},
        {"channel without its library", "APP", "L31", true, true, RC_CHANNEL_UNAVAILABLE, 0},
        {"16 and 8 characters", app16.c_str(), "ALIAS8CH", true, true, RC_OK, 1},
        {"an alias gives its LAD's number", "APP", "A11", true, true, RC_OK, 1},
        {"a name on another PAD", "APP", "L21", true, true, RC_OK, 3},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs start from values that no row expects, so a failing call that writes to
        // them shows up.
        uint16_t number = 0xBEEF;
        uint8_t lad = 0xEE;
        uint16_t rc = ormix_.OuvrirSession(
            c.application, c.resource, c.numberOut ? &number : nullptr, c.ladOut ? &lad : nullptr);
        EXPECT_EQ(rc, c.expected);
        if (c.expected == RC_OK) {
            // Here it is enough that a number was written; which number comes out is the matter of
            // the numbering tests below.
            EXPECT_NE(number, 0xBEEF);
            EXPECT_EQ(lad, c.expectedLad);
        } else {
            EXPECT_EQ(number, 0xBEEF) << "output written on failure";
            EXPECT_EQ(lad, 0xEE) << "output written on failure";
        }
    }
    // The log is read after the last row. The refusal of L31 must come from the manager itself,
    // without a ProConnect for that channel type.
    for (const SimCall &connect : Calls("ProConnect")) {
        EXPECT_NE(connect.Number("type"), 3u) << "the unavailable channel was connected";
    }
}

TEST_F(SessionsTest, NumbersRiseFromTheLastOneHandedOut) {
    Start();
    EXPECT_EQ(Open("A", "L11"), 1);
    EXPECT_EQ(Open("B", "L11"), 2);
    EXPECT_EQ(Open("C", "L11"), 3);
    EXPECT_EQ(Close(3), RC_OK);
    // The search starts at the last number handed out, not after it: 3 is free again, so D gets 3
    // once more.
    EXPECT_EQ(Open("D", "L11"), 3) << "the number handed out last is tried first";
    EXPECT_EQ(Close(1), RC_OK);
    // The search starts at 3, which D holds, and goes up to 4. Number 1 is free but lies behind
    // the starting point.
    EXPECT_EQ(Open("E", "L11"), 4) << "a freed lower number waits for the wrap";
}

TEST_F(SessionsTest, NumbersCarryTheChannelSelection) {
    Start();
    uint16_t propagErr = 0xFFFF;
    ASSERT_EQ(ormix_.InitOrmix(1, 2, &propagErr), RC_OK);
    // The second argument of InitOrmix lands in the bits from 256 up and the first in those from
    // 16384 up: 512 + 16384 = 16896. The count stays in the low byte, so the first session is
    // 16897 and the second 16898.
    const uint16_t selection = 2 * 256 + 1 * 16384;
    EXPECT_EQ(Open("A", "L02"), 1 + selection);
    EXPECT_EQ(Open("B", "L02"), 2 + selection);
    uint16_t number = 0;
    uint8_t lad = 0;
    // The application and the name are valid here, so it is the selection alone that has the call
    // refused.
    EXPECT_EQ(ormix_.OuvrirSession("A", "L11", &number, &lad), RC_CHANNEL_UNAVAILABLE)
        << "a channel outside the selection is not driven";
}

TEST_F(SessionsTest, AllNumbersInUseThenOneFreed) {
    Start();
    // Each session needs an application of its own, because one application may open a LAD just
    // once. The numbers 1 to 255 fill the low byte, with 0 left out.
    for (int i = 1; i <= 255; ++i) {
        std::string application = "APP" + std::to_string(i);
        ASSERT_EQ(Open(application.c_str(), "L11"), i);
    }
    uint16_t number = 0xBEEF;
    uint8_t lad = 0xEE;
    EXPECT_EQ(ormix_.OuvrirSession("LAST", "L11", &number, &lad), RC_NO_RESOURCE);
    EXPECT_EQ(number, 0xBEEF);
    // The count is read after the refusal. A count raised before the search for a number and not
    // taken back would show 256.
    EXPECT_EQ(State(1).sessionCount["1"], 255) << "the refused session was counted";

    EXPECT_EQ(Close(100), RC_OK);
    // The search starts at 255, wraps round and passes every number in use until it meets 100, the
    // one free number.
    EXPECT_EQ(Open("LAST", "L11"), 100);
    // The 256 successful opens share one channel, which never went idle, so it was connected once.
    EXPECT_EQ(Calls("ProConnect").size(), 1u);
}

TEST_F(SessionsTest, OneSessionPerApplicationAndLadUnderAnyOfItsNames) {
    Start();
    uint16_t a = Open("A", "L11");
    uint16_t number = 0xBEEF;
    uint8_t lad = 0xEE;
    // The three names belong to one LAD. The second session is refused because of the LAD, not
    // because of the spelling of its name.
    for (const char *name : {"L11", "A11", "ALIAS8CH"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ormix_.OuvrirSession("A", name, &number, &lad), RC_ALREADY_OPEN);
    }
    // B opens by the alias and is then refused under the main name, so the rule holds in both
    // directions.
    uint16_t b = Open("B", "A11");
    EXPECT_EQ(ormix_.OuvrirSession("B", "L11", &number, &lad), RC_ALREADY_OPEN);
    EXPECT_EQ(ormix_.OuvrirSession("a", "L11", &number, &lad), RC_OK)
        << "application names are compared case included";
    uint16_t other = Open("A", "L12");  // another LAD of the same channel
    // A, B, a and A on L12 got 1, 2, 3 and 4: the refused calls in between used up no number.
    EXPECT_EQ(number, 3);
    EXPECT_EQ(other, 4);

    ManagerState state = State(a);
    EXPECT_EQ(state.sessionCount["1"], 4);
    EXPECT_EQ(state.sessionResource[b], "A11") << "the name is kept as the caller gave it";
    std::vector<SimCall> connects = Calls("ProConnect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].Number("type"), 1u);
    EXPECT_EQ(connects[0].Number("port"), 1u);
}

TEST_F(SessionsTest, RefusedConnectionLeavesNothingOpen) {
    // The setting makes ProConnect fail for type 1, port 1, the channel that serves L11.
    Start("ConnectRc.1.1=0x0042\r\n");
    uint16_t number = 0xBEEF;
    uint8_t lad = 0xEE;
    EXPECT_EQ(ormix_.OuvrirSession("A", "L11", &number, &lad), RC_CONNECT_FAILED);
    EXPECT_EQ(number, 0xBEEF);
    EXPECT_EQ(ormix_.OuvrirSession("A", "L11", &number, &lad), RC_CONNECT_FAILED)
        << "the channel stayed idle and is connected again";
    EXPECT_EQ(Calls("ProConnect").size(), 2u);
    // A channel that was never connected must not be disconnected after the failure.
    EXPECT_TRUE(Calls("ProDisconnect").empty());

    // The state is read through an open session, and channel 1 cannot give one here. The session
    // on L02 serves for that and is the single one the dump may show.
    uint16_t session = Open("A", "L02");  // another channel still connects
    ManagerState state = State(session);
    EXPECT_EQ(state.sessionCount["1"], 0);
    EXPECT_EQ(state.sessionResource.size(), 1u);
}

TEST_F(SessionsTest, LastSessionDisconnectsAndPassesItsCodeOn) {
    Start("DisconnectRc=0x0123\r\n");
    uint16_t a = Open("A", "L11");
    // L21 sits on another PAD but on the same channel as L11, so the channel has two sessions to
    // lose.
    uint16_t b = Open("B", "L21");
    uint16_t held = 0xFFFF;
    // The first close gives RC_OK because ProDisconnect is not called yet, as the empty log
    // confirms.
    EXPECT_EQ(ormix_.FermerSession(a, &held), RC_OK);
    EXPECT_EQ(held, 0);
    EXPECT_TRUE(Calls("ProDisconnect").empty()) << "the channel still serves a session";

    // The variable is set again before the second close, so that the 0 found afterwards was
    // written by that call.
    held = 0xFFFF;
    EXPECT_EQ(ormix_.FermerSession(b, &held), 0x0123);
    EXPECT_EQ(held, 0) << "the session is closed all the same";
    std::vector<SimCall> disconnects = Calls("ProDisconnect");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].Number("type"), 1u);
    EXPECT_EQ(disconnects[0].Number("port"), 1u);

    uint16_t again = Open("A", "L11");
    EXPECT_EQ(Calls("ProConnect").size(), 2u) << "an idle channel is connected again";
    // The count starts again from 1, which shows that the failing ProDisconnect did not leave the
    // closed session counted.
    EXPECT_EQ(State(again).sessionCount["1"], 1);
}

TEST_F(SessionsTest, CloseChecksItsArguments) {
    Start();
    uint16_t session = Open("A", "L11");
    uint16_t held = 0xBEEF;
    EXPECT_EQ(ormix_.FermerSession(session, nullptr), RC_BAD_ARGUMENT);
    // One session is open, so the number above it belongs to nobody.
    EXPECT_EQ(ormix_.FermerSession(uint16_t(session + 1), &held), RC_NO_SUCH_NUMBER);
    EXPECT_EQ(ormix_.FermerSession(0, &held), RC_NO_SUCH_NUMBER);
    // The variable is checked once for the three refusals: none of them may write to it.
    EXPECT_EQ(held, 0xBEEF);
    EXPECT_EQ(State(session).sessionCount["1"], 1);
}

TEST_F(SessionsTest, SessionHoldingAnExclusivityStaysOpen) {
    Start();
    uint16_t session = Open("A", "L11");
    uint16_t exclusivity = Take(Item(session, 3));
    uint16_t held = 0;
    EXPECT_EQ(ormix_.FermerSession(session, &held), RC_EXCLUSIVITY_CONFLICT);
    // The refusal names the exclusivity in the way, and that is the number to give to
    // FinExclusivite before closing again.
    EXPECT_EQ(held, exclusivity);
    EXPECT_EQ(State(session).sessionCount["1"], 1);
    // This is the channel's last session, so a refusal that came after the disconnection would
    // leave a ProDisconnect in the log.
    EXPECT_TRUE(Calls("ProDisconnect").empty());

    ASSERT_EQ(ormix_.FinExclusivite(exclusivity), RC_OK);
    held = 0xFFFF;
    EXPECT_EQ(ormix_.FermerSession(session, &held), RC_OK);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(Calls("ProDisconnect").size(), 1u);
}

// Two threads open and close sessions on the same channels and take and
// release exclusivities meanwhile; every channel's count ends equal to its
// open sessions, and connections and disconnections alternate.
TEST_F(SessionsTest, ConcurrentCallsKeepEveryCountExact) {
    Start();
    // The watcher also gives State a session to ask through once both workers have closed theirs.
    const uint16_t watcher = Open("WATCHER", "L02");  // keeps channel 2 connected
    constexpr int kRounds = 150;
    std::atomic<int> failures{0};
    std::atomic<unsigned> lastFailure{0};
    auto check = [&](uint16_t rc) {
        if (rc != RC_OK) {
            ++failures;
            lastFailure = rc;
        }
    };
    // The workers use different applications and different LADs, and level 3 takes a LAD alone.
    // Neither can stand in the other's way, so every code other than RC_OK counts as a failure.
    auto worker = [&](const char *application, const char *first, const char *second) {
        for (int round = 0; round < kRounds; ++round) {
            uint16_t s1 = 0, s2 = 0, x = 0, held = 0;
            uint8_t lad = 0;
            char holderApplication[17], holderResource[9];
            check(ormix_.OuvrirSession(application, first, &s1, &lad));
            check(ormix_.OuvrirSession(application, second, &s2, &lad));
            // Both LADs go into one list and so into one exclusivity, which a single
            // FinExclusivite gives back. It must end before the sessions close, or FermerSession
            // answers RC_EXCLUSIVITY_CONFLICT.
            std::string list = Item(s1, 3) + "," + Item(s2, 3);
            check(ormix_.DebutExclusivite(list.c_str(), holderApplication, holderResource, &x));
            check(ormix_.FinExclusivite(x));
            check(ormix_.FermerSession(s1, &held));
            check(ormix_.FermerSession(s2, &held));
        }
    };
    std::thread one(worker, "ONE", "L11", "L12");
    std::thread two(worker, "TWO", "L21", "L02");
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0) << "last code " << lastFailure.load();

    ManagerState state = State(watcher);
    // The 1 on channel 2 is the watcher; the workers' sessions must have left nothing behind.
    EXPECT_EQ(state.sessionCount, (std::map<std::string, uint16_t>{{"1", 0}, {"2", 1}, {"3", 0}}));
    EXPECT_EQ(state.OpenSessionsPerChannel(), (std::map<std::string, uint16_t>{{"2", 1}}));
    EXPECT_TRUE(state.Marks().empty());

    // Channel 1 went idle again and again: each connection is followed by
    // its disconnection before the next one.
    int depth = 0, connections = 0;
    // The depth goes 0, 1, 0, 1 through the log. A second ProConnect without a ProDisconnect
    // between them would give 2, and a disconnection too many would give -1.
    for (const SimCall &call : ReadSimLog(LogPath())) {
        if (call.Number("port") != 1u) continue;
        if (call.entryPoint == "ProConnect") {
            ++connections;
            EXPECT_EQ(++depth, 1) << call;
        } else if (call.entryPoint == "ProDisconnect") {
            EXPECT_EQ(--depth, 0) << call;
        }
    }
    EXPECT_EQ(depth, 0);
    // How often the channel goes idle depends on how the threads interleave: if their sessions
    // overlap throughout, it is connected just once.
    EXPECT_GE(connections, 1);
    // Two threads, 150 rounds and two list items each make 600 calls: the library is called once
    // for each item, not once for each list.
    EXPECT_EQ(CountSimCalls(ReadSimLog(LogPath()), "ProSetExclusivity"), 4u * kRounds);
}

}  // namespace
}  // namespace ormix_test
