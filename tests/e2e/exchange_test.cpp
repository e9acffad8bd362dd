// Exchanges with a reader through the simulated protocol library: who may
// exchange, what the library receives, what comes back, what is refused
// before the library is called, and other calls going on while an exchange
// waits in the library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client_road.h"
#include "sandbox/pages.h"
#include "test_platform.h"

namespace ormix_test {
namespace road {
namespace {

class ExchangeTest : public RoadTest {};

TEST_F(ExchangeTest, OnlyTheHolderOfItsResourceExchanges) {
    uint16_t session = Open("APP", "L311");
    for (int level : {1, 2, 3}) {
        EXPECT_EQ(Exchange(session, {0x01}), RC_EXCLUSIVITY_MISMATCH) << "level " << level;
        uint16_t exclusivity = Take(session, level);
        EXPECT_EQ(Exchange(session, {0x01}), RC_OK) << "level " << level;
        Release(exclusivity);
        EXPECT_EQ(Exchange(session, {0x01}), RC_EXCLUSIVITY_MISMATCH) << "level " << level;
    }
    EXPECT_EQ(Exchanges().size(), 3u);
}

TEST_F(ExchangeTest, LibraryReceivesTheReaderAddressAndTheCallersBytes) {
    struct Case {
        const char *resource;
        std::vector<uint8_t> command;
        uint16_t parameter;
        unsigned type, port, pad;
    } cases[] = {
        {"L311", {0xA0, 0xB0}, 16, 2, 3, 1},
        {"A311", {0x00}, 0xFFFF, 2, 3, 1},  // an alias addresses its LAD
        {"L321", {}, 0x1234, 2, 3, 2},      // a zero length reaches the library
        {"D405", {0x7F, 0x80, 0xFF}, 0, 3, 4, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        uint16_t session = Open(("APP" + std::to_string(n)).c_str(), c.resource);
        uint16_t exclusivity = Take(session, 3);
        uint8_t command[8] = {0xEE};  // a valid pointer also for the empty command
        std::copy(c.command.begin(), c.command.end(), command);
        uint32_t commandLength = static_cast<uint32_t>(c.command.size());
        uint8_t answer[40];
        uint32_t answerLength = sizeof answer;
        EXPECT_EQ(
            ormix_.Echange(session, c.parameter, command, &commandLength, answer, &answerLength),
            RC_OK)
            << c.resource;
        // The simulated library echoes the command and sets the length.
        EXPECT_EQ(std::vector<uint8_t>(answer, answer + answerLength), c.command) << c.resource;
        std::vector<SimCall> calls = Exchanges();
        ASSERT_EQ(calls.size(), static_cast<size_t>(n + 1)) << c.resource;
        const SimCall &call = calls.back();
        EXPECT_EQ(call.Number("type"), c.type) << call;
        EXPECT_EQ(call.Number("port"), c.port) << call;
        EXPECT_EQ(call.Number("pad"), c.pad) << call;
        EXPECT_EQ(call.Number("parameter"), c.parameter) << call;
        EXPECT_EQ(call.Number("length"), c.command.size()) << call;
        EXPECT_EQ(call.Bytes("command"), c.command) << call;
        EXPECT_EQ(call.Number("capacity"), sizeof answer) << call;
        Release(exclusivity);
        ++n;
    }
}

class ExchangeCodesTest : public RoadTest {
   protected:
    std::string SimSettings() const override {
        return "AnswerRc.DEAD=0x6A82\nAnswer.DEAD=6A82\nAnswerRc.0004=4\n";
    }
};

TEST_F(ExchangeCodesTest, LibraryCodeComesBackAndTheLadShowsHowItEnded) {
    uint16_t session = Open("APP", "L311");
    uint16_t idle = Open("IDLE", "A311");
    Take(session, 3);
    EXPECT_EQ(LadOf(session, "L311").U16(13), 0) << "no exchange yet";
    struct Case {
        std::vector<uint8_t> command;
        uint16_t code;
        uint16_t state;
    } cases[] = {
        {{0xDE, 0xAD}, 0x6A82, 1}, {{0x01}, RC_OK, 0},
        {{0x00, 0x04}, 4, 1},  // the same value as the manager's own conflict
        {{0x02}, RC_OK, 0},        {{0xDE, 0xAD}, 0x6A82, 1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(Exchange(session, c.command, &answer), c.code) << SimHex(c.command);
        EXPECT_EQ(LadOf(session, "L311").U16(13), c.state) << SimHex(c.command);
        if (c.code == 0x6A82) {
            EXPECT_EQ(answer, (std::vector<uint8_t>{0x6A, 0x82}));
        }
    }
    // A refusal by the manager itself changes nothing.
    EXPECT_EQ(Exchange(idle, {0x01}), RC_EXCLUSIVITY_MISMATCH);
    EXPECT_EQ(LadOf(session, "L311").U16(13), 1);
    EXPECT_EQ(Exchanges().size(), 5u);
}

// A library that reports an answer longer than the room it was given. After
// a success the caller never gets a length above its capacity: it is cut,
// and the code becomes 0x10, that of an area too small for the data. After a
// failure the library's code and length reach the caller as it wrote them
// (such a length may be the size it needed).
class OverlongAnswerTest : public RoadTest {
   protected:
    std::string SimSettings() const override {
        return "ReportedLength=1064\nAnswerRc.DEAD=0x6A82\n";
    }
};

TEST_F(OverlongAnswerTest, ASuccessIsCutToTheCapacityAFailureKeepsItsLength) {
    uint16_t session = Open("APP", "L311");
    Take(session, 3);
    struct Case {
        uint8_t command[2];
        uint32_t capacity;
        uint16_t code;
        uint32_t length;
        uint16_t ladState;
    } cases[] = {
        {{0x01, 0x02}, 16, RC_BAD_LENGTH, 16, 0},  // success: cut
        {{0x01, 0x02}, 0, RC_BAD_LENGTH, 0, 0},    // success: cut
        {{0x01, 0x02}, 1064, RC_OK, 1064, 0},      // exactly the room given
        {{0xDE, 0xAD}, 16, 0x6A82, 1064, 1},       // failure: as written
        {{0xDE, 0xAD}, 0, 0x6A82, 1064, 1},        // failure: as written
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(c.command[0]) << " " << std::dec << c.capacity);
        std::vector<uint8_t> answer(c.capacity + 1);
        uint32_t commandLength = 2, answerLength = c.capacity;
        EXPECT_EQ(
            ormix_.Echange(session, 0, c.command, &commandLength, answer.data(), &answerLength),
            c.code);
        EXPECT_EQ(answerLength, c.length);
        EXPECT_EQ(LadOf(session, "L311").U16(13), c.ladState);
    }
}

// An answer area of 4 GB that the caller never touched: the test of the
// area touches none of its pages (it commits no memory and keeps nobody
// waiting), and the library writes the few bytes of its answer.
TEST_F(ExchangeTest, AnUntouchedAnswerAreaOfFourGigabytesStaysUntouched) {
    uint16_t session = Open("APP", "L311");
    Take(session, 3);
    const size_t page = ormix::sandbox::PageSize();
    const size_t pages = (size_t(1) << 32) / page;
    uint8_t *area = static_cast<uint8_t *>(ormix::sandbox::MapPages(pages));
    if (area == nullptr) GTEST_SKIP() << "no 4 GB of address space to map";
    const uint8_t command[2] = {0x12, 0x34};
    uint32_t commandLength = 2, answerLength = UINT32_MAX;
    EXPECT_EQ(ormix_.Echange(session, 0, command, &commandLength, area, &answerLength), RC_OK);
    EXPECT_EQ(answerLength, 2u);
    EXPECT_EQ(area[0], 0x12);
    EXPECT_EQ(area[1], 0x34);
    size_t resident = ormix::platform::ResidentTestPages(area, pages);
    EXPECT_TRUE(resident == SIZE_MAX || resident <= 1) << resident << " pages touched";
    ormix::sandbox::UnmapPages(area, pages);
}

TEST_F(ExchangeTest, RefusalsComeInTheirOrderAndNeverReachTheLibrary) {
    uint16_t session = Open("APP", "L311");
    Take(session, 3);
    const size_t page = ormix::sandbox::PageSize();
    uint8_t *pages = static_cast<uint8_t *>(ormix::sandbox::MapPages(2));
    ASSERT_NE(pages, nullptr);
    uint8_t *gone = pages + page;
    ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(gone));

    uint8_t command[4] = {1, 2, 3, 4};
    uint8_t answer[16];
    uint32_t four = 4, zero = 0, sixteen = 16;
    struct Case {
        const char *what;
        uint16_t session;
        const void *command;
        uint32_t *commandLength;
        void *answer;
        uint32_t *answerLength;
        uint16_t expected;
    } cases[] = {
        {"null command length", session, command, nullptr, answer, &sixteen, RC_BAD_ARGUMENT},
        {"null answer length", session, command, &four, answer, nullptr, RC_BAD_ARGUMENT},
        {"null command", session, nullptr, &zero, answer, &sixteen, RC_BAD_ARGUMENT},
        {"null answer", session, command, &four, nullptr, &zero, RC_BAD_ARGUMENT},
        {"unreadable command", session, gone, &four, answer, &sixteen, RC_BAD_ARGUMENT},
        {"command ending unreadable", session, gone - 2, &four, answer, &sixteen, RC_BAD_ARGUMENT},
        {"unreadable answer", session, command, &four, gone, &sixteen, RC_BAD_ARGUMENT},
        {"unreadable command, unknown session", 999, gone, &four, answer, &sixteen,
         RC_BAD_ARGUMENT},
        {"unknown session", 999, command, &four, answer, &sixteen, RC_NO_SUCH_NUMBER},
    };
    for (const Case &c : cases) {
        uint32_t answerLengthBefore = c.answerLength != nullptr ? *c.answerLength : 0;
        EXPECT_EQ(
            ormix_.Echange(c.session, 0, c.command, c.commandLength, c.answer, c.answerLength),
            c.expected)
            << c.what;
        if (c.answerLength != nullptr) {
            EXPECT_EQ(*c.answerLength, answerLengthBefore) << c.what;
        }
    }
    EXPECT_EQ(Exchanges().size(), 0u);

    // A zero-length command is not looked at, and an empty answer area is
    // readable: both reach the library.
    uint32_t none = 0;
    EXPECT_EQ(ormix_.Echange(session, 0, gone, &zero, answer, &sixteen), RC_OK);
    EXPECT_EQ(ormix_.Echange(session, 0, command, &four, gone, &none), RC_OK);
    EXPECT_EQ(Exchanges().size(), 2u);
    ormix::sandbox::UnmapPages(pages, 2);
}

class SlowExchangeTest : public RoadTest {
   protected:
    std::string SimSettings() const override { return "AnswerDelayMs.5100=1000\n"; }
};

TEST_F(SlowExchangeTest, OtherCallsCompleteWhileAnExchangeWaitsInTheLibrary) {
    uint16_t slow = Open("SLOW", "L311");
    uint16_t fast = Open("FAST", "D405");  // the other channel
    Take(slow, 3);
    Take(fast, 3);

    std::atomic<bool> slowDone{false};
    uint16_t slowCode = 0xFFFF;
    std::thread waiting([&] {
        slowCode = Exchange(slow, {0x51, 0x00});
        slowDone = true;
    });
    ASSERT_TRUE(WaitForSimCalls(LogPath(), "ProExchange", 1)) << "the slow exchange never started";

    uint16_t third = 0;
    uint8_t lad = 0;
    EXPECT_EQ(ormix_.OuvrirSession("THIRD", "L312", &third, &lad), RC_OK);
    EXPECT_EQ(LadOf(fast, "L311").U16(13), 2) << "the waiting exchange shows on its LAD";
    EXPECT_EQ(Exchange(fast, {0x01}), RC_OK);
    EXPECT_FALSE(slowDone) << "the other calls had to wait for the slow exchange";

    waiting.join();
    EXPECT_EQ(slowCode, RC_OK);
    EXPECT_EQ(LadOf(fast, "L311").U16(13), 0);
    EXPECT_EQ(Exchanges().size(), 2u);
}

// Exchanges of the command 5100 are held in the library until the test
// creates a file: the test, not a delay, decides when they come back.
class HeldExchangeTest : public RoadTest {
   protected:
    std::string SimSettings() const override {
        return "AnswerWaitsFor.5100=" + ReleaseFile().string() + "\n";
    }
    std::filesystem::path ReleaseFile() const { return installation_.Root().Child("go"); }
    void LetHeldExchangesReturn() { std::ofstream(ReleaseFile()) << "go"; }
    void HoldExchangesAgain() { std::filesystem::remove(ReleaseFile()); }

    // Starts an exchange that stays in the library, and waits until it is there.
    std::thread StartHeldExchange(uint16_t session, uint16_t *code, std::atomic<bool> *done) {
        size_t before = Exchanges().size();
        std::thread exchanging([this, session, code, done] {
            *code = Exchange(session, {0x51, 0x00});
            *done = true;
        });
        EXPECT_TRUE(WaitForSimCalls(LogPath(), "ProExchange", before + 1))
            << "the held exchange never started";
        return exchanging;
    }
    // Starts FinExclusivite(exclusivity) on a thread of its own, and gives it
    // time to reach its wait (a late start only makes the test weaker).
    std::thread StartRelease(uint16_t exclusivity, uint16_t *code, std::atomic<bool> *done) {
        std::thread releasing([this, exclusivity, code, done] {
            *code = ormix_.FinExclusivite(exclusivity);
            *done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return releasing;
    }
};

// The release of the exclusivity an exchange relies on, whether its LAD's,
// its PAD's or its channel's, waits for that exchange to come back: the
// library never hears it, nor the disconnection after it, while the
// exchange is in flight. Another application then takes the reader.
TEST_F(HeldExchangeTest, ReleaseOfTheExclusivityTheExchangeReliesOnWaitsForIt) {
    for (int level : {1, 2, 3}) {
        HoldExchangesAgain();
        uint16_t a = Open("A", "L311");
        uint16_t held = Take(a, level);
        uint16_t exchangeCode = 0xFFFF, releaseCode = 0xFFFF;
        std::atomic<bool> exchanged{false}, released{false};
        std::thread exchanging = StartHeldExchange(a, &exchangeCode, &exchanged);
        std::thread releasing = StartRelease(held, &releaseCode, &released);
        EXPECT_FALSE(released) << "level " << level << ": the release did not wait";
        LetHeldExchangesReturn();
        exchanging.join();
        releasing.join();
        EXPECT_EQ(exchangeCode, RC_OK) << "level " << level;
        EXPECT_EQ(releaseCode, RC_OK) << "level " << level;
        Close(a);
    }

    uint16_t b = Open("B", "L311");
    Take(b, 3);
    EXPECT_EQ(Exchange(b, {0x01}), RC_OK);

    std::vector<SimCall> calls = ReadSimLog(LogPath());
    EXPECT_EQ(CountSimCalls(calls, "ProReleaseExclusivity"), 3u);
    EXPECT_EQ(CountSimCalls(calls, "ProDisconnect"), 3u);
    for (const SimCall &call : calls) {
        if (call.entryPoint == "ProReleaseExclusivity" || call.entryPoint == "ProDisconnect") {
            EXPECT_EQ(call.Number("inflight"), 0u) << call;
        }
    }
}

// While an exchange is held in the library and the release of its own
// exclusivity waits for it, the exclusivities of the other LADs of its PAD
// and of the other PADs of its channel carry on: their exchanges do not
// queue behind the waiting release, and their releases (a watchdog's, say)
// return at once, reaching the library with the exchange still in flight.
TEST_F(HeldExchangeTest, OtherExclusivitiesOfTheChannelCarryOnMeanwhile) {
    uint16_t a = Open("A", "L311");
    uint16_t c = Open("C", "L312");  // the same PAD, another LAD
    uint16_t e = Open("E", "L321");  // the same channel, another PAD
    uint16_t heldByA = Take(a, 3);
    uint16_t heldByC = Take(c, 3);
    uint16_t heldByE = Take(e, 2);
    uint16_t exchangeCode = 0xFFFF, releaseCode = 0xFFFF;
    std::atomic<bool> exchanged{false}, released{false};
    std::thread exchanging = StartHeldExchange(a, &exchangeCode, &exchanged);
    std::thread releasing = StartRelease(heldByA, &releaseCode, &released);

    EXPECT_EQ(Exchange(c, {0x01}), RC_OK);
    EXPECT_EQ(Exchange(e, {0x02}), RC_OK);
    EXPECT_EQ(ormix_.FinExclusivite(heldByC), RC_OK);
    EXPECT_EQ(ormix_.FinExclusivite(heldByE), RC_OK);
    EXPECT_FALSE(exchanged) << "the held exchange came back before the others were done";
    EXPECT_FALSE(released) << "the release of the exchange's own exclusivity did not wait";

    LetHeldExchangesReturn();
    exchanging.join();
    releasing.join();
    EXPECT_EQ(exchangeCode, RC_OK);
    EXPECT_EQ(releaseCode, RC_OK);

    std::vector<SimCall> calls = ReadSimLog(LogPath());
    std::vector<SimCall> exchanges = SimCallsOf(calls, "ProExchange");
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[1].Number("inflight"), 1u) << exchanges[1];
    EXPECT_EQ(exchanges[2].Number("inflight"), 1u) << exchanges[2];
    std::vector<SimCall> releases = SimCallsOf(calls, "ProReleaseExclusivity");
    ASSERT_EQ(releases.size(), 3u);
    const struct {
        uint64_t pad, inflight;
    } expected[] = {{1, 1}, {2, 1}, {1, 0}};  // C's, E's, then A's after its exchange
    for (size_t i = 0; i < releases.size(); ++i) {
        EXPECT_EQ(releases[i].Number("pad"), expected[i].pad) << releases[i];
        EXPECT_EQ(releases[i].Number("inflight"), expected[i].inflight) << releases[i];
    }
}

// A library that releases an exclusivity from inside ProExchange: the
// release of the exchange's own (it would wait for that very exchange) is
// refused at once with 0x0001; one held on another LAD of the same channel,
// or on another channel, goes through.
class ReleaseFromExchangeTest : public RoadTest {
   protected:
    std::string SimSettings() const override {
        // E on L321 (PAD 2) releases its own; A on L311 (PAD 1) releases E's;
        // D on the other channel releases A's.
        return "ExchangeReleases.2.3.2=3\nExchangeReleases.2.3.1=3\nExchangeReleases.3.4=1\n";
    }
    void SetUp() override {
        ormix::platform::SetEnvironmentValue("ORMIX_SIM_MANAGER",
                                             OrmixLibrary::DefaultPath().c_str());
        RoadTest::SetUp();
    }
    void TearDown() override { ormix::platform::UnsetEnvironmentValue("ORMIX_SIM_MANAGER"); }
};

TEST_F(ReleaseFromExchangeTest, OwnReleaseIsRefusedAnotherGoesThrough) {
    uint16_t a = Open("A", "L311");
    uint16_t d = Open("D", "D405");
    uint16_t e = Open("E", "L321");
    ASSERT_EQ(Take(a, 3), 1);
    ASSERT_EQ(Take(d, 3), 2);
    ASSERT_EQ(Take(e, 3), 3);
    EXPECT_EQ(Exchange(e, {0x03}), RC_OK);
    EXPECT_EQ(Exchange(a, {0x01}), RC_OK);
    EXPECT_EQ(Exchange(d, {0x02}), RC_OK);
    std::vector<SimCall> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].Text("released"), "0001") << exchanges[0];
    // A's release of E's exclusivity also shows that E's refused one changed nothing.
    EXPECT_EQ(exchanges[1].Text("released"), "0000") << exchanges[1];
    EXPECT_EQ(exchanges[2].Text("released"), "0000") << exchanges[2];
    EXPECT_EQ(ormix_.FinExclusivite(2), RC_OK);
    EXPECT_EQ(ormix_.FinExclusivite(1), RC_NO_SUCH_NUMBER);
    EXPECT_EQ(ormix_.FinExclusivite(3), RC_NO_SUCH_NUMBER);
}

TEST(ClientCallsAfterFailedStart, ReturnTheLatchedCodeBeforeLookingAtArguments) {
    Installation nothing;  // no configuration file: initialisation fails with 0x8001
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    EXPECT_EQ(ormix.Echange(1, 0, nullptr, nullptr, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix.EcritContexte(3, 1, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix.LitContexte(3, 1, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix.usDump(3, 1, nullptr, nullptr, nullptr), RC_NO_CONFIG_FILE);
}

}  // namespace
}  // namespace road
}  // namespace ormix_test
