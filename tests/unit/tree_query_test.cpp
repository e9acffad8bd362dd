// The query engine: walk order, where the cursors are left, the counters,
// the criteria and the deleting walk.
#include "tree_fixture.h"

namespace ormix {
namespace test {
namespace {

// The steps must come in this order: SetQuery fills the shared TreeQuery and zeroes its visit
// count, ResetCursors drops the positions of an earlier walk, and SearchTree then reads both. The
// last argument of SetQuery is the level of the start node, 1 for a root.
Lookup WalkConfigFromRoot(uint16_t criterion, uint16_t value, const char *text = nullptr) {
    SetQuery(TREE_CONFIG, criterion, value, text, 1);
    ResetCursors(TREE_CONFIG);
    return SearchTree(ConfigTree.root);
}

Lookup WalkSessionsFromRoot(uint16_t criterion, uint16_t value, const char *text = nullptr) {
    SetQuery(TREE_SESSION, criterion, value, text, 1);
    ResetCursors(TREE_SESSION);
    return SearchTree(SessionTree.root);
}

// Channel A (PAD 1, LAD 7 named X) followed by channel B.
class TwoChannelTest : public TreeTest {
   protected:
    // The base SetUp has to run first, so that nodes and cursors of an earlier test are gone
    // before the tree is built.
    void SetUp() override {
        TreeTest::SetUp();
        AddTestChannel(1, "B");
        AddTestChannel(1, "A");
        ASSERT_EQ(AddName(1, "A", 1, 7, "X", 0), Build::kDone);
        // New channels go in front, so A, added second, is the root and B its sibling.
        a = ConfigTree.root;
        b = a->sibling;
        pad = a->firstChild;
        lad = pad->firstChild;
        x = lad->firstChild;
        ASSERT_NE(x, nullptr);
    }
    // The tree owns these nodes; the fixture only points at them and must not free them.
    TreeNode *a, *b, *pad, *lad, *x;
};

// The walk goes down before it goes sideways, so the whole subtree of A comes before B. For n = 3
// it enters A, the PAD and the LAD, and stops there with a visit count of 3.
TEST_F(TwoChannelTest, NthNodeFollowsWalkOrderAndLeavesDeeperCursorsBehind) {
    TreeNode *const order[] = {a, pad, lad, x, b};
    for (uint16_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(WalkConfigFromRoot(CRIT_NTH_NODE, n), Lookup::kFound);
        EXPECT_EQ(ConfigTree.current, order[n - 1]);
        // The level returns to that of the start node, even when the match lies deeper.
        EXPECT_EQ(TreeQuery.level, 1);
        EXPECT_EQ(TreeQuery.visitCount, n);
    }
    // Stopped at B: the channel cursor moved on, the deeper ones did not.
    EXPECT_EQ(ConfigTree.channelCursor, b);
    EXPECT_EQ(ConfigTree.padCursor, pad);
    EXPECT_EQ(ConfigTree.ladCursor, lad);
    EXPECT_EQ(ConfigTree.nameCursor, x);

    // The first node entered counts 1, so 0 never matches; nor does 6.
    for (uint16_t n : {0, 6}) {
        EXPECT_EQ(WalkConfigFromRoot(CRIT_NTH_NODE, n), Lookup::kNotFound);
        EXPECT_EQ(TreeQuery.visitCount, 5);
        EXPECT_EQ(ConfigTree.channelCursor, b);
        EXPECT_EQ(ConfigTree.nameCursor, x);
        // A miss does not clear `current`: it stays on the last node entered, so only the result
        // tells a miss from a match.
        EXPECT_EQ(ConfigTree.current, b);
    }
}

// A is the first node entered, so the walk ends before it sets a deeper cursor. The nulls come
// from the reset: without it, the positions left by building would still be there.
TEST_F(TwoChannelTest, MatchAtAChannelLeavesDeeperCursorsNullAfterAReset) {
    ASSERT_EQ(WalkConfigFromRoot(CRIT_CHANNEL_ID, 1, "A"), Lookup::kFound);
    EXPECT_EQ(ConfigTree.channelCursor, a);
    EXPECT_EQ(ConfigTree.padCursor, nullptr);
    EXPECT_EQ(ConfigTree.ladCursor, nullptr);
    EXPECT_EQ(ConfigTree.nameCursor, nullptr);
    EXPECT_EQ(ConfigTree.current, a);
}

TEST_F(TwoChannelTest, ChannelIdComparesAllSixteenBitsAndTheWholeIndex) {
    struct Case {
        uint16_t tcanal;
        const char *index;
        Lookup result;
    };
    const Lookup found = Lookup::kFound, notFound = Lookup::kNotFound;
    // 257 is 1 + 256, so a comparison of the low 8 bits alone would take it for type 1. "BB" would
    // match if only the length of the stored index were compared.
    const Case cases[] = {
        {1, "B", found},    {257, "B", notFound}, {2, "B", notFound},
        {1, "b", notFound}, {1, "BB", notFound},  {1, "", notFound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.tcanal) + "/" + c.index);
        EXPECT_EQ(WalkConfigFromRoot(CRIT_CHANNEL_ID, c.tcanal, c.index), c.result);
        if (c.result == Lookup::kFound) {
            EXPECT_EQ(ConfigTree.channelCursor, b);
        }
    }
}

TEST_F(TwoChannelTest, ADirectlyPositionedStartThatMatchesKeepsCurrent) {
    // B is no part of the walk that follows, so finding it here afterwards proves that `current`
    // was not written.
    ConfigTree.current = b;
    // A walk that starts at a PAD is given level 2, and the caller sets the PAD cursor itself.
    // When the start node already matches, the walk has entered nothing on its own and leaves
    // `current` alone.
    SetQuery(TREE_CONFIG, CRIT_PAD_NUMBER, 1, nullptr, 2);
    ConfigTree.padCursor = a->firstChild;
    ASSERT_EQ(SearchTree(ConfigTree.padCursor), Lookup::kFound);
    EXPECT_EQ(ConfigTree.padCursor, pad);
    EXPECT_EQ(ConfigTree.current, b);
    EXPECT_EQ(TreeQuery.level, 2);

    // The LAD cursor still holds LAD 7 from building: the criterion reads
    // the cursor, not the node, so the start PAD already matches.
    SetQuery(TREE_CONFIG, CRIT_LAD_NUMBER, 7, nullptr, 2);
    ConfigTree.padCursor = a->firstChild;
    ASSERT_EQ(SearchTree(ConfigTree.padCursor), Lookup::kFound);
    // One visit shows that the walk ended at the PAD and never went down to the LAD.
    EXPECT_EQ(TreeQuery.visitCount, 1);
    EXPECT_EQ(ConfigTree.current, b);

    // Without it, the match one level down is entered by the walk and
    // becomes current.
    ConfigTree.ladCursor = nullptr;
    // 7 + 256 is 263, whose low 8 bits are 7 again. With a null LAD cursor the PAD cannot match,
    // so the walk goes down, sets the cursor to the LAD and matches there. The channel criterion,
    // by contrast, compares all 16 bits.
    SetQuery(TREE_CONFIG, CRIT_LAD_NUMBER, 7 + 256, nullptr, 2);  // low 8 bits count
    ConfigTree.padCursor = a->firstChild;
    ASSERT_EQ(SearchTree(ConfigTree.padCursor), Lookup::kFound);
    EXPECT_EQ(ConfigTree.ladCursor, lad);
    EXPECT_EQ(ConfigTree.current, lad);
    EXPECT_EQ(TreeQuery.level, 2);
}

TEST_F(TwoChannelTest, ANullStartCountsNothingAndMovesNothing) {
    ConfigTree.current = b;
    ConfigTree.padCursor = pad;
    // A value other than zero makes both a reset and an increment visible.
    TreeQuery.levelOneVisits = 3;
    SetQuery(TREE_CONFIG, CRIT_NEVER, 0, nullptr, 3);
    EXPECT_EQ(SearchTree(nullptr), Lookup::kNotFound);
    EXPECT_EQ(TreeQuery.visitCount, 0);
    EXPECT_EQ(TreeQuery.levelOneVisits, 3);
    EXPECT_EQ(TreeQuery.level, 3);
    EXPECT_EQ(ConfigTree.current, b);
    EXPECT_EQ(ConfigTree.padCursor, pad);
}

TEST_F(TreeTest, ResetAndLevelCursorsTouchOnlyTheirTree) {
    AddTestChannel(1, "1");
    ASSERT_EQ(AddSession("APP", "R", 1), Build::kDone);
    TreeNode *channel = ConfigTree.root;
    TreeNode *application = SessionTree.root;
    TreeNode *session = application->firstChild;

    // 3 names neither tree: the call returns 1 and leaves the cursors as they were. A known tree
    // returns 0.
    EXPECT_EQ(ResetCursors(3), 1);
    EXPECT_EQ(SessionTree.sessionCursor, session);
    EXPECT_EQ(ResetCursors(TREE_SESSION), 0);
    // The reset empties the cursor below the top level but leaves the application cursor and
    // `current` on the top node.
    EXPECT_EQ(SessionTree.applicationCursor, application);
    EXPECT_EQ(SessionTree.sessionCursor, nullptr);
    EXPECT_EQ(SessionTree.current, application);

    SetLevelCursor(TREE_SESSION, 2, session);
    EXPECT_EQ(SessionTree.sessionCursor, session);
    EXPECT_EQ(SessionTree.current, session);
    // An unknown tree number is ignored without a report, since this call returns nothing.
    SetLevelCursor(9, 1, nullptr);
    EXPECT_EQ(SessionTree.applicationCursor, application);
    // The calls for the session tree have not touched the configuration tree, whose `current` has
    // not been set so far.
    EXPECT_EQ(ConfigTree.current, nullptr);

    SetLevelCursor(TREE_CONFIG, 4, channel);  // any node: the engine does not check
    EXPECT_EQ(ConfigTree.nameCursor, channel);
    EXPECT_EQ(ConfigTree.current, channel);
    EXPECT_EQ(ConfigTree.channelCursor, nullptr);
    // The name cursor holds a channel here. It is cleared so that nothing later reads that
    // channel's record as a name record.
    ConfigTree.nameCursor = nullptr;
}

TEST_F(TreeTest, SetQueryKeepsTheTextWhenNoneIsGivenAndBoundsItWhenOneIs) {
    SetQuery(TREE_CONFIG, CRIT_RESOURCE_NAME, 0, "ABC", 1);
    TreeQuery.visitCount = 9;
    TreeQuery.levelOneVisits = 4;
    TreeQuery.levelThreeVisits = 5;
    // Each new query zeroes the visit count, while the counters for levels one and three run on
    // from query to query. A caller who wants those to start from zero must clear them before the
    // walk. The null text keeps "ABC" from the query before.
    SetQuery(TREE_SESSION, CRIT_NTH_NODE, 2, nullptr, 2);
    EXPECT_STREQ(TreeQuery.text, "ABC");
    EXPECT_EQ(TreeQuery.visitCount, 0);
    EXPECT_EQ(TreeQuery.level, 2);
    EXPECT_EQ(TreeQuery.levelOneVisits, 4);
    EXPECT_EQ(TreeQuery.levelThreeVisits, 5);

    const std::string tooLong(400, 'q');
    SetQuery(TREE_CONFIG, CRIT_RESOURCE_NAME, 0, tooLong.c_str(), 1);
    // Of the 400 characters 255 are kept, followed by the terminator that lets the text be read as
    // a string.
    EXPECT_EQ(std::string(TreeQuery.text), std::string(255, 'q'));
}

// Criteria 1 and 13 decide by the level tested; a name counts as 0.
TEST_F(TreeTest, ExclusivityCriteriaDecidePerLevel) {
    AddTestChannel(1, "C");
    ASSERT_EQ(AddName(1, "C", 1, 1, "N", 0), Build::kDone);
    TreeNode *channel = ConfigTree.root;
    TreeNode *pad = channel->firstChild;
    TreeNode *lad = pad->firstChild;
    TreeNode *name = lad->firstChild;
    struct Case {
        uint16_t criterion;
        uint16_t value;
        uint16_t c, p, l;
        // Null means that no node may match.
        TreeNode *match;
    };
    // The first node in walk order that satisfies the test wins. With "differs from 3" and 3 on
    // all three upper levels, channel, PAD and LAD fail, and the name matches because its 0
    // differs from 3. With "equals 5" and zeros above, the name's 0 fails too and the walk misses.
    const Case cases[] = {
        {CRIT_EXCLUSIVITY_EQUALS, 5, 5, 5, 5, channel},
        {CRIT_EXCLUSIVITY_EQUALS, 5, 0, 5, 5, pad},
        {CRIT_EXCLUSIVITY_EQUALS, 5, 0, 0, 5, lad},
        {CRIT_EXCLUSIVITY_EQUALS, 5, 0, 0, 0, nullptr},
        {CRIT_EXCLUSIVITY_EQUALS, 0, 0, 3, 3, channel},
        {CRIT_EXCLUSIVITY_EQUALS, 0, 3, 3, 3, name},
        {CRIT_EXCLUSIVITY_DIFFERS, 0, 2, 2, 2, channel},
        {CRIT_EXCLUSIVITY_DIFFERS, 0, 0, 2, 2, pad},
        {CRIT_EXCLUSIVITY_DIFFERS, 0, 0, 0, 4, lad},
        {CRIT_EXCLUSIVITY_DIFFERS, 0, 0, 0, 0, nullptr},
        {CRIT_EXCLUSIVITY_DIFFERS, 3, 3, 3, 3, name},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.criterion << " value " << c.value << " on " << c.c
                                        << "/" << c.p << "/" << c.l);
        // The cases share one tree and differ only in these fields. All three are written every
        // time, so no value carries over from the case before.
        static_cast<ChannelRecord *>(channel->record)->exclusivity = c.c;
        static_cast<PadRecord *>(pad->record)->exclusivity = c.p;
        static_cast<LadRecord *>(lad->record)->exclusivity = c.l;
        EXPECT_EQ(WalkConfigFromRoot(c.criterion, c.value),
                  c.match == nullptr ? Lookup::kNotFound : Lookup::kFound);
        // After a miss `current` rests on the last node entered, which says nothing about the
        // criterion, so it is checked only for a match.
        if (c.match != nullptr) {
            EXPECT_EQ(ConfigTree.current, c.match);
        }
    }
}

TEST_F(TreeTest, ExclusivityCriteriaOnTheSessionTree) {
    ASSERT_EQ(AddSession("APP", "R", 1), Build::kDone);
    TreeNode *application = SessionTree.root;
    TreeNode *session = application->firstChild;
    struct Case {
        uint16_t criterion;
        uint16_t value;
        uint16_t a, s;
        TreeNode *match;
    };
    // Only two levels decide here. An application with 0 is passed over in the search for 5 and
    // its session is reached; with 0 as the value sought, the application itself matches first.
    const Case cases[] = {
        {CRIT_EXCLUSIVITY_EQUALS, 5, 5, 5, application},
        {CRIT_EXCLUSIVITY_EQUALS, 5, 0, 5, session},
        {CRIT_EXCLUSIVITY_EQUALS, 0, 0, 0, application},
        {CRIT_EXCLUSIVITY_EQUALS, 5, 0, 0, nullptr},
        // Not defined for the session tree: never matches.
        {CRIT_EXCLUSIVITY_DIFFERS, 0, 5, 5, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.criterion << " value " << c.value << " on " << c.a << "/" << c.s);
        static_cast<ApplicationRecord *>(application->record)->exclusivity = c.a;
        static_cast<SessionRecord *>(session->record)->exclusivity = c.s;
        EXPECT_EQ(WalkSessionsFromRoot(c.criterion, c.value),
                  c.match == nullptr ? Lookup::kNotFound : Lookup::kFound);
        if (c.match != nullptr) {
            EXPECT_EQ(SessionTree.current, c.match);
        }
    }
}

// A criterion the table leaves undefined for a tree never matches there,
// even where a field of the same name would.
TEST_F(TreeTest, CriteriaNotDefinedForATreeNeverMatch) {
    AddTestChannel(1, "1");
    // The PAD, the LAD and the alias index are all 1 and the name is R, as are the session number
    // and both session tree names. The fields thus agree with the value and text of the queries,
    // and a miss can come only from the criterion.
    ASSERT_EQ(AddName(1, "1", 1, 1, "R", 1), Build::kDone);
    ASSERT_EQ(AddSession("R", "R", 1), Build::kDone);
    struct Case {
        uint16_t tree;
        uint16_t criterion;
        uint16_t value;
    };
    const Case cases[] = {
        {TREE_CONFIG, CRIT_SESSION_NUMBER, 1},
        {TREE_CONFIG, CRIT_APPLICATION_NAME, 1},
        {TREE_CONFIG, CRIT_NEVER, 1},
        {TREE_CONFIG, 0, 1},
        {TREE_CONFIG, 14, 1},
        {TREE_SESSION, CRIT_NTH_LAD, 1},
        {TREE_SESSION, CRIT_NTH_CHANNEL, 1},
        {TREE_SESSION, CRIT_NEVER, 1},
        {TREE_SESSION, CRIT_PAD_NUMBER, 1},
        {TREE_SESSION, CRIT_LAD_NUMBER, 1},
        {TREE_SESSION, CRIT_CHANNEL_ID, 1},
        {TREE_SESSION, CRIT_ALIAS_INDEX, 1},
        {TREE_SESSION, CRIT_EXCLUSIVITY_DIFFERS, 1},
        {TREE_SESSION, 0xFFFF, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "tree " << c.tree << " criterion " << c.criterion);
        // These two counters outlive a query, so each case clears them to start from the same
        // state.
        TreeQuery.levelOneVisits = 0;
        TreeQuery.levelThreeVisits = 0;
        SetQuery(c.tree, c.criterion, c.value, "R", 1);
        ResetCursors(c.tree);
        TreeNode *root = c.tree == TREE_CONFIG ? ConfigTree.root : SessionTree.root;
        EXPECT_EQ(SearchTree(root), Lookup::kNotFound);
        // A full count shows that the walk tested every node and did not give up early on the
        // unknown criterion: four nodes in the configuration tree, two in the session tree.
        EXPECT_EQ(TreeQuery.visitCount, Preorder(root).size());
    }
    // And every criterion that is defined does match on this tree, so the
    // misses above are the rule, not an empty tree.
    EXPECT_EQ(WalkSessionsFromRoot(CRIT_SESSION_NUMBER, 1), Lookup::kFound);
    EXPECT_EQ(WalkSessionsFromRoot(CRIT_APPLICATION_NAME, 0, "R"), Lookup::kFound);
    EXPECT_EQ(WalkConfigFromRoot(CRIT_ALIAS_INDEX, 1), Lookup::kFound);
    // The walks just above have raised the level-one counter. Unless it goes back to zero, the
    // first channel would not count as number 1.
    TreeQuery.levelOneVisits = 0;
    EXPECT_EQ(WalkConfigFromRoot(CRIT_NTH_CHANNEL, 1), Lookup::kFound);
}

TEST_F(TreeTest, ResourceNameOfAnAliasStopsAtItsNameNode) {
    AddTestChannel(2, "9");
    ASSERT_EQ(AddName(2, "9", 3, 4, "X", 0), Build::kDone);
    ASSERT_EQ(AddName(2, "9", 3, 4, "Y", 1), Build::kDone);
    ASSERT_EQ(AddName(2, "9", 3, 4, "Z", 2), Build::kDone);
    ASSERT_EQ(AddName(2, "9", 3, 5, "W", 0), Build::kDone);
    TreeNode *channel = ConfigTree.root;
    // LAD 5 was added after LAD 4 and stands before it, so LAD 4 is the sibling. The walk passes
    // through LAD 5 and its name W first, and the LAD cursor must have moved on by the time Y is
    // found.
    TreeNode *lad4 = channel->firstChild->firstChild->sibling;
    ASSERT_EQ(WalkConfigFromRoot(CRIT_RESOURCE_NAME, 0, "Y"), Lookup::kFound);
    EXPECT_EQ(ConfigTree.channelCursor, channel);
    EXPECT_EQ(ConfigTree.padCursor, channel->firstChild);
    EXPECT_EQ(ConfigTree.ladCursor, lad4);
    EXPECT_STREQ(NameOf(ConfigTree.nameCursor), "Y");
    EXPECT_EQ(ConfigTree.current, ConfigTree.nameCursor);
    // Comparisons are exact.
    EXPECT_EQ(WalkConfigFromRoot(CRIT_RESOURCE_NAME, 0, "y"), Lookup::kNotFound);
}

// Two channels, PADs and LADs; the walk misses: every node is counted and
// each level's cursor rests on the last node entered at that level.
TEST_F(TreeTest, AMissCountsEveryNodeAndLeavesEachCursorOnTheLastOneEntered) {
    AddTestChannel(1, "X");
    for (uint8_t p = 1; p <= 2; ++p)
        for (uint8_t l = 1; l <= 2; ++l) ASSERT_EQ(AddName(1, "X", p, l, "N", 0), Build::kDone);
    AddTestChannel(1, "Y");
    ASSERT_EQ(AddName(1, "Y", 1, 1, "M", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "Y", 1, 1, "K", 1), Build::kDone);

    const std::vector<Visited> all = Preorder(ConfigTree.root);
    // Levels run from 1 to 4, so index 0 stays unused. The list is in walk order, so the last node
    // written for a level is the last one a walk enters there.
    TreeNode *last[5] = {};
    int perLevel[5] = {};
    for (const Visited &v : all) {
        last[v.level] = v.node;
        ++perLevel[v.level];
    }
    // The tree has 2 channels, 3 PADs, 5 LADs and 6 names, 16 nodes in all. The level-one counter
    // goes from 100 to 102. The level-three counter goes from 65534 past the 16-bit limit: 65539 -
    // 65536 leaves 3.
    TreeQuery.levelOneVisits = 100;
    TreeQuery.levelThreeVisits = 65534;  // wraps
    ASSERT_EQ(WalkConfigFromRoot(CRIT_NEVER, 0), Lookup::kNotFound);
    EXPECT_EQ(TreeQuery.visitCount, all.size());
    EXPECT_EQ(TreeQuery.levelOneVisits, 100 + perLevel[1]);
    EXPECT_EQ(TreeQuery.levelThreeVisits, static_cast<uint16_t>(65534 + perLevel[3]));
    EXPECT_EQ(TreeQuery.level, 1);
    EXPECT_EQ(ConfigTree.channelCursor, last[1]);
    EXPECT_EQ(ConfigTree.padCursor, last[2]);
    EXPECT_EQ(ConfigTree.ladCursor, last[3]);
    EXPECT_EQ(ConfigTree.nameCursor, last[4]);
    EXPECT_EQ(ConfigTree.current, all.back().node);

    // From a PAD chain: nothing above the start level moves; level returns
    // to 2; the chain's own cursor ends on its last PAD.
    TreeNode *channelX = ConfigTree.root->sibling;
    ConfigTree.channelCursor = ConfigTree.root;  // deliberately not X's channel
    SetQuery(TREE_CONFIG, CRIT_NEVER, 0, nullptr, 2);
    ConfigTree.padCursor = channelX->firstChild;
    ASSERT_EQ(SearchTree(ConfigTree.padCursor), Lookup::kNotFound);
    // Two PADs, four LADs and four names are entered. Channel X lies above the start and is not
    // counted, and the walk does not go on to another channel.
    EXPECT_EQ(TreeQuery.visitCount, 2 + 4 + 4);
    EXPECT_EQ(TreeQuery.level, 2);
    EXPECT_EQ(ConfigTree.channelCursor, ConfigTree.root);
    EXPECT_EQ(ConfigTree.padCursor, channelX->firstChild->sibling);
}

// ------------------------------------------------------------ deleting walk

Lookup RemoveFromSessions(uint16_t criterion, uint16_t value, const char *text = nullptr) {
    SetQuery(TREE_SESSION, criterion, value, text, 1);
    ResetCursors(TREE_SESSION);
    // The second argument tells the removal where the chain hangs: the root itself for a walk
    // along the top level, the parent node for a walk along its children.
    return SearchAndRemove(SessionTree.root, SessionTree.root);
}

TEST_F(TreeTest, RemovingTheFirstTopLevelNodeMakesTheNextOneTheRoot) {
    ASSERT_EQ(AddSession("FIRST", "R", 1), Build::kDone);
    ASSERT_EQ(AddSession("SECOND", "R", 2), Build::kDone);  // now the root
    // The application to be removed has no predecessor, so the tree's root has to move to its
    // sibling.
    TreeNode *first = SessionTree.root->sibling;
    ASSERT_EQ(RemoveFromSessions(CRIT_APPLICATION_NAME, 0, "SECOND"), Lookup::kFound);
    EXPECT_EQ(SessionTree.root, first);
    EXPECT_EQ(ChainLength(SessionTree.root), 1u);
    EXPECT_EQ(SessionTree.applicationCursor, nullptr);
    EXPECT_EQ(SessionTree.current, nullptr);
}

TEST_F(TreeTest, RemovingAnOnlyChildLeavesTheParentWithoutChildren) {
    ASSERT_EQ(AddSession("APP", "R", 1), Build::kDone);
    TreeNode *application = SessionTree.root;
    ASSERT_EQ(RemoveFromSessions(CRIT_SESSION_NUMBER, 1), Lookup::kFound);
    EXPECT_EQ(SessionTree.root, application);
    EXPECT_EQ(application->firstChild, nullptr);
    // The application cursor lies outside the removed session and stays. `current` was on the
    // session and becomes null; it does not fall back to the parent.
    EXPECT_EQ(SessionTree.applicationCursor, application);
    EXPECT_EQ(SessionTree.sessionCursor, nullptr);
    EXPECT_EQ(SessionTree.current, nullptr);
    EXPECT_EQ(TreeQuery.level, 1);
}

TEST_F(TreeTest, RemovingAFirstOrALaterChildRelinksTheChain) {
    for (uint16_t n = 1; n <= 4; ++n) ASSERT_EQ(AddSession("APP", "R", n), Build::kDone);
    TreeNode *application = SessionTree.root;
    auto numbers = [&] {
        std::vector<uint16_t> out;
        // The chain is read again from the parent on each call, so a changed first child shows as
        // well as a changed sibling link.
        for (TreeNode *s = application->firstChild; s != nullptr; s = s->sibling)
            out.push_back(static_cast<SessionRecord *>(s->record)->sessionNumber);
        return out;
    };
    ASSERT_EQ(numbers(), (std::vector<uint16_t>{4, 3, 2, 1}));
    // The three removals take different paths: 2 has its predecessor linked to its successor, 4
    // moves the parent's first-child link, and 1 leaves its predecessor as the end of the chain.
    ASSERT_EQ(RemoveFromSessions(CRIT_SESSION_NUMBER, 2), Lookup::kFound);  // after a sibling
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{4, 3, 1}));
    ASSERT_EQ(RemoveFromSessions(CRIT_SESSION_NUMBER, 4), Lookup::kFound);  // the first child
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{3, 1}));
    ASSERT_EQ(RemoveFromSessions(CRIT_SESSION_NUMBER, 1), Lookup::kFound);  // the last one
    EXPECT_EQ(numbers(), (std::vector<uint16_t>{3}));

    const std::string before = Picture(SessionTree.root);
    EXPECT_EQ(RemoveFromSessions(CRIT_SESSION_NUMBER, 9), Lookup::kNotFound);
    EXPECT_EQ(Picture(SessionTree.root), before);
    // Only the application and session 3 are left to enter. A miss counts and moves the cursors as
    // a plain search does, but leaves the tree itself unchanged.
    EXPECT_EQ(TreeQuery.visitCount, 2);
    EXPECT_EQ(SessionTree.sessionCursor, application->firstChild);
}

TEST_F(TreeTest, RemovingASubtreeForgetsEveryCursorInsideIt) {
    AddTestChannel(1, "B");
    AddTestChannel(1, "A");
    ASSERT_EQ(AddName(1, "A", 1, 7, "X", 0), Build::kDone);
    ASSERT_EQ(AddName(1, "B", 2, 8, "Y", 0), Build::kDone);
    TreeNode *b = ConfigTree.root->sibling;

    // Cursors left inside channel A by a lookup, then A removed by a walk
    // that starts at the root without a reset.
    ASSERT_EQ(WalkConfigFromRoot(CRIT_RESOURCE_NAME, 0, "X"), Lookup::kFound);
    SetQuery(TREE_CONFIG, CRIT_CHANNEL_ID, 1, "A", 1);
    // The walk matches at its first node and never enters the PAD, LAD or name, so those cursors
    // still come from the lookup. They would point at freed nodes if the removal cleared only what
    // its own walk had set.
    ASSERT_EQ(SearchAndRemove(ConfigTree.root, ConfigTree.root), Lookup::kFound);
    EXPECT_EQ(ConfigTree.root, b);
    EXPECT_EQ(ConfigTree.channelCursor, nullptr);
    EXPECT_EQ(ConfigTree.padCursor, nullptr);
    EXPECT_EQ(ConfigTree.ladCursor, nullptr);
    EXPECT_EQ(ConfigTree.nameCursor, nullptr);
    EXPECT_EQ(ConfigTree.current, nullptr);

    // Cursors outside the removed node stay.
    ASSERT_EQ(WalkConfigFromRoot(CRIT_RESOURCE_NAME, 0, "Y"), Lookup::kFound);
    TreeNode *y = ConfigTree.nameCursor;
    // This walk starts at the PAD chain of B, so the level is 2 and B is passed as the parent
    // whose first-child link has to change.
    SetQuery(TREE_CONFIG, CRIT_PAD_NUMBER, 2, nullptr, 2);
    ConfigTree.padCursor = b->firstChild;
    // With the name cursor already null, `current` alone leads to Y, which shows that it is
    // checked by itself and not cleared along with a cursor that matches it.
    ConfigTree.nameCursor = nullptr;
    ConfigTree.current = y;
    ASSERT_EQ(SearchAndRemove(ConfigTree.padCursor, b), Lookup::kFound);
    EXPECT_EQ(b->firstChild, nullptr);
    EXPECT_EQ(ConfigTree.channelCursor, b);
    EXPECT_EQ(ConfigTree.padCursor, nullptr);
    EXPECT_EQ(ConfigTree.ladCursor, nullptr);  // it was on LAD 8, inside the PAD
    EXPECT_EQ(ConfigTree.current, nullptr);    // Y, inside the PAD
    EXPECT_EQ(TreeQuery.level, 2);
}

}  // namespace
}  // namespace test
}  // namespace ormix
