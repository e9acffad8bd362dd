// The broken sites of the check's table through the built programs: the
// ormix tool prints each case's line and exits as it should, with and
// without --strict, and the built library, loaded by path on the same file,
// returns the case's code and holds the tree the tool's document shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "broken_sites.h"
#include "built_program.h"
#include "installation.h"
#include "json_value.h"
#include "ormix.h"
#include "ormix_library.h"
#include "sim_log.h"

namespace ormix_test {
namespace {

// A node of the configuration tree, with its children.
struct Node {
    std::string text;
    std::vector<Node> children;
};

std::string TreeText(const std::vector<Node> &nodes, const std::string &indent = "") {
    std::string text;
    for (const Node &node : nodes) {
        text += indent + node.text + "\n" + TreeText(node.children, indent + "  ");
    }
    return text;
}

void Reverse(std::vector<Node> *nodes) {
    std::reverse(nodes->begin(), nodes->end());
    for (Node &node : *nodes) Reverse(&node.children);
}

std::string Text(const std::vector<uint8_t> &record, size_t offset, size_t size) {
    const char *start = reinterpret_cast<const char *>(record.data() + offset);
    return std::string(start, strnlen(start, size));
}

// The configuration tree as usDump hands it out, each level in file order
// (the tree holds every level in the reverse of the file's).
std::vector<Node> DumpedTree(OrmixLibrary &ormix, uint16_t session) {
    std::vector<Node> channels;
    uint16_t position = 1;
    while (position != 0) {
        std::vector<uint8_t> record(128);
        uint16_t length = static_cast<uint16_t>(record.size());
        if (ormix.usDump(2, session, &position, &length, record.data()) != RC_OK) break;
        record.resize(length);
        if (length == ORMIX_CHANNEL_RECORD_SIZE) {
            unsigned protocol = record[43] | (record[44] << 8);
            channels.push_back({"channel " + std::to_string(record[0]) + " \"" +
                                    Text(record, 1, 40) + "\" " + std::to_string(protocol),
                                {}});
        } else if (length == ORMIX_PAD_RECORD_SIZE && !channels.empty()) {
            channels.back().children.push_back({"PAD " + std::to_string(record[0]), {}});
        } else if (length == ORMIX_LAD_RECORD_SIZE && !channels.empty() &&
                   !channels.back().children.empty()) {
            channels.back().children.back().children.push_back(
                {"LAD " + std::to_string(record[0]), {}});
        } else if (length == ORMIX_NAME_RECORD_SIZE && !channels.empty() &&
                   !channels.back().children.empty() &&
                   !channels.back().children.back().children.empty()) {
            channels.back().children.back().children.back().children.push_back(
                {Text(record, 2, 9), {}});
        }
    }
    Reverse(&channels);
    return channels;
}

std::vector<Node> DocumentTree(const JsonValue &document) {
    std::vector<Node> channels;
    for (const JsonValue &c : document["channels"].items) {
        Node channel{"channel " + std::to_string(static_cast<int>(c["Tcanal"].number)) + " \"" +
                         c["Index"].text + "\" " +
                         std::to_string(static_cast<int>(c["Protocole"].number)),
                     {}};
        for (const JsonValue &p : c["pads"].items) {
            Node pad{"PAD " + std::to_string(static_cast<int>(p["PAD"].number)), {}};
            for (const JsonValue &l : p["lads"].items) {
                Node lad{"LAD " + std::to_string(static_cast<int>(l["LAD"].number)), {}};
                if (!l["NomLAD"].text.empty()) lad.children.push_back({l["NomLAD"].text, {}});
                for (const JsonValue &alias : l["aliases"].items) {
                    lad.children.push_back({alias.text, {}});
                }
                pad.children.push_back(lad);
            }
            channel.children.push_back(pad);
        }
        channels.push_back(channel);
    }
    return channels;
}

class BuiltSiteTest : public ::testing::TestWithParam<SiteCase> {
   protected:
    void SetUp() override { ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName())); }
    Installation installation_;
};

TEST_P(BuiltSiteTest, TheToolAndTheLibraryAgree) {
    const SiteCase &c = GetParam();
    ASSERT_TRUE(installation_.WriteIni(RenderIni(SiteIni(), c.edits) + c.extra));

    ProgramRun plain = RunBuiltProgram("ormix", {"check"});
    EXPECT_EQ(plain.exitCode, c.exit) << plain.err;
    std::vector<std::string> lines = plain.ErrLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
        << "wanted: " << c.line << "\nin:\n"
        << plain.err;
    EXPECT_EQ(RunBuiltProgram("ormix", {"check", "--strict"}).exitCode, c.strictExit);
    ProgramRun json = RunBuiltProgram("ormix", {"check", "--json"});
    JsonValue document;
    ASSERT_TRUE(ParseJson(json.out, &document)) << json.out;

    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load()) << ormix.Error();
    uint16_t propagErr = 0;
    ASSERT_EQ(ormix.InitOrmix(0, 0, &propagErr), c.libraryCode);
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(c.libraryCode));
    EXPECT_EQ(document["error"].IsNull() ? "0x0000" : document["error"]["code"].text, code);
    // usDump hands the tree out to a session: one on the first LAD name of a
    // usable channel. A failed initialisation, or no usable channel, hands
    // out nothing more.
    std::string name;
    for (const JsonValue &channel : document["channels"].items) {
        if (name.empty() && channel["usable"].boolean) {
            name = channel["pads"][0]["lads"][0]["NomLAD"].text;
        }
    }
    if (c.libraryCode != RC_OK || name.empty()) return;
    uint16_t session = 0;
    uint8_t lad = 0;
    ASSERT_EQ(ormix.OuvrirSession("CHECK", name.c_str(), &session, &lad), RC_OK) << name;
    EXPECT_EQ(TreeText(DumpedTree(ormix, session)), TreeText(DocumentTree(document)));
}

INSTANTIATE_TEST_SUITE_P(Site, BuiltSiteTest, ::testing::ValuesIn(SiteCases()),
                         [](const ::testing::TestParamInfo<SiteCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ormix_test
