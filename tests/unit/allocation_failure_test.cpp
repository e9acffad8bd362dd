// Memory running out at every single allocation of every exported call:
// the n-th allocation of the call fails, for n = 1, 2, ... until the call
// makes fewer than n allocations and succeeds. Each failure gives the call's
// code for exhausted memory and leaves the state exactly as it was (both
// trees through usDump, the stored contexts, the protocol library's
// connections). The teardown after the last attempt releases everything;
// the sanitizer builds report any block left over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/call_guard.h"
#include "core/library_state.h"
#include "installation.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/loading.h"
#include "sim_log.h"
#include "test_platform.h"

namespace ormix {
namespace {

using ormix_test::ReadSimLog;
using ormix_test::SimCallsOf;
using ormix_test::SimLibraryFileName;

// Channel Index 1 (Tcanal 1): PAD 1 with L1 (alias A1) and L2.
// Channel Index 2 (Tcanal 2): PAD 1 with L3.
// Channel Index 3 (Tcanal 1): PAD 1 with L4, never used before a test opens it.
std::string FaultIni(const std::string &log) {
    return "[CONFIG]\nPropagErrABMAT=1\nNbCanaux=3\n"
           "[Protocole7]\nNomLib=" +
           SimLibraryFileName() +
           "\n"
           "[Canal1]\nTcanal=1\nIndex=1\nProtocole=7\nNbPAD=1\nCaracteristiques=abc\n"
           "[Canal1.PAD1]\nPAD=1\nNbLAD=2\n"
           "[Canal1.PAD1.LAD1]\nLAD=1\nNomLAD=L1\nNbAlias=1\nNomAlias1=A1\n"
           "[Canal1.PAD1.LAD2]\nLAD=2\nNomLAD=L2\n"
           "[Canal2]\nTcanal=2\nIndex=2\nProtocole=7\nNbPAD=1\n"
           "[Canal2.PAD1]\nPAD=1\nNbLAD=1\n"
           "[Canal2.PAD1.LAD1]\nLAD=1\nNomLAD=L3\n"
           "[Canal3]\nTcanal=1\nIndex=3\nProtocole=7\nNbPAD=1\n"
           "[Canal3.PAD1]\nPAD=1\nNbLAD=1\n"
           "[Canal3.PAD1.LAD1]\nLAD=1\nNomLAD=L4\n"
           "[SIM7]\nLogFile=" +
           log + "\n";
}

// Everything a failed call must leave as it was.
struct Observed {
    std::vector<std::vector<uint8_t>> records;  // session tree, then configuration tree
    std::vector<std::vector<uint8_t>> contexts;
    bool operator==(const Observed &other) const {
        return records == other.records && contexts == other.contexts;
    }
};

class AllocationFailureTest : public ::testing::Test {
   protected:
    void SetUp() override {
        log_ = installation_.Root().Child("sim.log").string();
        ASSERT_TRUE(installation_.WriteIni(FaultIni(log_)));
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        Load();
    }
    void TearDown() override {
        platform::FailAllocationAfter(0);
        Unload();
    }

    // What the load and unload hooks do in the shipped library.
    void Load() {
        ResetProtocolTables();
        OnProcessAttach();
    }
    void Unload() {
        // A complete teardown leaves the gate free, as at a fresh load.
        Shutdown(platform::Departure::kUnload);
        ResetProtocolTables();
    }

    // The road of an application: session 1 of APP1 on L1 holding an
    // exclusivity on its LAD with a session and a LAD context, session 2 of
    // APP2 on L3 with nothing.
    void Populate() {
        uint16_t propagErr = 0;
        ASSERT_EQ(InitOrmix(0, 0, &propagErr), RC_OK);
        uint8_t lad = 0;
        ASSERT_EQ(OuvrirSession("APP1", "L1", &s1_, &lad), RC_OK);
        ASSERT_EQ(OuvrirSession("APP2", "L3", &s2_, &lad), RC_OK);
        ASSERT_EQ(DebutExclusivite((std::to_string(s1_) + ":3").c_str(), nullptr, nullptr, &x1_),
                  RC_OK);
        const uint8_t own[6] = {1, 2, 3, 4, 5, 6};
        const uint8_t shared[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
        uint16_t length = sizeof own;
        ASSERT_EQ(EcritContexte(1, s1_, own, &length), RC_OK);
        length = sizeof shared;
        ASSERT_EQ(EcritContexte(2, s1_, shared, &length), RC_OK);
    }

    Observed Observe() {
        Observed now;
        for (uint16_t tree : {1, 2}) {
            uint16_t position = 1;
            while (position != 0) {
                std::vector<uint8_t> record(128);
                uint16_t length = uint16_t(record.size());
                uint16_t code = usDump(tree, s2_, &position, &length, record.data());
                if (code != RC_OK) {
                    ADD_FAILURE() << "usDump gave " << code;
                    break;
                }
                record.resize(length);
                now.records.push_back(record);
            }
        }
        for (auto kindSession : {std::make_pair(1, s1_), std::make_pair(2, s1_)}) {
            std::vector<uint8_t> bytes(64);
            uint16_t length = uint16_t(bytes.size());
            uint16_t code =
                LitContexte(uint16_t(kindSession.first), kindSession.second, bytes.data(), &length);
            bytes.resize(code == RC_OK ? length : 0);
            bytes.push_back(uint8_t(code));
            now.contexts.push_back(bytes);
        }
        return now;
    }

    size_t Calls(const std::string &entryPoint) {
        return SimCallsOf(ReadSimLog(log_), entryPoint).size();
    }

    // Fails the n-th allocation of `call` for n = 1, 2, ... Each failure
    // must give one of `codes` and change nothing; the first n the call
    // does not reach ends the loop, and the call must then succeed. Returns
    // the number of allocations the call makes.
    uint32_t FailEachAllocation(const char *what, const std::function<uint16_t()> &call,
                                std::set<uint16_t> codes, uint16_t success = RC_OK) {
        for (uint32_t n = 1; n < 1000; ++n) {
            SCOPED_TRACE(std::string(what) + ", allocation " + std::to_string(n));
            Observed before = Observe();
            platform::FailAllocationAfter(n);
            uint16_t code = call();
            uint32_t attempts = platform::AllocationsAttempted();
            platform::FailAllocationAfter(0);
            if (attempts < n) {
                EXPECT_EQ(code, success);
                return n - 1;
            }
            EXPECT_EQ(codes.count(code), 1u) << "code " << code;
            EXPECT_TRUE(Observe() == before) << "a failed call changed the state";
            if (code == success) return n;  // the failure was absorbed
        }
        ADD_FAILURE() << what << " never succeeds";
        return 0;
    }

    ormix_test::Installation installation_;
    std::string log_;
    uint16_t s1_ = 0, s2_ = 0, x1_ = 0;
};

// The sequence may stop at any allocation; whatever it built is released by
// the teardown, and the latched code is what every call answers.
TEST_F(AllocationFailureTest, InitialisationAtEveryAllocation) {
    uint32_t n = 1;
    for (; n < 10000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        platform::FailAllocationAfter(n);
        uint16_t propagErr = 0;
        uint16_t code = InitOrmix(0, 0, &propagErr);
        uint32_t attempts = platform::AllocationsAttempted();
        platform::FailAllocationAfter(0);
        if (attempts < n) {
            EXPECT_EQ(code, RC_OK);
            break;
        }
        // A failure the reader absorbs (it reads the file again) still
        // initialises; any other is memory exhausted, or a tree node that
        // could not be added.
        EXPECT_TRUE(code == RC_OK || code == RC_NO_RESOURCE || code == RC_BAD_COUNT)
            << "code " << code;
        uint16_t held = 0;
        EXPECT_EQ(FermerSession(1, &held), code == RC_OK ? RC_NO_SUCH_NUMBER : code);
        Unload();
        Load();
    }
    EXPECT_GT(n, 10u) << "the initialisation allocates";
    // The last run succeeded: the library works.
    uint16_t session = 0;
    uint8_t lad = 0;
    EXPECT_EQ(OuvrirSession("APP", "L2", &session, &lad), RC_OK);
}

TEST_F(AllocationFailureTest, EveryClientCallAtEveryAllocation) {
    Populate();
    ASSERT_FALSE(HasFatalFailure());
    uint16_t opened = 0;
    uint8_t lad = 0;

    // A new application on a channel in use; then one on a channel that
    // must be connected first: each failure disconnects it again.
    EXPECT_GT(FailEachAllocation("OuvrirSession, new application",
                                 [&] { return OuvrirSession("APP3", "L2", &opened, &lad); },
                                 {RC_NO_RESOURCE}),
              0u);
    uint16_t held = 0;
    ASSERT_EQ(FermerSession(opened, &held), RC_OK);
    size_t connects = Calls("ProConnect"), disconnects = Calls("ProDisconnect");
    uint32_t made = FailEachAllocation("OuvrirSession, idle channel",
                                       [&] { return OuvrirSession("APP2", "L4", &opened, &lad); },
                                       {RC_NO_RESOURCE});
    EXPECT_GT(made, 0u);
    EXPECT_EQ(Calls("ProConnect") - connects, made + 1) << "one connection per attempt";
    EXPECT_EQ(Calls("ProDisconnect") - disconnects, made) << "each failed one undone";
    ASSERT_EQ(FermerSession(opened, &held), RC_OK);

    FailEachAllocation("FermerSession", [&] { return FermerSession(s2_, &held); }, {});
    ASSERT_EQ(OuvrirSession("APP2", "L3", &s2_, &lad), RC_OK);

    uint16_t x2 = 0;
    std::string list = std::to_string(s2_) + ":1";
    FailEachAllocation("DebutExclusivite",
                       [&] { return DebutExclusivite(list.c_str(), nullptr, nullptr, &x2); },
                       {RC_NO_RESOURCE});
    FailEachAllocation("FinExclusivite", [&] { return FinExclusivite(x2); }, {});

    const uint8_t bytes[3] = {0xC0, 0xFF, 0xEE};
    uint16_t three = sizeof bytes;
    for (uint16_t kind : {1, 2}) {
        FailEachAllocation(kind == 1 ? "EcritContexte, session" : "EcritContexte, LAD",
                           [&] { return EcritContexte(kind, s1_, bytes, &three); }, {RC_FAILED});
    }
    uint8_t room[16];
    uint16_t length = sizeof room;
    FailEachAllocation("LitContexte", [&] { return LitContexte(2, s1_, room, &length); }, {});

    uint16_t position = 1;
    FailEachAllocation(
        "usDump",
        [&] {
            position = 1;
            length = sizeof room;
            return usDump(2, s2_, &position, &length, room);
        },
        {RC_NO_RESOURCE}, RC_BAD_LENGTH);

    const uint8_t command[2] = {0x00, 0xA4};
    uint32_t commandLength = sizeof command, answerLength = 0;
    size_t exchanges = Calls("ProExchange");
    EXPECT_GT(FailEachAllocation("Echange",
                                 [&] {
                                     answerLength = sizeof room;
                                     return Echange(s1_, 0, command, &commandLength, room,
                                                    &answerLength);
                                 },
                                 {RC_NO_RESOURCE}),
              0u);
    EXPECT_EQ(Calls("ProExchange") - exchanges, 1u) << "a failed exchange reaches no reader";

    uint8_t version[4], table[8 * 4];
    uint16_t count = 4;
    FailEachAllocation("LireVersion", [&] { return LireVersion(version, &count, table); }, {});
}

}  // namespace
}  // namespace ormix
