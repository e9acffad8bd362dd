// The README's examples are what the product really does: its example
// installation loads, and what it shows `ormix check` and `ormix trace`
// print is what they print on that installation. A change to either the
// README or the output fails here until the other follows.
//
// The README copied beside the tests at configure time is read; each tested
// block follows a marker line "<!-- tested: NAME -->". Only what differs from
// one machine to the next is rewritten before comparing: the temporary
// installation's paths become the README's, and context handles (values of
// this process only, all but 0) become HANDLE.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "built_program.h"
#include "file_bytes.h"
#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "sim_log.h"
#include "temp_dir.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

// The paths the README shows for a Linux installation in the default places.
const char kReadmeIniPath[] = "/etc/corvalinden/ormix/ormix.ini";
const char kReadmeLibraryDirectory[] = "/usr/lib/corvalinden/ormix/";
const char kReadmeTraceDirectory[] = "/var/log/ormix/";

// The lines of the fenced block after "<!-- tested: name -->", fences left out.
std::vector<std::string> ReadmeBlock(const std::string &name) {
    std::string readme = ReadWholeFile(Installation::BuildDirectory() / "README.md");
    std::string marker = "<!-- tested: " + name + " -->";
    size_t at = readme.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "README.md has no " << marker;
        return {};
    }
    size_t open = readme.find("```", at);
    size_t start = readme.find('\n', open);
    size_t close = readme.find("\n```", start);
    if (open == std::string::npos || start == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "no fenced block after " << marker;
        return {};
    }
    std::vector<std::string> lines;
    std::string body = readme.substr(start + 1, close - start);
    size_t from = 0;
    for (size_t end; (end = body.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = body.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines after "<!-- tested: name -->" up to the first empty line (a table).
std::vector<std::string> ReadmeTable(const std::string &name) {
    std::string readme = ReadWholeFile(Installation::BuildDirectory() / "README.md");
    std::string marker = "<!-- tested: " + name + " -->\n";
    size_t at = readme.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "README.md has no " << marker;
        return {};
    }
    std::vector<std::string> lines;
    size_t from = at + marker.size();
    for (size_t end; (end = readme.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = readme.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

void ReplaceAll(std::string *text, const std::string &from, const std::string &to) {
    if (from.empty()) return;
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

// The README's example installation, with the trace directory moved into
// the test's own directory and, for the trace, a dump every second.
class ReadmeExampleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::filesystem::create_directories(TraceDirectory());
        // The example names protoW32.dll: on x64 the manager then loads the
        // W64 name, which is where the simulated library goes.
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName(), "protoW64.dll"));
    }

    std::filesystem::path TraceDirectory() const { return installation_.Root().Child("trace"); }
    std::string TraceDirectoryText() const {
        return TraceDirectory().string() + platform::PathSeparator();
    }

    // The example as the README shows it, with its settings moved as said.
    bool WriteExample(bool traceEverySecond) {
        std::string ini = Joined(ReadmeBlock("example-ini"));
        if (ini.empty()) return false;
        ReplaceAll(&ini, std::string("DirExe=") + kReadmeTraceDirectory,
                   "DirExe=" + TraceDirectoryText());
        if (traceEverySecond)
            ini = std::regex_replace(ini, std::regex("FreqEnreg=[0-9]+"), "FreqEnreg=1");
        return installation_.WriteIni(ini);
    }

    // Output with this machine's paths and handles written as the README has them.
    std::string AsInReadme(std::string out) const {
        ReplaceAll(&out, installation_.IniPathText(), kReadmeIniPath);
        ReplaceAll(&out, installation_.LibraryDirectoryText(), kReadmeLibraryDirectory);
        ReplaceAll(&out, TraceDirectoryText(), kReadmeTraceDirectory);
        return MaskHandles(out);
    }
    static std::string MaskHandles(const std::string &text) {
        return std::regex_replace(text, std::regex("context=0x0*[1-9A-Fa-f][0-9A-Fa-f]*"),
                                  "context=HANDLE");
    }

    Installation installation_;
};

TEST_F(ReadmeExampleTest, TheExampleInstallationLoads) {
    ASSERT_TRUE(WriteExample(false));
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    uint16_t propagErr = 0xFFFF;
    EXPECT_EQ(ormix.InitOrmix(0, 0, &propagErr), RC_OK);
    EXPECT_EQ(propagErr, 0);
    uint16_t session = 0;
    uint8_t lad = 0;
    EXPECT_EQ(ormix.OuvrirSession("READER", "ENTRY", &session, &lad), RC_OK);
    EXPECT_EQ(lad, 1);
}

TEST_F(ReadmeExampleTest, CheckPrintsWhatTheReadmeShows) {
    ASSERT_TRUE(WriteExample(false));
    std::vector<std::string> block = ReadmeBlock("check-output");
    ASSERT_FALSE(block.empty());
    ASSERT_EQ(block.front(), "$ ormix check");
    block.erase(block.begin());
    ProgramRun run = RunBuiltProgram("ormix", {"check"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(AsInReadme(run.out), Joined(block)) << "as printed:\n" << run.out;
}

TEST_F(ReadmeExampleTest, CheckNamesTheProblemsAsTheReadmeShows) {
    ASSERT_TRUE(WriteExample(false));
    std::string ini = ReadWholeFile(installation_.IniPath());
    ReplaceAll(&ini, "NbAlias=1", "NbAlais=1");
    ReplaceAll(&ini, "NomLAD=DOOR\n", "NomLAD=DOORBELLS\n");
    ASSERT_TRUE(installation_.WriteIni(ini));
    std::vector<std::string> block = ReadmeBlock("check-problems");
    ASSERT_FALSE(block.empty());
    ASSERT_EQ(block.front(), "$ ormix check --quiet");
    block.erase(block.begin());
    ProgramRun run = RunBuiltProgram("ormix", {"check", "--quiet"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(AsInReadme(run.err), Joined(block)) << "as printed:\n" << run.err;
}

TEST_F(ReadmeExampleTest, TracePrintsWhatTheReadmeShows) {
    ASSERT_TRUE(WriteExample(true));
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    // One application holding GATE1 with contexts on its session and on the
    // LAD, after one exchange.
    uint16_t session = 0;
    uint8_t lad = 0;
    ASSERT_EQ(ormix.OuvrirSession("READER", "GATE1", &session, &lad), RC_OK);
    std::string list = std::to_string(session) + ":3";
    uint16_t exclusivity = 0;
    ASSERT_EQ(ormix.DebutExclusivite(list.c_str(), nullptr, nullptr, &exclusivity), RC_OK);
    uint16_t sessionSize = 4, ladSize = 5;
    ASSERT_EQ(ormix.EcritContexte(ORMIX_CONTEXT_SESSION, session, "Anna", &sessionSize), RC_OK);
    ASSERT_EQ(ormix.EcritContexte(ORMIX_CONTEXT_LAD, session, "OPEN!", &ladSize), RC_OK);
    const uint8_t command[] = {0x00, 0xA4};
    uint32_t commandLength = sizeof command;
    uint8_t answer[64];
    uint32_t answerLength = sizeof answer;
    ASSERT_EQ(ormix.Echange(session, 0, command, &commandLength, answer, &answerLength), RC_OK);

    std::vector<std::string> block = ReadmeBlock("trace-output");
    ASSERT_FALSE(block.empty());
    std::string command_line = "$ ormix trace " + std::string(kReadmeTraceDirectory) + "ormix.trc";
    ASSERT_EQ(block.front(), command_line);
    block.erase(block.begin());
    std::string expected = MaskHandles(Joined(block));

    // Waits for a dump that shows the state above (ticks need this thread's
    // message loop on Windows), then decodes it with the tool.
    std::filesystem::path trace = TraceDirectory() / "ormix.trc";
    std::string printed, raw;
    for (int waited = 0; waited < 8000; waited += 100) {
        platform::DispatchThreadMessages(100);
        ProgramRun run = RunBuiltProgram("ormix", {"trace", trace.string()});
        raw = run.out;
        printed = AsInReadme(run.out);
        if (run.exitCode == 0 && printed.find("exchangeState=0") != std::string::npos &&
            printed.find("contextSize=5") != std::string::npos)
            break;
    }
    EXPECT_EQ(printed, expected) << "as printed:\n" << raw;
}

TEST(ReadmeCodeTable, IsTheListTheToolPrints) {
    ProgramRun run = RunBuiltProgram("ormix", {"codes", "--markdown"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Joined(ReadmeTable("code-table")), run.out);
}

}  // namespace
}  // namespace ormix_test
