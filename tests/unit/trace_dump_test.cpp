// The trace file written in one pass holds exactly the bytes of the literal
// n-th-node walk, in the layout a reader decodes by marker.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/library_state.h"
#include "file_bytes.h"
#include "literal_dump.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "trace/trace.h"
#include "tree_fixture.h"

namespace ormix {
namespace {

// Fills the configuration and session trees through the building calls, runs DumpTrees, reads the
// file back and compares it with an independent rendering of the same trees. SetUp must point
// DirExe at a private temporary directory before a dump, because DumpTrees takes its destination
// from that global. Fixed-size cases pin the layout, a seeded random case covers mixed shapes, and
// the remaining tests cover empty trees, path building and failures, where DumpTrees returns 1
// instead of 0.
class TraceDumpTest : public test::TreeTest {
   protected:
    void SetUp() override {
        test::TreeTest::SetUp();
        ResetLibraryState();
        // The final separator has to be supplied here: DumpTrees appends the file name to DirExe
        // as it stands.
        std::string dir = dir_.str() + platform::PathSeparator();
        // Written after both resets, so nothing they do to library state can replace the test's
        // directory.
        std::strcpy(DirExe, dir.c_str());
    }
    std::string Written() { return ormix_test::ReadWholeFile(dir_.path() / TraceFileName); }
    ormix_test::TempDir dir_;
};

TEST_F(TraceDumpTest, OneChannelPadLadNameGives203Bytes) {
    test::AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 0, 0, "LECT1", 0), Build::kDone);
    ASSERT_EQ(DumpTrees(), 0);
    std::string bytes = Written();
    // The markers give the entry sizes: channel 0 to 90 (91 bytes), PAD 91 to 135 (45), LAD 136 to
    // 190 (55), name 191 to 202 (12), together 203.
    ASSERT_EQ(bytes.size(), 203u);
    EXPECT_EQ(bytes[0], '-');
    EXPECT_EQ(bytes[91], '%');
    EXPECT_EQ(bytes[136], '@');
    EXPECT_EQ(bytes[191], '&');
    // The explicit length 6 keeps the terminating zero in the comparison.
    EXPECT_EQ(bytes.substr(194, 6), std::string("LECT1\0", 6));
    EXPECT_EQ(bytes, ormix_test::LiteralTraceBytes());
}

TEST_F(TraceDumpTest, SessionEntriesComeFirst) {
    test::AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 0, 0, "LECT1", 0), Build::kDone);
    ASSERT_EQ(AddSession("APP", "LECT1", 1), Build::kDone);
    ASSERT_EQ(DumpTrees(), 0);
    std::string bytes = Written();
    // One application entry of 61 bytes and one session entry of 69 put the channel at 61 + 69 =
    // 130.
    ASSERT_EQ(bytes.size(), 61u + 69u + 203u);
    EXPECT_EQ(bytes[0], '$');
    EXPECT_EQ(bytes[61], '#');
    EXPECT_EQ(bytes[130], '-');
    EXPECT_EQ(bytes, ormix_test::LiteralTraceBytes());
}

TEST_F(TraceDumpTest, RandomTreesMatchTheLiteralWalk) {
    // A fixed seed makes a failing tree reproducible.
    std::mt19937 random(12345);
    for (int channel = 0; channel < 12; ++channel) {
        std::string index = std::to_string(channel + 1);
        test::AddTestChannel(static_cast<uint8_t>(1 + random() % 3), index.c_str());
        // A new channel goes to the head of the chain, so root is the one just added.
        uint8_t tcanal = static_cast<ChannelRecord *>(ConfigTree.root->record)->Tcanal;
        int pads = static_cast<int>(random() % 4);
        // A PAD that draws no LADs is not created at all, since only AddName adds parts here.
        for (int pad = 0; pad < pads; ++pad) {
            int lads = static_cast<int>(random() % 4);
            for (int lad = 0; lad < lads; ++lad) {
                std::string name =
                    "N" + std::to_string(channel) + "_" + std::to_string(pad) + std::to_string(lad);
                int aliases = static_cast<int>(random() % 3);
                // The bound is inclusive, so a LAD gets one to three names, with alias 0 always
                // among them.
                for (int alias = 0; alias <= aliases; ++alias) {
                    std::string text = name.substr(0, 7) + std::to_string(alias);
                    ASSERT_EQ(AddName(tcanal, index.c_str(), static_cast<uint8_t>(pad),
                                      static_cast<uint8_t>(lad), text.c_str(),
                                      static_cast<uint16_t>(alias)),
                              Build::kDone);
                }
            }
        }
    }
    for (uint16_t session = 1; session <= 20; ++session) {
        // Twenty sessions share at most five application names, so some applications hold several
        // sessions.
        std::string application = "APP" + std::to_string(random() % 5);
        ASSERT_EQ(AddSession(application.c_str(), "R", session), Build::kDone);
        if (session % 3 == 0) SetSessionExclusivity(static_cast<uint16_t>(session * 7));
    }
    ASSERT_EQ(DumpTrees(), 0);
    std::string bytes = Written();
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes, ormix_test::LiteralTraceBytes());
}

TEST_F(TraceDumpTest, EmptyTreesGiveAnEmptyFile) {
    ASSERT_EQ(DumpTrees(), 0);
    // No entries is still a successful dump: the file is created with length 0.
    EXPECT_TRUE(ormix_test::FileExists(dir_.path() / TraceFileName));
    EXPECT_EQ(Written().size(), 0u);
}

TEST_F(TraceDumpTest, DirectoryWithoutFinalSeparatorIsGluedToTheName) {
    std::string glued = dir_.str() + platform::PathSeparator() + "trace";
    std::strcpy(DirExe, glued.c_str());
    test::AddTestChannel(1, "1");
    ASSERT_EQ(DumpTrees(), 0);
    // DirExe ending in "trace" and the name "ormix.trc" join into one file name in the parent
    // directory.
    EXPECT_TRUE(ormix_test::FileExists(dir_.path() / "traceormix.trc"));
}

TEST_F(TraceDumpTest, MissingDirectoryOrNoMemoryMeansNoDump) {
    std::string missing =
        dir_.str() + platform::PathSeparator() + "missing" + platform::PathSeparator();
    std::strcpy(DirExe, missing.c_str());
    EXPECT_EQ(DumpTrees(), 1);
    std::strcpy(DirExe, (dir_.str() + platform::PathSeparator()).c_str());
    // Fails the first and then the second allocation of a dump; the trees are empty, so these
    // blocks are needed whatever the trees hold.
    for (uint32_t n = 1; n <= 2; ++n) {
        platform::FailAllocationAfter(n);
        EXPECT_EQ(DumpTrees(), 1) << n;
        platform::FailAllocationAfter(0);
    }
    // Checked after both rounds, so neither failure may leave a file behind, not even an empty
    // one.
    EXPECT_FALSE(ormix_test::FileExists(dir_.path() / TraceFileName));
}

TEST_F(TraceDumpTest, OverLongPathIsRefused) {
    // The directory alone takes 255 characters before the file name is added.
    std::strcpy(DirExe, std::string(255, 'd').c_str());
    EXPECT_EQ(DumpTrees(), 1);
    EXPECT_EQ(DeleteTraceFile(), 0);
}

}  // namespace
}  // namespace ormix
