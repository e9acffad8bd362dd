// `ormix probe` run as an author runs it: on the simulated library, which
// keeps the whole contract, and on libraries that each break one rule of it.
// The probe must name the broken rule and end by itself, whatever the
// library does to the process that calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "built_program.h"
#include "file_bytes.h"
#include "installation.h"
#include "json_value.h"
#include "platform/platform.h"
#include "sim_log.h"
#include "temp_dir.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

// The platform is told by its path separator: a backslash means ".dll", anything else ".so". On
// POSIX the stem "broken_bad_version" becomes "broken_bad_version.so" in the build directory. The
// path is only composed; nothing here checks that the file exists.
std::string BuiltLibrary(const std::string &stem) {
    const char *suffix = platform::PathSeparator() == '\\' ? ".dll" : ".so";
    return (Installation::BuildDirectory() / (stem + suffix)).string();
}

// The line of `rule` ("PASS load: ..."), or an empty text.
std::string RuleLine(const ProgramRun &run, const std::string &rule) {
    // Lines are taken in output order and the first match wins, whichever of the two results it
    // carries.
    for (const std::string &line : run.OutLines()) {
        for (const char *result : {"PASS ", "FAIL "}) {
            // rfind with position 0 is a prefix test. The colon is part of the prefix so that
            // "exchange-1" does not match the line of "exchange-1000", nor "capacity-answer" that
            // of "capacity-answer-1" or "capacity-answer+1".
            if (line.rfind(result + rule + ":", 0) == 0) return line;
        }
    }
    // An empty text fails the callers' prefix and find checks, so a rule missing from the output
    // counts against the test instead of passing unnoticed.
    return "";
}

// The rule names exactly as the probe prints them, in text and in JSON. Two tests look each one
// up, so a renamed or dropped rule fails them, while a rule added to the probe goes unnoticed
// until its name is added here.
const std::vector<std::string> kRules = {"load",
                                         "exports",
                                         "identify",
                                         "version",
                                         "init",
                                         "connect",
                                         "exchange-0",
                                         "exchange-1",
                                         "exchange-1000",
                                         "exchange-capacity-0",
                                         "capacity-command-1",
                                         "capacity-command",
                                         "capacity-command+1",
                                         "capacity-answer-1",
                                         "capacity-answer",
                                         "capacity-answer+1",
                                         "exclusivity",
                                         "disconnect",
                                         "threads",
                                         "termin",
                                         "unload"};

TEST(ProbeTest, TheSimulatedLibraryPassesEveryRule) {
    // Neither --ini nor --channel is given, so this run shows the channel the probe picks by
    // itself, which the exclusivity line below spells out.
    ProgramRun run = RunBuiltProgram("ormix", {"probe", SimLibraryPath().string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const std::string &rule : kRules) {
        // The result is compared with 0u because a missing line gives npos here, not 0. The whole
        // output goes with the failure, since RuleLine returns nothing to show in that case.
        EXPECT_EQ(RuleLine(run, rule).rfind("PASS ", 0), 0u) << rule << "\n" << run.out;
    }
    // The timing is reported in the same "PASS name:" form as a rule, so RuleLine finds it too,
    // although it is not in kRules.
    EXPECT_NE(RuleLine(run, "time ProExchange").find("median"), std::string::npos) << run.out;
    EXPECT_EQ(run.OutLines().back().rfind("every rule passed", 0), 0u) << run.out;
    // The manager's own PAD argument for a PAD numbered 0: the channel type.
    EXPECT_NE(RuleLine(run, "exclusivity").find("(1, 1, 1 (the channel type"), std::string::npos)
        << run.out;
    EXPECT_NE(RuleLine(run, "capacity-answer").find("(the library's answer length "),
              std::string::npos)
        << run.out;
}

// A path with blanks reaches the child whole (Windows passes it on a
// command line).
TEST(ProbeTest, APathWithBlanksIsProbedWhole) {
    TempDir directory;
    std::filesystem::path library = directory.Child("with blanks/" + SimLibraryFileName());
    // copy_file creates no directories, so "with blanks" has to exist before the copy.
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(SimLibraryPath(), library);
    ProgramRun run = RunBuiltProgram("ormix", {"probe", library.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The whole line is compared, not a part of it: a path cut at its blank would still begin the
    // same way.
    EXPECT_EQ(RuleLine(run, "load"), "PASS load: loaded from " + library.string()) << run.out;
}

// With an installation's file, the probe takes the protocol that names the
// library and that protocol's first channel, and ProInit gets the file.
TEST(ProbeTest, AnInstallationFileGivesTheProtocolAndTheChannel) {
    TempDir directory;
    std::string ini = directory.Child("ormix.ini").string();
    std::string log = directory.Child("sim.log").string();
    // Protocol 7, type 2, port 3 and PAD 4 all differ, so two values exchanged on their way from
    // the file to the library show up below. The [SIM] section sends the library's call log to
    // this test's own directory.
    std::string text = "[CONFIG]\nNbCanaux=1\n[Protocole7]\nNomLib=" + SimLibraryFileName() +
                       "\n[Canal1]\nTcanal=2\nIndex=3\nProtocole=7\nNbPAD=1\n"
                       "Caracteristiques=9600,8,N,1\n[Canal1.PAD1]\nPAD=4\nNbLAD=1\n"
                       "[Canal1.PAD1.LAD1]\nLAD=1\nNomLAD=GATE\n[SIM]\nLogFile=" +
                       log + "\n";
    ASSERT_TRUE(WriteWholeFile(ini, text));
    // With --json the whole standard output has to be one document, since run.out is parsed as it
    // stands.
    ProgramRun run =
        RunBuiltProgram("ormix", {"probe", SimLibraryPath().string(), "--ini", ini, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    JsonValue document;
    ASSERT_TRUE(ParseJson(run.out, &document)) << run.out;
    EXPECT_EQ(document["protocol"].number, 7) << run.out;
    EXPECT_EQ(document["channel"]["type"].number, 2) << run.out;
    EXPECT_EQ(document["channel"]["port"].number, 3) << run.out;
    EXPECT_EQ(document["channel"]["pad"].number, 4) << run.out;
    EXPECT_EQ(document["ini"].text, ini);
    // Names are gathered first and then searched for, so the order of the rules in the document
    // does not matter and further rules are allowed.
    std::vector<std::string> passed;
    for (const JsonValue &rule : document["rules"].items) {
        if (rule["result"].text == "PASS") passed.push_back(rule["rule"].text);
    }
    for (const std::string &rule : kRules) {
        EXPECT_NE(std::find(passed.begin(), passed.end(), rule), passed.end()) << rule;
    }
    // A rule that was skipped would be neither passed nor failed; this list has to be empty for
    // the verdict to cover the whole contract.
    EXPECT_TRUE(document["notChecked"].items.empty()) << run.out;
    EXPECT_TRUE(document["passed"].boolean) << run.out;

    std::vector<SimCall> calls = ReadSimLog(log);
    std::vector<SimCall> inits = SimCallsOf(calls, "ProInit");
    // One initialisation for the whole run, as no rule fails here. ASSERT rather than EXPECT,
    // because the next lines index the first element.
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].Number("protocol"), 7u);
    EXPECT_EQ(inits[0].Text("ini"), ini);
    std::vector<SimCall> connects = SimCallsOf(calls, "ProConnect");
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects[0].Number("type"), 2u);
    EXPECT_EQ(connects[0].Number("port"), 3u);
    std::vector<uint8_t> characteristics = connects[0].Bytes("characteristics");
    // The field is 30 bytes wide whatever the text's length. "9600,8,N,1" fills bytes 0 to 9, so
    // byte 10 must be the terminating zero; the bytes after it are not checked.
    ASSERT_EQ(characteristics.size(), 30u);
    EXPECT_EQ(std::string(characteristics.begin(), characteristics.begin() + 10), "9600,8,N,1");
    EXPECT_EQ(characteristics[10], 0);
    std::vector<SimCall> exchanges = SimCallsOf(calls, "ProExchange");
    ASSERT_FALSE(exchanges.empty());
    // A PAD other than 0 reaches the library as its own number, here 4, and not as the channel
    // type 2.
    EXPECT_EQ(exchanges[0].Number("pad"), 4u);
}

// One library and the rule it must be caught by. The library's stem has to start with "broken_",
// because the name generator of the suite cuts off its first 7 characters.
struct BrokenCase {
    const char *library;
    const char *rule;
    const char *seen;  // a part of what the FAIL line says
};

// GoogleTest finds this overload by argument-dependent lookup and shows the library's name for a
// failing parameter instead of the struct's raw bytes.
void PrintTo(const BrokenCase &c, std::ostream *out) {
    *out << c.library;
}

class BrokenLibraryTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenLibraryTest, TheProbeNamesTheBrokenRuleAndEndsByItself) {
    const BrokenCase &c = GetParam();
    // The timeout bounds the hanging library's case, and its value comes back in that case's
    // expected text, "within 2 s": the two must change together.
    ProgramRun run = RunBuiltProgram("ormix", {"probe", BuiltLibrary(c.library), "--timeout", "2"});
    // 1 is the probe's own verdict: a crash of the probe would give another.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    std::string line = RuleLine(run, c.rule);
    // The prefix holds the result as well as the rule, so a broken library whose rule passes fails
    // here, before the wording is looked at.
    EXPECT_EQ(line.rfind(std::string("FAIL ") + c.rule + ": ", 0), 0u) << run.out;
    EXPECT_NE(line.find(c.seen), std::string::npos) << line;
    // back() on an empty vector is undefined, so the test stops here if the probe printed nothing.
    ASSERT_FALSE(run.OutLines().empty());
    EXPECT_NE(run.OutLines().back().find("rules failed"), std::string::npos) << run.out;
}

// Four cases fail in exchange-0, and only the expected wording tells an overflow, a wrong length,
// a crash and a hang apart. The texts carry the probe's own sizes, such as 1025 against a capacity
// of 1024, so changing a buffer size there means changing them here.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenLibraryTest,
    ::testing::Values(
        BrokenCase{"broken_missing_export", "exports",
                   "lacks ProDisconnect: the manager refuses the library with 0x8014"},
        BrokenCase{"broken_bad_version", "version",
                   "\"3.0a\" at bytes 102 to 105 is not four digits MMmm"},
        BrokenCase{"broken_identify_overflow", "identify",
                   "an access past the end of the 112-byte identification record"},
        BrokenCase{"broken_answer_overflow", "exchange-0",
                   "an access past the end of the answer area (capacity 1024)"},
        BrokenCase{"broken_answer_length", "exchange-0",
                   "set the answer length to 1025, above the capacity 1024"},
        BrokenCase{"broken_exchange_crash", "exchange-0",
                   "the library crashed in ProExchange(1, 1, 0, 0, a 0-byte command"},
        BrokenCase{"broken_exchange_hang", "exchange-0", "no answer within 2 s in ProExchange"},
        // Caught only by the answer area's edges.
        BrokenCase{"broken_answer_past_small", "capacity-answer-1",
                   "an access past the end of the answer area (capacity 7)"},
        BrokenCase{"broken_length_unset", "capacity-command-1",
                   "returned 0x7E20 and left the answer length at the capacity 15"},
        BrokenCase{"broken_unresolved", "load", "the system loader refused it: "}),
    [](const ::testing::TestParamInfo<BrokenCase> &info) {
        // Drops the 7 characters of "broken_": "broken_bad_version" runs as "bad_version".
        // GoogleTest wants these names unique and made of letters, digits and underscores, and
        // substr throws for a stem shorter than 7.
        return std::string(info.param.library).substr(7);
    });

// The crash is named for what it was: a write through a null pointer.
TEST(ProbeTest, ACrashIsReportedWithItsSignalOrException) {
    ProgramRun run = RunBuiltProgram("ormix", {"probe", BuiltLibrary("broken_exchange_crash")});
    std::string line = RuleLine(run, "exchange-0");
    EXPECT_NE(line.find("an access through a null pointer"), std::string::npos) << line;
    // Either form is accepted, so one test serves both platforms: the signal's name on POSIX, the
    // exception code on Windows.
    bool named = line.find("SIGSEGV") != std::string::npos ||
                 line.find("0xC0000005 (access violation) on writing") != std::string::npos;
    EXPECT_TRUE(named) << line;
    // The next rule runs in a fresh child, and crashes there too.
    EXPECT_EQ(RuleLine(run, "exchange-1").rfind("FAIL exchange-1: the library crashed in ", 0), 0u)
        << run.out;
}

// The threads' 8 ports wrap past 63: the text says so rather than "60 to 4".
TEST(ProbeTest, ThreadPortsThatWrapPast63AreNamedInTwoRanges) {
    // Type 2, first port 60. Eight threads take 60, 61, 62, 63 and then 1, 2, 3, 4: the wrap goes
    // to port 1, not to 0.
    ProgramRun run =
        RunBuiltProgram("ormix", {"probe", SimLibraryPath().string(), "--channel", "2:60"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("; the threads use ports 60 to 63 and 1 to 4\n"), std::string::npos)
        << run.out;
    EXPECT_NE(RuleLine(run, "threads").find("8 threads on ports 60 to 63 and 1 to 4 (type 2)"),
              std::string::npos)
        << run.out;
}

// A crash and a hang in one library, both reported in one run; the rules
// between and after them are checked all the same, and the last line
// counts every rule.
TEST(ProbeTest, ACrashAndAHangInOneLibraryAreBothReported) {
    ProgramRun run = RunBuiltProgram(
        "ormix", {"probe", BuiltLibrary("broken_crash_and_hang"), "--timeout", "1", "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    JsonValue document;
    ASSERT_TRUE(ParseJson(run.out, &document)) << run.out;
    // Keyed by rule name, so its size is the number of distinct rules, which the summary line is
    // checked against at the end. Indexing a name the document lacks adds an empty entry: that
    // fails its prefix check and also raises the count.
    std::map<std::string, std::string> results;
    for (const JsonValue &rule : document["rules"].items) {
        // Result and reason are joined with a blank, so one prefix check covers both, without the
        // rule's name and colon of the text form.
        results[rule["rule"].text] = rule["result"].text + " " + rule["seen"].text;
    }
    EXPECT_EQ(results["exchange-1000"].rfind("FAIL the library crashed in ProExchange", 0), 0u);
    EXPECT_EQ(results["termin"].rfind("FAIL no answer within 1 s in ProTermin()", 0), 0u);
    // "exchange-capacity-0" follows the crash in exchange-1000 and "unload" follows the hang in
    // termin, so both show that the probe recovers and goes on.
    for (const char *rule : {"exchange-capacity-0", "capacity-answer+1", "exclusivity",
                             "disconnect", "threads", "unload"}) {
        EXPECT_EQ(results[rule].rfind("PASS ", 0), 0u) << rule << ": " << results[rule];
    }
    EXPECT_TRUE(document["notChecked"].items.empty()) << run.out;
    // The summary line belongs to the text output, hence a second run without --json. With 21
    // rules it would read "2 of 21 rules failed, 19 passed, 0 not checked".
    ProgramRun text = RunBuiltProgram(
        "ormix", {"probe", BuiltLibrary("broken_crash_and_hang"), "--timeout", "1"});
    ASSERT_FALSE(text.OutLines().empty());
    EXPECT_EQ(text.OutLines().back(), "2 of " + std::to_string(results.size()) + " rules failed, " +
                                          std::to_string(results.size() - 2) +
                                          " passed, 0 not checked")
        << text.out;
}

TEST(ProbeTest, TheLoadersReasonNamesTheUnresolvedFunction) {
    ProgramRun run = RunBuiltProgram("ormix", {"probe", BuiltLibrary("broken_unresolved")});
    std::string line = RuleLine(run, "load");
    // dlerror names the symbol; Windows gives its message and error number
    // (the DLL that should provide the function is missing).
    bool named = line.find("ormix_broken_missing_function") != std::string::npos ||
                 line.find("(error 126)") != std::string::npos;
    EXPECT_TRUE(named) << line;
}

// ormix check says why too, where it finds a library it cannot load.
TEST(ProbeTest, CheckGivesTheLoadersReason) {
    std::string name = BuiltLibrary("broken_unresolved");
    // BuiltLibrary is used for its suffix alone: NomLib and InstallBuiltFile get the bare file
    // name. Both separators are searched for, as either may occur in a Windows path; with none,
    // npos + 1 is 0 and the name stays whole.
    name = name.substr(name.find_last_of("/\\") + 1);
    Installation installation(
        "[CONFIG]\nNbCanaux=1\n[Protocole7]\nNomLib=" + name +
        "\n[Canal1]\nTcanal=1\nIndex=1\nProtocole=7\nNbPAD=1\n[Canal1.PAD1]\nPAD=0\nNbLAD=1\n"
        "[Canal1.PAD1.LAD1]\nLAD=1\nNomLAD=GATE\n");
    // The file has to be in place, or the check would report a library it cannot find instead of
    // one it cannot load.
    ASSERT_TRUE(installation.InstallBuiltFile(name));
    ProgramRun run = RunBuiltProgram("ormix", {"check"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // The name is appended with nothing between, so the directory's text must end with its own
    // separator.
    std::string found = "found at " + installation.LibraryDirectoryText() + name +
                        " but it cannot be loaded: the system loader refused it: ";
    EXPECT_NE(run.out.find(found), std::string::npos) << run.out;
    bool named = run.out.find("ormix_broken_missing_function") != std::string::npos ||
                 run.out.find("(error 126)") != std::string::npos;
    EXPECT_TRUE(named) << run.out;
    // The reason is expected on the error output as well as in the report on standard output.
    EXPECT_NE(run.err.find("cannot be loaded: the system loader refused it: "), std::string::npos)
        << run.err;
}

TEST(ProbeTest, AWrongCommandLineExitsTwo) {
    // In turn: no library, two libraries, a port one past 63, a channel type of 0, a timeout of 0
    // and an unknown option. The files named need not exist, because the command line is refused
    // for its form.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"probe"},
                                               {"probe", "a.so", "b.so"},
                                               {"probe", "a.so", "--channel", "1:64"},
                                               {"probe", "a.so", "--channel", "0:1"},
                                               {"probe", "a.so", "--timeout", "0"},
                                               {"probe", "a.so", "--bogus"}}) {
        ProgramRun run = RunBuiltProgram("ormix", args);
        // 2 is kept apart from 1, the verdict that a rule failed, so a script can tell a mistyped
        // command from a broken library.
        EXPECT_EQ(run.exitCode, 2) << args.size() << run.err;
        EXPECT_NE(run.err.find("usage: ormix probe LIB"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace ormix_test
