// Channel initialisation and the protocol adapters against the core: a
// configuration is loaded from an INI file through Initialise with copies of
// the simulated library, then the cursors are put on a channel and the
// adapters are called the way the client operations call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/call_guard.h"
#include "config/channel_config.h"
#include "core/library_state.h"
#include "installation.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/adapters.h"
#include "protocol/channels.h"
#include "protocol/loading.h"
#include "protocol_ini.h"
#include "sim_log.h"
#include "test_platform.h"
#include "tree/lookups.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {
namespace {

namespace fs = std::filesystem;
using ormix_test::CountSimCalls;
using ormix_test::IniChannel;
using ormix_test::IniProtocol;
using ormix_test::ProtocolIni;
using ormix_test::ReadSimLog;
using ormix_test::SimCall;
using ormix_test::SimCallsOf;
using ormix_test::SimLibraryFileName;
using ormix_test::SimVariant;

// Gives the file name a copied library carries. Install and the INI text both go through here, so
// the name in the configuration matches the file on disk.
std::string Lib(const std::string &stem) {
    return ormix_test::SimLibraryCopyName(stem);
}

class ProtocolCoreTest : public ::testing::Test {
   protected:
    // The variable is set before any library is loaded, so that every copy a test starts writes to
    // the file that Calls reads.
    void SetUp() override {
        log_ = installation_.Root().Child("sim.log");
        platform::SetEnvironmentValue(ormix_test::kSimLogVariable, log_.string().c_str());
    }
    // A simulated allocation failure is disarmed first, so it cannot hit the clean-up. Libraries
    // are unloaded while the gate is still held, and only if Prepare got as far as taking it. The
    // flag itself is not reset here: a test that calls this in mid-run must do that.
    void TearDown() override {
        platform::FailAllocationAfter(0);
        if (gateHeld_) {
            UnloadProtocolLibraries();
            platform::GateRelease();
        }
        FreeConfigTree();
        FreeSessionTree();
        ResetProtocolTables();
    }

    // The variant chooses which built library is copied, the stem only its new name, so several
    // protocols can run on the same code as separate files.
    void Install(const std::string &stem, SimVariant variant = SimVariant::kFull) {
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName(variant), Lib(stem)));
    }

    // Resolves the locations as the load hook does, takes the gate as every
    // exported call does, and keeps it for the test.
    void Prepare(const std::string &ini, uint16_t channelType, uint16_t port) {
        ASSERT_TRUE(installation_.WriteIni(ini));
        OnProcessAttach();
        SelectedChannelType = channelType;
        SelectedPort = port;
        platform::GateAcquire();
        // Set only after the gate has been acquired, so that TearDown releases nothing it does not
        // hold.
        gateHeld_ = true;
    }
    // Returns the code of Initialise with the gate still held, ready for lookups and adapter
    // calls.
    uint16_t Start(const std::string &ini, uint16_t channelType = 0, uint16_t port = 0) {
        Prepare(ini, channelType, port);
        return Initialise();
    }

    ChannelRecord ChannelOf(const char *lad) {
        ChannelRecord record;
        std::memset(&record, 0xEE, sizeof record);
        EXPECT_EQ(FindName(lad), Lookup::kFound) << lad;
        EXPECT_EQ(CopyChannelRecord(&record), Access::kDone) << lad;
        return record;
    }

    // Reads the file anew each time, so the result covers everything logged since the last
    // ClearSimLog, calls made by Initialise included.
    std::vector<SimCall> Calls() const { return ReadSimLog(log_); }

    ormix_test::Installation installation_;
    fs::path log_;
    bool gateHeld_ = false;
};

TEST_F(ProtocolCoreTest, CharacteristicsOfEachChannel) {
    Install("p7");
    const std::string forty = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
    ASSERT_EQ(Start(ProtocolIni({{1, "1", 7, "ABSENT"},
                                 {1, "2", 7, "QUESTION", std::string("?xyz")},
                                 {1, "3", 7, "FIVE", std::string("ABCDE")},
                                 {1, "4", 7, "FORTY", forty},
                                 // Same Index and Tcanal: the first section counts for both.
                                 {1, "5", 7, "FIRST", std::string("first")},
                                 {1, "5", 7, "SECOND", std::string("second")}},
                                {{7, Lib("p7")}})),
              RC_OK);
    struct Case {
        const char *lad;
        std::string stored;
    };
    const Case cases[] = {{"ABSENT", ""},     {"QUESTION", ""},
                          {"FIVE", "ABCDE"},  {"FORTY", forty.substr(0, 30)},
                          {"FIRST", "first"}, {"SECOND", "first"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lad);
        ChannelRecord record = ChannelOf(c.lad);
        EXPECT_EQ(uint16_t(record.unavailable), 0);
        EXPECT_EQ(uint16_t(record.sessionCount), 0);
        EXPECT_EQ(uint16_t(record.characteristicsLength), uint16_t(c.stored.size()));
        std::string field(reinterpret_cast<const char *>(record.characteristics), 30);
        EXPECT_EQ(field, c.stored + std::string(30 - c.stored.size(), '\0'));
    }

    // The library receives the whole field, zeros after the five bytes.
    ASSERT_EQ(FindName("FIVE"), Lookup::kFound);
    ASSERT_EQ(ConnectChannel(1, 3), RC_OK);
    std::vector<SimCall> connects = SimCallsOf(Calls(), "ProConnect");
    ASSERT_EQ(connects.size(), 1u);
    std::vector<uint8_t> expected(30, 0);
    std::memcpy(expected.data(), "ABCDE", 5);
    EXPECT_EQ(connects[0].Bytes("characteristics"), expected);
}

// One channel per situation an adapter meets. Walked: NOLIB, NOINIT, OK.
class AdapterTest : public ProtocolCoreTest {
   protected:
    // Builds the three situations through the INI alone: p9 is named but never installed, p8 is
    // installed but its ProInit answers 0x0077, and p7 works. Start still returns RC_OK, because
    // the channel walked last, OK, decides the code.
    void SetUp() override {
        ProtocolCoreTest::SetUp();
        Install("p7");
        Install("p8");
        ASSERT_EQ(
            Start(ProtocolIni({{1, "1", 7, "OK"}, {1, "2", 8, "NOINIT"}, {1, "3", 9, "NOLIB"}},
                              {{7, Lib("p7")}, {8, Lib("p8")}, {9, Lib("p9")}},
                              "[SIM8]\nInitRc=0x0077\n" + extra_)),
            RC_OK);
    }

    // Pairs an adapter with the library entry point expected in the log. The arguments are bound
    // inside the callable, so all four can be run in one loop.
    struct Adapter {
        const char *name;
        const char *entryPoint;
        std::function<uint16_t()> call;
    };
    // Type, port and PAD as a caller would read them; deliberately not the
    // channel's own, to show they are handed on as given.
    std::vector<Adapter> Adapters() {
        // AdapterCodesTest lists its expected codes in this order, so a change here must be made
        // there too. Channel OK has type 1 and port 1, which makes 5, 6 and 7 recognisable in the
        // log.
        return {{"ConnectChannel", "ProConnect", [] { return ConnectChannel(5, 6); }},
                {"DisconnectChannel", "ProDisconnect", [] { return DisconnectChannel(5, 6); }},
                {"SetExclusivity", "ProSetExclusivity", [] { return SetExclusivity(5, 6, 7); }},
                {"ReleaseExclusivity", "ProReleaseExclusivity",
                 [] { return ReleaseExclusivity(5, 6, 7); }}};
    }

    // INI text added after the [SIM8] section. A derived fixture must fill it before it calls
    // AdapterTest::SetUp, which writes the file.
    std::string extra_;
};

TEST_F(AdapterTest, ChecksInOrderAndCallsOnlyWhenAllPass) {
    struct Case {
        const char *lad;  // null: no channel under the cursor
        uint16_t connect, others;
    };
    const Case cases[] = {
        {nullptr, RC_NO_CHARACTERISTICS, RC_BAD_PROTOCOL},
        {"NOLIB", RC_NO_LIBRARY, RC_NO_LIBRARY},
        {"NOINIT", RC_NOT_INITIALISED, RC_NOT_INITIALISED},
        {"OK", RC_OK, RC_OK},
    };
    for (const Case &c : cases) {
        for (const Adapter &adapter : Adapters()) {
            SCOPED_TRACE(testing::Message()
                         << (c.lad ? c.lad : "no channel") << " " << adapter.name);
            if (c.lad == nullptr) {
                ConfigTree.channelCursor = nullptr;
            } else {
                ASSERT_EQ(FindName(c.lad), Lookup::kFound);
            }
            ormix_test::ClearSimLog(log_);
            uint16_t expected =
                adapter.entryPoint == std::string("ProConnect") ? c.connect : c.others;
            EXPECT_EQ(adapter.call(), expected);
            std::vector<SimCall> calls = Calls();
            if (expected != RC_OK) {
                EXPECT_TRUE(calls.empty()) << calls[0];
                continue;
            }
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].entryPoint, adapter.entryPoint);
            EXPECT_EQ(calls[0].protocol, 7);
            EXPECT_EQ(calls[0].Number("type"), 5u);
            EXPECT_EQ(calls[0].Number("port"), 6u);
            if (calls[0].Has("pad")) {
                EXPECT_EQ(calls[0].Number("pad"), 7u);
            }
        }
    }
}

class AdapterCodesTest : public AdapterTest {
   protected:
    // The codes must be in extra_ before the base class writes the INI and runs Initialise.
    void SetUp() override {
        extra_ =
            "[SIM7]\nConnectRc=0x1234\nDisconnectRc=0x0042\nSetExclusivityRc=0x8011\n"
            "ReleaseExclusivityRc=0x0004\n";
        AdapterTest::SetUp();
    }
};

TEST_F(AdapterCodesTest, LibraryCodesPassedOnExceptConnect) {
    const uint16_t expected[] = {RC_CONNECT_FAILED, 0x0042, 0x8011, 0x0004};
    std::vector<Adapter> adapters = Adapters();
    for (size_t i = 0; i < adapters.size(); ++i) {
        ASSERT_EQ(FindName("OK"), Lookup::kFound);
        EXPECT_EQ(adapters[i].call(), expected[i]) << adapters[i].name;
    }
    // A failed adapter changes no channel field.
    ChannelRecord record = ChannelOf("OK");
    EXPECT_EQ(uint16_t(record.sessionCount), 0);
    EXPECT_EQ(uint16_t(record.unavailable), 0);
}

TEST_F(AdapterTest, DisconnectOnlyWhenNoSessionIsLeft) {
    ASSERT_EQ(FindName("OK"), Lookup::kFound);
    ASSERT_EQ(SetSessionCount(2), Access::kDone);
    EXPECT_EQ(DisconnectChannel(1, 1), RC_OK);
    EXPECT_EQ(CountSimCalls(Calls(), "ProDisconnect"), 0u);
    ASSERT_EQ(SetSessionCount(0), Access::kDone);
    EXPECT_EQ(DisconnectChannel(1, 1), RC_OK);
    EXPECT_EQ(CountSimCalls(Calls(), "ProDisconnect"), 1u);
}

TEST_F(ProtocolCoreTest, DisconnectClearsTheTagBitOfAKelborContext) {
    Install("p7");
    ASSERT_EQ(Start(ProtocolIni({{3, "1", 7, "TAG"}}, {{7, Lib("p7")}})), RC_OK);
    auto context = [](const char *head, size_t size) {
        std::vector<uint8_t> bytes(size, 0x0F);
        std::memcpy(bytes.data(), head, std::min(size, std::strlen(head)));
        return bytes;
    };
    struct Case {
        const char *what;
        uint8_t channelType;
        std::vector<uint8_t> stored;  // empty: no context
        bool onLad;
        bool cleared;
    };
    const Case cases[] = {
        {"type 3, 20 bytes", 3, context("KELBOR", 20), true, true},
        {"type 3, 18 bytes", 3, context("KELBOR", 18), true, true},
        {"type 2", 2, context("KELBOR", 20), true, false},
        {"other tag", 3, context("KELBOX", 20), true, false},
        {"17 bytes", 3, context("KELBOR", 17), true, false},
        {"no context", 3, {}, true, false},
        {"no LAD under the cursor", 3, context("KELBOR", 20), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(FindName("TAG"), Lookup::kFound);
        uint64_t handle = 0;
        if (!c.stored.empty()) {
            handle = platform::AllocateMovable(c.stored.size());
            ASSERT_NE(handle, 0u);
            std::memcpy(platform::LockMovable(handle), c.stored.data(), c.stored.size());
            platform::UnlockMovable(handle);
        }
        ASSERT_EQ(SetLadContext(&handle), Access::kDone);
        ASSERT_EQ(SetLadContextSize(static_cast<uint16_t>(c.stored.size())), Access::kDone);
        TreeNode *lad = ConfigTree.ladCursor;
        if (!c.onLad) ConfigTree.ladCursor = nullptr;
        ormix_test::ClearSimLog(log_);

        EXPECT_EQ(DisconnectChannel(c.channelType, 1), RC_OK);
        EXPECT_EQ(CountSimCalls(Calls(), "ProDisconnect"), 1u);
        if (handle != 0) {
            std::vector<uint8_t> expected = c.stored;
            if (c.cleared) expected[17] = 0x0B;
            EXPECT_EQ(platform::MovableSize(handle), c.stored.size());
            const uint8_t *now = static_cast<const uint8_t *>(platform::LockMovable(handle));
            EXPECT_EQ(std::vector<uint8_t>(now, now + c.stored.size()), expected);
            platform::UnlockMovable(handle);
            // Locked and unlocked once each: the block is not left locked.
            EXPECT_FALSE(platform::UnlockMovable(handle));
        }
        ConfigTree.ladCursor = lad;
        uint64_t none = 0;
        ASSERT_EQ(SetLadContext(&none), Access::kDone);
        ASSERT_EQ(SetLadContextSize(0), Access::kDone);
        if (handle != 0) platform::ReleaseMovable(handle);
    }
}

TEST_F(ProtocolCoreTest, TeardownDisconnectsChannelsWithSessions) {
    struct Case {
        std::vector<IniChannel> channels;  // walked from the last to the first
        uint16_t initialised;              // B's failed ProInit decides when B comes last
        uint16_t countA, countB;
        uint16_t expected;
        size_t disconnects;
    };
    const IniChannel a{1, "1", 7, "A"}, b{1, "2", 8, "B"};
    const Case cases[] = {
        // B's protocol is not initialised: 0x8009 when B comes last.
        {{b, a}, 0x0077, 1, 1, RC_NOT_INITIALISED, 1},
        {{a, b}, RC_OK, 1, 1, 0x0042, 1},
        {{a, b}, RC_OK, 0, 1, RC_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.expected);
        TearDown();
        gateHeld_ = false;
        Install("p7");
        Install("p8");
        ASSERT_EQ(Start(ProtocolIni(c.channels, {{7, Lib("p7")}, {8, Lib("p8")}},
                                    "[SIM7]\nDisconnectRc=0x0042\n[SIM8]\nInitRc=0x0077\n")),
                  c.initialised);
        ASSERT_EQ(FindName("A"), Lookup::kFound);
        ASSERT_EQ(SetSessionCount(c.countA), Access::kDone);
        ASSERT_EQ(FindName("B"), Lookup::kFound);
        ASSERT_EQ(SetSessionCount(c.countB), Access::kDone);
        ormix_test::ClearSimLog(log_);

        EXPECT_EQ(DisconnectChannels(), c.expected);
        EXPECT_TRUE(platform::GateHeldByThisThread());
        std::vector<SimCall> disconnects = SimCallsOf(Calls(), "ProDisconnect");
        ASSERT_EQ(disconnects.size(), c.disconnects);
        if (!disconnects.empty()) {
            EXPECT_EQ(disconnects[0].Number("port"), 1u);
        }
        // The counts stay as they were.
        EXPECT_EQ(uint16_t(ChannelOf("A").sessionCount), c.countA);
        EXPECT_EQ(uint16_t(ChannelOf("B").sessionCount), c.countB);
    }
}

// Calls the steps of the start one by one, so that an allocation failure can be armed before each.
// A step that ran out of memory must leave the table untouched and succeed when it is repeated.
TEST_F(ProtocolCoreTest, WorkingMemoryThatCannotBeObtained) {
    Install("p7");
    Prepare(ProtocolIni({{1, "1", 7, "A"}}, {{7, Lib("p7")}}), 0, 0);
    // One parse of the file for all the reads below, made before the hook
    // is armed.
    platform::IniBeginBatch(IniFilePath);
    ASSERT_EQ(ReadDirExe(), RC_OK);
    ASSERT_EQ(LoadChannelConfig(), RC_OK);

    // The argument selects the allocation that fails: 1 the first, 2 the second, while 0 disarms
    // the hook.
    platform::FailAllocationAfter(1);
    EXPECT_EQ(LoadProtocolLibraries(), RC_NO_RESOURCE);
    EXPECT_EQ(ProtocolTable[7].library, nullptr);
    platform::FailAllocationAfter(2);
    EXPECT_EQ(LoadProtocolLibraries(), RC_NO_RESOURCE);
    EXPECT_EQ(ProtocolTable[7].library, nullptr);
    // The failure comes before any library call, ProIdentify included.
    EXPECT_TRUE(Calls().empty());
    platform::FailAllocationAfter(0);
    ASSERT_EQ(LoadProtocolLibraries(), RC_OK);

    platform::FailAllocationAfter(1);  // the step's own working memory
    EXPECT_EQ(InitialiseChannels(), RC_NO_RESOURCE);
    platform::FailAllocationAfter(2);  // the copy of the INI path for ProInit
    EXPECT_EQ(InitialiseChannels(), RC_NO_RESOURCE);
    EXPECT_EQ(CountSimCalls(Calls(), "ProInit"), 0u);
    // The protocol must not count as initialised when its ProInit was never called, or the retry
    // below would skip it.
    EXPECT_EQ(ProtocolTable[7].initialised, 0);
    platform::FailAllocationAfter(0);
    EXPECT_EQ(InitialiseChannels(), RC_OK);
    EXPECT_EQ(ProtocolTable[7].initialised, 1);
    platform::IniEndBatch();
}

}  // namespace
}  // namespace ormix
