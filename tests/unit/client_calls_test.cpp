// Exchange, contexts and the record walk on hand-built trees: the paths a
// real installation cannot reach (a protocol that is not initialised, a
// library gone, memory running out) and what a protocol library sees while
// it is called.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/loading.h"
#include "test_platform.h"
#include "tree_fixture.h"

namespace ormix {
namespace {

// These numbers tie the fixture together. kProtocol is both the channel's protocol and the row of
// ProtocolTable that holds the fake, kSession is the session APP on LAD LECT, and kHeld is marked
// on that session and that LAD, so a plain Exchange() passes the exclusivity rule.
constexpr uint16_t kProtocol = 5;
constexpr uint16_t kSession = 1;
constexpr uint16_t kHeld = 9;

// What the fake entry point saw on its last call.
struct SeenCall {
    // Carried over by each call while the other fields are replaced, so it counts the calls since
    // SetUp; 0 means the library was never reached.
    int calls;
    uint8_t channelType, port, pad;
    uint16_t parameter;
    const void *command;
    uint32_t commandLength;
    void *answer;
    uint32_t *answerLength;
    bool gateHeld;
};
SeenCall g_seen;
uint16_t g_answerCode;
bool g_moveCursors;

uint16_t FakeExchange(uint8_t channelType, uint8_t port, uint8_t pad, uint16_t parameter,
                      const void *command, uint32_t commandLength, void *answer,
                      uint32_t *answerLength) {
    // The right side is built in full before the assignment, so calls + 1 still reads the old
    // count.
    g_seen = {
        g_seen.calls + 1, channelType,   port,   pad,          parameter,
        command,          commandLength, answer, answerLength, platform::GateHeldByThisThread()};
    if (g_moveCursors) {
        // Another call running meanwhile: it moves every cursor.
        platform::GateAcquire();
        // The name cursor now stands on OTHER and the session cursor on session 2. An exchange
        // that wrote its final state through the current cursor would mark OTHER instead of LECT.
        FindName("OTHER");
        FindSessionByNumber(2);
        platform::GateRelease();
    }
    return g_answerCode;
}

class ClientCallsTest : public test::TreeTest {
   protected:
    // Each setter acts on the record that the Find call just before it selected, so those pairs
    // must stay together. The name cursor ends on OTHER, whose state 7 is the witness that an
    // exchange on LECT left it alone.
    void SetUp() override {
        test::TreeTest::SetUp();
        ResetLibraryState();
        ReinitPending = false;  // the trees below stand for a finished initialisation
        ResetProtocolTables();
        g_seen = SeenCall{};
        g_answerCode = 0;
        g_moveCursors = false;

        ChannelRecord channel = test::MakeChannel(2, "300", kProtocol);  // port 300 & 0xFF = 44
        ASSERT_EQ(AddChannel(&channel), Build::kDone);
        ASSERT_EQ(AddName(2, "300", 6, 3, "LECT", 0), Build::kDone);
        ASSERT_EQ(AddName(2, "300", 6, 4, "OTHER", 0), Build::kDone);
        ASSERT_EQ(AddSession("APP", "LECT", kSession), Build::kDone);
        ASSERT_EQ(AddSession("APP2", "OTHER", 2), Build::kDone);
        ASSERT_EQ(FindSessionByNumber(kSession), Lookup::kFound);
        ASSERT_EQ(SetSessionExclusivity(kHeld), Access::kDone);
        ASSERT_EQ(FindName("LECT"), Lookup::kFound);
        ASSERT_EQ(SetLadExclusivity(kHeld), Access::kDone);
        ASSERT_EQ(FindName("OTHER"), Lookup::kFound);
        ASSERT_EQ(SetExchangeState(7), Access::kDone);  // a value no exchange writes

        ProtocolTable[kProtocol].library = &ProtocolTable[kProtocol];  // any non-null handle
        ProtocolTable[kProtocol].initialised = 1;
        ProtocolTable[kProtocol].ProExchange = FakeExchange;
    }

    // Starts from 0xFFFF, which no test expects, so a failed read cannot pass for a state. It
    // moves the name cursor to `name`. EXPECT is used because ASSERT cannot return from a function
    // that has a value.
    static uint16_t ExchangeStateOf(const char *name) {
        uint16_t state = 0xFFFF;
        EXPECT_EQ(FindName(name), Lookup::kFound);
        EXPECT_EQ(GetExchangeState(&state), Access::kDone);
        return state;
    }

    // Hands over the addresses of the members themselves, so a test can compare the pointers that
    // the fake received with them. Only the first 3 of the 16 command bytes count as the command.
    uint16_t Exchange() {
        return Echange(kSession, 0xBEEF, command_, &commandLength_, answer_, &answerLength_);
    }

    uint8_t command_[16] = {1, 2, 3};
    uint32_t commandLength_ = 3;
    uint8_t answer_[32] = {};
    uint32_t answerLength_ = sizeof(answer_);
};

TEST_F(ClientCallsTest, LibraryGetsTheEightArgumentsWithTheGateFree) {
    g_moveCursors = true;
    ASSERT_EQ(Exchange(), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.channelType, 2);
    EXPECT_EQ(g_seen.port, 44);
    EXPECT_EQ(g_seen.pad, 6);
    EXPECT_EQ(g_seen.parameter, 0xBEEF);
    EXPECT_EQ(g_seen.command, command_);
    EXPECT_EQ(g_seen.commandLength, 3u);
    EXPECT_EQ(g_seen.answer, answer_);
    EXPECT_EQ(g_seen.answerLength, &answerLength_);
    EXPECT_FALSE(g_seen.gateHeld);
    EXPECT_FALSE(platform::GateHeldByThisThread());
    // The state went to the exchange's own LAD although the cursors had moved.
    EXPECT_EQ(ExchangeStateOf("LECT"), 0);
    EXPECT_EQ(ExchangeStateOf("OTHER"), 7);
}

// An exchange needs the session's number on any of the three levels; a LAD
// context needs it on the first level that holds a number, LAD first. Some
// of these marks only arise after a failed release; both rules must hold
// whatever the marks.
TEST_F(ClientCallsTest, ExchangeAndLadContextRulesOnTheMarks) {
    // Columns run from the session's mark up through LAD, PAD and channel, then the two expected
    // codes. With 9/8/9/0 the exchange finds 9 on the PAD and passes, while the context read stops
    // at the LAD's 8 and is refused. With 9/0/8/9 the LAD holds no number, so the PAD's 8 decides
    // for the context and the channel's 9 for the exchange. RC_NO_DATA means the rule was met, but
    // no context was ever written.
    struct Case {
        uint16_t session, lad, pad, channel;
        uint16_t exchange, context;
    } cases[] = {
        {0, 0, 0, 0, RC_EXCLUSIVITY_MISMATCH, RC_EXCLUSIVITY_MISMATCH},
        {0, kHeld, kHeld, kHeld, RC_EXCLUSIVITY_MISMATCH, RC_EXCLUSIVITY_MISMATCH},
        {kHeld, 0, 0, 0, RC_EXCLUSIVITY_CONFLICT, RC_EXCLUSIVITY_MISMATCH},
        {kHeld, 8, 0, 0, RC_EXCLUSIVITY_CONFLICT, RC_EXCLUSIVITY_MISMATCH},
        {kHeld, kHeld, 0, 0, RC_OK, RC_NO_DATA},
        {kHeld, 0, kHeld, 0, RC_OK, RC_NO_DATA},
        {kHeld, 0, 0, kHeld, RC_OK, RC_NO_DATA},
        {kHeld, 8, kHeld, 0, RC_OK, RC_EXCLUSIVITY_MISMATCH},
        {kHeld, 0, 8, kHeld, RC_OK, RC_EXCLUSIVITY_MISMATCH},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(FindSessionByNumber(kSession), Lookup::kFound);
        ASSERT_EQ(SetSessionExclusivity(c.session), Access::kDone);
        // One lookup serves all three setters below: they mark the LAD found and the PAD and
        // channel above it.
        ASSERT_EQ(FindName("LECT"), Lookup::kFound);
        ASSERT_EQ(SetLadExclusivity(c.lad), Access::kDone);
        ASSERT_EQ(SetPadExclusivity(c.pad), Access::kDone);
        ASSERT_EQ(SetChannelExclusivity(c.channel), Access::kDone);
        std::string marks = std::to_string(c.session) + "/" + std::to_string(c.lad) + "/" +
                            std::to_string(c.pad) + "/" + std::to_string(c.channel);
        // The counter runs on through all the cases, so only its difference tells whether this
        // exchange reached the library.
        int callsBefore = g_seen.calls;
        EXPECT_EQ(Exchange(), c.exchange) << marks;
        EXPECT_EQ(g_seen.calls - callsBefore, c.exchange == RC_OK ? 1 : 0) << marks;
        uint8_t buffer[8];
        uint16_t length = sizeof buffer;
        EXPECT_EQ(LitContexte(2, kSession, buffer, &length), c.context) << marks;
    }
}

TEST_F(ClientCallsTest, RefusedBeforeTheLibraryLeavesTheExchangeMarkedAbandoned) {
    struct Case {
        const char *what;
        uint8_t initialised;
        bool withEntryPoint;
        uint16_t expected;
    } cases[] = {
        {"protocol not initialised", 0, true, RC_NOT_INITIALISED},
        {"no entry point", 1, false, RC_NO_LIBRARY},
    };
    for (const Case &c : cases) {
        ProtocolTable[kProtocol].initialised = c.initialised;
        ProtocolTable[kProtocol].ProExchange = c.withEntryPoint ? FakeExchange : nullptr;
        EXPECT_EQ(Exchange(), c.expected) << c.what;
        EXPECT_EQ(g_seen.calls, 0) << c.what;
        EXPECT_EQ(ExchangeStateOf("LECT"), 2) << c.what;
        EXPECT_FALSE(platform::GateHeldByThisThread()) << c.what;
    }
    // The last case left `initialised` at 1 and the next line puts the entry point back, so the
    // null library handle alone decides this answer.
    ProtocolTable[kProtocol].library = nullptr;
    ProtocolTable[kProtocol].ProExchange = FakeExchange;
    EXPECT_EQ(Exchange(), RC_NO_LIBRARY);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(ClientCallsTest, ExchangeOutOfMemoryTouchesNothing) {
    ASSERT_EQ(FindName("LECT"), Lookup::kFound);
    // State 1 is a witness: a completed exchange leaves 0 and a refused one leaves 2, so reading 1
    // afterwards shows that the exchange stopped before it wrote any state.
    ASSERT_EQ(SetExchangeState(1), Access::kDone);
    // The argument says which allocation from here on fails, 1 being the very next; 0 switches the
    // failure off again and must follow before other code allocates.
    platform::FailAllocationAfter(1);
    EXPECT_EQ(Exchange(), RC_NO_RESOURCE);
    platform::FailAllocationAfter(0);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(ExchangeStateOf("LECT"), 1);
}

TEST_F(ClientCallsTest, ContextWriteOutOfMemoryKeepsTheStoredContext) {
    const uint8_t first[4] = {'A', 'B', 'C', 'D'};
    const uint8_t second[2] = {'x', 'y'};
    uint16_t length = sizeof(first);
    ASSERT_EQ(EcritContexte(1, kSession, first, &length), 0);
    ASSERT_EQ(EcritContexte(2, kSession, first, &length), 0);
    for (uint16_t kind : {1, 2}) {
        // The length is both input and output, so it is set again before each call. The failed
        // write offers 2 bytes; reading back 4 bytes equal to `first` shows that the old block was
        // neither freed nor shortened first.
        length = sizeof(second);
        platform::FailAllocationAfter(1);
        EXPECT_EQ(EcritContexte(kind, kSession, second, &length), RC_FAILED) << kind;
        platform::FailAllocationAfter(0);
        uint8_t back[8] = {};
        length = sizeof(back);
        EXPECT_EQ(LitContexte(kind, kSession, back, &length), 0) << kind;
        EXPECT_EQ(length, 4) << kind;
        EXPECT_EQ(std::memcmp(back, first, 4), 0) << kind;
    }
}

TEST_F(ClientCallsTest, ContextBlocksHaveExactlyTheContextSizeAndAreUnlocked) {
    const uint8_t bytes[5] = {9, 8, 7, 6, 5};
    uint16_t length = sizeof(bytes);
    ASSERT_EQ(EcritContexte(2, kSession, bytes, &length), 0);
    uint64_t block = 0;
    ASSERT_EQ(FindName("LECT"), Lookup::kFound);
    ASSERT_EQ(GetLadContext(&block), Access::kDone);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(platform::MovableSize(block), 5u);
    // Not locked after the call: the lock count is back to zero.
    EXPECT_FALSE(platform::UnlockMovable(block));
    uint8_t back[5] = {};
    // Reading has to lock the block too, so the lock count is checked again after this call.
    ASSERT_EQ(LitContexte(2, kSession, back, &length), 0);
    EXPECT_FALSE(platform::UnlockMovable(block));
}

TEST_F(ClientCallsTest, DumpOutOfMemoryAnswersWithoutWaitingForTheGate) {
    platform::GateAcquire();  // another call holds the gate
    platform::FailAllocationAfter(1);
    // The call runs on its own thread because this one holds the gate. Had it asked for the gate
    // before its memory, it would block here, and the wait below would end after 10 seconds
    // without an answer.
    auto call = std::async(std::launch::async, [] {
        uint16_t position = 1, length = 100;
        uint8_t buffer[100];
        return usDump(2, kSession, &position, &length, buffer);
    });
    bool answered = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before the result is fetched, so that a call stuck on the gate can still finish and
    // the test fails instead of hanging.
    platform::GateRelease();
    platform::FailAllocationAfter(0);
    EXPECT_TRUE(answered);
    EXPECT_EQ(call.get(), RC_NO_RESOURCE);
}

}  // namespace
}  // namespace ormix
