// Loading and unloading the shipped library by path.
#include <gtest/gtest.h>

#include <chrono>

#include "file_bytes.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "temp_dir.h"

namespace ormix_test {
namespace {

using Clock = std::chrono::steady_clock;

// Points the library's two locations at an empty directory, so that no file
// of the machine takes part.
class NoInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    ormix::platform::SetEnvironmentValue("ALLUSERSPROFILE", empty_.str().c_str());
    ormix::platform::SetEnvironmentValue("PROGRAMW6432", empty_.str().c_str());
    ormix::platform::SetEnvironmentValue("HOMEDRIVE", "");
    ormix::platform::SetEnvironmentValue("HOMEPATH", empty_.str().c_str());
    ormix::platform::SetEnvironmentValue("WINDIR", "");
  }

  TempDir empty_;
};

TEST_F(NoInstallation, LoadsAndUnloadsWithoutBeingCalled) {
  OrmixLibrary library;
  ASSERT_TRUE(library.Load()) << library.Error();
  Clock::time_point start = Clock::now();
  library.Unload();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "the teardown waited";
  // The last unload really takes the library out of the process.
  EXPECT_FALSE(ormix::platform::IsDynamicLibraryLoaded(OrmixLibrary::DefaultPath().c_str()));
}

TEST_F(NoInstallation, ReloadedLibraryStartsAfresh) {
  OrmixLibrary library;
  ASSERT_TRUE(library.Load()) << library.Error();
  uint16_t held = 0;
  // No configuration file anywhere: the failure is latched.
  EXPECT_EQ(RC_NO_CONFIG_FILE, library.FermerSession(1, &held));
  EXPECT_EQ(RC_NO_CONFIG_FILE, library.FermerSession(1, &held));
  library.Unload();

  // A library that kept its state would answer the latched code again; a
  // fresh one resolves its locations anew and finds the file.
  ASSERT_TRUE(WriteWholeFile(empty_.Child("corvalinden/ormix/ormix.ini"), "[CONFIG]\r\n"));
  ASSERT_TRUE(library.Load()) << library.Error();
  EXPECT_NE(RC_NO_CONFIG_FILE, library.FermerSession(1, &held)) << "the state survived the unload";
  library.Unload();
  ASSERT_TRUE(library.Load()) << library.Error();
  library.Unload();
}

}  // namespace
}  // namespace ormix_test
