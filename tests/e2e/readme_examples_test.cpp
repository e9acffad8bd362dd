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
//
// The README's and ormix.ini(5)'s lists of keys say of each key what the
// library's table of keys holds: its section, name, default, range and how
// it is kept.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "built_program.h"
#include "config/ini_keys.h"
#include "file_bytes.h"
#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "sim_log.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

// The paths the README shows for a Linux installation in the default places.
const char kReadmeIniPath[] = "/etc/corvalinden/ormix/ormix.ini";
const char kReadmeLibraryDirectory[] = "/usr/lib/corvalinden/ormix/";
const char kReadmeTraceDirectory[] = "/var/log/ormix/";

// The README's lines after "<!-- tested: name -->", line ends removed; none
// (and a failure) when the README has no such marker.
std::vector<std::string> LinesAfterMarker(const std::string &name) {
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
        lines.push_back(line);
    }
    return lines;
}

// The lines of the fenced block right after the marker, fences left out.
std::vector<std::string> ReadmeBlock(const std::string &name) {
    std::vector<std::string> after = LinesAfterMarker(name);
    if (after.empty()) return {};
    if (after.front().rfind("```", 0) != 0) {
        ADD_FAILURE() << "no fenced block after the marker " << name;
        return {};
    }
    std::vector<std::string> lines;
    for (size_t i = 1; i < after.size() && after[i].rfind("```", 0) != 0; ++i)
        lines.push_back(after[i]);
    return lines;
}

// The lines right after the marker up to the first empty line (a table).
std::vector<std::string> ReadmeTable(const std::string &name) {
    std::vector<std::string> lines;
    for (const std::string &line : LinesAfterMarker(name)) {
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
    bool WriteExample(bool traceEverySecond, const std::string &extra = "") {
        std::string ini = Joined(ReadmeBlock("example-ini")) + extra;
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
    // The example's shell names no call log (a run of the suite may).
    platform::UnsetEnvironmentValue("ORMIX_CALL_LOG");
    ProgramRun run = RunBuiltProgram("ormix", {"check"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(AsInReadme(run.out), Joined(block)) << "as printed:\n" << run.out;
}

TEST_F(ReadmeExampleTest, CheckNamesTheProblemsAsTheReadmeShows) {
    ASSERT_TRUE(WriteExample(false));
    std::string ini = ReadWholeFile(installation_.IniPath());
    ReplaceAll(&ini, "NbAlias=1", "NbAlais=1");
    ReplaceAll(&ini, "NomLAD=DOOR\n", "NomLAD=DOORBELLS\n");
    ReplaceAll(&ini, "NomLAD=GATE2\n", "NomLAD=GATEWAY22\n");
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
    // The dump's time differs from run to run.
    auto steady = [](const std::string &text) {
        return std::regex_replace(text, std::regex("dumped at [^\n]*"), "dumped at TIME");
    };
    std::string expected = steady(MaskHandles(Joined(block)));

    // Waits for a dump that shows the state above (ticks need this thread's
    // message loop on Windows), then decodes it with the tool.
    std::filesystem::path trace = TraceDirectory() / "ormix.trc";
    std::string printed, raw;
    for (int waited = 0; waited < 8000; waited += 100) {
        platform::DispatchThreadMessages(100);
        ProgramRun run = RunBuiltProgram("ormix", {"trace", trace.string()});
        raw = run.out;
        printed = steady(AsInReadme(run.out));
        if (run.exitCode == 0 && printed.find("exchangeState=0") != std::string::npos &&
            printed.find("contextSize=5") != std::string::npos)
            break;
    }
    EXPECT_EQ(printed, expected) << "as printed:\n" << raw;
}

// What differs from one run of a call log to the next: times, threads,
// durations, the process and the installation's path.
std::string WithoutRunDetails(const std::string &text) {
    std::string out =
        std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z"), "TIME");
    out = std::regex_replace(out, std::regex("^TIME [0-9]+ "), "TIME THREAD ");
    out = std::regex_replace(out, std::regex("\\b[0-9]+us\\b"), "Nus");
    out = std::regex_replace(out, std::regex("pid=[0-9]+"), "pid=PID");
    out = std::regex_replace(out, std::regex("ini=\"[^\"]*\""), "ini=PATH");
    return out;
}

std::vector<std::string> WithoutRunDetails(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &line : lines) out.push_back(WithoutRunDetails(line));
    return out;
}

// A summary line with its durations masked and its columns closed up.
std::string SummaryShape(const std::string &line) {
    std::string out = std::regex_replace(
        line, std::regex("^(api|pro)( +[A-Za-z]+ +[0-9]+)( +[0-9]+){4}"), "$1$2 D D D D");
    out = std::regex_replace(out,
                             std::regex("^[^ ]+: ([0-9]+ lines, [0-9]+ calls) from .* to "
                                        ".*, ([0-9]+ dropped)$"),
                             "LOG: $1 from TIME to TIME, $2");
    return std::regex_replace(out, std::regex(" +"), " ");
}

// A summary without its ProTermin line: one line and one call fewer.
std::vector<std::string> WithoutProTermin(const std::vector<std::string> &summary) {
    std::vector<std::string> out;
    for (const std::string &line : summary) {
        if (line.rfind("pro  ProTermin ", 0) == 0) continue;
        std::smatch counts;
        if (out.empty() &&
            std::regex_search(line, counts, std::regex("([0-9]+) lines, ([0-9]+) calls"))) {
            out.push_back(std::string(counts.prefix()) + std::to_string(std::stoul(counts[1]) - 1) +
                          " lines, " + std::to_string(std::stoul(counts[2]) - 1) + " calls" +
                          std::string(counts.suffix()));
            continue;
        }
        out.push_back(line);
    }
    return out;
}

// The call log excerpt and summary: the demo run on the README's example
// installation, with the demo's own answer to its ticket command.
TEST_F(ReadmeExampleTest, TheCallLogAndItsSummaryAreWhatTheDemoLogs) {
    ASSERT_TRUE(WriteExample(false, "\n[SIM7]\nAnswer.A0B00001=7469636B65742076616C6964 9000\n"));
    std::filesystem::path log = installation_.Root().Child("calls.log");
    platform::SetEnvironmentValue("ORMIX_CALL_LOG", log.string().c_str());
    ProgramRun demo = RunBuiltProgram("demo", {});
    platform::UnsetEnvironmentValue("ORMIX_CALL_LOG");
    ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;

    std::vector<std::string> block = ReadmeBlock("call-log");
    ASSERT_GE(block.size(), 3u);
    EXPECT_EQ(block[0], "$ ORMIX_CALL_LOG=/tmp/calls.log bash scripts/demo.sh");
    std::smatch head;
    ASSERT_TRUE(std::regex_match(block[1], head, std::regex("\\$ head -([0-9]+) /tmp/calls.log")))
        << block[1];
    size_t shown = std::stoul(head[1]);
    std::vector<std::string> excerpt(block.begin() + 2, block.end());
    ASSERT_EQ(excerpt.size(), shown);

    std::vector<std::string> logged;
    std::string text = ReadWholeFile(log);
    for (size_t from = 0, end;
         logged.size() < shown && (end = text.find('\n', from)) != std::string::npos;
         from = end + 1)
        logged.push_back(text.substr(from, end - from));
    EXPECT_EQ(WithoutRunDetails(logged), WithoutRunDetails(excerpt));

    std::vector<std::string> summaryBlock = ReadmeBlock("call-summary");
    ASSERT_FALSE(summaryBlock.empty());
    EXPECT_EQ(summaryBlock.front(), "$ ormix calls --summary /tmp/calls.log");
    ProgramRun summary = RunBuiltProgram("ormix", {"calls", "--summary", log.string()});
    EXPECT_EQ(summary.exitCode, 0) << summary.err;
    std::vector<std::string> printed = summary.OutLines();
    std::vector<std::string> expected(summaryBlock.begin() + 1, summaryBlock.end());
    if (!platform::ProcessEndReachesProtocolLibraries()) {
        // The demo ends without unloading the library; where the protocol
        // library is finalised before the manager hears of the end
        // (Windows), its ProTermin is not made, nor logged.
        expected = WithoutProTermin(expected);
    }
    ASSERT_EQ(printed.size(), expected.size()) << summary.out;
    for (size_t i = 0; i < printed.size(); ++i)
        EXPECT_EQ(SummaryShape(printed[i]), SummaryShape(expected[i]));
}

// The probe's report on a library that writes past the answer area. The
// README shows the report of the Linux build (a signal, where Windows
// reports an exception).
TEST(ReadmeProbe, TheBrokenLibraryReportIsWhatTheProbePrints) {
    if (platform::PathSeparator() == '\\') GTEST_SKIP() << "the README shows the Linux report";
    std::vector<std::string> block = ReadmeBlock("probe-broken");
    ASSERT_FALSE(block.empty());
    const std::string shown = "build/bin/broken_crash_and_hang.so";
    ASSERT_EQ(block.front(), "$ ormix probe " + shown + " --timeout 1");
    block.erase(block.begin());
    std::string library = (Installation::BuildDirectory() / "broken_crash_and_hang.so").string();
    ProgramRun run = RunBuiltProgram("ormix", {"probe", library, "--timeout", "1"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::string printed = run.out;
    ReplaceAll(&printed, library, shown);
    // The temporary directory and the times differ from run to run.
    auto steady = [](const std::string &text) {
        std::string out =
            std::regex_replace(text, std::regex("ormix-probe-[0-9A-Za-z]+"), "ormix-probe-DIR");
        return std::regex_replace(out, std::regex("(PASS time \\w+: ).*"), "$1TIMES");
    };
    EXPECT_EQ(steady(printed), steady(Joined(block))) << "as printed:\n" << run.out;
}

TEST(ReadmeCodeTable, IsTheListTheToolPrints) {
    ProgramRun run = RunBuiltProgram("ormix", {"codes", "--markdown"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Joined(ReadmeTable("code-table")), run.out);
}

// What the documentation says of a key, from the table: the values the
// library accepts, how it keeps them, what a missing key reads as.
std::string RangeText(const ormix::IniKeyRule &rule) {
    std::string highest = std::to_string(rule.highest);
    if (rule.kind == ormix::IniValueKind::kText) {
        return (rule.lowest == 0 ? "up to " : std::to_string(rule.lowest) + " to ") + highest +
               " characters";
    }
    if (rule.lowest == 0 && rule.highest == 1) return "0 or 1";
    return std::to_string(rule.lowest) + " to " + highest;
}

std::string KeptText(const ormix::IniKeyRule &rule) {
    if (rule.kind == ormix::IniValueKind::kLow16) return "low 16 bits";
    if (rule.kind == ormix::IniValueKind::kLow8) return "low 8 bits";
    return "";
}

// Whether a missing key reads as a value the library accepts.
bool DefaultAccepted(const ormix::IniKeyRule &rule) {
    if (rule.kind == ormix::IniValueKind::kText)
        return ormix::InRange(rule.key, static_cast<int64_t>(std::strlen(rule.defaultText)));
    return ormix::InRange(rule.key, ormix::KeptValue(rule.key, rule.defaultNumber));
}

// "section | key | default", as the README's table has them.
std::string ReadmeKeyColumns(const ormix::IniKeyRule &rule) {
    std::string key = "`" + std::string(rule.name) + "`";
    if (rule.numbered) {
        key = "`" + std::string(rule.name) + "1` … `" + rule.name + "<" +
              ormix::RuleOf(rule.countedBy).name + ">`";
    }
    std::string defaultText = "none";
    if (DefaultAccepted(rule) && rule.kind != ormix::IniValueKind::kText) {
        defaultText = std::to_string(rule.defaultNumber);
    } else if (DefaultAccepted(rule)) {
        defaultText =
            rule.defaultText[0] == '\0' ? "empty" : "`" + std::string(rule.defaultText) + "`";
    }
    return "`" + std::string(ormix::SectionFormText(rule.section)) + "` | " + key + " | " +
           defaultText;
}

// The cells of a table row "| a | b |".
std::vector<std::string> Cells(const std::string &row) {
    std::vector<std::string> cells;
    size_t from = row.find('|');
    for (size_t to;
         from != std::string::npos && (to = row.find('|', from + 1)) != std::string::npos;
         from = to) {
        std::string cell = row.substr(from + 1, to - from - 1);
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
    }
    return cells;
}

TEST(ReadmeKeyTable, IsTheLibrarysTableOfKeys) {
    std::vector<std::string> rows = ReadmeTable("key-table");
    ASSERT_GE(rows.size(), 2u) << "no table after the marker";
    std::string expected, written;
    for (const ormix::IniKeyRule &rule : ormix::kIniKeys) expected += ReadmeKeyColumns(rule) + "\n";
    std::vector<std::vector<std::string>> cells;
    for (size_t i = 2; i < rows.size(); ++i) {
        cells.push_back(Cells(rows[i]));
        ASSERT_GE(cells.back().size(), 4u) << rows[i];
        written += cells.back()[0] + " | " + cells.back()[1] + " | " + cells.back()[2] + "\n";
    }
    ASSERT_EQ(expected, written);
    for (size_t i = 0; i < ormix::kIniKeyCount; ++i) {
        const ormix::IniKeyRule &rule = ormix::kIniKeys[i];
        EXPECT_NE(cells[i][3].find(RangeText(rule)), std::string::npos)
            << rule.name << ": " << cells[i][3] << " does not say " << RangeText(rule);
        EXPECT_NE(cells[i][3].find(KeptText(rule)), std::string::npos)
            << rule.name << ": " << cells[i][3] << " does not say " << KeptText(rule);
    }
}

// ".B [CONFIG] NbCanaux" or ".BI [Canal n .PAD m ] \" PAD\"", as the manual
// heads the paragraph of a key.
std::string ManHeading(const ormix::IniKeyRule &rule) {
    const char *numbered = nullptr;
    switch (rule.section) {
        case ormix::IniSectionForm::kProtocol: numbered = "Protocole p "; break;
        case ormix::IniSectionForm::kChannel: numbered = "Canal n "; break;
        case ormix::IniSectionForm::kPad: numbered = "Canal n .PAD m "; break;
        case ormix::IniSectionForm::kLad: numbered = "Canal n .PAD m .LAD k "; break;
        default: break;
    }
    if (numbered == nullptr)
        return std::string(".B [") + ormix::SectionFormText(rule.section) + "] " + rule.name;
    return std::string(".BI [") + numbered + "] \" " + rule.name + "\"" +
           (rule.numbered ? " i" : "");
}

TEST(ManualKeyList, IsTheLibrarysTableOfKeys) {
    std::string page = ReadWholeFile(Installation::BuildDirectory() / "ormix.ini.5");
    size_t begin = page.find(".SH SECTIONS AND KEYS\n");
    ASSERT_NE(begin, std::string::npos);
    size_t end = page.find("\n.SH ", begin + 1);
    std::vector<std::string> headings, paragraphs;
    bool heading = false;
    for (size_t from = begin, to; from < end; from = to + 1) {
        to = page.find('\n', from);
        std::string line = page.substr(from, to - from);
        if (line == ".TP") {
            heading = true;
        } else if (heading) {
            headings.push_back(line);
            paragraphs.emplace_back();
            heading = false;
        } else if (line.rfind(".PP", 0) == 0) {
            break;
        } else if (!paragraphs.empty()) {
            paragraphs.back() += line + " ";
        }
    }
    std::string expected;
    for (const ormix::IniKeyRule &rule : ormix::kIniKeys) expected += ManHeading(rule) + "\n";
    ASSERT_EQ(expected, Joined(headings));
    for (size_t i = 0; i < ormix::kIniKeyCount; ++i) {
        const ormix::IniKeyRule &rule = ormix::kIniKeys[i];
        std::vector<std::string> said = {RangeText(rule), KeptText(rule)};
        if (rule.kind != ormix::IniValueKind::kText && DefaultAccepted(rule))
            said.push_back("default " + std::to_string(rule.defaultNumber));
        for (const std::string &text : said) {
            EXPECT_NE(paragraphs[i].find(text), std::string::npos)
                << rule.name << ": the manual does not say " << text << ":\n"
                << paragraphs[i];
        }
    }
}

}  // namespace
}  // namespace ormix_test
