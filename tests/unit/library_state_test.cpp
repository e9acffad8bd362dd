// Where the configuration file and the protocol libraries are looked for.
#include "core/library_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_bytes.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace ormix {
namespace {

// The INI path and the library directory are composed from these. SetUp unsets them, so that a
// value of the machine running the tests cannot decide a result, and a test sets those it is
// about.
const char *const kVariables[] = {"ALLUSERSPROFILE", "HOMEDRIVE", "HOMEPATH", "WINDIR",
                                  "PROGRAMW6432"};

std::string Sep() {
    return std::string(1, platform::PathSeparator());
}

std::string InstallationPart() {
    return "corvalinden" + Sep() + "ormix" + Sep();
}

class FileLocationsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const char *name : kVariables) platform::UnsetEnvironmentValue(name);
        // The paths and flags are global and outlive a test; without this reset ValuesAtLoad would
        // see what an earlier test resolved.
        ResetLibraryState();
    }
    void Set(const char *name, const std::string &value) {
        platform::SetEnvironmentValue(name, value.c_str());
    }
    ormix_test::TempDir dir_;
};

TEST_F(FileLocationsTest, ProfileDirectoryWithOrWithoutFinalSeparator) {
    std::string expected = dir_.str() + Sep() + InstallationPart() + "ormix.ini";
    ASSERT_TRUE(ormix_test::WriteWholeFile(expected, "[CONFIG]\n"));
    // Both spellings must give one path: a separator is added when the value lacks it and is not
    // doubled when it is there.
    const std::vector<std::string> profiles = {dir_.str(), dir_.str() + Sep()};
    for (const std::string &profile : profiles) {
        Set("ALLUSERSPROFILE", profile);
        ResolveFileLocations();
        EXPECT_EQ(std::string(IniFilePath), expected) << profile;
    }
}

TEST_F(FileLocationsTest, FallbackComposedFromHomeAndWindowsDirectory) {
    Set("ALLUSERSPROFILE", dir_.str());  // no ormix.ini there
    Set("HOMEDRIVE", "C:");
    Set("HOMEPATH", "\\Users\\anna");
    Set("WINDIR", "C:\\Windows");
    ResolveFileLocations();
    // The drive and home path come first, then WINDIR without its first two characters:
    // "C:\Windows" gives "\Windows".
    EXPECT_EQ(std::string(IniFilePath), "C:\\Users\\anna\\Windows" + Sep() + "ormix.ini");
}

TEST_F(FileLocationsTest, ShortWindowsDirectoryContributesNothing) {
    Set("ALLUSERSPROFILE", dir_.str());
    Set("HOMEDRIVE", "D:");
    Set("HOMEPATH", "x");
    // One character is fewer than the two that are dropped, so WINDIR adds nothing: "D:", then
    // "x", then the file name.
    Set("WINDIR", "C");
    ResolveFileLocations();
    EXPECT_EQ(std::string(IniFilePath), "D:x" + Sep() + "ormix.ini");
}

TEST_F(FileLocationsTest, LibraryDirectoryAlwaysEndsWithInstallationDirectory) {
    const std::vector<std::string> values = {"P", "P" + Sep(), ""};
    for (const std::string &programs : values) {
        Set("PROGRAMW6432", programs);
        ResolveFileLocations();
        // empty() is tested before back(), which may not be called on an empty string. "P" with or
        // without its separator gives the same base, and "" gives the separator alone.
        std::string base =
            programs.empty() || programs.back() != Sep()[0] ? programs + Sep() : programs;
        EXPECT_EQ(std::string(LibraryDirectory), base + InstallationPart()) << programs;
    }
}

TEST_F(FileLocationsTest, UnsetVariablesUseThePlatformDefaults) {
    ResolveFileLocations();
    char programs[kPathCapacity];
    // The expected directory is built from what this call gives for the unset variable, so the
    // test writes out no platform's default.
    platform::EnvironmentValue("PROGRAMW6432", programs, sizeof programs);
    std::string base = programs;
    if (base.empty() || base.back() != Sep()[0]) base += Sep();
    EXPECT_EQ(std::string(LibraryDirectory), base + InstallationPart());
    EXPECT_NE(std::string(IniFilePath).find("ormix.ini"), std::string::npos);
}

TEST_F(FileLocationsTest, OverLongValuesAreRefusedNeverCut) {
    std::string longValue(300, 'a');
    Set("ALLUSERSPROFILE", longValue);
    Set("HOMEDRIVE", "C:");
    Set("HOMEPATH", "h");
    Set("PROGRAMW6432", longValue);
    ResolveFileLocations();
    // The profile path is refused, so the fallback applies; the library
    // directory cannot be composed and stays empty (nothing is loaded).
    EXPECT_EQ(std::string(IniFilePath), "C:h" + Sep() + "ormix.ini");
    EXPECT_EQ(std::string(LibraryDirectory), "");

    // A value that fits alone but not with the rest of the path.
    Set("ALLUSERSPROFILE", std::string(250, 'b'));
    // The profile path would take 250 + 1 + 18 + 9 = 278 characters and the fallback 2 + 255 + 1 +
    // 9 = 267. Neither fits, and the path left by the call above must not stay in place.
    Set("HOMEPATH", std::string(255, 'c'));
    ResolveFileLocations();
    EXPECT_EQ(std::string(IniFilePath), "");
}

TEST_F(FileLocationsTest, ValuesAtLoad) {
    EXPECT_STREQ(TraceFileName, "ormix.trc");
    EXPECT_STREQ(DirExe, "");
    EXPECT_EQ(SelectedChannelType, 0);
    EXPECT_EQ(SelectedPort, 0);
    EXPECT_EQ(PropagErrABMAT, 1);
    EXPECT_TRUE(ReinitPending);
    EXPECT_EQ(InitStatus, 0);
}

}  // namespace
}  // namespace ormix
