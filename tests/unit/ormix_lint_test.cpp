// ormix check on the mistakes integrators make on a three-channel site: a
// table of installations, each with the exact line the tool prints and its
// exit status with and without --strict, and the code and tree the library
// itself gives for the same file, which the warnings must leave as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "core/library_state.h"
#include "file_bytes.h"
#include "generated_config.h"
#include "ini_edit.h"
#include "installation.h"
#include "json_value.h"
#include "lint.h"
#include "lint_ini.h"
#include "ormix.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "sim_log.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

// Three channels of protocol 7 on the simulated library, every name its own.
Ini SiteIni() {
    return {
        {"CONFIG", {{"PropagErrABMAT", "0"}, {"NbCanaux", "3"}}},
        {"Protocole7", {{"NomLib", SimLibraryFileName()}}},
        {"Canal1", {{"Tcanal", "2"}, {"Index", "3"}, {"Protocole", "7"}, {"NbPAD", "1"}}},
        {"Canal1.PAD1", {{"PAD", "1"}, {"NbLAD", "2"}}},
        {"Canal1.PAD1.LAD1",
         {{"LAD", "1"},
          {"NomLAD", "GATE1"},
          {"NbAlias", "2"},
          {"NomAlias1", "ENTRY"},
          {"NomAlias2", "FRONT"}}},
        {"Canal1.PAD1.LAD2", {{"LAD", "2"}, {"NomLAD", "GATE2"}}},
        {"Canal2", {{"Tcanal", "3"}, {"Index", "4"}, {"Protocole", "7"}, {"NbPAD", "1"}}},
        {"Canal2.PAD1", {{"PAD", "0"}, {"NbLAD", "1"}}},
        {"Canal2.PAD1.LAD1", {{"LAD", "5"}, {"NomLAD", "DOOR"}}},
        {"Canal3", {{"Tcanal", "3"}, {"Index", "5"}, {"Protocole", "7"}, {"NbPAD", "1"}}},
        {"Canal3.PAD1", {{"PAD", "1"}, {"NbLAD", "1"}}},
        {"Canal3.PAD1.LAD1", {{"LAD", "1"}, {"NomLAD", "KIOSK"}}},
    };
}

struct CheckRun {
    int exit;
    std::string out, err;
    std::vector<std::string> ErrLines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

CheckRun Check(const std::vector<std::string> &args = {}) {
    std::ostringstream out, err;
    int exit = ormix_tool::RunCheck(args, out, err);
    return CheckRun{exit, out.str(), err.str()};
}

// The configuration tree the library built, each level in file order.
std::string LibraryTree() {
    auto inFileOrder = [](const ormix::TreeNode *first) {
        std::vector<const ormix::TreeNode *> nodes;
        for (const ormix::TreeNode *n = first; n != nullptr; n = n->sibling) nodes.push_back(n);
        std::reverse(nodes.begin(), nodes.end());
        return nodes;
    };
    std::string text;
    for (const ormix::TreeNode *c : inFileOrder(ormix::ConfigTree.root)) {
        const auto *channel = static_cast<const ormix::ChannelRecord *>(c->record);
        text += "channel " + std::to_string(channel->Tcanal) + " \"" +
                std::string(channel->Index, strnlen(channel->Index, sizeof channel->Index)) +
                "\" " + std::to_string(channel->Protocole) + "\n";
        for (const ormix::TreeNode *p : inFileOrder(c->firstChild)) {
            text += "  PAD " +
                    std::to_string(static_cast<const ormix::PadRecord *>(p->record)->PAD) + "\n";
            for (const ormix::TreeNode *l : inFileOrder(p->firstChild)) {
                text += "    LAD " +
                        std::to_string(static_cast<const ormix::LadRecord *>(l->record)->LAD);
                for (const ormix::TreeNode *n : inFileOrder(l->firstChild)) {
                    const auto *name = static_cast<const ormix::NameRecord *>(n->record);
                    text += " " + std::string(name->name, strnlen(name->name, sizeof name->name));
                }
                text += "\n";
            }
        }
    }
    return text;
}

// The same from the tool's JSON document.
std::string DocumentTree(const JsonValue &document) {
    std::string text;
    for (const JsonValue &c : document["channels"].items) {
        text += "channel " + std::to_string(static_cast<int>(c["Tcanal"].number)) + " \"" +
                c["Index"].text + "\" " + std::to_string(static_cast<int>(c["Protocole"].number)) +
                "\n";
        for (const JsonValue &p : c["pads"].items) {
            text += "  PAD " + std::to_string(static_cast<int>(p["PAD"].number)) + "\n";
            for (const JsonValue &l : p["lads"].items) {
                text += "    LAD " + std::to_string(static_cast<int>(l["LAD"].number));
                if (!l["NomLAD"].text.empty()) text += " " + l["NomLAD"].text;
                for (const JsonValue &alias : l["aliases"].items) text += " " + alias.text;
                text += "\n";
            }
        }
    }
    return text;
}

// ------------------------------------------------------ the installations

struct Case {
    const char *name;
    std::vector<Edit> edits;
    std::string extra;  // text appended to the file as it stands
    std::string line;   // printed on standard error, exactly
    int exit;           // without --strict
    int strictExit;
    uint16_t libraryCode;  // what the library's initialisation returns for the file
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

const std::string kSimLibrary = SimLibraryFileName();
const std::string kLongIndex = "4-reader-at-the-north-gate-by-the-stairs";  // 40 characters
const std::string kLongDirectory = "/" + std::string(270, 'd') + "/";
const std::string kLongCharacteristics = "9600,8,N,1,RTS/CTS,timeout=250ms";  // 32

const Case kCases[] = {
    {"AliasCountMisspelt",
     {{"Canal1.PAD1.LAD1", "NbAlias", nullptr}, {"Canal1.PAD1.LAD1", "NbAlais", "2"}},
     "",
     "warning: Canal1.PAD1.LAD1 / NbAlais: the library reads no key NbAlais in this section; did "
     "you mean NbAlias?",
     0,
     1,
     RC_OK},
    {"AliasesSilentlyGone",
     {{"Canal1.PAD1.LAD1", "NbAlias", nullptr}, {"Canal1.PAD1.LAD1", "NbAlais", "2"}},
     "",
     "warning: Canal1.PAD1.LAD1 / NomAlias2: [Canal1.PAD1.LAD1] has no NbAlias (0), so the "
     "library never reads NomAlias2; set NbAlias=2 or remove the key",
     0,
     1,
     RC_OK},
    {"AliasBeyondItsCount",
     {{"Canal1.PAD1.LAD1", "NbAlias", "1"}},
     "",
     "warning: Canal1.PAD1.LAD1 / NomAlias2: NbAlias=1 in [Canal1.PAD1.LAD1], so the library "
     "never reads NomAlias2; set NbAlias=2 or remove the key",
     0,
     1,
     RC_OK},
    {"ChannelBeyondItsCount",
     {{"CONFIG", "NbCanaux", "2"}},
     "",
     "warning: Canal3: NbCanaux=2 in [CONFIG], so the library never reads [Canal3] nor the 2 "
     "sections under it; raise NbCanaux in [CONFIG] to 3, or remove the section",
     0,
     1,
     RC_OK},
    {"PadBeyondItsCount",
     {{"Canal1.PAD2", "PAD", "2"}, {"Canal1.PAD2", "NbLAD", "1"}},
     "",
     "warning: Canal1.PAD2: NbPAD=1 in [Canal1], so the library never reads [Canal1.PAD2]; raise "
     "NbPAD in [Canal1] to 2, or remove the section",
     0,
     1,
     RC_OK},
    {"LadBeyondItsCount",
     {{"Canal1.PAD1", "NbLAD", "1"}},
     "",
     "warning: Canal1.PAD1.LAD2: NbLAD=1 in [Canal1.PAD1], so the library never reads "
     "[Canal1.PAD1.LAD2]; raise NbLAD in [Canal1.PAD1] to 2, or remove the section",
     0,
     1,
     RC_OK},
    {"LadNameTwice",
     {{"Canal3.PAD1.LAD1", "NomLAD", "GATE2"}},
     "",
     "warning: Canal1.PAD1.LAD2 / NomLAD: GATE2 is also NomLAD of Canal3.PAD1.LAD1: a session on "
     "GATE2 reaches Canal3.PAD1.LAD1, never Canal1.PAD1.LAD2; give each LAD names of its own",
     0,
     1,
     RC_OK},
    {"AliasTwice",
     {{"Canal2.PAD1.LAD1", "NbAlias", "1"}, {"Canal2.PAD1.LAD1", "NomAlias1", "FRONT"}},
     "",
     "warning: Canal1.PAD1.LAD1 / NomAlias2: FRONT is also NomAlias1 of Canal2.PAD1.LAD1: a "
     "session on FRONT reaches Canal2.PAD1.LAD1, never Canal1.PAD1.LAD1; give each LAD names of "
     "its own",
     0,
     1,
     RC_OK},
    {"ProtocolNotANumber",
     {{"Canal2", "Protocole", "twelve"}, {"Protocole0", "NomLib", kSimLibrary.c_str()}},
     "",
     "warning: Canal2 / Protocole: \"twelve\" is not a number: the library reads it as 0; write a "
     "number from 0 to 99",
     0,
     1,
     RC_OK},
    {"CountWithTrailingText",
     {{"Canal1", "NbPAD", "1x"}},
     "",
     "warning: Canal1 / NbPAD: \"1x\" has text after the number: the library reads 1 and ignores "
     "\"x\"; remove the text after the number",
     0,
     1,
     RC_OK},
    {"ChannelTypeCutToEightBits",
     {{"Canal2", "Tcanal", "259"}},
     "",
     "warning: Canal2 / Tcanal: Tcanal=259 is kept as 3: the library keeps only its low 8 bits; "
     "write a number from 1 to 255",
     0,
     1,
     RC_OK},
    {"CommentAfterANumber",
     {{"CONFIG", "NbCanaux", "3 ; three channels"}},
     "",
     "warning: CONFIG / NbCanaux: the value is \"3 ; three channels\", read as 3: a ';' after a "
     "value does not start a comment; put the comment on a line of its own",
     0,
     1,
     RC_OK},
    {"CommentAfterAName",
     {{"Canal2.PAD1.LAD1", "NomLAD", "DOOR ; north"}},
     "",
     "warning: Canal2.PAD1.LAD1 / NomLAD: the value is \"DOOR ; north\": a ';' after a value does "
     "not start a comment, it is part of the value; put the comment on a line of its own",
     1,
     1,
     RC_BAD_NAME},
    {"IndexCut",
     {{"Canal2", "Index", kLongIndex.c_str()}},
     "",
     "warning: Canal2 / Index: \"" + kLongIndex +
         "\" is 40 characters long; the library keeps only its first 39 characters, \"" +
         kLongIndex.substr(0, 39) + "\"; shorten it to at most 39 characters",
     0,
     1,
     RC_OK},
    {"CharacteristicsBeyondThirty",
     {{"Canal1", "Caracteristiques", kLongCharacteristics.c_str()}},
     "",
     "warning: Canal1 / Caracteristiques: \"" + kLongCharacteristics +
         "\" is 32 characters long; only the first 30 reach ProConnect, \"" +
         kLongCharacteristics.substr(0, 30) + "\"; shorten it to at most 30 characters",
     0,
     1,
     RC_OK},
    {"TraceDirectoryCut",
     {{"DIR", "DirExe", kLongDirectory.c_str()}},
     "",
     "warning: DIR / DirExe: \"" + kLongDirectory +
         "\" is 272 characters long; the library keeps only its first 259 characters, \"" +
         kLongDirectory.substr(0, 259) + "\"; shorten it to at most 259 characters",
     0,
     1,
     RC_OK},
    {"QuotedNameCutToEight",
     {{"Canal2.PAD1.LAD1", "NomLAD", "\"DOORBELLS\""}},
     "",
     "warning: Canal2.PAD1.LAD1 / NomLAD: the quoted name \"DOORBELLS\" is cut to \"DOORBELL\", "
     "which the library accepts: sessions must open it as DOORBELL; use a name of at most 8 "
     "characters",
     0,
     1,
     RC_OK},
    {"ProtocolWithoutItsSection",
     {{"Canal3", "Protocole", "13"}},
     "",
     "warning: Canal3 / Protocole: Protocole=13 but there is no [Protocole13] section: the library "
     "has no NomLib for protocol 13; add [Protocole13] with NomLib=<library file>",
     1,
     1,
     RC_OK},
    {"SectionMisspelt",
     {{"Canal2", "NbPAD", "2"}, {"Canal2.PAD2", "PAD", "1"}, {"Canal2.PAD2", "NbLAD", "1"}},
     "[Canal2.PAD2.LAD01]\nLAD=1\nNomLAD=BELL\n",
     "warning: Canal2.PAD2.LAD01: the library reads no section [Canal2.PAD2.LAD01]; did you mean "
     "[Canal2.PAD2.LAD1]?",
     1,
     1,
     RC_BAD_LAD},
    {"UnknownKey",
     {{"Canal1", "Colour", "blue"}},
     "",
     "warning: Canal1 / Colour: the library reads no key Colour in this section; remove it",
     0,
     1,
     RC_OK},
    {"SectionTwice",
     {},
     "[canal2]\nIndex=9\n",
     "warning: canal2: a second [canal2] on line 45 is never read: only the first, on line 23, "
     "is; merge the two sections",
     0,
     1,
     RC_OK},
    {"KeyTwice",
     {},
     "NomLAD=BOOTH\n",
     "warning: Canal3.PAD1.LAD1 / NomLAD: a second NomLAD on line 45 is never read: the first, on "
     "line 44, counts (NomLAD=KIOSK); remove one of them",
     0,
     1,
     RC_OK},
    {"TraceDirectoryWithoutSeparator",
     {{"DIR", "DirExe", "/var/log/ormix"}},
     "",
     std::string("warning: DIR / DirExe: \"/var/log/ormix\" does not end with ") +
         platform::PathSeparator() +
         ": it is used as written, so the trace file is /var/log/ormixormix.trc; end it with " +
         platform::PathSeparator() + " to name a directory",
     0,
     1,
     RC_OK},
    // Errors named by their true cause.
    {"SectionDeleted",
     {{"Canal2.PAD1.LAD1", nullptr, nullptr}},
     "",
     "Canal2.PAD1.LAD1: 0x8010 RC_BAD_LAD: there is no section [Canal2.PAD1.LAD1]",
     1,
     1,
     RC_BAD_LAD},
    {"SectionDeletedDetail",
     {{"Canal2.PAD1.LAD1", nullptr, nullptr}},
     "",
     "  NbLAD=1 in [Canal2.PAD1] makes the library read [Canal2.PAD1.LAD1]",
     1,
     1,
     RC_BAD_LAD},
    {"AliasTooLong",
     {{"Canal1.PAD1.LAD1", "NomAlias2", "FRONTDOOR"}},
     "",
     "Canal1.PAD1.LAD1 / NomAlias2: 0x8011 RC_BAD_NAME: an alias is missing, empty or longer "
     "than 8 characters",
     1,
     1,
     RC_BAD_NAME},
    {"AliasTooLongDetail",
     {{"Canal1.PAD1.LAD1", "NomAlias2", "FRONTDOOR"}},
     "",
     "  NomAlias2=FRONTDOOR (9 characters)",
     1,
     1,
     RC_BAD_NAME},
    {"ProtocolSectionMissing",
     {{"Canal3", "Protocole", "13"}},
     "",
     "Protocole13: 0x8006 RC_NO_LIBRARY: there is no section [Protocole13], so protocol 13 has no "
     "library",
     1,
     1,
     RC_OK},
    {"ProtocolSectionMissingOnTheSelectedPort",
     {{"Canal3", "Protocole", "13"}, {"Canal3", "Index", "COM"}},
     "",
     "  add [Protocole13] with NomLib=<library file>; its channel's port is the selected port 0",
     1,
     1,
     RC_NO_LIBRARY},
    {"NomLibMissing",
     {{"Protocole7", "NomLib", nullptr}, {"Protocole7", "Note", "main readers"}},
     "",
     "Protocole7 / NomLib: 0x8006 RC_NO_LIBRARY: [Protocole7] has no NomLib, so protocol 7 has no "
     "library",
     1,
     1,
     RC_OK},
};

class SiteTest : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName())); }
    void Write(const std::vector<Edit> &edits, const std::string &extra = "") {
        ASSERT_TRUE(installation_.WriteIni(RenderIni(SiteIni(), edits) + extra));
    }
    Installation installation_;
};

class InstallationTest : public SiteTest, public ::testing::WithParamInterface<Case> {};

TEST_P(InstallationTest, PrintsItsLineAndExitsAsItShould) {
    const Case &c = GetParam();
    Write(c.edits, c.extra);
    CheckRun plain = Check();
    EXPECT_EQ(plain.exit, c.exit) << plain.err;
    std::vector<std::string> lines = plain.ErrLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
        << "wanted: " << c.line << "\nin:\n"
        << plain.err;
    CheckRun strict = Check({"--strict"});
    EXPECT_EQ(strict.exit, c.strictExit) << strict.err;
    EXPECT_EQ(strict.out, plain.out);
}

TEST_P(InstallationTest, TheLibraryLoadsItAsBeforeAndAsTheDocumentSays) {
    const Case &c = GetParam();
    Write(c.edits, c.extra);
    CheckRun json = Check({"--json"});
    EXPECT_EQ(json.err, "");
    JsonValue document;
    ASSERT_TRUE(ParseJson(json.out, &document)) << json.out;
    // The line is a warning, the error or a channel's problem, or the line
    // under one of the last two.
    bool listed = false;
    for (const JsonValue *problem : {&document["error"]}) {
        listed = listed || (*problem)["text"].text == c.line ||
                 "  " + (*problem)["detail"].text == c.line;
    }
    for (const char *list : {"warnings", "problems"}) {
        for (const JsonValue &item : document[list].items) {
            listed = listed || item["text"].text == c.line || "  " + item["detail"].text == c.line;
        }
    }
    EXPECT_TRUE(listed) << json.out;

    // The library's own initialisation on the same file, in this process.
    ormix::ResolveFileLocations();
    uint16_t propagErr = 0;
    EXPECT_EQ(InitOrmix(0, 0, &propagErr), c.libraryCode);
    EXPECT_EQ(DocumentTree(document), LibraryTree());
    std::string code = document["error"].IsNull() ? "0x0000" : document["error"]["code"].text;
    char expected[8];
    std::snprintf(expected, sizeof expected, "0x%04X", static_cast<unsigned>(c.libraryCode));
    EXPECT_EQ(code, expected);
}

INSTANTIATE_TEST_SUITE_P(Site, InstallationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(SiteTest, TheSiteAsItStandsHasNothingToWarnAbout) {
    Write({});
    CheckRun strict = Check({"--strict"});
    EXPECT_EQ(strict.exit, ormix_tool::kExitOk);
    EXPECT_EQ(strict.err, "");
    EXPECT_NE(strict.out.find("usable: 3 channels, 3 PADs, 4 LADs, 6 names"), std::string::npos)
        << strict.out;
}

TEST_F(SiteTest, StrictSaysWhyItFailsAndQuietPrintsOnlyTheProblems) {
    Write({{"CONFIG", "NbCanaux", "2"}});
    CheckRun strict = Check({"--strict", "--quiet"});
    EXPECT_EQ(strict.exit, ormix_tool::kExitFailure);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.ErrLines().back(),
              "ormix check: 1 warning, which fail the check with --strict");
    CheckRun quiet = Check({"--quiet"});
    EXPECT_EQ(quiet.exit, ormix_tool::kExitOk);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.ErrLines().size(), 1u) << quiet.err;
}

TEST_F(SiteTest, TheDocumentHoldsThePathsTheTreeTheWarningsAndTheError) {
    Write({{"Canal3.PAD1.LAD1", "NomLAD", "GATE2"}, {"Canal1", "Caracteristiques", "9600"}});
    CheckRun json = Check({"--json", "--strict"});
    EXPECT_EQ(json.exit, ormix_tool::kExitFailure);
    JsonValue d;
    ASSERT_TRUE(ParseJson(json.out, &d)) << json.out;
    EXPECT_EQ(d["configurationFile"].text, installation_.IniPathText());
    EXPECT_EQ(d["libraryDirectory"].text, installation_.LibraryDirectoryText());
    EXPECT_TRUE(d["usable"].boolean);
    EXPECT_TRUE(d["strictFailure"].boolean);
    EXPECT_FALSE(d["partial"].boolean);
    EXPECT_TRUE(d["error"].IsNull());
    const JsonValue &channel = d["channels"][0];
    EXPECT_EQ(channel["section"].text, "Canal1");
    EXPECT_EQ(channel["Caracteristiques"].text, "9600");
    EXPECT_EQ(channel["library"]["NomLib"].text, SimLibraryFileName());
    EXPECT_TRUE(channel["library"]["initialised"].boolean);
    EXPECT_EQ(channel["pads"][0]["lads"][0]["aliases"][1].text, "FRONT");
    ASSERT_EQ(d["warnings"].items.size(), 1u);
    const JsonValue &w = d["warnings"][0];
    EXPECT_EQ(w["section"].text, "Canal1.PAD1.LAD2");
    EXPECT_EQ(w["key"].text, "NomLAD");
    EXPECT_EQ(w["line"].number, 23);
    EXPECT_EQ(w["todo"].text, "give each LAD names of its own");

    Write({{"Canal2.PAD1.LAD1", "NomLAD", "DOORBELLS"}});
    ASSERT_TRUE(ParseJson(Check({"--json"}).out, &d));
    EXPECT_FALSE(d["usable"].boolean);
    EXPECT_EQ(d["error"]["where"].text, "Canal2.PAD1.LAD1 / NomLAD");
    EXPECT_EQ(d["error"]["code"].text, "0x8011");
}

// The library tries ALLUSERSPROFILE's file first, then the home one: when
// neither opens, both are named, also with ALLUSERSPROFILE unset.
TEST_F(SiteTest, AFileFoundNowhereNamesBothPlaces) {
    installation_.RemoveIni();
    std::string fallback = installation_.FallbackIniPath().string();
    CheckRun run = Check();
    EXPECT_EQ(run.exit, ormix_tool::kExitFailure);
    std::vector<std::string> lines = run.ErrLines();
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind(fallback + ": 0x8001 RC_NO_CONFIG_FILE: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "  no readable file at this path; " + installation_.IniPathText() +
                            " (from ALLUSERSPROFILE), which the library tries first, cannot be "
                            "opened either");
    EXPECT_NE(run.out.find("(" + installation_.IniPathText() + ", tried first, cannot be opened)"),
              std::string::npos)
        << run.out;

    platform::UnsetEnvironmentValue("ALLUSERSPROFILE");
    char separator = platform::PathSeparator();
    std::string first = std::string(separator == '/' ? "/etc/" : "\\") + "corvalinden" + separator +
                        "ormix" + separator + "ormix.ini";
    JsonValue document;
    ASSERT_TRUE(ParseJson(Check({"--json"}).out, &document));
    ASSERT_EQ(document["configurationFilesTried"].items.size(), 2u);
    EXPECT_EQ(document["configurationFilesTried"][0].text, first);
    EXPECT_EQ(document["configurationFilesTried"][1].text, fallback);
    EXPECT_EQ(document["error"]["code"].text, "0x8001");
}

TEST_F(SiteTest, SectionsOfAProtocolLibraryAreListedNotWarnedAbout) {
    Write({{"SIM7", "InitRc", "0"}});
    CheckRun run = Check({"--strict"});
    EXPECT_EQ(run.exit, ormix_tool::kExitOk) << run.err;
    EXPECT_NE(run.out.find("other sections      [SIM7] (not read by the library"),
              std::string::npos)
        << run.out;
}

// ------------------------------------------------ reading as the library does

// Every first key of every first section, as the tool sees the text, has
// the value the library's reading primitive gives; later ones are marked.
TEST(LintIniText, FindsTheValuesTheLibraryReads) {
    const std::string text =
        "\xEF\xBB\xBF"
        "top=1\r\n"
        "[ One ]\r\n"
        "  Key = first value  \r\n"
        "key=second\r\n"
        "; Key=comment\n"
        "Quoted=\"  sp  \"\n"
        "Half=\"a\" b\n"
        "Bare\n"
        "Bare=later\n"
        "[one]\n"
        "Other=hidden\n"
        "[Two] trailing\n"
        "Number=0x1F\n"
        "[Bra]ck]et]\n"
        "Deep=yes\n";
    TempDir dir;
    std::string path = dir.Child("t.ini").string();
    ASSERT_TRUE(WriteWholeFile(path, text));
    ormix_tool::IniText ini = ormix_tool::ReadIniText(path);
    ASSERT_TRUE(ini.opened);
    size_t checked = 0;
    for (const ormix_tool::IniSectionText &section : ini.sections) {
        for (const ormix_tool::IniKeyLine &key : section.keys) {
            if (section.line == 0 || !section.first || !key.first || key.name[0] == ';') continue;
            char value[64];
            platform::IniReadString(section.name.c_str(), key.name.c_str(), "(none)", value,
                                    sizeof value, path.c_str());
            std::string unquoted = key.value;
            if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"')
                unquoted = unquoted.substr(1, unquoted.size() - 2);
            EXPECT_EQ(value, key.hasValue ? unquoted : "(none)")
                << "[" << section.name << "] " << key.name;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6u);
    EXPECT_FALSE(ormix_tool::FindIniSection(ini, "ONE")->keys[1].first);
    EXPECT_FALSE(ini.sections[2].first);  // [one]
    EXPECT_EQ(ormix_tool::FindIniSection(ini, "Bra]ck]et")->keys[0].name, "Deep");
    EXPECT_EQ(ormix_tool::FindIniSection(ini, "Two")->keys[0].line, 13u);
}

// A large installation of unique names has nothing to warn about.
TEST(LintLargeFile, AWholeInstallationOfUniqueNamesHasNoWarning) {
    ConfigShape shape{64, 2, 8, 2};
    TempDir dir;
    std::string path = dir.Child("large.ini").string();
    ASSERT_TRUE(WriteWholeFile(path, GenerateChannelConfig(shape)));
    ormix_tool::LintReport report = ormix_tool::LintInstallation(path, {});
    EXPECT_TRUE(report.warnings.empty()) << ormix_tool::WarningLine(report.warnings.front());
}

TEST(LintNearestName, FindsLikelyMisspellingsOnly) {
    std::vector<std::string> keys = {"LAD", "NomLAD", "NbAlias", "NomAlias1"};
    EXPECT_EQ(ormix_tool::NearestName("NbAlais", keys), "NbAlias");
    EXPECT_EQ(ormix_tool::NearestName("nomlad", keys), "NomLAD");
    EXPECT_EQ(ormix_tool::NearestName("NomAlias", keys), "NomAlias1");
    EXPECT_EQ(ormix_tool::NearestName("Colour", keys), "");
    EXPECT_EQ(ormix_tool::NearestName("LID", keys), "LAD");
}

}  // namespace
}  // namespace ormix_test
