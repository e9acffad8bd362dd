// ORMIX_INI: a program chooses the installation file; the initialisation of
// the first call, and every InitOrmix until a configuration is loaded, looks
// at it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_bytes.h"
#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "protocol_ini.h"
#include "sim_log.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace fs = std::filesystem;
namespace platform = ormix::platform;

class IniVariableTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        ASSERT_TRUE(installation_.WriteIni(Ini("HOME1")));
        other_ = installation_.Root().Child("elsewhere.ini");
        ASSERT_TRUE(WriteWholeFile(other_, Ini("OTHER1")));
    }
    void TearDown() override {
        ormix_.Unload();
        platform::UnsetEnvironmentValue("ORMIX_INI");
    }
    static std::string Ini(const std::string &lad) {
        return ProtocolIni({{1, "3", 7, lad}}, {{7, SimLibraryFileName()}});
    }
    // The code of opening a session on `lad`: RC_OK, RC_NO_SUCH_NAME for a
    // LAD of the other file, or the latched code.
    uint16_t Open(const char *lad) {
        uint16_t session = 0, held = 0;
        uint8_t number = 0;
        uint16_t code = ormix_.OuvrirSession("APP", lad, &session, &number);
        if (code == RC_OK) ormix_.FermerSession(session, &held);
        return code;
    }

    Installation installation_;
    OrmixLibrary ormix_;
    fs::path other_;
};

TEST_F(IniVariableTest, ValuesAtTheFirstCall) {
    const std::string tooLong(260, 'x');
    struct Case {
        const char *what;
        bool set;
        std::string value;
        uint16_t home, other;
    } cases[] = {
        {"unset: the usual locations", false, "", RC_OK, RC_NO_SUCH_NAME},
        {"empty: as unset", true, "", RC_OK, RC_NO_SUCH_NAME},
        {"a file", true, other_.string(), RC_NO_SUCH_NAME, RC_OK},
        {"a missing file: no other location", true, installation_.Root().Child("none.ini").string(),
         RC_NO_CONFIG_FILE, RC_NO_CONFIG_FILE},
        {"a directory", true, installation_.Root().str(), RC_NO_CONFIG_FILE, RC_NO_CONFIG_FILE},
        {"longer than 259 characters", true, tooLong, RC_NO_CONFIG_FILE, RC_NO_CONFIG_FILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded first: the value counts when the first call comes.
        ASSERT_TRUE(ormix_.Load());
        if (c.set) {
            platform::SetEnvironmentValue("ORMIX_INI", c.value.c_str());
        } else {
            platform::UnsetEnvironmentValue("ORMIX_INI");
        }
        EXPECT_EQ(Open("HOME1"), c.home);
        EXPECT_EQ(Open("OTHER1"), c.other);
        ormix_.Unload();
    }
}

TEST_F(IniVariableTest, InitOrmixLooksAgainUntilAConfigurationIsLoaded) {
    ASSERT_TRUE(ormix_.Load());
    platform::SetEnvironmentValue("ORMIX_INI",
                                  installation_.Root().Child("none.ini").string().c_str());
    EXPECT_EQ(Open("OTHER1"), RC_NO_CONFIG_FILE);
    platform::SetEnvironmentValue("ORMIX_INI", other_.string().c_str());
    uint16_t propagErr = 0;
    EXPECT_EQ(ormix_.InitOrmix(0, 0, &propagErr), RC_OK);
    EXPECT_EQ(Open("OTHER1"), RC_OK);
    // Loaded: the file stays the one in use.
    platform::UnsetEnvironmentValue("ORMIX_INI");
    EXPECT_EQ(ormix_.InitOrmix(0, 0, &propagErr), RC_FAILED);
    EXPECT_EQ(Open("OTHER1"), RC_FAILED) << "the latched code of the refused run";
}

}  // namespace
}  // namespace ormix_test
