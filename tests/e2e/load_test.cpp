// Loading and unloading the built library: the load hook only resolves the
// file locations, the unload hook tears down whatever state there is, and a
// library loaded again starts from scratch.
#include <gtest/gtest.h>

#include <chrono>

#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/testing.h"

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

}  // namespace
}  // namespace ormix_test
