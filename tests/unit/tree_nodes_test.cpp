// Release of nodes and the cursor snapshot.
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "tree_fixture.h"

namespace ormix {
namespace {

using test::AddTestChannel;
using test::ChainLength;
using test::Nth;
using test::TreeTest;

// An empty configuration tree gives 1 and a filled one gives 0. The session tree gives 0 even when
// it is empty, so its result does not tell whether any session existed.
TEST_F(TreeTest, FreeOfEmptyTreesReportsWhetherSomethingWasThere) {
    EXPECT_EQ(FreeConfigTree(), 1);
    EXPECT_EQ(FreeSessionTree(), 0);
    AddTestChannel(1, "1");
    EXPECT_EQ(FreeConfigTree(), 0);
    EXPECT_EQ(ConfigTree.root, nullptr);
    EXPECT_EQ(FreeSubtree(nullptr), 1);
}

// Channels go in at the front, so the chain reads 4, 3, 2, 1. Releasing from the second node takes
// channel 3 with its PAD, then 2 and 1, and leaves channel 4 as the only survivor.
TEST_F(TreeTest, FreeSubtreeOfSecondNodeReleasesItAndEveryLaterNodeOnly) {
    for (const char *index : {"1", "2", "3", "4"}) AddTestChannel(1, index);
    ASSERT_EQ(AddPad(1, "3", 7), Build::kDone);  // a child below a released node
    TreeNode *first = ConfigTree.root;
    ASSERT_EQ(ChainLength(first), 4u);
    EXPECT_EQ(FreeSubtree(first->sibling), 0);
    // FreeSubtree gets only the node to release and cannot clear the link that led to it. Left in
    // place, that link would send ChainLength and the teardown through freed memory.
    first->sibling = nullptr;  // the released chain is gone
    EXPECT_EQ(ChainLength(ConfigTree.root), 1u);
    EXPECT_STREQ(static_cast<ChannelRecord *>(first->record)->Index, "4");
}

TEST_F(TreeTest, FreeSessionTreeReleasesStoredContexts) {
    ASSERT_EQ(AddSession("APP", "LAD1", 1), Build::kDone);
    uint64_t block = platform::AllocateMovable(10);
    ASSERT_NE(block, 0u);
    // The call names no session: it stores the block in the one AddSession has just left under the
    // cursor.
    ASSERT_EQ(SetSessionContext(&block), Access::kDone);
    // The block belongs to the record now; LeakSanitizer shows it is released.
    EXPECT_EQ(FreeSessionTree(), 0);
    EXPECT_EQ(SessionTree.root, nullptr);
    EXPECT_EQ(SessionTree.sessionCursor, nullptr);
}

// A release that called itself once per sibling would need 100000 nested stack frames here. The
// test passes by reaching its end without exhausting the stack.
TEST_F(TreeTest, FreeSubtreeOfLongChainDoesNotRecurseAlongSiblings) {
    for (int i = 0; i < 100000; ++i) AddTestChannel(1, std::to_string(i).c_str());
    EXPECT_EQ(FreeConfigTree(), 0);
}

// The loaded tree moves into one block in walk order: the same tree, record
// for record, its contexts and cursors moved along, the nodes one after the
// other in memory in the order a walk enters them.
TEST_F(TreeTest, WalkOrderLayoutKeepsTheTreeAndMovesItsCursors) {
    // Each pass builds eight nodes: the channel, PADs 1 and 2, one LAD under each, and names X, Y
    // and Z. AddName creates the missing PAD and LAD levels itself and reuses them for Y. With PAD
    // 9 added below, the tree has 17 nodes.
    for (const char *index : {"1", "2"}) {
        AddTestChannel(1, index);
        ASSERT_EQ(AddName(1, index, 1, 1, "X", 0), Build::kDone);
        ASSERT_EQ(AddName(1, index, 1, 1, "Y", 1), Build::kDone);
        ASSERT_EQ(AddName(1, index, 2, 3, "Z", 0), Build::kDone);
    }
    ASSERT_EQ(AddPad(1, "1", 9), Build::kDone);  // a PAD without LADs
    uint64_t context = platform::AllocateMovable(4);
    ASSERT_NE(context, 0u);
    // Both channels hold a Y. The lookup stops at the one in channel 2, which was added last and
    // so comes first, and leaves the LAD above it under the cursor for SetLadContext.
    ASSERT_EQ(FindName("Y"), Lookup::kFound);
    ASSERT_EQ(SetLadContext(&context), Access::kDone);
    const std::string before = test::Picture(ConfigTree.root);
    // These pointers go stale once the layout has run. From then on they serve only as addresses
    // to compare and are not followed.
    std::vector<test::Visited> order = test::Preorder(ConfigTree.root);

    const TreeNode *was[] = {ConfigTree.channelCursor, ConfigTree.padCursor, ConfigTree.ladCursor,
                             ConfigTree.nameCursor, ConfigTree.current};

    LayOutConfigTreeInWalkOrder();
    EXPECT_EQ(test::Picture(ConfigTree.root), before);
    std::vector<test::Visited> moved = test::Preorder(ConfigTree.root);
    ASSERT_EQ(moved.size(), order.size());
    for (size_t i = 0; i < moved.size(); ++i) {
        EXPECT_NE(moved[i].node, order[i].node);
        if (i > 0) {
            EXPECT_GT(moved[i].node, moved[i - 1].node) << "node " << i;
        }
        // Each record sits directly behind its own node, so the block alternates node and record.
        EXPECT_EQ(moved[i].node->record, static_cast<void *>(moved[i].node + 1));
    }
    // The cursors and `current` designate the copies of the nodes they
    // designated.
    auto position = [&](const std::vector<test::Visited> &nodes, const TreeNode *node) {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].node == node) return i;
        // The size stands for "not in this tree", as for a null cursor.
        return nodes.size();
    };
    const TreeNode *cursors[] = {ConfigTree.channelCursor, ConfigTree.padCursor,
                                 ConfigTree.ladCursor, ConfigTree.nameCursor, ConfigTree.current};
    for (size_t k = 0; k < 5; ++k) {
        // Both lists have the same size, so a cursor found in neither would compare equal below.
        // Requiring a real position in the old tree first rules that out.
        ASSERT_LT(position(order, was[k]), order.size());
        EXPECT_EQ(position(moved, cursors[k]), position(order, was[k])) << "cursor " << k;
    }
    EXPECT_STREQ(test::NameOf(ConfigTree.nameCursor), "Y");
    EXPECT_EQ(ConfigTree.current, ConfigTree.nameCursor);
    uint64_t kept = 0;
    // The context is reached through the moved LAD cursor, which shows that the cursor and the
    // record it leads to still belong together.
    ASSERT_EQ(GetLadContext(&kept), Access::kDone);
    EXPECT_EQ(kept, context);
    // Walks and teardown as before; LeakSanitizer shows the block, the
    // context and nothing else goes.
    EXPECT_EQ(FindName("Z"), Lookup::kFound);
    EXPECT_EQ(FreeConfigTree(), 0);
}

struct SnapshotCase {
    const char *name;
    bool channel, pad, lad, name_;
    // The deepest cursor that is not null decides, even across a gap: with channel and LAD set but
    // no PAD, the value is 3.
    int expectedCurrent;  // -1: current unchanged, else level 1..4
};

class SnapshotTest : public TreeTest, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SnapshotTest, CurrentBecomesDeepestRestoredCursor) {
    const SnapshotCase &c = GetParam();
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 2, 3, "X", 0), Build::kDone);
    TreeNode *channel = ConfigTree.root;
    TreeNode *pad = channel->firstChild;
    TreeNode *lad = pad->firstChild;
    TreeNode *name = lad->firstChild;
    TreeNode *levels[] = {channel, pad, lad, name};
    ConfigTree.channelCursor = c.channel ? channel : nullptr;
    ConfigTree.padCursor = c.pad ? pad : nullptr;
    ConfigTree.ladCursor = c.lad ? lad : nullptr;
    ConfigTree.nameCursor = c.name_ ? name : nullptr;

    // SaveCursors is entered with the gate held and gives it up. RestoreCursors takes it again
    // before it writes the cursors back, so the caller still owes one release at the end.
    platform::GateAcquire();
    CursorSnapshot snapshot;
    SaveCursors(&snapshot);
    EXPECT_FALSE(platform::GateHeldByThisThread());
    // Another call moves every cursor meanwhile.
    std::thread other([&] {
        // This acquire can succeed only because SaveCursors let the gate go. Otherwise the join
        // below would wait for ever.
        platform::GateAcquire();
        ConfigTree.channelCursor = ConfigTree.padCursor = ConfigTree.ladCursor =
            ConfigTree.nameCursor = name;
        ConfigTree.current = channel;
        platform::GateRelease();
    });
    other.join();
    // The other thread left `current` on the channel. With an all-null snapshot the restore has no
    // cursor to take it from, so this value has to survive.
    TreeNode *sentinel = ConfigTree.current;
    RestoreCursors(&snapshot);
    EXPECT_TRUE(platform::GateHeldByThisThread());
    platform::GateRelease();

    EXPECT_EQ(ConfigTree.channelCursor, c.channel ? channel : nullptr);
    EXPECT_EQ(ConfigTree.padCursor, c.pad ? pad : nullptr);
    EXPECT_EQ(ConfigTree.ladCursor, c.lad ? lad : nullptr);
    EXPECT_EQ(ConfigTree.nameCursor, c.name_ ? name : nullptr);
    // Levels count from 1 and the array from 0, so level 3 picks levels[2], the LAD.
    EXPECT_EQ(ConfigTree.current, c.expectedCurrent < 0 ? sentinel : levels[c.expectedCurrent - 1]);
    EXPECT_EQ(CallsOutsideGate(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotTest,
    ::testing::Values(SnapshotCase{"AllNull", false, false, false, false, -1},
                      SnapshotCase{"ChannelAndPad", true, true, false, false, 2},
                      SnapshotCase{"All", true, true, true, true, 4},
                      SnapshotCase{"ChannelOnly", true, false, false, false, 1},
                      SnapshotCase{"LadWithoutPad", true, false, true, false, 3}),
    [](const ::testing::TestParamInfo<SnapshotCase> &info) {
        // The text becomes part of the test's name, so it must be unique and hold only letters,
        // digits and underscores.
        return std::string(info.param.name);
    });

TEST_F(TreeTest, SessionCursorsRestoredIncludingNulls) {
    ASSERT_EQ(AddSession("A", "L1", 1), Build::kDone);
    TreeNode *application = SessionTree.root;
    SessionTree.applicationCursor = application;
    SessionTree.sessionCursor = nullptr;
    SessionTree.current = nullptr;
    platform::GateAcquire();
    CursorSnapshot snapshot;
    SaveCursors(&snapshot);
    SessionTree.sessionCursor = application->firstChild;
    SessionTree.applicationCursor = nullptr;
    // A saved null is a value like the others: it overwrites the session cursor set in between.
    // `current` was null when saved and is not brought back as such, but derived from the
    // application cursor, the deepest one restored.
    RestoreCursors(&snapshot);
    platform::GateRelease();
    EXPECT_EQ(SessionTree.applicationCursor, application);
    EXPECT_EQ(SessionTree.sessionCursor, nullptr);
    EXPECT_EQ(SessionTree.current, application);
}

}  // namespace
}  // namespace ormix
