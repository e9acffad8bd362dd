// Initialisation: lazy, latched, rerun only by InitOrmix; version reporting.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "lifecycle_e2e_fixture.h"
#include "sandbox/pages.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

TEST_F(LifecycleTest, MissingFileIsLatchedForEveryGuardedCallEvenWithNullArguments) {
    installation_.RemoveIni();
    ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
    EXPECT_EQ(ormix_.OuvrirSession(nullptr, nullptr, nullptr, nullptr), RC_NO_CONFIG_FILE);
    // The file appears where the library looks for it since its load (the
    // fallback location): guarded calls keep the latched code all the same.
    ASSERT_TRUE(WriteWholeFile(installation_.FallbackIniPath(), OneChannelIni("", "", LogPath())));
    EXPECT_EQ(ormix_.FermerSession(1, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix_.DebutExclusivite(nullptr, nullptr, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix_.FinExclusivite(0), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix_.EcritContexte(0, 0, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix_.LitContexte(0, 0, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix_.usDump(0, 0, nullptr, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(ormix_.Echange(0, 0, nullptr, nullptr, nullptr, nullptr), RC_NO_CONFIG_FILE);
    EXPECT_TRUE(Calls().empty());

    // LireVersion fills its outputs and returns the latched code.
    uint8_t version[4] = {};
    uint16_t count = 4;
    uint8_t table[32] = {};
    EXPECT_EQ(ormix_.LireVersion(version, &count, table), RC_NO_CONFIG_FILE);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(version), 4), "0345");
    EXPECT_EQ(count, 0);

    // InitOrmix runs the whole sequence again and now succeeds.
    uint16_t propagErr = 99;
    EXPECT_EQ(ormix_.InitOrmix(0, 0, &propagErr), RC_OK);
    EXPECT_EQ(propagErr, 1);
    EXPECT_EQ(ormix_.FinExclusivite(0), RC_NO_SUCH_NUMBER);
}

TEST_F(LifecycleTest, RerunAfterSuccessLatchesFailed) {
    Start("PropagErrABMAT=0\n");
    EXPECT_EQ(ormix_.FinExclusivite(0), RC_NO_SUCH_NUMBER);  // automatic initialisation
    uint16_t propagErr = 99;
    EXPECT_EQ(ormix_.InitOrmix(0, 0, &propagErr), RC_FAILED);
    EXPECT_EQ(propagErr, 0);
    EXPECT_EQ(ormix_.FinExclusivite(0), RC_FAILED);
    EXPECT_EQ(ormix_.InitOrmix(0, 0, nullptr), RC_FAILED);
    // Library loaded once, initialised once.
    EXPECT_EQ(SimCallsOf(Calls(), "ProInit").size(), 1u);
}

struct PropagCase {
    const char *line;
    uint16_t expectedResult;
    uint16_t expectedPropag;
};

class PropagErrTest : public LifecycleTest, public ::testing::WithParamInterface<PropagCase> {};

TEST_P(PropagErrTest, InitOrmixHandsBackTheValueRead) {
    Start(GetParam().line);
    uint16_t propagErr = 99;
    EXPECT_EQ(ormix_.InitOrmix(0, 0, &propagErr), GetParam().expectedResult);
    EXPECT_EQ(propagErr, GetParam().expectedPropag);
}

INSTANTIATE_TEST_SUITE_P(Values, PropagErrTest,
                         ::testing::Values(PropagCase{"", RC_OK, 1},
                                           PropagCase{"PropagErrABMAT=0\n", RC_OK, 0},
                                           PropagCase{"PropagErrABMAT=1\n", RC_OK, 1},
                                           PropagCase{"PropagErrABMAT=2\n", RC_BAD_CONFIG, 2},
                                           PropagCase{"PropagErrABMAT=7\n", RC_BAD_CONFIG, 7}));

TEST_F(LifecycleTest, LireVersionReportsTheProtocolVersions) {
    platform::SetEnvironmentValue(kSimVersionVariable, "0312");
    Start("");
    uint8_t version[4] = {};
    uint8_t table[8 * 3];
    std::memset(table, 0xEE, sizeof table);
    uint16_t count = 3;
    ASSERT_EQ(ormix_.LireVersion(version, &count, table), RC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(version), 4), "0345");
    ASSERT_EQ(count, 1);
    const uint8_t expected[8] = {7, 0, 0, 0, '0', '3', '1', '2'};
    EXPECT_EQ(std::memcmp(table, expected, 8), 0);
    EXPECT_EQ(table[8], 0xEE);  // nothing past the entries

    // A table too small: the first entries are copied, the count is kept.
    count = 0;
    std::memset(table, 0xEE, sizeof table);
    EXPECT_EQ(ormix_.LireVersion(version, &count, table), RC_BAD_LENGTH);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(table[0], 0xEE);
}

TEST_F(LifecycleTest, LireVersionArgumentsAreTestedAfterInitialising) {
    Start("");
    uint8_t version[4];
    uint16_t count = 1;
    uint8_t table[8];
    EXPECT_EQ(ormix_.LireVersion(nullptr, &count, table), RC_BAD_ARGUMENT);
    // The library initialised all the same: a rerun finds the tree loaded.
    EXPECT_EQ(ormix_.InitOrmix(0, 0, nullptr), RC_FAILED);
    EXPECT_EQ(ormix_.LireVersion(version, nullptr, table), RC_BAD_ARGUMENT);
    EXPECT_EQ(ormix_.LireVersion(version, &count, nullptr), RC_BAD_ARGUMENT);

    // Unreadable areas are refused without a crash.
    void *page = ormix::sandbox::MapPages(1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(ormix::sandbox::MakePageUnreadable(page));
    EXPECT_EQ(ormix_.LireVersion(static_cast<uint8_t *>(page), &count, table), RC_BAD_ARGUMENT);
    EXPECT_EQ(ormix_.LireVersion(version, static_cast<uint16_t *>(page), table), RC_BAD_ARGUMENT);
    EXPECT_EQ(ormix_.LireVersion(version, &count, static_cast<uint8_t *>(page)), RC_BAD_ARGUMENT);
    // The table is tested for count x 8 bytes: a zero count needs no table
    // (and is too small for the one entry).
    count = 0;
    EXPECT_EQ(ormix_.LireVersion(version, &count, static_cast<uint8_t *>(page)), RC_BAD_LENGTH);
    ormix::sandbox::UnmapPages(page, 1);
}

TEST_F(LifecycleTest, UnloadingANeverCalledLibraryInitialisesNothing) {
    Start("");
    ormix_.Unload();
    EXPECT_TRUE(Calls().empty());
}

TEST_F(LifecycleTest, ConcurrentFirstCallsInitialiseOnce) {
    Start("", "InitDelayMs=300\n");
    std::thread other([&] { EXPECT_EQ(ormix_.FinExclusivite(0), RC_NO_SUCH_NUMBER); });
    EXPECT_EQ(ormix_.FinExclusivite(0), RC_NO_SUCH_NUMBER);
    other.join();
    EXPECT_EQ(SimCallsOf(Calls(), "ProInit").size(), 1u);
}

}  // namespace
}  // namespace ormix_test
