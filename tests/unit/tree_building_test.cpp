// Building both trees and the named lookups on them.
#include <functional>
#include <type_traits>

#include "tree_fixture.h"

namespace ormix {
namespace test {
namespace {

// Exercises the calls that build, search and shrink the configuration tree (channel, PAD, LAD,
// name) and the session tree (application, session). Tests add nodes, then check the links, the
// result code and the cursors in ConfigTree and SessionTree, which are shared state: one call
// leaves them positioned and a later one may start from them. New nodes go to the head of their
// chain, so expected orders run from last added to first. Failed calls are checked by comparing a
// Picture of the tree taken before and after.
uint8_t PadNumberOf(const TreeNode *node) {
    return static_cast<const PadRecord *>(node->record)->PAD;
}
uint8_t LadNumberOf(const TreeNode *node) {
    return static_cast<const LadRecord *>(node->record)->LAD;
}
const char *ApplicationOf(const TreeNode *node) {
    return static_cast<const ApplicationRecord *>(node->record)->name;
}
// Like the three accessors above, this casts without looking at node->type, so the caller must
// already know the kind of node. It returns a mutable record because tests set exclusivity through
// it.
SessionRecord *SessionOf(const TreeNode *node) {
    return static_cast<SessionRecord *>(node->record);
}

// What a lookup, an accessor or a building operation reports is a type of
// its own that turns into no return code: a caller cannot hand it out as
// one without saying which code it becomes.
template <typename Result, typename Outcome>
constexpr bool IsOutcomeOfItsOwn() {
    // A plain enum would satisfy is_enum but convert to int, so the convertibility checks are what
    // demand an enum class.
    return std::is_same<Result, Outcome>::value && std::is_enum<Outcome>::value &&
           !std::is_convertible<Outcome, uint16_t>::value &&
           !std::is_convertible<Outcome, int>::value && !std::is_convertible<Outcome, bool>::value;
}
// decltype does not evaluate its operand, so none of these calls runs and the null arguments are
// harmless.
static_assert(IsOutcomeOfItsOwn<decltype(FindName("")), Lookup>(), "named lookup");
static_assert(IsOutcomeOfItsOwn<decltype(FindNthConfigNode(1, nullptr)), Lookup>(), "nth node");
static_assert(IsOutcomeOfItsOwn<decltype(SearchTree(nullptr)), Lookup>(), "walk");
static_assert(IsOutcomeOfItsOwn<decltype(RemoveSession(1)), Lookup>(), "removal");
static_assert(IsOutcomeOfItsOwn<decltype(GetTcanal(nullptr)), Access>(), "accessor");
static_assert(IsOutcomeOfItsOwn<decltype(CopySessionRecord(nullptr)), Access>(), "record copy");
static_assert(IsOutcomeOfItsOwn<decltype(AddSession("", "", 1)), Build>(), "building");
static_assert(IsOutcomeOfItsOwn<decltype(AddName(1, "", 0, 0, "", 0)), Build>(), "building");

// ------------------------------------------------------------------ building

TEST_F(TreeTest, EachChainListsItsNodesInReverseOrderOfAddition) {
    AddTestChannel(1, "1");
    AddTestChannel(1, "2");
    ASSERT_EQ(AddName(1, "1", 1, 1, "A", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 1, 1, "B", 1), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 1, 2, "C", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 2, 1, "D", 0), Build::kDone);
    std::string order;
    // Flattens the tree into one string, so a wrong order at any level shows up as a text
    // difference.
    for (const Visited &v : Preorder(ConfigTree.root)) {
        switch (v.node->type) {
            case NODE_CHANNEL:
                order += std::string("ch") + static_cast<ChannelRecord *>(v.node->record)->Index;
                break;
            case NODE_PAD: order += " p" + std::to_string(PadNumberOf(v.node)); break;
            case NODE_LAD: order += " l" + std::to_string(LadNumberOf(v.node)); break;
            case NODE_NAME: order += std::string(" ") + NameOf(v.node); break;
        }
    }
    // Channel 2 was added last and has no children, hence "ch2ch1" without a gap. Under channel 1,
    // PAD 2 precedes PAD 1, LAD 2 precedes LAD 1, and B precedes A.
    EXPECT_EQ(order, "ch2ch1 p2 l1 D p1 l2 C l1 B A");
}

TEST_F(TreeTest, AddChannelMovesNoCursor) {
    AddTestChannel(1, "1");
    // Unlike the other additions, AddChannel has no parent to look up, and it leaves the cursors
    // as they were.
    EXPECT_EQ(ConfigTree.channelCursor, nullptr);
    EXPECT_EQ(ConfigTree.current, nullptr);
}

TEST_F(TreeTest, BuildingLeavesTheCursorsOnTheNewNodes) {
    AddTestChannel(4, "7");
    ASSERT_EQ(AddPad(4, "7", 1), Build::kDone);
    // The new PAD is the head of the channel's chain, so firstChild is the node just built; the
    // same holds one level down for the LAD and the name.
    EXPECT_EQ(ConfigTree.padCursor, ConfigTree.root->firstChild);
    EXPECT_EQ(ConfigTree.channelCursor, ConfigTree.root);
    ASSERT_EQ(AddLad(4, "7", 1, 2), Build::kDone);
    EXPECT_EQ(ConfigTree.ladCursor, ConfigTree.root->firstChild->firstChild);
    ASSERT_EQ(AddName(4, "7", 1, 2, "N", 0), Build::kDone);
    EXPECT_EQ(ConfigTree.nameCursor, ConfigTree.root->firstChild->firstChild->firstChild);
}

TEST_F(TreeTest, AddLadAndAddNameCreateTheMissingParents) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddPad(1, "1", 1), Build::kDone);
    ASSERT_EQ(AddLad(1, "1", 5, 9), Build::kDone);
    TreeNode *channel = ConfigTree.root;
    // PAD 5 did not exist, so AddLad made it next to PAD 1 instead of refusing.
    ASSERT_EQ(ChainLength(channel->firstChild), 2u);
    EXPECT_EQ(PadNumberOf(channel->firstChild), 5);  // created first in the chain
    EXPECT_EQ(LadNumberOf(channel->firstChild->firstChild), 9);
    EXPECT_EQ(PadNumberOf(channel->firstChild->sibling), 1);
    EXPECT_EQ(channel->firstChild->sibling->firstChild, nullptr);

    // A name for a LAD that does not exist, on a PAD that does not exist.
    ASSERT_EQ(AddName(1, "1", 6, 3, "NEW", 0), Build::kDone);
    EXPECT_EQ(PadNumberOf(channel->firstChild), 6);
    EXPECT_EQ(LadNumberOf(channel->firstChild->firstChild), 3);
    EXPECT_STREQ(NameOf(channel->firstChild->firstChild->firstChild), "NEW");
    // And for a LAD missing on an existing PAD.
    ASSERT_EQ(AddName(1, "1", 1, 4, "OLD", 0), Build::kDone);
    // Nth counts from 0. The chain is now 6, 5, 1, so index 2 is PAD 1.
    TreeNode *pad1 = Nth(channel->firstChild, 2);
    EXPECT_EQ(PadNumberOf(pad1), 1);
    EXPECT_EQ(LadNumberOf(pad1->firstChild), 4);
    EXPECT_EQ(ChainLength(channel->firstChild), 3u);
    // One channel, three PADs (6, 5, 1), three LADs (9, 3, 4) and two names (NEW, OLD) make 9
    // nodes, which also shows that no parent was created twice.
    EXPECT_EQ(Preorder(ConfigTree.root).size(), 1u + 3 + 3 + 2);
}

TEST_F(TreeTest, PartsOfAnUnknownChannelAreRefusedAndNothingIsAdded) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 1, 1, "N", 0), Build::kDone);
    const std::string before = Picture(ConfigTree.root);
    // A channel is identified by both values: the first call has the wrong index, the second the
    // wrong number. A missing channel is refused, whereas a missing PAD or LAD would be created.
    EXPECT_EQ(AddPad(1, "2", 1), Build::kNoParent);
    EXPECT_EQ(AddPad(2, "1", 1), Build::kNoParent);
    EXPECT_EQ(AddLad(1, "2", 1, 1), Build::kNoParent);
    EXPECT_EQ(AddName(1, "2", 1, 1, "M", 0), Build::kNoParent);
    EXPECT_EQ(Picture(ConfigTree.root), before);
    // On an empty tree as well.
    ClearTrees();
    EXPECT_EQ(AddPad(1, "1", 1), Build::kNoParent);
    EXPECT_EQ(AddName(1, "1", 1, 1, "M", 0), Build::kNoParent);
    EXPECT_EQ(ConfigTree.root, nullptr);
}

TEST_F(TreeTest, ChannelsWithTheSameIdentityHideAllButTheLastAdded) {
    AddTestChannel(1, "1");
    AddTestChannel(1, "1");
    TreeNode *last = ConfigTree.root;
    // The chain runs from newest to oldest, so the sibling of root is the channel added first.
    TreeNode *first = last->sibling;
    // Building resolves the parent with the same first match as the lookups, so the PAD, LAD and
    // name all go under the newer channel.
    ASSERT_EQ(AddName(1, "1", 2, 3, "N", 0), Build::kDone);
    EXPECT_NE(last->firstChild, nullptr);
    EXPECT_EQ(first->firstChild, nullptr);
    ASSERT_EQ(FindChannel(1, "1"), Lookup::kFound);
    EXPECT_EQ(ConfigTree.channelCursor, last);
    ASSERT_EQ(FindLad(1, "1", 2, 3), Lookup::kFound);
    EXPECT_EQ(ConfigTree.channelCursor, last);
}

TEST_F(TreeTest, AddSessionGroupsSessionsUnderOneApplicationPerName) {
    ASSERT_EQ(AddSession("APP", "R1", 1), Build::kDone);
    ASSERT_EQ(AddSession("OTHER", "R1", 2), Build::kDone);
    ASSERT_EQ(AddSession("APP", "R2", 3), Build::kDone);
    ASSERT_EQ(ChainLength(SessionTree.root), 2u);
    // OTHER was added after APP and heads the chain. The third call reused APP without moving it
    // to the front.
    TreeNode *app = SessionTree.root->sibling;
    EXPECT_STREQ(ApplicationOf(SessionTree.root), "OTHER");
    EXPECT_STREQ(ApplicationOf(app), "APP");
    ASSERT_EQ(ChainLength(app->firstChild), 2u);
    EXPECT_EQ(SessionOf(app->firstChild)->sessionNumber, 3);  // the second session first
    EXPECT_STREQ(SessionOf(app->firstChild)->resourceName, "R2");
    EXPECT_EQ(SessionTree.applicationCursor, app);
    EXPECT_EQ(SessionTree.sessionCursor, app->firstChild);
    EXPECT_EQ(SessionTree.current, app->firstChild);

    // R1 is the older session, second in APP's chain, so the search has to go past R2 to reach it.
    ASSERT_EQ(FindSessionByNames("APP", "R1"), Lookup::kFound);
    EXPECT_EQ(SessionOf(SessionTree.sessionCursor)->sessionNumber, 1);
    EXPECT_EQ(SessionTree.applicationCursor, app);
    ASSERT_EQ(FindSessionByNames("APP", "R2"), Lookup::kFound);
    EXPECT_EQ(SessionOf(SessionTree.sessionCursor)->sessionNumber, 3);
    EXPECT_EQ(FindSessionByNames("APP", "R3"), Lookup::kNotFound);
    EXPECT_EQ(FindSessionByNames("NONE", "R1"), Lookup::kNotFound);
    ASSERT_EQ(FindSessionByNumber(2), Lookup::kFound);
    // Session 2 belongs to OTHER, so a lookup by number also moves the application cursor to the
    // owner of the session it finds.
    EXPECT_EQ(SessionTree.applicationCursor, SessionTree.root);
}

// Every allocation a building operation makes, failed in turn: the result
// says so, nothing is linked and (under the leak checker) nothing is kept.
TEST_F(TreeTest, ExhaustionInEveryBuildingStepChangesNothing) {
    // The allocations field says how many blocks a complete operation requests. It sets the number
    // of failing rounds and is itself checked in the round that succeeds.
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::function<Build()> operation;
        Build exhausted;
        uint32_t allocations;
    };
    // ASSERT_EQ leaves only the function it stands in, which must return void, so a failure here
    // ends the preparation but not the test.
    auto channelWithLad = [] {
        AddTestChannel(1, "1");
        ASSERT_EQ(AddName(1, "1", 1, 1, "N", 0), Build::kDone);
    };
    // Captured by reference in the AddChannel case, so it must outlive the loop over the cases.
    ChannelRecord channel = MakeChannel(1, "2");
    // The counts follow the nodes to be created: a name on PAD 2, LAD 2 needs PAD, LAD and name,
    // so 3. AddSession requests 2 blocks even when the application is already known.
    const Case cases[] = {
        // One block per node, its record inside.
        {"AddChannel", channelWithLad, [&] { return AddChannel(&channel); }, Build::kNoMemory, 1},
        {"AddPad", channelWithLad, [] { return AddPad(1, "1", 2); }, Build::kNoMemory, 1},
        {"AddLad on a PAD", channelWithLad, [] { return AddLad(1, "1", 1, 2); }, Build::kNoMemory,
         1},
        {"AddLad with its PAD", channelWithLad, [] { return AddLad(1, "1", 2, 2); },
         Build::kNoMemory, 2},
        {"AddName on a LAD", channelWithLad, [] { return AddName(1, "1", 1, 1, "M", 1); },
         Build::kNoMemory, 1},
        {"AddName with its LAD", channelWithLad, [] { return AddName(1, "1", 1, 2, "M", 0); },
         Build::kNoMemory, 2},
        {"AddName with LAD and PAD", channelWithLad, [] { return AddName(1, "1", 2, 2, "M", 0); },
         Build::kNoMemory, 3},
        {"AddSession, new application", [] { ASSERT_EQ(AddSession("A", "N", 1), Build::kDone); },
         [] { return AddSession("B", "N", 2); }, Build::kNoMemory, 2},
        {"AddSession, known application", [] { ASSERT_EQ(AddSession("A", "N", 1), Build::kDone); },
         [] { return AddSession("A", "N", 2); }, Build::kNoMemory, 2},
    };
    for (const Case &c : cases) {
        // With 3 allocations, rounds 1 to 3 fail one block each and round 4 lets the operation
        // finish.
        for (uint32_t n = 1; n <= c.allocations + 1; ++n) {
            SCOPED_TRACE(testing::Message() << c.name << ", allocation " << n);
            // Rounds must start from identical trees, because the succeeding round of the previous
            // case has left its additions behind.
            ClearTrees();
            c.prepare();
            const std::string config = Picture(ConfigTree.root);
            const std::string sessions = Picture(SessionTree.root);
            // Armed only after prepare, which allocates too. Armed earlier, the failure would
            // strike the setup and the count would include its blocks.
            platform::FailAllocationAfter(n);
            const Build result = c.operation();
            // Read straight after the operation, before the failure setting is changed again.
            const uint32_t attempted = platform::AllocationsAttempted();
            // Switched off before the checks, so that a failure still pending cannot hit later
            // work.
            platform::FailAllocationAfter(0);
            if (n <= c.allocations) {
                EXPECT_EQ(result, c.exhausted);
                EXPECT_EQ(Picture(ConfigTree.root), config);
                EXPECT_EQ(Picture(SessionTree.root), sessions);
            } else {
                EXPECT_EQ(result, Build::kDone);
                EXPECT_EQ(attempted, c.allocations);
                // An operation changes only one of the two trees, so the pictures are joined and a
                // difference in either one is enough.
                EXPECT_NE(Picture(ConfigTree.root) + Picture(SessionTree.root), config + sessions);
            }
        }
    }
}

// ---------------------------------------------------------------- removal

TEST_F(TreeTest, RemoveSessionKeepsTheApplicationWhileItHasSessions) {
    ASSERT_EQ(AddSession("APP", "R", 1), Build::kDone);
    ASSERT_EQ(AddSession("APP", "R", 2), Build::kDone);
    ASSERT_EQ(RemoveSession(2), Lookup::kFound);
    ASSERT_NE(SessionTree.root, nullptr);
    EXPECT_STREQ(ApplicationOf(SessionTree.root), "APP");
    ASSERT_EQ(ChainLength(SessionTree.root->firstChild), 1u);
    EXPECT_EQ(SessionOf(SessionTree.root->firstChild)->sessionNumber, 1);
    // The application cursor stays on the application that lost a session, as that node still
    // exists.
    EXPECT_EQ(SessionTree.applicationCursor, SessionTree.root);

    ASSERT_EQ(RemoveSession(1), Lookup::kFound);
    // Session 1 was the last one, so its application goes as well. The cursors checked below must
    // become null, or they would point at released nodes.
    EXPECT_EQ(SessionTree.root, nullptr);
    EXPECT_EQ(SessionTree.applicationCursor, nullptr);
    EXPECT_EQ(SessionTree.sessionCursor, nullptr);
    EXPECT_EQ(SessionTree.current, nullptr);
    EXPECT_EQ(RemoveSession(1), Lookup::kNotFound);
}

TEST_F(TreeTest, RemovingTheLastSessionRemovesItsApplicationWhereverItIs) {
    ASSERT_EQ(AddSession("C", "R", 3), Build::kDone);
    ASSERT_EQ(AddSession("B", "R", 2), Build::kDone);
    ASSERT_EQ(AddSession("A", "R", 1), Build::kDone);  // order A, B, C
    TreeNode *a = SessionTree.root;
    // Index 2 counted from 0 is C, the oldest application. The pointer stays valid because C is
    // not removed in this test.
    TreeNode *c = Nth(a, 2);
    ASSERT_EQ(RemoveSession(2), Lookup::kFound);
    // B stood in the middle of the chain, so its neighbour A must be linked on to C.
    EXPECT_EQ(a->sibling, c);
    ASSERT_EQ(RemoveSession(1), Lookup::kFound);  // the first application
    // Removing the head has no preceding node to relink; root itself has to move on.
    EXPECT_EQ(SessionTree.root, c);
    EXPECT_EQ(ChainLength(SessionTree.root), 1u);

    const std::string before = Picture(SessionTree.root);
    EXPECT_EQ(RemoveSession(7), Lookup::kNotFound);
    EXPECT_EQ(Picture(SessionTree.root), before);
}

TEST_F(TreeTest, RemovingASessionReleasesItsContext) {
    ASSERT_EQ(AddSession("APP", "R", 1), Build::kDone);
    ASSERT_EQ(AddSession("APP", "R", 2), Build::kDone);
    uint64_t handle = platform::AllocateMovable(16);
    ASSERT_NE(handle, 0u);
    // No session is named in the call: it acts on the one the cursor marks, and AddSession has
    // just left the cursor on session 2.
    ASSERT_EQ(SetSessionContext(&handle), Access::kDone);  // on session 2
    // The test does not free the handle itself, so the removal has to.
    ASSERT_EQ(RemoveSession(2), Lookup::kFound);  // the leak checker sees the block released
    EXPECT_EQ(ChainLength(SessionTree.root->firstChild), 1u);
}

// ---------------------------------------------------------- session lookups

TEST_F(TreeTest, NthSessionTreeNodeGivesTheTypeInWalkOrder) {
    ASSERT_EQ(AddSession("B", "R", 2), Build::kDone);
    ASSERT_EQ(AddSession("A", "R", 1), Build::kDone);
    TreeNode *a = SessionTree.root;
    TreeNode *b = a->sibling;
    // A parent comes before its children: application A, its session, application B, its session.
    // Positions count from 1.
    const uint16_t expected[] = {NODE_APPLICATION, NODE_SESSION, NODE_APPLICATION, NODE_SESSION};
    for (uint16_t n = 1; n <= 4; ++n) {
        uint16_t type = 0;
        ASSERT_EQ(FindNthSessionTreeNode(n, &type), Lookup::kFound);
        EXPECT_EQ(type, expected[n - 1]);
    }
    // The last successful lookup was position 4, the session of B, so both cursors stand on that
    // branch.
    EXPECT_EQ(SessionTree.applicationCursor, b);
    EXPECT_EQ(SessionTree.sessionCursor, b->firstChild);
    for (uint16_t n : {0, 5}) {
        // 77 is a marker value: it must survive, as a failed lookup may not write to the output.
        uint16_t type = 77;
        EXPECT_EQ(FindNthSessionTreeNode(n, &type), Lookup::kNotFound);
        EXPECT_EQ(type, 77);
    }
}

TEST_F(TreeTest, SessionTreeExclusivityFindsTheApplicationOrItsSession) {
    ASSERT_EQ(AddSession("B", "R", 3), Build::kDone);
    ASSERT_EQ(AddSession("A", "R", 2), Build::kDone);
    ASSERT_EQ(AddSession("A", "R", 1), Build::kDone);
    TreeNode *a = SessionTree.root;
    TreeNode *b = a->sibling;
    // Session 1 was added last and heads A's chain, so session 2 is its sibling.
    TreeNode *session2 = a->firstChild->sibling;
    static_cast<ApplicationRecord *>(a->record)->exclusivity = 9;
    SessionOf(session2)->exclusivity = 9;
    SessionOf(b->firstChild)->exclusivity = 4;

    // The application holds 9: it matches before its sessions.
    ASSERT_EQ(FindSessionTreeExclusivity(9), Lookup::kFound);
    EXPECT_EQ(SessionTree.applicationCursor, a);
    // AddSession had left this cursor on a session, so null shows that the lookup cleared it
    // before matching the application.
    EXPECT_EQ(SessionTree.sessionCursor, nullptr);
    // The same number gives a different node here: this lookup goes on past the application to the
    // session that holds 9.
    ASSERT_EQ(FindExclusiveSession(9), Lookup::kFound);
    EXPECT_EQ(SessionTree.applicationCursor, a);
    EXPECT_EQ(SessionTree.sessionCursor, session2);
    EXPECT_EQ(SessionTree.current, session2);

    // A session holding a number its application does not.
    ASSERT_EQ(FindSessionTreeExclusivity(4), Lookup::kFound);
    EXPECT_EQ(SessionTree.applicationCursor, b);
    EXPECT_EQ(SessionTree.sessionCursor, b->firstChild);
    // FindExclusiveSession then walks B's sessions: the start matches, so
    // current is left where the first walk put it.
    ASSERT_EQ(FindExclusiveSession(4), Lookup::kFound);
    EXPECT_EQ(SessionTree.sessionCursor, b->firstChild);

    // Held by an application, by none of its sessions.
    SessionOf(session2)->exclusivity = 0;
    EXPECT_EQ(FindExclusiveSession(9), Lookup::kNotFound);
    EXPECT_EQ(FindExclusiveSession(5), Lookup::kNotFound);
}

// ----------------------------------------------------- configuration lookups

TEST_F(TreeTest, NthChannelCountsTheTopLevelChainOnly) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 1, 1, "N", 0), Build::kDone);
    AddTestChannel(1, "2");
    TreeNode *two = ConfigTree.root;
    TreeNode *one = two->sibling;
    TreeQuery.levelOneVisits = 40;  // reset by the lookup itself
    ASSERT_EQ(FindNthChannel(1), Lookup::kFound);
    // Channel 2 was added last, so it is number 1.
    EXPECT_EQ(ConfigTree.channelCursor, two);
    ASSERT_EQ(FindNthChannel(2), Lookup::kFound);
    EXPECT_EQ(ConfigTree.channelCursor, one);
    // The tree has five nodes but only two channels; PAD, LAD and name do not count towards the
    // position.
    EXPECT_EQ(FindNthChannel(3), Lookup::kNotFound);
    EXPECT_EQ(FindNthChannel(0), Lookup::kNotFound);
}

TEST_F(TreeTest, NthConfigNodeGivesEachTypeInWalkOrder) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 1, 1, "N", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 1, 1, "M", 1), Build::kDone);
    const uint16_t expected[] = {NODE_CHANNEL, NODE_PAD, NODE_LAD, NODE_NAME, NODE_NAME};
    for (uint16_t n = 1; n <= 5; ++n) {
        uint16_t type = 0;
        ASSERT_EQ(FindNthConfigNode(n, &type), Lookup::kFound);
        EXPECT_EQ(type, expected[n - 1]);
    }
    // M was added last and is node 4, so N is node 5, where the final lookup stopped.
    EXPECT_STREQ(NameOf(ConfigTree.nameCursor), "N");
    uint16_t type = 77;
    EXPECT_EQ(FindNthConfigNode(6, &type), Lookup::kNotFound);
    EXPECT_EQ(FindNthConfigNode(0, &type), Lookup::kNotFound);
    EXPECT_EQ(type, 77);
}

// The walk counts nodes in 16 bits: on a tree of more than 65,535 nodes the
// count passes 0 again, and position 0 must still find nothing.
TEST_F(TreeTest, PositionZeroFindsNothingOnTreesAbove65535Nodes) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 1, 1, "N", 0), Build::kDone);
    ASSERT_EQ(AddSession("APP", "N", 1), Build::kDone);
    // Gives 65,540 configuration nodes (channel, PAD, LAD and 65,537 names) and 65,538 session
    // nodes (one application and 65,537 sessions). In both trees the 65,536th node is the one at
    // which a 16-bit count returns to 0.
    for (uint32_t i = 1; i <= 65536; ++i) {
        ASSERT_EQ(AddName(1, "1", 1, 1, ("N" + std::to_string(i)).c_str(), uint16_t(i)),
                  Build::kDone);
        // The cast wraps to 0 at i = 65535 and to 1 at i = 65536, so session number 1 occurs
        // twice. That does no harm here, because the lookups below go by position.
        ASSERT_EQ(AddSession("APP", "N", uint16_t(i + 1)), Build::kDone);
    }
    struct Case {
        Lookup (*findNth)(uint16_t, uint16_t *);
        // Type of the node at position 65535, the highest a 16-bit argument can ask for: a name in
        // one tree, a session in the other.
        uint16_t lastType;
    };
    for (const Case &c : {Case{FindNthConfigNode, NODE_NAME}, Case{FindNthSessionTreeNode, 2}}) {
        uint16_t type = 77;
        EXPECT_EQ(c.findNth(0, &type), Lookup::kNotFound);
        EXPECT_EQ(type, 77);
        EXPECT_EQ(c.findNth(65535, &type), Lookup::kFound);
        EXPECT_EQ(type, c.lastType);
    }
}

TEST_F(TreeTest, NamesAndAliasesOfALad) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 1, 1, "X", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 1, 1, "Y", 1), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 1, 1, "Z", 2), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 1, 2, "OTHER", 0), Build::kDone);
    // LAD 2 was added last and comes first, so LAD 1 is its sibling.
    TreeNode *lad1 = ConfigTree.root->firstChild->firstChild->sibling;
    // Besides finding the name, this positions ladCursor on LAD 1, which the alias lookups below
    // depend on.
    ASSERT_EQ(FindName("Y"), Lookup::kFound);
    EXPECT_EQ(ConfigTree.ladCursor, lad1);
    EXPECT_STREQ(NameOf(ConfigTree.nameCursor), "Y");
    const char *byAlias[] = {"X", "Y", "Z"};
    // The chain holds Z, Y, X, yet alias 0 gives X: the match is on the stored alias number, not
    // on the place in the chain.
    for (uint16_t i = 0; i < 3; ++i) {
        ASSERT_EQ(FindAlias(i), Lookup::kFound);
        EXPECT_STREQ(NameOf(ConfigTree.nameCursor), byAlias[i]);
        EXPECT_EQ(ConfigTree.ladCursor, lad1);
    }
    EXPECT_EQ(FindAlias(3), Lookup::kNotFound);
    // With no LAD positioned there is no chain to search, so even alias 0, which exists, is not
    // found.
    ConfigTree.ladCursor = nullptr;
    EXPECT_EQ(FindAlias(0), Lookup::kNotFound);
    EXPECT_EQ(FindName("NOBODY"), Lookup::kNotFound);
}

TEST_F(TreeTest, ANameUnderTwoLadsIsFoundUnderTheOneAddedLast) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 1, 1, "SAME", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 1, 2, "SAME", 0), Build::kDone);
    ASSERT_EQ(FindName("SAME"), Lookup::kFound);
    EXPECT_EQ(LadNumberOf(ConfigTree.ladCursor), 2);
    // Two PADs of one number: the PAD lookups see the one added last.
    ASSERT_EQ(AddPad(1, "1", 1), Build::kDone);
    TreeNode *newest = ConfigTree.padCursor;
    ASSERT_EQ(FindPad(1, "1", 1), Lookup::kFound);
    EXPECT_EQ(ConfigTree.padCursor, newest);
    // The older PAD 1 does have LAD 2. The search settles on the first PAD with the number and
    // does not go back to try another.
    EXPECT_EQ(FindLad(1, "1", 1, 2), Lookup::kNotFound);  // the new PAD has no LAD
    EXPECT_EQ(FindPad(1, "1", 3), Lookup::kNotFound);
    EXPECT_EQ(FindChannel(1, "2"), Lookup::kNotFound);
}

TEST_F(TreeTest, ConfigExclusivityPositionsTheNodeAndItsAncestors) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddName(1, "1", 1, 1, "N", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "1", 2, 1, "M", 0), Build::kDone);
    TreeNode *channel = ConfigTree.root;
    // PAD 2 was added last and comes first, so PAD 1 is its sibling.
    TreeNode *pad1 = channel->firstChild->sibling;
    static_cast<LadRecord *>(pad1->firstChild->record)->exclusivity = 6;
    ASSERT_EQ(FindConfigExclusivity(6), Lookup::kFound);
    EXPECT_EQ(ConfigTree.channelCursor, channel);
    EXPECT_EQ(ConfigTree.padCursor, pad1);
    EXPECT_EQ(ConfigTree.ladCursor, pad1->firstChild);
    // Deeper: as the walk left it, on the name of the earlier PAD's LAD.
    EXPECT_STREQ(NameOf(ConfigTree.nameCursor), "M");
    EXPECT_EQ(FindConfigExclusivity(7), Lookup::kNotFound);
}

// Shares one prepared channel among the tests of exclusivity lookups that start from a cursor.
// Tests mark nodes with Hold and search with Find, or set the cursor themselves when its position
// is what they test.
class ExclusiveInChannelTest : public TreeTest {
   protected:
    // One channel, PAD 2 (LAD 1) first, then PAD 1 (LADs 2 and 1).
    void SetUp() override {
        TreeTest::SetUp();
        AddTestChannel(1, "1");
        ASSERT_EQ(AddName(1, "1", 1, 1, "A", 0), Build::kDone);
        ASSERT_EQ(AddName(1, "1", 1, 2, "B", 0), Build::kDone);
        ASSERT_EQ(AddName(1, "1", 2, 1, "C", 0), Build::kDone);
        // These pointers refer to nodes owned by ConfigTree and are good only until the trees are
        // cleared.
        channel = ConfigTree.root;
        pad2 = channel->firstChild;
        pad1 = pad2->sibling;
    }
    // Only PAD and LAD nodes are handled; for another type the call does nothing. Passing 0
    // releases the node again.
    static void Hold(TreeNode *node, uint16_t exclusivity) {
        if (node->type == NODE_PAD)
            static_cast<PadRecord *>(node->record)->exclusivity = exclusivity;
        if (node->type == NODE_LAD)
            static_cast<LadRecord *>(node->record)->exclusivity = exclusivity;
    }
    // The lookup starts from channelCursor, so it is set anew before the call and earlier cursor
    // moves do not matter.
    Lookup Find(uint16_t *out) {
        ConfigTree.channelCursor = channel;
        return FindExclusiveInChannel(out);
    }
    TreeNode *channel, *pad2, *pad1;
};

TEST_F(ExclusiveInChannelTest, ReportsTheLadsNumberWhenALadMatches) {
    Hold(pad2->firstChild, 7);
    uint16_t out = 0;
    // PAD 2 itself is free, so the search goes on to its LADs and reports 7 from there.
    ASSERT_EQ(Find(&out), Lookup::kFound);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(ConfigTree.padCursor, pad2);
    EXPECT_EQ(ConfigTree.ladCursor, pad2->firstChild);
}

TEST_F(ExclusiveInChannelTest, ReportsThePadsNumberWhenAPadMatches) {
    Hold(pad2, 5);
    Hold(pad2->firstChild, 7);
    uint16_t out = 0;
    // Both the PAD (5) and its LAD (7) are held; the PAD is tested first, so 5 is reported and no
    // LAD is positioned.
    ASSERT_EQ(Find(&out), Lookup::kFound);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(ConfigTree.ladCursor, nullptr);

    // A later PAD: the LAD cursor is left on the earlier PAD's free LAD.
    Hold(pad2, 0);
    Hold(pad2->firstChild, 0);
    Hold(pad1, 3);
    ASSERT_EQ(Find(&out), Lookup::kFound);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(ConfigTree.padCursor, pad1);
    EXPECT_EQ(ConfigTree.ladCursor, pad2->firstChild);
}

TEST_F(ExclusiveInChannelTest, FindsNothingWhenNoneIsHeldOrNoChannelIsPositioned) {
    uint16_t out = 99;
    EXPECT_EQ(Find(&out), Lookup::kNotFound);
    EXPECT_EQ(out, 99);
    Hold(pad1, 3);
    // Calls the lookup directly, since Find would position the channel again. PAD 1 holds 3, but
    // without a channel it is not reached.
    ConfigTree.channelCursor = nullptr;
    EXPECT_EQ(FindExclusiveInChannel(&out), Lookup::kNotFound);
    EXPECT_EQ(out, 99);
}

TEST_F(ExclusiveInChannelTest, LadInPadLooksAtTheLadsOfThePositionedPad) {
    Hold(pad1, 8);  // the PAD itself is not looked at
    // PAD 1 lists LAD 2 and then LAD 1, so index 1 is LAD 1, and the free LAD 2 has to be passed
    // first.
    Hold(Nth(pad1->firstChild, 1), 4);
    uint16_t out = 0;
    ConfigTree.padCursor = pad1;
    ASSERT_EQ(FindExclusiveLadInPad(&out), Lookup::kFound);
    EXPECT_EQ(out, 4);
    EXPECT_EQ(ConfigTree.ladCursor, Nth(pad1->firstChild, 1));

    out = 99;
    // PAD 2's only LAD is free. The numbers held under PAD 1 must not be found from here, nor with
    // no PAD positioned, and out keeps its 99 through both calls.
    ConfigTree.padCursor = pad2;
    EXPECT_EQ(FindExclusiveLadInPad(&out), Lookup::kNotFound);
    ConfigTree.padCursor = nullptr;
    EXPECT_EQ(FindExclusiveLadInPad(&out), Lookup::kNotFound);
    EXPECT_EQ(out, 99);
}

}  // namespace
}  // namespace test
}  // namespace ormix
