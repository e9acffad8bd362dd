// The ormix tool run as integrators run it: a program of its own, on an
// installation made for the test, its report read from its output and its
// exit status. The trace round trip goes through the built library: the
// state it holds (read with usDump) against the file its timer writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "built_program.h"
#include "client_road.h"
#include "file_bytes.h"
#include "installation.h"
#include "json_value.h"
#include "ormix.h"
#include "platform/platform.h"
#include "sim_log.h"
#include "test_platform.h"
#include "trace/trace_decoder.h"
#include "tree/records.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

// Every line of `wanted` appears in `lines`, in this order.
::testing::AssertionResult HasLinesInOrder(const std::vector<std::string> &lines,
                                           const std::vector<std::string> &wanted) {
    // `next` is the index of the first wanted line not found yet. One forward pass is enough:
    // other lines may stand between the wanted ones, and a line wanted twice has to occur twice.
    // An empty `wanted` succeeds at once.
    size_t next = 0;
    for (const std::string &line : lines) {
        if (next < wanted.size() && line == wanted[next]) ++next;
    }
    if (next == wanted.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string &line : lines) all += line + "\n";
    // Reached with `next` below wanted.size(), so the index is valid. The line named may well be
    // in the output, but too early.
    return ::testing::AssertionFailure() << "missing line: " << wanted[next] << "\nin:\n" << all;
}

// Two channels of protocol 7; the first with two LADs, one of them aliased.
std::string TwoChannelIni(const std::string &extra = "") {
    // `extra` lands behind the last LAD section, so it has to open with a section header of its
    // own, or its keys would belong to Canal2.PAD1.LAD1. Tests also derive variants by searching
    // this text for exact pieces such as "NbCanaux=2" or "NomLAD=DOOR" and replacing them.
    // Changing a literal here means changing those searches and their lengths too.
    return "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=2\n"
           "[Protocole7]\nNomLib=" +
           SimLibraryFileName() +
           "\n"
           "[Canal1]\nTcanal=2\nIndex=3\nProtocole=7\nNbPAD=1\nCaracteristiques=9600,8,N,1\n"
           "[Canal1.PAD1]\nPAD=1\nNbLAD=2\n"
           "[Canal1.PAD1.LAD1]\nLAD=1\nNomLAD=GATE1\nNbAlias=1\nNomAlias1=ENTRY\n"
           "[Canal1.PAD1.LAD2]\nLAD=2\nNomLAD=GATE2\n"
           "[Canal2]\nTcanal=3\nIndex=4\nProtocole=7\nNbPAD=1\n"
           "[Canal2.PAD1]\nPAD=0\nNbLAD=1\n"
           "[Canal2.PAD1.LAD1]\nLAD=5\nNomLAD=DOOR\n" +
           extra;
}

// Gives each test an installation holding the simulated protocol library but no configuration
// file; a test writes the one it needs. The tool runs as a child process, so what it did is seen
// from its output, its exit status and the log the simulated library leaves.
class ToolTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        // Through the environment, the log records ProIdentify too, which
        // comes before the library reads its settings; the tool inherits it.
        platform::SetEnvironmentValue(kSimLogVariable, LogPath().string().c_str());
    }
    std::filesystem::path LogPath() const { return installation_.Root().Child("sim.log"); }

    Installation installation_;
};

// The summary counts follow from TwoChannelIni: GATE1, GATE2 and DOOR are three LADs, and the
// alias ENTRY makes the fourth name. Lines of the report that are not wanted here may stand
// between the others without failing the test.
TEST_F(ToolTest, CheckPrintsTheTreeOfAUsableInstallationAndExitsZero) {
    ASSERT_TRUE(installation_.WriteIni(TwoChannelIni()));
    ProgramRun run = RunBuiltProgram("ormix", {"check"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::string library = installation_.LibraryDirectoryText() + SimLibraryFileName();
    EXPECT_TRUE(HasLinesInOrder(
        run.OutLines(),
        {"configuration file  " + installation_.IniPathText(),
         "library directory   " + installation_.LibraryDirectoryText(),
         "Canal1  Tcanal 2  Index \"3\" (port 3)  Tconnexion 1  Protocole 7  usable",
         "  protocol 7: NomLib " + SimLibraryFileName() + ", loaded from " + library +
             ", version 03.00, initialised",
         "  Caracteristiques \"9600,8,N,1\"", "  Canal1.PAD1  PAD 1",
         "    Canal1.PAD1.LAD1  LAD 1  NomLAD GATE1  aliases ENTRY",
         "    Canal1.PAD1.LAD2  LAD 2  NomLAD GATE2",
         "Canal2  Tcanal 3  Index \"4\" (port 4)  Tconnexion 1  Protocole 7  usable",
         "  Canal2.PAD1  PAD 0", "    Canal2.PAD1.LAD1  LAD 5  NomLAD DOOR",
         "usable: 2 channels, 2 PADs, 3 LADs, 4 names"}));
}

TEST_F(ToolTest, CheckNamesWhereLoadingStoppedAndExitsOne) {
    std::string ini = TwoChannelIni();
    // The 11 characters replaced are exactly "NomLAD=DOOR". DOORBELLS has 9 characters, one more
    // than a LAD name may have. The LAD chosen is the last in the file, so everything before it
    // has been loaded when the error comes.
    ini.replace(ini.find("NomLAD=DOOR"), 11, "NomLAD=DOORBELLS");
    std::filesystem::path file = installation_.Root().Child("broken.ini");
    // The file is written under another name and handed to the tool as an argument, which covers
    // the form of check that takes a path.
    ASSERT_TRUE(WriteWholeFile(file, ini));
    ProgramRun run = RunBuiltProgram("ormix", {"check", file.string()});
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> errors = run.ErrLines();
    // One line for the place and the code, one for the offending text, one for the effect. The
    // count is asserted because the lines are indexed next.
    ASSERT_EQ(errors.size(), 3u) << run.err;
    EXPECT_EQ(
        errors[0],
        "Canal2.PAD1.LAD1 / NomLAD: 0x8011 RC_BAD_NAME: a LAD name or alias is missing, empty or "
        "longer than 8 characters");
    EXPECT_EQ(errors[1], "  NomLAD=DOORBELLS");
    // In the partial tree below, LAD 5 is still listed but has no name: it was kept before its
    // NomLAD was refused. Hence 3 LADs as in the good file, but 3 names (GATE1, ENTRY, GATE2) in
    // place of 4.
    EXPECT_EQ(errors[2],
              "  effect: every call returns 0x8011 RC_BAD_NAME until InitOrmix runs the "
              "initialisation again");
    // The tree the load kept, up to the LAD that failed, marked partial.
    EXPECT_TRUE(HasLinesInOrder(
        run.OutLines(),
        {"partial tree: what loading kept before it stopped at the error below",
         "Canal1  Tcanal 2  Index \"3\" (port 3)  Tconnexion 1  Protocole 7  partial",
         "    Canal1.PAD1.LAD2  LAD 2  NomLAD GATE2",
         "Canal2  Tcanal 3  Index \"4\" (port 4)  Tconnexion 1  Protocole 7  partial",
         "  Canal2.PAD1  PAD 0", "    Canal2.PAD1.LAD1  LAD 5",
         "partial, not usable: 2 channels, 2 PADs, 3 LADs, 3 names"}));
}

TEST_F(ToolTest, CheckRunsProInitAndTerminatesButWritesNoTraceFile) {
    std::filesystem::path work = installation_.Root().Child("work");
    // The directory has to exist, otherwise the missing trace file would prove nothing: with
    // periodic dumps on and a directory to write to, its absence is down to the tool.
    std::filesystem::create_directories(work);
    ASSERT_TRUE(installation_.WriteIni(
        TwoChannelIni("[TRACE]\nFreqEnreg=1\n[DIR]\nDirExe=" + work.string() +
                      platform::PathSeparator() + "\n")));
    ProgramRun run = RunBuiltProgram("ormix", {"check"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(FileExists(work / "ormix.trc"));
    // The whole list is compared, so this also shows that two channels sharing protocol 7 lead to
    // one identification, one initialisation and one termination.
    EXPECT_EQ(SimCallNames(ReadSimLog(LogPath())),
              (std::vector<std::string>{"ProIdentify", "ProInit", "ProTermin"}));
}

// A protocol library that prints to standard output at every turn (as it
// loads, in ProIdentify, ProInit and ProTermin, as it unloads: text flushed,
// text past the C streams, text left in their buffer) leaves the tool's
// document whole: all of that text goes to standard error, in check (which
// runs the library in its own process) and in the probe (in a child).
TEST_F(ToolTest, APrintingLibraryLeavesTheJsonWholeAndItsTextOnStandardError) {
    // The path separator tells the platform, and with it the suffix the built library has.
    const std::string chatty =
        std::string("broken_chatty") + (platform::PathSeparator() == '\\' ? ".dll" : ".so");
    ASSERT_TRUE(installation_.InstallBuiltFile(chatty));
    std::string ini = TwoChannelIni();
    // The first occurrence of the library name is the NomLib of [Protocole7], the one place where
    // TwoChannelIni names it. Both channels therefore use the printing library.
    ini.replace(ini.find(SimLibraryFileName()), SimLibraryFileName().size(), chatty);
    ASSERT_TRUE(installation_.WriteIni(ini));
    const std::vector<std::string> turns = {"loaded", "ProIdentify", "ProInit", "ProTermin",
                                            "unloaded"};

    ProgramRun check = RunBuiltProgram("ormix", {"check", "--json"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    JsonValue document;
    // All of standard output goes to the parser, so text of the library mixed into it would spoil
    // the document.
    ASSERT_TRUE(ParseJson(check.out, &document)) << check.out;
    EXPECT_TRUE(document["usable"].boolean) << check.out;
    // The probe is given the library file itself, not a configuration.
    ProgramRun probe = RunBuiltProgram(
        "ormix", {"probe", (installation_.LibraryDirectory() / chatty).string(), "--json"});
    EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
    ASSERT_TRUE(ParseJson(probe.out, &document)) << probe.out;
    EXPECT_TRUE(document["passed"].boolean) << probe.out;
    // Five turns in three kinds make 15 texts, each looked for in the standard error of both runs.
    // The kinds cannot stand in for one another: "chatty ProInit" is not a part of "chatty raw
    // ProInit", because the turn follows the kind directly.
    for (const std::string &turn : turns) {
        for (const char *kind : {"chatty ", "chatty raw ", "chatty buffered "}) {
            EXPECT_NE(check.err.find(kind + turn), std::string::npos) << kind + turn << check.err;
            EXPECT_NE(probe.err.find(kind + turn), std::string::npos) << kind + turn << probe.err;
        }
    }
}

TEST_F(ToolTest, VersionsReportsWhatTheProtocolLibraryIdentifiedAs) {
    ASSERT_TRUE(installation_.WriteIni(TwoChannelIni()));
    // Set in this process before the run, because the child takes its environment from here. The
    // four digits "0412" are expected back as 04.12.
    platform::SetEnvironmentValue(kSimVersionVariable, "0412");
    ProgramRun run = RunBuiltProgram("ormix", {"versions", installation_.IniPathText()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.OutLines(),
              (std::vector<std::string>{"library   03.45", "protocol  version  NomLib",
                                        "7         04.12    " + SimLibraryFileName()}));
    // Versions stop before channel initialisation.
    EXPECT_EQ(SimCallNames(ReadSimLog(LogPath())), (std::vector<std::string>{"ProIdentify"}));
}

// LireVersion lists protocols in the order the tree walk meets their first
// channel, the file's last first; the tool lists them by number, with the
// protocols whose library gave no version among them.
TEST_F(ToolTest, VersionsAreInProtocolNumberOrderAndTheToolHasTheLibrarysVersion) {
    // The channels end up with protocols 7, 3 and 12 in file order. A walk from the last channel
    // gives 12, 3, 7, and sorting the numbers as text would put 12 first; the expected 3, 7, 12
    // matches none of these. Protocols 7 and 12 name the same library file, yet each has its own
    // line. The file of protocol 3 is not installed.
    std::string ini = TwoChannelIni(
        "[Canal3]\nTcanal=4\nIndex=6\nProtocole=12\nNbPAD=1\n[Canal3.PAD1]\nPAD=1\nNbLAD=1\n"
        "[Canal3.PAD1.LAD1]\nLAD=1\nNomLAD=KIOSK\n[Protocole12]\nNomLib=" +
        SimLibraryFileName() + "\n[Protocole3]\nNomLib=absent.so\n");
    ini.replace(ini.find("NbCanaux=2"), 10, "NbCanaux=3");
    // The search includes "Index=4" because "Protocole=7" alone would first match Canal1. The 19
    // characters are both lines with the newline between them.
    ini.replace(ini.find("Index=4\nProtocole=7"), 19, "Index=4\nProtocole=3");
    ASSERT_TRUE(installation_.WriteIni(ini));
    ProgramRun run = RunBuiltProgram("ormix", {"versions"});
    // A protocol library that cannot be loaded is reported in its line of the table and does not
    // change the exit status.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.OutLines(),
              (std::vector<std::string>{"library   03.45", "protocol  version  NomLib",
                                        "3         none     absent.so (library not loaded)",
                                        "7         03.00    " + SimLibraryFileName(),
                                        "12        03.00    " + SimLibraryFileName()}));
    ProgramRun version = RunBuiltProgram("ormix", {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.OutLines(), (std::vector<std::string>{"ormix 03.45"}));
}

TEST_F(ToolTest, CodesListsEveryCodeAndLooksOneUp) {
    ProgramRun all = RunBuiltProgram("ormix", {"codes"});
    EXPECT_EQ(all.exitCode, 0);
    std::vector<std::string> lines = all.OutLines();
    // Asserted before front() and back() are used. There is no heading line: the first line is
    // already a code.
    ASSERT_EQ(lines.size(), 27u);
    // The 14 characters include the space after the name, so a longer name starting with RC_OK
    // would not match.
    EXPECT_EQ(lines.front().substr(0, 14), "0x0000  RC_OK ");
    EXPECT_EQ(lines.back().substr(0, 30), "0x8014  RC_MISSING_ENTRY_POINT");

    // The same code in four spellings: hexadecimal, decimal (0x8011 is 32768 + 17 = 32785), its
    // name, and the name in lower case without the prefix. All four must give the same text.
    for (const char *spelling : {"0x8011", "32785", "RC_BAD_NAME", "bad_name"}) {
        ProgramRun one = RunBuiltProgram("ormix", {"codes", spelling});
        EXPECT_EQ(one.exitCode, 0) << spelling;
        EXPECT_EQ(one.out,
                  "0x8011 RC_BAD_NAME: a LAD name or alias is missing, empty or longer than 8 "
                  "characters\n")
            << spelling;
    }
    // A well-formed 16-bit value that the manager does not define is a failed lookup and exits 1.
    // By contrast 0x10000, in the next test, does not fit in 16 bits and counts as a wrong command
    // line, exit 2.
    ProgramRun foreign = RunBuiltProgram("ormix", {"codes", "0x7E02"});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_EQ(foreign.out, "");
    EXPECT_NE(foreign.err.find("0x7E02 is not a code of the manager"), std::string::npos);
}

TEST_F(ToolTest, WrongCommandLinesExitTwoWithTheReasonOnStandardError) {
    // The empty list is the tool run with no subcommand. The path of 260 characters is one over
    // the 259 that the ORMIX_INI test gives as the limit. No configuration is written in this
    // test, so status 2 must come from the arguments alone.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"frobnicate"},
        {"check", "a.ini", "b.ini"},
        {"check", "--verbose"},
        {"check", std::string(260, 'x')},
        {"trace"},
        {"trace", "a.trc", "b.trc"},
        {"trace", "a.trc", "--xml"},
        {"codes", "0x8011", "0x8003"},
        {"codes", "0x10000"},
        {"versions", "a.ini", "b.ini"},
    };
    for (const auto &args : lines) {
        std::string shown;
        // Each argument is cut to 20 characters so that the overlong path does not swamp a failure
        // message.
        for (const std::string &arg : args) shown += " " + arg.substr(0, 20);
        ProgramRun run = RunBuiltProgram("ormix", args);
        EXPECT_EQ(run.exitCode, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_NE(run.err, "") << shown;
    }
}

TEST_F(ToolTest, EverySubcommandHasHelp) {
    for (const char *command : {"check", "trace", "codes", "versions"}) {
        ProgramRun run = RunBuiltProgram("ormix", {command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        // rfind with position 0 can match at the very start and nowhere else, so this tests for a
        // prefix.
        EXPECT_EQ(run.out.rfind(std::string("usage: ormix ") + command, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    ProgramRun tool = RunBuiltProgram("ormix", {"--help"});
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_EQ(tool.out.rfind("usage: ormix SUBCOMMAND", 0), 0u);
    // The tool's help lists every option of each subcommand's usage line.
    for (const char *command : {"check", "trace", "codes", "versions", "calls", "probe"}) {
        // The usage line is the first line of the help. at(0) throws if there is no output, which
        // fails the test where an unchecked index would be undefined.
        std::string usage = RunBuiltProgram("ormix", {command, "--help"}).OutLines().at(0);
        for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
            // An option runs up to the next space, bracket or bar, so "[--json]" gives "--json".
            // With no such character after it, find_first_of returns npos, the length becomes huge
            // and substr stops at the end of the line. The search then resumes two characters on,
            // past the dashes.
            std::string option = usage.substr(at, usage.find_first_of(" ]|", at) - at);
            EXPECT_NE(tool.out.find(option), std::string::npos) << command << " " << option;
        }
    }
}

// ------------------------------------------------------------ the trace file

// The road installation with the periodic dump on and an exchange that
// fails, so that a LAD shows a non-zero exchange state.
class TraceRoundTripTest : public road::RoadTest {
   protected:
    // The first setting has no section header of its own, so it must stay ahead of [TRACE] to
    // remain in the section the base class leaves open. It makes the command DE AD answer 0x6F00,
    // which MakeState relies on for its failed exchange.
    std::string SimSettings() const override {
        return "AnswerRc.DEAD=0x6F00\n[TRACE]\nFreqEnreg=1\n[DIR]\nDirExe=" + Work().string() +
               platform::PathSeparator() + "\n";
    }
    std::filesystem::path Work() const { return installation_.Root().Child("work"); }
    std::filesystem::path TraceFile() const { return Work() / "ormix.trc"; }

    // Sessions of two applications, one holding its LAD with contexts on
    // the session and on the LAD, after one good and one failed exchange.
    void MakeState() {
        // DirExe points here, so the directory has to exist before a dump can be written into it.
        std::filesystem::create_directories(Work());
        session_ = Open("READER", "L311");
        Open("READER", "D405");
        Open("AUDIT", "A311");
        // The number is kept because the decoded LAD is later expected to carry it.
        exclusivity_ = Take(session_, 3);
        const char context[] = "session context";
        // sizeof counts the terminating zero: 15 characters and one more, 16 bytes.
        uint16_t size = sizeof context;
        ASSERT_EQ(ormix_.EcritContexte(1, session_, context, &size), RC_OK);
        // "LAD!" with its terminating zero, 5 bytes; the decoding test expects this size on the
        // LAD.
        uint16_t ladSize = 5;
        ASSERT_EQ(ormix_.EcritContexte(2, session_, "LAD!", &ladSize), RC_OK);
        EXPECT_EQ(Exchange(session_, {0x00, 0xA4}), RC_OK);
        // DE AD is the command set up in SimSettings to fail. It comes after the good exchange,
        // and the decoded LAD is then expected to show exchange state 1.
        EXPECT_EQ(Exchange(session_, {0xDE, 0xAD}), 0x6F00);
    }

    // The file the next dump must write: every record usDump hands out, in
    // walk order, each after its marker.
    std::string ExpectedTrace(std::vector<road::Record> *records) {
        *records = Walk(1, session_);
        // Applications with their sessions come first in the file, the configuration after them,
        // so the two walks are joined in that order.
        std::vector<road::Record> config = Walk(2, session_);
        records->insert(records->end(), config.begin(), config.end());
        std::string file;
        for (const road::Record &r : *records) {
            // A record does not say what kind it is, so its size decides. This works as long as
            // the record sizes differ from one another; a size that matches none of the five
            // tested is taken for a name record.
            char marker = r.size() == ORMIX_APPLICATION_RECORD_SIZE ? '$'
                          : r.size() == ORMIX_SESSION_RECORD_SIZE   ? '#'
                          : r.size() == ORMIX_CHANNEL_RECORD_SIZE   ? '-'
                          : r.size() == ORMIX_PAD_RECORD_SIZE       ? '%'
                          : r.size() == ORMIX_LAD_RECORD_SIZE       ? '@'
                                                                    : '&';
            // An entry is one marker byte and the record as it stands in memory, so it is one byte
            // longer than its record.
            file += marker;
            file.append(reinterpret_cast<const char *>(r.bytes.data()), r.size());
        }
        return file;
    }

    // Waits for a dump of the current state (ticks need this thread's
    // message loop on Windows).
    std::string WaitForTrace(const std::string &expected) {
        std::string bytes;
        // At most 160 rounds of 50 ms. An early read may find no file, an older state or a dump
        // half written; comparing the whole content sorts these out, and the loop just tries
        // again.
        for (int waited = 0; waited < 8000; waited += 50) {
            bytes = ReadWholeFile(TraceFile());
            if (bytes == expected) break;
            platform::DispatchThreadMessages(50);
        }
        // On a timeout this is the last content read, not an empty string, so that the caller's
        // comparison can show how it differs.
        return bytes;
    }

    uint16_t session_ = 0;
    uint16_t exclusivity_ = 0;
};

// A record of the library's layout. Its fields are packed: the checks read
// them by value (+r.field), never bind a reference to one.
template <typename T>
T As(const road::Record &record) {
    // Copied out instead of cast in place, so the alignment of the byte buffer does not matter. T
    // has to be one of the library's plain record structures, of exactly the record's size.
    T value;
    EXPECT_EQ(record.size(), sizeof(T));
    std::memcpy(&value, record.bytes.data(), sizeof(T));
    return value;
}

TEST_F(TraceRoundTripTest, EveryFieldOfEveryRecordDecodesAsTheLibraryHoldsIt) {
    MakeState();
    std::vector<road::Record> records;
    std::string expected = ExpectedTrace(&records);
    std::string bytes = WaitForTrace(expected);
    // Asserted before decoding: the records serve as the reference for the decoded entries, which
    // makes sense only if the file holds those same records.
    ASSERT_EQ(bytes, expected) << "no dump of the current state";

    ormix_tool::DecodedTrace trace = ormix_tool::DecodeTrace(bytes);
    ASSERT_FALSE(trace.fault.has_value()) << trace.fault->message;
    // `next` counts the records used and `offset` the file bytes they take up, markers included.
    // Each call of take hands out the next record with the offset where its entry starts, then
    // moves both on. The loops below must therefore visit the entries in file order, parent before
    // children: a misplaced call would shift every later comparison.
    size_t next = 0;
    size_t offset = 0;
    auto take = [&](size_t entrySize) {
        EXPECT_LT(next, records.size());
        // at() throws if the decoder produced more entries than there are records.
        const road::Record &r = records.at(next++);
        size_t at = offset;
        offset += entrySize;
        return std::make_pair(r, at);
    };
    for (const ormix_tool::ApplicationEntry &a : trace.applications) {
        auto [record, at] = take(ormix_tool::kApplicationEntrySize);
        auto r = As<ormix::ApplicationRecord>(record);
        EXPECT_EQ(a.offset, at);
        EXPECT_EQ(a.name, r.name);
        EXPECT_EQ(a.exclusivity, +r.exclusivity);
        for (const ormix_tool::SessionEntry &s : a.sessions) {
            auto [record, at] = take(ormix_tool::kSessionEntrySize);
            auto r = As<ormix::SessionRecord>(record);
            EXPECT_EQ(s.offset, at);
            EXPECT_EQ(s.sessionNumber, +r.sessionNumber);
            EXPECT_EQ(s.resourceName, r.resourceName);
            EXPECT_EQ(s.context, +r.context);
            EXPECT_EQ(s.contextSize, +r.contextSize);
            EXPECT_EQ(s.exclusivity, +r.exclusivity);
        }
    }
    for (const ormix_tool::ChannelEntry &c : trace.channels) {
        auto [record, at] = take(ormix_tool::kChannelEntrySize);
        auto r = As<ormix::ChannelRecord>(record);
        EXPECT_EQ(c.offset, at);
        EXPECT_EQ(c.Tcanal, +r.Tcanal);
        EXPECT_EQ(c.Index, r.Index);
        EXPECT_EQ(c.Tconnexion, +r.Tconnexion);
        EXPECT_EQ(c.Protocole, +r.Protocole);
        EXPECT_EQ(c.exclusivity, +r.exclusivity);
        EXPECT_EQ(c.unavailable, +r.unavailable);
        EXPECT_EQ(c.sessionCount, +r.sessionCount);
        EXPECT_EQ(c.characteristicsLength, +r.characteristicsLength);
        // The field is compared as 30 raw bytes, whatever follows the characteristics in it
        // included.
        EXPECT_EQ(0, std::memcmp(c.characteristics.data(), r.characteristics, 30));
        for (const ormix_tool::PadEntry &p : c.pads) {
            auto [record, at] = take(ormix_tool::kPadEntrySize);
            auto r = As<ormix::PadRecord>(record);
            EXPECT_EQ(p.offset, at);
            EXPECT_EQ(p.PAD, +r.PAD);
            EXPECT_EQ(p.exclusivity, +r.exclusivity);
            for (const ormix_tool::LadEntry &l : p.lads) {
                auto [record, at] = take(ormix_tool::kLadEntrySize);
                auto r = As<ormix::LadRecord>(record);
                EXPECT_EQ(l.offset, at);
                EXPECT_EQ(l.LAD, +r.LAD);
                EXPECT_EQ(l.exclusivity, +r.exclusivity);
                EXPECT_EQ(l.context, +r.context);
                EXPECT_EQ(l.contextSize, +r.contextSize);
                EXPECT_EQ(l.exchangeState, +r.exchangeState);
                for (const ormix_tool::NameEntry &n : l.names) {
                    auto [record, at] = take(ormix_tool::kNameEntrySize);
                    auto r = As<ormix::NameRecord>(record);
                    EXPECT_EQ(n.offset, at);
                    EXPECT_EQ(n.aliasIndex, +r.aliasIndex);
                    EXPECT_EQ(n.name, r.name);
                }
            }
        }
    }
    // The opposite case to the one at() catches: records left over would mean that the decoder
    // dropped entries.
    EXPECT_EQ(next, records.size()) << "every record decoded once";

    // The state made above is in there, not only zeros.
    const ormix_tool::LadEntry &held = trace.channels.at(1).pads.at(1).lads.at(1);
    // The second name of the LAD is the one session_ was opened on, which shows that the indexes
    // above picked the LAD MakeState worked with.
    EXPECT_EQ(held.names.at(1).name, "L311");
    EXPECT_EQ(held.exclusivity, exclusivity_);
    EXPECT_EQ(held.contextSize, 5);
    EXPECT_NE(held.context, 0u);
    EXPECT_EQ(held.exchangeState, 1);
}

TEST_F(TraceRoundTripTest, TheToolPrintsTheFileAndReportsWhereACopyGoesWrong) {
    MakeState();
    std::vector<road::Record> records;
    std::string bytes = WaitForTrace(ExpectedTrace(&records));
    ASSERT_FALSE(bytes.empty());
    std::string file = TraceFile().string();

    ProgramRun text = RunBuiltProgram("ormix", {"trace", file});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // The first application entry takes bytes 0 to 60, so its first session starts at byte 61.
    // That session is A311, of the application opened last: the walk hands out the newest
    // application first. records[0] is the application, records[1] this session.
    std::string sessionLine = "    @61 session sessionNumber=" +
                              std::to_string(As<ormix::SessionRecord>(records[1]).sessionNumber) +
                              " resourceName=\"A311\"";
    EXPECT_NE(text.out.find(sessionLine), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("exchangeState=1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("characteristics=\"9600\""), std::string::npos) << text.out;

    ProgramRun json = RunBuiltProgram("ormix", {"trace", "--json", file});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    JsonValue document;
    ASSERT_TRUE(ParseJson(json.out, &document)) << json.out;
    EXPECT_EQ(document["file"].text, file);
    EXPECT_EQ(document["applications"][0]["sessions"][0]["resourceName"].text, "A311");
    // The key has to be there and its value has to be null; the two checks tell a null error from
    // an absent one.
    EXPECT_EQ(document.fields.count("error"), 1u) << json.out;
    EXPECT_TRUE(document["error"].IsNull()) << json.out;

    // Cut inside the last entry, a name entry of 12 bytes.
    std::filesystem::path cut = installation_.Root().Child("cut.trc");
    // Dropping 5 bytes leaves 7 of the last entry's 12. The reported position is where that entry
    // starts, 12 bytes before the end of the uncut file, and not where the cut file ends.
    ASSERT_TRUE(WriteWholeFile(cut, bytes.substr(0, bytes.size() - 5)));
    ProgramRun truncated = RunBuiltProgram("ormix", {"trace", cut.string()});
    EXPECT_EQ(truncated.exitCode, 1);
    EXPECT_EQ(truncated.err,
              "ormix trace: " + cut.string() + ": byte " + std::to_string(bytes.size() - 12) +
                  ": name entry cut short: it needs 12 bytes, the file ends after 7\n");

    // The marker of the first session entry overwritten.
    std::filesystem::path bad = installation_.Root().Child("bad.trc");
    std::string corrupted = bytes;
    // 'X' is 0x58, the value the message must show; it is none of the six markers.
    corrupted[61] = 'X';
    ASSERT_TRUE(WriteWholeFile(bad, corrupted));
    ProgramRun malformed = RunBuiltProgram("ormix", {"trace", "--json", bad.string()});
    EXPECT_EQ(malformed.exitCode, 1);
    EXPECT_NE(malformed.err.find(": byte 61: unknown marker byte 0x58"), std::string::npos)
        << malformed.err;
    // The document stays well formed when decoding fails: the error is an object in it, with the
    // same offset as in the text message.
    ASSERT_TRUE(ParseJson(malformed.out, &document)) << malformed.out;
    EXPECT_EQ(document["error"]["offset"].number, 61) << malformed.out;

    // A clean unload deletes the file: that is what a missing one says.
    std::string none = installation_.Root().Child("none.trc").string();
    ProgramRun missing = RunBuiltProgram("ormix", {"trace", none});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.ErrLines(),
              (std::vector<std::string>{
                  "ormix trace: " + none +
                  ": no such file: the library deletes its trace file when it is unloaded "
                  "cleanly, and writes one only while FreqEnreg in [TRACE] is above 0 (into "
                  "DirExe of [DIR])"}));
    ProgramRun missingJson = RunBuiltProgram("ormix", {"trace", "--json", none});
    EXPECT_EQ(missingJson.exitCode, 1);
    ASSERT_TRUE(ParseJson(missingJson.out, &document)) << missingJson.out;
    EXPECT_EQ(document["file"].text, none);
    // The reason also goes into the document, so that a program reading the JSON does not need
    // standard error. Only the start of the message is compared here, as the full wording is
    // checked above.
    EXPECT_EQ(document["error"]["message"].text.rfind("no such file: the library deletes", 0), 0u);
}

}  // namespace
}  // namespace ormix_test
