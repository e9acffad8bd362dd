// ormix check on the mistakes integrators make on a three-channel site: a
// table of installations, each with the exact line the tool prints and its
// exit status with and without --strict, and the code and tree the library
// itself gives for the same file, which the warnings must leave as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "broken_sites.h"
#include "check/ini_text.h"
#include "check/lint.h"
#include "check_run.h"
#include "commands.h"
#include "core/library_state.h"
#include "file_bytes.h"
#include "generated_config.h"
#include "ini_edit.h"
#include "installation.h"
#include "json_value.h"
#include "ormix.h"
#include "platform/platform.h"
#include "sim_log.h"
#include "test_platform.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;

// The configuration tree the library built, each level in file order.
std::string LibraryTree() {
    // Each sibling chain is walked from its head to null and then reversed, since the chain is
    // taken to hold the last entry of the file first. A null head gives an empty vector, so a
    // channel without PADs or a PAD without LADs simply adds no lines.
    auto inFileOrder = [](const ormix::TreeNode *first) {
        std::vector<const ormix::TreeNode *> nodes;
        for (const ormix::TreeNode *n = first; n != nullptr; n = n->sibling) nodes.push_back(n);
        std::reverse(nodes.begin(), nodes.end());
        return nodes;
    };
    std::string text;
    for (const ormix::TreeNode *c : inFileOrder(ormix::ConfigTree.root)) {
        const auto *channel = static_cast<const ormix::ChannelRecord *>(c->record);
        // The name fields are fixed arrays, so strnlen stops at the field size when a name fills
        // its array with no terminating zero.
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
                    // Every name record of a LAD goes on the LAD's own line, each after one space.
                    // DocumentTree has to reach the same order from NomLAD followed by the
                    // aliases.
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
    // The text must match LibraryTree character for character, because the two strings are
    // compared whole. A change to the layout of one needs the same change in the other.
    std::string text;
    for (const JsonValue &c : document["channels"].items) {
        // The casts to int make to_string print whole numbers, as it does for the integer fields
        // on the library side.
        text += "channel " + std::to_string(static_cast<int>(c["Tcanal"].number)) + " \"" +
                c["Index"].text + "\" " + std::to_string(static_cast<int>(c["Protocole"].number)) +
                "\n";
        for (const JsonValue &p : c["pads"].items) {
            text += "  PAD " + std::to_string(static_cast<int>(p["PAD"].number)) + "\n";
            for (const JsonValue &l : p["lads"].items) {
                text += "    LAD " + std::to_string(static_cast<int>(l["LAD"].number));
                // A LAD without a name must add nothing here, not even the space, because
                // LibraryTree prints nothing for a LAD without name records.
                if (!l["NomLAD"].text.empty()) text += " " + l["NomLAD"].text;
                for (const JsonValue &alias : l["aliases"].items) text += " " + alias.text;
                text += "\n";
            }
        }
    }
    return text;
}

// gtest builds a new fixture object for each test, so every test starts with its own
// installation_. SetUp puts the simulated protocol library in place, and the test then writes the
// configuration file it needs. When the assertion in SetUp fails, gtest doesn't run the test body.
class SiteTest : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName())); }
    // Every call starts again from SiteIni(), so the edits of an earlier Write in the same test
    // are gone after the next one. The extra text goes in unchanged after the rendered file, which
    // lets a case add lines that an edit can't express.
    void Write(const std::vector<Edit> &edits, const std::string &extra = "") {
        ASSERT_TRUE(installation_.WriteIni(RenderIni(SiteIni(), edits) + extra));
    }
    Installation installation_;
};

// Joins the site fixture with a SiteCase parameter, so both TEST_P bodies below run once for each
// entry of SiteCases().
class InstallationTest : public SiteTest, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(InstallationTest, PrintsItsLineAndExitsAsItShould) {
    const SiteCase &c = GetParam();
    Write(c.edits, c.extra);
    CheckRun plain = Check();
    EXPECT_EQ(plain.exit, c.exit) << plain.err;
    std::vector<std::string> lines = plain.ErrLines();
    // The wanted line must equal one whole line of the error output. Other lines may stand beside
    // it, since one mistake can lead to several messages.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
        << "wanted: " << c.line << "\nin:\n"
        << plain.err;
    CheckRun strict = Check({"--strict"});
    EXPECT_EQ(strict.exit, c.strictExit) << strict.err;
    // With --strict the exit status and the error output may differ, but the standard output must
    // stay the same.
    EXPECT_EQ(strict.out, plain.out);
}

TEST_P(InstallationTest, TheLibraryLoadsItAsBeforeAndAsTheDocumentSays) {
    const SiteCase &c = GetParam();
    Write(c.edits, c.extra);
    CheckRun json = Check({"--json"});
    EXPECT_EQ(json.err, "");
    JsonValue document;
    ASSERT_TRUE(ParseJson(json.out, &document)) << json.out;
    // The line is a warning, the error, a later error or a channel's
    // problem, or one of the lines under the last three.
    bool listed = false;
    // Rebuilds the printed form of an item before comparing: a detail is indented by two spaces
    // and a reach follows "  effect: ". A detail of "x" therefore matches the line "  x", while
    // the main text is compared as it is.
    auto lists = [&c](const JsonValue &item) {
        return item["text"].text == c.line || "  " + item["detail"].text == c.line ||
               "  effect: " + item["reach"].text == c.line;
    };
    listed = lists(document["error"]);
    for (const char *list : {"warnings", "problems", "laterErrors"}) {
        for (const JsonValue &item : document[list].items) listed = listed || lists(item);
    }
    EXPECT_TRUE(listed) << json.out;

    // The library's own initialisation on the same file, in this process.
    ormix::ResolveFileLocations();
    uint16_t propagErr = 0;
    // This must come before LibraryTree(), which reads the global ConfigTree that the
    // initialisation fills. The tree is compared for failing cases too, so the document must show
    // what the library had built when it stopped.
    EXPECT_EQ(InitOrmix(0, 0, &propagErr), c.libraryCode);
    EXPECT_EQ(DocumentTree(document), LibraryTree());
    // A null error stands for success and is written as "0x0000", which is also what the format
    // below makes of code 0.
    std::string code = document["error"].IsNull() ? "0x0000" : document["error"]["code"].text;
    // Four hex digits after "0x" and the terminating zero take seven bytes, so eight are enough
    // for a 16-bit code such as 0x8011.
    char expected[8];
    std::snprintf(expected, sizeof expected, "0x%04X", static_cast<unsigned>(c.libraryCode));
    EXPECT_EQ(code, expected);
}

INSTANTIATE_TEST_SUITE_P(Site, InstallationTest, ::testing::ValuesIn(SiteCases()),
                         [](const ::testing::TestParamInfo<SiteCase> &info) {
                             // The case name becomes part of the test name, so it must be unique
                             // in the table and hold only letters, digits and underscores, as
                             // gtest requires.
                             return std::string(info.param.name);
                         });

TEST_F(SiteTest, TheSiteAsItStandsHasNothingToWarnAbout) {
    // With no edits this is the base site of all the cases. A warning here would also upset the
    // tests below that count warnings after an edit.
    Write({});
    CheckRun strict = Check({"--strict"});
    EXPECT_EQ(strict.exit, ormix_tool::kExitOk);
    EXPECT_EQ(strict.err, "");
    EXPECT_NE(strict.out.find("usable: 3 channels, 3 PADs, 4 LADs, 6 names"), std::string::npos)
        << strict.out;
}

TEST_F(SiteTest, StrictSaysWhyItFailsAndQuietPrintsOnlyTheProblems) {
    // The site has three channels, so a count of 2 gives exactly one warning and leaves the
    // configuration usable.
    Write({{"CONFIG", "NbCanaux", "2"}});
    CheckRun strict = Check({"--strict", "--quiet"});
    EXPECT_EQ(strict.exit, ormix_tool::kExitFailure);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.ErrLines().back(),
              "ormix check: 1 warning, which fail the check with --strict");
    CheckRun quiet = Check({"--quiet"});
    EXPECT_EQ(quiet.exit, ormix_tool::kExitOk);
    EXPECT_EQ(quiet.out, "");
    // Without --strict the summary line is absent, and the warning is the only line left.
    EXPECT_EQ(quiet.ErrLines().size(), 1u) << quiet.err;
}

TEST_F(SiteTest, TheDocumentHoldsThePathsTheTreeTheWarningsAndTheError) {
    // The edit is in Canal3, but the one warning is expected at Canal1.PAD1.LAD2, the other LAD
    // concerned. The changed Caracteristiques must come through as text and add no warning of its
    // own.
    Write({{"Canal3.PAD1.LAD1", "NomLAD", "GATE2"}, {"Canal1", "Caracteristiques", "9600"}});
    CheckRun json = Check({"--json", "--strict"});
    EXPECT_EQ(json.exit, ormix_tool::kExitFailure);
    JsonValue d;
    ASSERT_TRUE(ParseJson(json.out, &d)) << json.out;
    EXPECT_EQ(d["configurationFile"].text, installation_.IniPathText());
    EXPECT_EQ(d["libraryDirectory"].text, installation_.LibraryDirectoryText());
    // The file stays usable while strictFailure is set: --strict changes the verdict of the check,
    // not whether the library can load the site.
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
    // This counts lines of the rendered file, so adding or removing a line above that key in
    // SiteIni() moves the number.
    EXPECT_EQ(w["line"].number, 23);
    EXPECT_EQ(w["todo"].text, "give each LAD names of its own");

    // The second document is parsed into the same d, so channel and w from the first must not be
    // used from here on.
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
    // rfind with position 0 can match only at the start, so this tests for a prefix. The first
    // line names the home file, the last one tried, and the next line names the one tried before
    // it.
    EXPECT_EQ(lines[0].rfind(fallback + ": 0x8001 RC_NO_CONFIG_FILE: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "  no readable file at this path; " + installation_.IniPathText() +
                            " (from ALLUSERSPROFILE), which the library tries first, cannot be "
                            "opened either");
    EXPECT_NE(run.out.find("(" + installation_.IniPathText() + ", tried first, cannot be opened)"),
              std::string::npos)
        << run.out;

    // Done after the checks above, which expect the path taken from ALLUSERSPROFILE. The tool must
    // now fall back to a fixed place, under /etc/ or at the root of the current drive, and this
    // test needs no file to exist there.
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

// On Windows only a reserved name such as NUL is a device, and no file
// system query sees it: without asking the system it reads as missing.
TEST_F(SiteTest, ADeviceGivenAsTheFileIsNamedAsADevice) {
    // Reading /dev/zero never reaches an end, so the tool has to recognise the device instead of
    // reading it through.
    const std::string device = platform::PathSeparator() == '/' ? "/dev/zero" : "NUL";
    CheckRun run = Check({device});
    EXPECT_EQ(run.exit, ormix_tool::kExitFailure);
    EXPECT_NE(run.err.find("a device, not a file"), std::string::npos) << run.err;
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
    // Mixes the awkward forms: a byte order mark, a key before any section, both line endings,
    // padded names, repeats differing only in case, whole and partial quotes, a key without "=",
    // text after a header and brackets inside a name.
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
            // The tool keeps the quotes and the library drops a pair that encloses the whole
            // value. "  sp  " loses its quotes but keeps its spaces, while "a" b stays whole
            // because it doesn't end in a quote. The size test keeps a single quote character from
            // counting as a pair.
            std::string unquoted = key.value;
            if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"')
                unquoted = unquoted.substr(1, unquoted.size() - 2);
            // A key without "=" reads as if it were absent, so Bare gives the default even though
            // a later Bare has a value.
            EXPECT_EQ(value, key.hasValue ? unquoted : "(none)")
                << "[" << section.name << "] " << key.name;
            ++checked;
        }
    }
    // The six are Key, Quoted, Half, Bare, Number and Deep. The count keeps the loop from passing
    // when the parser finds too few keys.
    EXPECT_EQ(checked, 6u);
    EXPECT_FALSE(ormix_tool::FindIniSection(ini, "ONE")->keys[1].first);
    // Index 0 is the part before the first header and 1 is [ One ], so 2 is the repeat that
    // differs only in case.
    EXPECT_FALSE(ini.sections[2].first);  // [one]
    // The section name runs to the last "]" on the line, not the first.
    EXPECT_EQ(ormix_tool::FindIniSection(ini, "Bra]ck]et")->keys[0].name, "Deep");
    EXPECT_EQ(ormix_tool::FindIniSection(ini, "Two")->keys[0].line, 13u);
}

// A large installation of unique names has nothing to warn about.
TEST(LintLargeFile, AWholeInstallationOfUniqueNamesHasNoWarning) {
    ConfigShape shape{32, 2, 4, 2};
    TempDir dir;
    std::string path = dir.Child("large.ini").string();
    ASSERT_TRUE(WriteWholeFile(path, GenerateChannelConfig(shape)));
    ormix_tool::LintReport report = ormix_tool::LintInstallation(path, {}, {});
    // gtest evaluates the streamed message only when the expectation fails, so front() isn't
    // called on an empty list.
    EXPECT_TRUE(report.warnings.empty()) << ormix_tool::WarningLine(report.warnings.front());
}

TEST(LintNearestName, FindsLikelyMisspellingsOnly) {
    std::vector<std::string> keys = {"LAD", "NomLAD", "NbAlias", "NomAlias1"};
    // Two swapped letters still count as near. The cases below cover a difference in case only,
    // one missing character, a name too far from all of them, which gives an empty string, and one
    // wrong letter in a name of three.
    EXPECT_EQ(ormix_tool::NearestName("NbAlais", keys), "NbAlias");
    EXPECT_EQ(ormix_tool::NearestName("nomlad", keys), "NomLAD");
    // NbAlias is close as well, but NomAlias1 is only one character away, so the nearest must win
    // and not the first that is near enough.
    EXPECT_EQ(ormix_tool::NearestName("NomAlias", keys), "NomAlias1");
    EXPECT_EQ(ormix_tool::NearestName("Colour", keys), "");
    EXPECT_EQ(ormix_tool::NearestName("LID", keys), "LAD");
}

}  // namespace
}  // namespace ormix_test
