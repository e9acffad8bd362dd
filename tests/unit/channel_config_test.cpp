// Loading the trace directory and the configuration tree from the INI file.
// The table of configuration variants runs unchanged on every target.
#include "config/channel_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/ini_read.h"
#include "core/library_state.h"
#include "file_bytes.h"
#include "ormix.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {
namespace {

using ormix_test::TempDir;
using ormix_test::WriteWholeFile;

// An INI file as ordered sections of ordered keys, edited per case.
struct Key {
    std::string name;
    std::string value;
};
// Section and key order matter only for how the text looks; the expected results in this suite
// depend on the numbers in the section names, such as Canal1.PAD2.LAD1.
struct Section {
    std::string name;
    std::vector<Key> keys;
};
using Ini = std::vector<Section>;

// Keys are written as name=value without quoting or trimming, so blanks and quotes in a value
// reach the reader under test as they are. A key with an empty value gives "Index=", which is a
// different case from leaving the key out.
std::string Render(const Ini &ini) {
    std::string text;
    for (const Section &section : ini) {
        text += "[" + section.name + "]\n";
        for (const Key &key : section.keys) text += key.name + "=" + key.value + "\n";
        text += "\n";
    }
    return text;
}

// Two channels; the second has PAD 0 and LAD 0 and two aliases.
Ini BaseIni() {
    // Two keys are left out on purpose of the layout and the file still loads: Canal2 has no
    // Tconnexion, and Canal1.PAD2.LAD2 has no NbAlias, which counts as no aliases. PropagErrABMAT
    // is given as 0 because a missing key means 1, so the variants that expect 0 need this line.
    return {
        {"CONFIG", {{"PropagErrABMAT", "0"}, {"NbCanaux", "2"}}},
        {"Canal1",
         {{"Tcanal", "1"},
          {"Index", "11"},
          {"Tconnexion", "3"},
          {"Protocole", "5"},
          {"NbPAD", "2"}}},
        {"Canal1.PAD1", {{"PAD", "1"}, {"NbLAD", "1"}}},
        {"Canal1.PAD1.LAD1",
         {{"LAD", "10"}, {"NomLAD", "ONE"}, {"NbAlias", "1"}, {"NomAlias1", "ONEBIS"}}},
        {"Canal1.PAD2", {{"PAD", "2"}, {"NbLAD", "2"}}},
        {"Canal1.PAD2.LAD1", {{"LAD", "20"}, {"NomLAD", "TWO"}, {"NbAlias", "0"}}},
        {"Canal1.PAD2.LAD2", {{"LAD", "21"}, {"NomLAD", "THREE"}}},
        {"Canal2", {{"Tcanal", "2"}, {"Index", "22"}, {"Protocole", "6"}, {"NbPAD", "1"}}},
        {"Canal2.PAD1", {{"PAD", "0"}, {"NbLAD", "1"}}},
        {"Canal2.PAD1.LAD1",
         {{"LAD", "0"},
          {"NomLAD", "FOUR"},
          {"NbAlias", "2"},
          {"NomAlias1", "FOURA"},
          {"NomAlias2", "FOURB"}}},
    };
}

// An edit of the base file: a key set to a value, or removed (value null).
struct Edit {
    const char *section;
    const char *key;
    // Null and the empty string are two different edits: null takes the key out of the file, while
    // "" leaves it there with nothing after the equals sign.
    const char *value;
};

// Takes the file by value and returns the edited copy, so edits of one case cannot leak into the
// next. Edits are applied in order, and a later one sees the result of those before it.
Ini Apply(Ini ini, const std::vector<Edit> &edits) {
    for (const Edit &edit : edits) {
        Section *section = nullptr;
        for (Section &s : ini) {
            if (s.name == edit.section) section = &s;
        }
        if (section == nullptr) {
            ini.push_back({edit.section, {}});
            // The pointer is taken only after push_back, which may move all the sections to new
            // storage.
            section = &ini.back();
        }
        std::vector<Key> &keys = section->keys;
        auto it = keys.begin();
        while (it != keys.end() && it->name != edit.key) ++it;
        if (edit.value == nullptr) {
            // Removing a key that is not there is accepted and changes nothing.
            if (it != keys.end()) keys.erase(it);
        } else if (it != keys.end()) {
            // The value is replaced in place, so the key keeps its position in the section.
            it->value = edit.value;
        } else {
            keys.push_back({edit.key, edit.value});
        }
    }
    return ini;
}

// The configuration tree in walk order: channel "Tcanal/Index", its PAD
// numbers, their LAD numbers and their names as "name:aliasIndex".
std::string Picture(const TreeNode *node) {
    // Walks the siblings in a loop and goes down to the children by recursion. A null node gives
    // an empty text, so an empty tree and a node without children need no special case.
    std::string text;
    for (; node != nullptr; node = node->sibling) {
        if (!text.empty()) text += " ";
        switch (node->type) {
            case NODE_CHANNEL: {
                const ChannelRecord *r = static_cast<const ChannelRecord *>(node->record);
                text += std::to_string(r->Tcanal) + "/" + r->Index;
                break;
            }
            case NODE_PAD:
                text += std::to_string(static_cast<const PadRecord *>(node->record)->PAD);
                break;
            case NODE_LAD:
                text += std::to_string(static_cast<const LadRecord *>(node->record)->LAD);
                break;
            case NODE_NAME: {
                const NameRecord *r = static_cast<const NameRecord *>(node->record);
                text += std::string(r->name) + ":" + std::to_string(r->aliasIndex);
                break;
            }
            // An unexpected node type shows up as a question mark, which makes the comparison with
            // the expected picture fail visibly.
            default: text += "?"; break;
        }
        // Brackets are written even around nothing, so "1/11()" is a channel whose PADs were never
        // added. Names are leaves and get no brackets.
        if (node->type != NODE_NAME) text += "(" + Picture(node->firstChild) + ")";
    }
    return text;
}

// Each new node goes in front of its siblings, so every level reads backwards from the file: PAD 2
// before PAD 1, LAD 21 before LAD 20, and alias 1 before the name itself, which has index 0.
const char *const kChannelOne = "1/11(2(21(THREE:0) 20(TWO:0)) 1(10(ONEBIS:1 ONE:0)))";
const char *const kChannelTwo = "2/22(0(0(FOURB:2 FOURA:1 FOUR:0)))";
// The same order holds for the channels: the second one read is the root, and the first is its
// sibling.
const std::string kBoth = std::string(kChannelTwo) + " " + kChannelOne;

// The loader works on globals (ConfigTree, PropagErrABMAT, DirExe, IniFilePath), so the fixture
// puts them into a known state around each test and gives each test its own directory. The INI
// file does not exist until a test calls Write.
class ChannelConfigTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Zero switches the simulated allocation failure off. The tree is freed next, because a
        // load that finds one already there returns RC_FAILED.
        platform::FailAllocationAfter(0);
        FreeConfigTree();
        ResetLibraryState();
        path_ = dir_.Child("ormix.ini").string();
        // IniFilePath is a fixed array; the strict comparison leaves room for the terminator that
        // strcpy writes.
        ASSERT_LT(path_.size(), sizeof IniFilePath);
        std::strcpy(IniFilePath, path_.c_str());
    }
    void TearDown() override {
        // A test that ends early on a failed assertion may still have an allocation failure armed,
        // so it is switched off here as well.
        platform::FailAllocationAfter(0);
        FreeConfigTree();
    }
    // A failed ASSERT in here marks the test as failed but returns only from this helper; the test
    // body goes on.
    void Write(const std::string &text) { ASSERT_TRUE(WriteWholeFile(path_, text)); }
    std::string Tree() const { return Picture(ConfigTree.root); }
    std::string StoppedAt() const { return std::string(LastIniSection()) + "/" + LastIniKey(); }

    TempDir dir_;
    std::string path_;
};

// ------------------------------------------------------------ the variants

struct Variant {
    // Also becomes the name of the generated test, so it has to be unique and made of letters,
    // digits and underscores only.
    const char *name;
    std::vector<Edit> edits;
    uint16_t code;
    // A node is added once its own keys are accepted and before its children are counted. A bad
    // NbLAD in Canal1.PAD1 therefore leaves "1/11(1())", while a bad PAD number there leaves
    // "1/11()".
    std::string tree;       // what stays in the tree
    // The value is cut to 16 bits before it is judged, so 65537 counts as 1. It is also stored
    // before it is judged: 2 is refused with RC_BAD_CONFIG and yet found here afterwards.
    uint16_t propagErr;     // PropagErrABMAT afterwards
    // Not always the key at fault. Tcanal and Index are judged only after Protocole has been read,
    // so a channel type of 0 stops at Canal1/Protocole.
    const char *stoppedAt;  // the last section/key read
};

// These strings are built at start-up and copied into kVariants. Initialisation within a file runs
// from top to bottom, so they have to stay above the table.
const std::string kAll = kBoth;
const std::string kNone;

// clang-format off
const Variant kVariants[] = {
    {"Complete", {}, RC_OK, kAll, 0, "Canal2.PAD1.LAD1/NomAlias2"},
    {"OneChannelOfTwo", {{"CONFIG", "NbCanaux", "1"}}, RC_OK, kChannelOne, 0, "Canal1.PAD2.LAD2/NbAlias"},
    // CONFIG.
    {"ChannelCountMissing", {{"CONFIG", "NbCanaux", nullptr}}, RC_BAD_CONFIG, kNone, 0, "CONFIG/NbCanaux"},
    {"ChannelCountZero", {{"CONFIG", "NbCanaux", "0"}}, RC_BAD_COUNT, kNone, 0, "CONFIG/NbCanaux"},
    {"ChannelCountNegative", {{"CONFIG", "NbCanaux", "-1"}}, RC_BAD_COUNT, kNone, 0, "CONFIG/NbCanaux"},
    {"ChannelCount300", {{"CONFIG", "NbCanaux", "300"}}, RC_BAD_COUNT, kNone, 0, "CONFIG/NbCanaux"},
    {"ChannelCount1000", {{"CONFIG", "NbCanaux", "1000"}}, RC_BAD_CONFIG, kNone, 0, "CONFIG/NbCanaux"},
    {"PropagateMissingMeansOne", {{"CONFIG", "PropagErrABMAT", nullptr}}, RC_OK, kAll, 1, "Canal2.PAD1.LAD1/NomAlias2"},
    {"PropagateTwoRefusedButKept", {{"CONFIG", "PropagErrABMAT", "2"}}, RC_BAD_CONFIG, kNone, 2, "CONFIG/PropagErrABMAT"},
    {"PropagateLow16Bits", {{"CONFIG", "PropagErrABMAT", "65537"}}, RC_OK, kAll, 1, "Canal2.PAD1.LAD1/NomAlias2"},
    // Channel sections.
    {"ProtocolMissingBeforeTypeAndIndex",
     {{"Canal1", "Protocole", nullptr}, {"Canal1", "Tcanal", nullptr}, {"Canal1", "Index", nullptr}},
     RC_NO_PROTOCOL, kNone, 0, "Canal1/Protocole"},
    {"Protocol65535", {{"Canal1", "Protocole", "65535"}}, RC_NO_PROTOCOL, kNone, 0, "Canal1/Protocole"},
    {"Protocol99", {{"Canal1", "Protocole", "99"}}, RC_OK, kAll, 0, "Canal2.PAD1.LAD1/NomAlias2"},
    {"Protocol100", {{"Canal1", "Protocole", "100"}}, RC_BAD_PROTOCOL, kNone, 0, "Canal1/Protocole"},
    {"ProtocolLow16Bits", {{"Canal1", "Protocole", "65541"}}, RC_OK, kAll, 0, "Canal2.PAD1.LAD1/NomAlias2"},
    {"ChannelType0", {{"Canal1", "Tcanal", "0"}}, RC_BAD_CHANNEL, kNone, 0, "Canal1/Protocole"},
    {"ChannelType256IsZero", {{"Canal1", "Tcanal", "256"}}, RC_BAD_CHANNEL, kNone, 0, "Canal1/Protocole"},
    {"IndexMissing", {{"Canal1", "Index", nullptr}}, RC_BAD_CHANNEL, kNone, 0, "Canal1/Protocole"},
    {"IndexEmpty", {{"Canal1", "Index", ""}}, RC_BAD_CHANNEL, kNone, 0, "Canal1/Protocole"},
    {"PadCountMissing", {{"Canal1", "NbPAD", nullptr}}, RC_BAD_COUNT, "1/11()", 0, "Canal1/NbPAD"},
    {"PadCount256", {{"Canal1", "NbPAD", "256"}}, RC_BAD_COUNT, "1/11()", 0, "Canal1/NbPAD"},
    // PAD sections.
    {"PadMissing", {{"Canal1.PAD1", "PAD", nullptr}}, RC_BAD_PAD, "1/11()", 0, "Canal1.PAD1/PAD"},
    {"Pad256", {{"Canal1.PAD1", "PAD", "256"}}, RC_BAD_PAD, "1/11()", 0, "Canal1.PAD1/PAD"},
    {"PadNegative", {{"Canal1.PAD1", "PAD", "-1"}}, RC_BAD_PAD, "1/11()", 0, "Canal1.PAD1/PAD"},
    {"LadCountMissing", {{"Canal1.PAD1", "NbLAD", nullptr}}, RC_BAD_COUNT, "1/11(1())", 0, "Canal1.PAD1/NbLAD"},
    {"LadCount0", {{"Canal1.PAD1", "NbLAD", "0"}}, RC_BAD_COUNT, "1/11(1())", 0, "Canal1.PAD1/NbLAD"},
    // LAD sections.
    {"LadMissing", {{"Canal1.PAD1.LAD1", "LAD", nullptr}}, RC_BAD_LAD, "1/11(1())", 0, "Canal1.PAD1.LAD1/LAD"},
    {"Lad256", {{"Canal1.PAD1.LAD1", "LAD", "256"}}, RC_BAD_LAD, "1/11(1())", 0, "Canal1.PAD1.LAD1/LAD"},
    {"NameMissing", {{"Canal1.PAD1.LAD1", "NomLAD", nullptr}}, RC_BAD_NAME, "1/11(1(10()))", 0, "Canal1.PAD1.LAD1/NomLAD"},
    {"NameEmpty", {{"Canal1.PAD1.LAD1", "NomLAD", ""}}, RC_BAD_NAME, "1/11(1(10()))", 0, "Canal1.PAD1.LAD1/NomLAD"},
    {"NameOfEight", {{"Canal1.PAD1.LAD1", "NomLAD", "ABCDEFGH"}}, RC_OK,
     std::string(kChannelTwo) + " 1/11(2(21(THREE:0) 20(TWO:0)) 1(10(ONEBIS:1 ABCDEFGH:0)))", 0, "Canal2.PAD1.LAD1/NomAlias2"},
    {"NameOfNine", {{"Canal1.PAD1.LAD1", "NomLAD", "ABCDEFGHI"}}, RC_BAD_NAME, "1/11(1(10()))", 0, "Canal1.PAD1.LAD1/NomLAD"},
    {"LongNameCutToNine", {{"Canal1.PAD1.LAD1", "NomLAD", "ABCDEFGHIJKLMNOP"}}, RC_BAD_NAME, "1/11(1(10()))", 0, "Canal1.PAD1.LAD1/NomLAD"},
    // The profile functions drop the closing quote as the last character of
    // the 10-byte read: a quoted name of nine arrives as its first eight.
    {"QuotedNameOfNineReadsAsEight", {{"Canal1.PAD1.LAD1", "NomLAD", "\"ABCDEFGHI\""}}, RC_OK,
     std::string(kChannelTwo) + " 1/11(2(21(THREE:0) 20(TWO:0)) 1(10(ONEBIS:1 ABCDEFGH:0)))", 0, "Canal2.PAD1.LAD1/NomAlias2"},
    {"AliasCountTwoWithOneAlias", {{"Canal1.PAD1.LAD1", "NbAlias", "2"}}, RC_BAD_NAME,
     "1/11(1(10(ONEBIS:1 ONE:0)))", 0, "Canal1.PAD1.LAD1/NomAlias2"},
    {"AliasCount256", {{"Canal1.PAD1.LAD1", "NbAlias", "256"}}, RC_BAD_COUNT, "1/11(1(10(ONE:0)))", 0, "Canal1.PAD1.LAD1/NbAlias"},
    {"AliasCountNegative", {{"Canal1.PAD1.LAD1", "NbAlias", "-1"}}, RC_BAD_COUNT, "1/11(1(10(ONE:0)))", 0, "Canal1.PAD1.LAD1/NbAlias"},
    {"AliasOfNine", {{"Canal1.PAD1.LAD1", "NomAlias1", "ABCDEFGHI"}}, RC_BAD_NAME, "1/11(1(10(ONE:0)))", 0, "Canal1.PAD1.LAD1/NomAlias1"},
    {"LongAliasCutToNineteen", {{"Canal1.PAD1.LAD1", "NomAlias1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}}, RC_BAD_NAME,
     "1/11(1(10(ONE:0)))", 0, "Canal1.PAD1.LAD1/NomAlias1"},
    // An error in the second channel keeps the first one whole, and the
    // second as far as it got.
    {"ErrorInSecondChannel", {{"Canal2.PAD1.LAD1", "NomLAD", nullptr}}, RC_BAD_NAME,
     "2/22(0(0())) " + std::string(kChannelOne), 0, "Canal2.PAD1.LAD1/NomLAD"},
    {"ProtocolErrorInSecondChannel", {{"Canal2", "Protocole", "100"}}, RC_BAD_PROTOCOL, kChannelOne, 0, "Canal2/Protocole"},
};
// clang-format on

class ChannelConfigVariantTest : public ChannelConfigTest,
                                 public ::testing::WithParamInterface<Variant> {};

TEST_P(ChannelConfigVariantTest, LoadsOrStopsWhereTheFileIsWrong) {
    const Variant &v = GetParam();
    Write(Render(Apply(BaseIni(), v.edits)));
    // The file has no DIR section, and that is no error. This call comes before the load so that
    // StoppedAt below reports the keys of the load.
    EXPECT_EQ(ReadDirExe(), RC_OK);
    EXPECT_EQ(LoadChannelConfig(), v.code);
    EXPECT_EQ(Tree(), v.tree);
    EXPECT_EQ(PropagErrABMAT, v.propagErr);
    EXPECT_EQ(StoppedAt(), v.stoppedAt);
}

INSTANTIATE_TEST_SUITE_P(Variants, ChannelConfigVariantTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant> &info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------ the rest

TEST_F(ChannelConfigTest, RecordsHoldWhatTheFileSaysAndZeroElsewhere) {
    // One channel and one PAD make the root and its first child the nodes described first in the
    // file; with more of them, the last one read would be in front. The Index value checks that
    // outer blanks are dropped and the inner one is kept.
    Write(Render(Apply(BaseIni(), {{"CONFIG", "NbCanaux", "1"},
                                   {"Canal1", "Index", "  7 COM  "},
                                   {"Canal1", "NbPAD", "1"}})));
    ASSERT_EQ(LoadChannelConfig(), RC_OK);
    ChannelRecord expected;
    // The records are compared as raw bytes, padding included, so the expected one is cleared
    // before its fields are set. Any field the loader leaves unset must then be zero.
    std::memset(&expected, 0, sizeof expected);
    expected.Tcanal = 1;
    std::strcpy(expected.Index, "7 COM");
    expected.Tconnexion = 3;
    expected.Protocole = 5;
    const TreeNode *channel = ConfigTree.root;
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(std::memcmp(channel->record, &expected, sizeof expected), 0);

    PadRecord pad;
    std::memset(&pad, 0, sizeof pad);
    pad.PAD = 1;
    EXPECT_EQ(std::memcmp(channel->firstChild->record, &pad, sizeof pad), 0);
    LadRecord lad;
    std::memset(&lad, 0, sizeof lad);
    lad.LAD = 10;
    EXPECT_EQ(std::memcmp(channel->firstChild->firstChild->record, &lad, sizeof lad), 0);
}

TEST_F(ChannelConfigTest, ConnectionTypeDefaultsToOne) {
    Write(
        Render(Apply(BaseIni(), {{"CONFIG", "NbCanaux", "1"}, {"Canal1", "Tconnexion", nullptr}})));
    ASSERT_EQ(LoadChannelConfig(), RC_OK);
    // With NbCanaux at 1 the root is Canal1, the channel whose key was removed.
    uint16_t connection = static_cast<const ChannelRecord *>(ConfigTree.root->record)->Tconnexion;
    EXPECT_EQ(connection, 1);
}

TEST_F(ChannelConfigTest, SecondRunAfterAPartialLoadFindsTheTreeInUse) {
    Write(Render(Apply(BaseIni(), {{"Canal2.PAD1", "PAD", nullptr}})));
    ASSERT_EQ(LoadChannelConfig(), RC_BAD_PAD);
    std::string before = Tree();
    // Canal2 itself was accepted and is in front; only its PAD is missing.
    ASSERT_EQ(before, "2/22() " + std::string(kChannelOne));
    // Even with the file repaired, and PropagErrABMAT left alone.
    Write(Render(Apply(BaseIni(), {{"CONFIG", "PropagErrABMAT", "1"}})));
    // Neither the 0 of the first load nor the 1 now in the file, so a second run that got as far
    // as reading CONFIG would show.
    PropagErrABMAT = 9;
    EXPECT_EQ(LoadChannelConfig(), RC_FAILED);
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(PropagErrABMAT, 9);
}

TEST_F(ChannelConfigTest, ConfigErrorBeforeAnyChannelLetsASecondRunSucceed) {
    Write(Render(Apply(BaseIni(), {{"CONFIG", "NbCanaux", "0"}})));
    // An error in CONFIG comes before the first node is added. The tree is still empty, so the
    // next load is not refused and no FreeConfigTree is needed in between.
    ASSERT_EQ(LoadChannelConfig(), RC_BAD_COUNT);
    Write(Render(BaseIni()));
    EXPECT_EQ(LoadChannelConfig(), RC_OK);
    EXPECT_EQ(Tree(), kBoth);
}

// The four work buffers come first; after them every allocation belongs to
// the tree, and running out there is a count error with the tree kept as
// far as it was built. The last one is the block the finished tree moves
// into: without it the tree stays where it was built.
TEST_F(ChannelConfigTest, RunningOutOfMemory) {
    Write(Render(BaseIni()));
    platform::FailAllocationAfter(0);
    ASSERT_EQ(LoadChannelConfig(), RC_OK);
    // Taken right after one complete load, as the loop below uses it as the number of allocations
    // such a load makes.
    uint32_t needed = platform::AllocationsAttempted();
    FreeConfigTree();
    ASSERT_GT(needed, 4u);

    std::string previous;
    for (uint32_t n = 1; n <= needed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        // A value the file does not contain: if it is still 7 after the load, the loader gave up
        // before storing PropagErrABMAT.
        PropagErrABMAT = 7;
        platform::FailAllocationAfter(n);
        uint16_t code = LoadChannelConfig();
        platform::FailAllocationAfter(0);
        // While the work buffers are being allocated nothing has been read from the file or added
        // to the tree, so both globals are untouched.
        if (n <= 4) {
            EXPECT_EQ(code, RC_NO_RESOURCE);
            EXPECT_EQ(PropagErrABMAT, 7);
            EXPECT_EQ(Tree(), "");
        } else if (n == needed) {
            // Losing only the final block is not reported: the load succeeds and the tree is
            // complete.
            EXPECT_EQ(code, RC_OK);
            EXPECT_EQ(Tree(), kBoth);
        } else {
            EXPECT_EQ(code, RC_BAD_COUNT);
            EXPECT_EQ(PropagErrABMAT, 0);
            // A failure later in the file keeps at least as many nodes.
            std::string tree = Tree();
            // The length of the picture stands in for the number of nodes, since each added node
            // adds text. Equal lengths are allowed because not every allocation has to add a
            // visible node.
            EXPECT_GE(tree.size(), previous.size());
            previous = tree;
        }
        // Without this the next round would find the tree in use and return RC_FAILED instead of
        // reaching its own failing allocation.
        FreeConfigTree();
    }
}

TEST_F(ChannelConfigTest, TraceDirectoryReadAsWritten) {
    std::string text = Render(BaseIni());
    Write(text + "[DIR]\nDirExe=C:\\trace\n");
    EXPECT_EQ(ReadDirExe(), RC_OK);
    EXPECT_STREQ(DirExe, "C:\\trace");
    // The second read starts with the directory of the first still in DirExe, so the empty result
    // shows that a missing key clears the old value.
    Write(text);
    EXPECT_EQ(ReadDirExe(), RC_OK);
    EXPECT_STREQ(DirExe, "");
    Write(text + "[DIR]\nDirExe=" + std::string(400, 'd') + "\n");
    EXPECT_EQ(ReadDirExe(), RC_OK);
    // The 400 characters are cut to 259 and the call still returns RC_OK, so a caller is not told
    // about the cut.
    EXPECT_EQ(std::string(DirExe), std::string(259, 'd'));
}

TEST_F(ChannelConfigTest, TraceDirectoryUnchangedWithoutFileOrMemory) {
    std::strcpy(DirExe, "kept");
    // Nothing has been written yet, so the path in IniFilePath names no file.
    EXPECT_EQ(ReadDirExe(), RC_NO_CONFIG_FILE);
    EXPECT_STREQ(DirExe, "kept");

    Write("[DIR]\nDirExe=new\n");
    // Either of the first two allocations may fail, and DirExe must not have been changed by then
    // in either case.
    for (uint32_t n = 1; n <= 2; ++n) {
        platform::FailAllocationAfter(n);
        EXPECT_EQ(ReadDirExe(), RC_NO_RESOURCE);
        platform::FailAllocationAfter(0);
        EXPECT_STREQ(DirExe, "kept");
    }
    // The same file is read without trouble once memory is available, so the failures above came
    // from the allocations alone.
    EXPECT_EQ(ReadDirExe(), RC_OK);
    EXPECT_STREQ(DirExe, "new");
}

}  // namespace
}  // namespace ormix
