// The example client, run as its own program against an installation served
// by the simulated library: it walks the whole road and reports every code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "installation.h"
#include "sim_log.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

#if defined(_WIN32)
constexpr const char *kProgram = "example_client.exe";
#define ORMIX_POPEN _popen
#define ORMIX_PCLOSE _pclose
#else
constexpr const char *kProgram = "example_client";
#define ORMIX_POPEN popen
#define ORMIX_PCLOSE pclose
#endif

TEST(ExampleClient, OpensTakesReleasesAndCloses) {
    const std::filesystem::path program = Installation::BuildDirectory() / kProgram;
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " was not built";

    Installation installation;
    std::string ini =
        "[CONFIG]\r\nPropagErrABMAT=0\r\nNbCanaux=1\r\n"
        "[Canal1]\r\nTcanal=1\r\nIndex=1\r\nProtocole=7\r\nNbPAD=1\r\n"
        "[Canal1.PAD1]\r\nPAD=1\r\nNbLAD=1\r\n"
        "[Canal1.PAD1.LAD1]\r\nLAD=1\r\nNomLAD=LECTEUR1\r\n"
        "[Protocole7]\r\nNomLib=" +
        SimLibraryFileName() +
        "\r\n"
        "[SIM]\r\nLogFile=" +
        installation.Root().Child("sim.log").string() + "\r\n";
    ASSERT_TRUE(installation.WriteIni(ini));
    ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName()));

    // The child inherits the installation's environment.
    std::string command = "\"" + program.string() + "\" EXAMPLE LECTEUR1";
    FILE *output = ORMIX_POPEN(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string printed;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) printed += buffer;
    int status = ORMIX_PCLOSE(output);
    EXPECT_EQ(status, 0) << printed;
    for (const char *call :
         {"OuvrirSession", "DebutExclusivite", "FinExclusivite", "FermerSession"}) {
        EXPECT_NE(printed.find(std::string(call)), std::string::npos) << printed;
    }
    size_t successes = 0;
    for (size_t at = printed.find("RC_OK"); at != std::string::npos;
         at = printed.find("RC_OK", at + 1)) {
        ++successes;
    }
    EXPECT_EQ(successes, 4u) << printed;
    // The log is named by ProInit's settings: earlier calls are not in it.
    // The program ends without unloading the library: its teardown at process
    // end terminates the protocol where the protocol library is still there.
    std::vector<std::string> expected = {"ProInit", "ProConnect", "ProSetExclusivity",
                                         "ProReleaseExclusivity", "ProDisconnect"};
    if (ormix::platform::ProcessEndReachesProtocolLibraries()) expected.push_back("ProTermin");
    EXPECT_EQ(SimCallNames(SimCallsOf(ReadSimLog(installation.Root().Child("sim.log")), "")),
              expected);
}

}  // namespace
}  // namespace ormix_test
