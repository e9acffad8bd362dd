// Loading and unloading the built library: the load hook only resolves the
// file locations, the unload hook tears down whatever state there is, and a
// library loaded again starts from scratch.
#include <gtest/gtest.h>

#include <chrono>

#include "client_road.h"
#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

TEST(Loading, LoadAndUnloadWithoutInstallation) {
    Installation nothing;  // no configuration file at either location
    OrmixLibrary library;
    ASSERT_TRUE(library.Load()) << library.Error();
    ASSERT_TRUE(ormix::platform::IsDynamicLibraryLoaded(library.Path().c_str()));
    auto start = std::chrono::steady_clock::now();
    library.Unload();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "the teardown of a library never called waited";
    EXPECT_FALSE(ormix::platform::IsDynamicLibraryLoaded(library.Path().c_str()))
        << "the last unload really unloads the library";
}

TEST(Loading, LoadUnloadAndLoadAgain) {
    Installation nothing;
    OrmixLibrary library;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(library.Load()) << library.Error();
        library.Unload();
        ASSERT_FALSE(ormix::platform::IsDynamicLibraryLoaded(library.Path().c_str())) << round;
    }
}

TEST(Loading, EveryLoadResolvesTheLocationsAndStartsAfresh) {
    Installation installation;  // the configuration file comes later
    OrmixLibrary library;
    ASSERT_TRUE(library.Load()) << library.Error();
    uint16_t held = 0;
    EXPECT_EQ(library.FermerSession(1, &held), RC_NO_CONFIG_FILE);

    // The file appears, but this load resolved the fallback location: the
    // failure stays latched, and even a rerun looks in the old place.
    ASSERT_TRUE(installation.WriteIni("[CONFIG]\r\nPropagErrABMAT=0\r\n"));
    EXPECT_EQ(library.FermerSession(1, &held), RC_NO_CONFIG_FILE);
    uint16_t propagErr = 0xFFFF;
    EXPECT_EQ(library.InitOrmix(0, 0, &propagErr), RC_NO_CONFIG_FILE);
    EXPECT_EQ(propagErr, 1);
    library.Unload();

    // Loaded again: the file is found, the latched code is gone and the
    // first guarded call initialises (NbCanaux is missing).
    ASSERT_TRUE(library.Load()) << library.Error();
    EXPECT_EQ(library.FermerSession(1, &held), RC_BAD_CONFIG);
    propagErr = 0xFFFF;
    EXPECT_EQ(library.InitOrmix(0, 0, &propagErr), RC_BAD_CONFIG);
    EXPECT_EQ(propagErr, 0);
    library.Unload();
}

// Every load, call and unload gives back whatever thread-local storage the
// library took: the process never runs out of slots however often it loads
// the library again. The first cycle may take what the process keeps for
// good (the system's own libraries); from then on nothing is lost.
struct CycleCase {
    const char *name;
    bool road;  // a configuration with the simulated library, else none
    int cycles;
};
void PrintTo(const CycleCase &c, std::ostream *out) {
    *out << c.name;
}

class LoadCallUnloadCycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(LoadCallUnloadCycles, GiveBackEveryThreadSlot) {
    constexpr int kCheckEvery = 100;
    Installation installation;
    if (GetParam().road) {
        ASSERT_TRUE(installation.WriteIni(road::RoadIni(installation.Root().Child("sim.log"), "")));
        ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName()));
    }
    OrmixLibrary library;
    size_t baseline = 0;
    for (int cycle = 0; cycle <= GetParam().cycles; ++cycle) {
        ASSERT_TRUE(library.Load()) << library.Error();
        if (GetParam().road) {
            uint16_t session = 0;
            uint8_t lad = 0;
            ASSERT_EQ(library.OuvrirSession("APP1", "L311", &session, &lad), RC_OK) << cycle;
        } else {
            uint16_t held = 0;
            ASSERT_EQ(library.FermerSession(1, &held), RC_NO_CONFIG_FILE) << cycle;
        }
        library.Unload();
        if (cycle == 0) baseline = ormix::platform::FreeThreadSlots();
        if (cycle % kCheckEvery == 0) {
            ASSERT_EQ(ormix::platform::FreeThreadSlots(), baseline) << "after cycle " << cycle;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, LoadCallUnloadCycles,
                         // More cycles than the process has slots; with a
                         // protocol library, enough to show a loss per cycle.
                         ::testing::Values(CycleCase{"WithoutConfiguration", false, 2000},
                                           CycleCase{"SessionOpened", true, 300}),
                         [](const ::testing::TestParamInfo<CycleCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ormix_test
