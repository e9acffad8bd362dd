// Random trees and random walks, compared with a small recursive model of
// the walk written from the rules alone: the model reads the records
// directly (no accessors) and recurses along siblings as the rules say.
// Every cursor, `current`, the counters, the level and the result must agree.
#include <cstring>
#include <random>

#include "tree_fixture.h"

namespace ormix {
namespace test {
namespace {

// Runs SearchTree, SearchAndRemove and FindNextChannel on random trees and compares the global
// state they leave with a prediction. A walk query has a fixed order: scramble the globals,
// SetQuery, choose a start, assign the level, then capture the state into a Model, whose Walk
// changes only that copy before the real call changes the globals. Model and library share the
// same nodes, so results compare by pointer. The channel test uses no Model; it compares stepping
// with repeated FindNthChannel calls. The generator has a fixed seed, so a failing round and query
// come back on the next run.
struct ModelState {
    // Index 0 stays null and serves as the answer for levels that have no cursor. For the session
    // tree 3 and 4 stay null as well, so loops over levels 1 to 4 fit both trees.
    TreeNode *cursor[5];  // by level, 1 to 4 (session tree: 1 and 2)
    TreeNode *current;
    // Sixteen bits wide so that the model wraps like the real counters: 65535 plus one visit gives
    // 0.
    uint16_t visitCount, levelOneVisits, levelThreeVisits, level;
};

struct ModelQuery {
    uint16_t tree, criterion, value;
    std::string text;
};

// Any tree value other than TREE_SESSION reads the configuration tree. Counters and level come
// from TreeQuery, which both trees share, so they are the same whichever tree is captured.
ModelState Capture(uint16_t tree) {
    ModelState s{};
    if (tree == TREE_SESSION) {
        s.cursor[1] = SessionTree.applicationCursor;
        s.cursor[2] = SessionTree.sessionCursor;
        s.current = SessionTree.current;
    } else {
        s.cursor[1] = ConfigTree.channelCursor;
        s.cursor[2] = ConfigTree.padCursor;
        s.cursor[3] = ConfigTree.ladCursor;
        s.cursor[4] = ConfigTree.nameCursor;
        s.current = ConfigTree.current;
    }
    s.visitCount = TreeQuery.visitCount;
    s.levelOneVisits = TreeQuery.levelOneVisits;
    s.levelThreeVisits = TreeQuery.levelThreeVisits;
    s.level = TreeQuery.level;
    return s;
}

struct Model {
    ModelQuery q;
    ModelState s;
    // The node at which Walk stopped, null when nothing matched. The removal test needs it because
    // the cursors alone do not tell which node matched.
    TreeNode *matched = nullptr;

    // Reads through the cursor of a level, not through the node being visited, so a leftover
    // cursor from an earlier lookup can make a node of another level match. Nothing checks R
    // against the level; the caller has to pair them.
    template <typename R>
    const R *At(int level) const {
        return s.cursor[level] == nullptr ? nullptr
                                          : static_cast<const R *>(s.cursor[level]->record);
    }

    // Exclusivity of the tested level, or false when there is nothing to read.
    bool Exclusivity(uint16_t *out) const {
        // Levels of 5 and up are mapped to the always-null entry 0, which keeps the index inside
        // the array and ends in "nothing to read".
        const void *record = s.cursor[s.level < 5 ? s.level : 0] == nullptr
                                 ? nullptr
                                 : s.cursor[s.level < 5 ? s.level : 0]->record;
        if (q.tree == TREE_SESSION) {
            if (record == nullptr) return false;
            if (s.level == 1)
                *out = static_cast<const ApplicationRecord *>(record)->exclusivity;
            else if (s.level == 2)
                *out = static_cast<const SessionRecord *>(record)->exclusivity;
            else
                return false;
            return true;
        }
        // Tested before the null check, so at name level the exclusivity reads as 0 even when the
        // name cursor is null.
        if (s.level == 4) {
            *out = 0;  // names have no exclusivity of their own
            return true;
        }
        if (record == nullptr) return false;
        if (s.level == 1)
            *out = static_cast<const ChannelRecord *>(record)->exclusivity;
        else if (s.level == 2)
            *out = static_cast<const PadRecord *>(record)->exclusivity;
        else if (s.level == 3)
            *out = static_cast<const LadRecord *>(record)->exclusivity;
        else
            return false;
        return true;
    }

    // The same criterion number can mean different things in the two trees: 3 compares
    // resourceName in the session tree and the name in the configuration tree. Numbers without a
    // case never match, so such a query walks everything from its start node.
    bool Matches() const {
        uint16_t x = 0;
        if (q.tree == TREE_SESSION) {
            switch (q.criterion) {
                case 1: return Exclusivity(&x) && x == q.value;
                case 2:
                    return At<SessionRecord>(2) && At<SessionRecord>(2)->sessionNumber == q.value;
                case 3: return At<SessionRecord>(2) && q.text == At<SessionRecord>(2)->resourceName;
                case 4: return At<ApplicationRecord>(1) && q.text == At<ApplicationRecord>(1)->name;
                case 5: return s.visitCount == q.value;
                default: return false;
            }
        }
        if (q.tree != TREE_CONFIG) return false;
        switch (q.criterion) {
            case 1: return Exclusivity(&x) && x == q.value;
            case 3: return At<NameRecord>(4) && q.text == At<NameRecord>(4)->name;
            case 5: return s.visitCount == q.value;
            // Tested at nodes of every level, not only at LADs. With the counter at 0, value 0
            // already matches the first channel, while value 2 stops at the second LAD because
            // Walk counts a node before testing it.
            case 6: return s.levelThreeVisits == q.value;
            case 7: return s.levelOneVisits == q.value;
            // PAD and LAD take only the low byte of the value, so 257 finds number 1. Tcanal below
            // is compared with all sixteen bits, so 257 does not find channel 1.
            case 9: return At<PadRecord>(2) && At<PadRecord>(2)->PAD == (q.value & 0xFF);
            case 10: return At<LadRecord>(3) && At<LadRecord>(3)->LAD == (q.value & 0xFF);
            case 11:
                return At<ChannelRecord>(1) && At<ChannelRecord>(1)->Tcanal == q.value &&
                       q.text == At<ChannelRecord>(1)->Index;
            case 12: return At<NameRecord>(4) && At<NameRecord>(4)->aliasIndex == q.value;
            // Not the plain opposite of criterion 1: both fail when no exclusivity can be read,
            // for instance at level 5.
            case 13: return Exclusivity(&x) && x != q.value;
            default: return false;
        }
    }

    // Moves `current` for any node of a known tree but a cursor only where the level has one.
    // Below a name or a session the cursors therefore stay on the parent.
    void Enter(int level, TreeNode *node) {
        if (q.tree != TREE_SESSION && q.tree != TREE_CONFIG) return;
        s.current = node;
        if (level >= 1 && level <= (q.tree == TREE_SESSION ? 2 : 4)) s.cursor[level] = node;
    }

    // Exactly the recursive walk: node, its subtree, then its next sibling.
    int Walk(TreeNode *node) {
        // An empty tree counts no visit and changes no state. The start node is never passed to
        // Enter, so whoever calls Walk must have put the cursor of the start level on it already.
        if (node == nullptr) return 1;
        // Counted before the test, which makes the "n-th" criteria count from one.
        ++s.visitCount;
        if (s.level == 3) ++s.levelThreeVisits;
        if (s.level == 1) ++s.levelOneVisits;
        int result = Matches() ? 0 : 1;
        if (result == 0) matched = node;
        if (result == 1 && node->firstChild != nullptr) {
            ++s.level;
            Enter(s.level, node->firstChild);
            result = Walk(node->firstChild);
            // Undone on success too, so the level ends where it began whatever the result. Cursors
            // and `current` are not undone: they stay on the match, or on the last nodes entered
            // when nothing matched.
            --s.level;
        }
        // Siblings keep the level. A match below makes `result` 0, which skips this step in every
        // caller on the way out.
        if (result == 1 && node->sibling != nullptr) {
            Enter(s.level, node->sibling);
            result = Walk(node->sibling);
        }
        return result;
    }
};

class WalkModelTest : public TreeTest {
   protected:
    // Each test gets a new fixture object and so starts the same sequence, whatever ran before it.
    std::mt19937 rng{20240611};
    // Gives 0 to n - 1. n must not be 0, since that would be a division by zero.
    int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    void BuildRandomTrees() {
        ClearTrees();
        static const char *const names[] = {"A", "B", "C", "LONGNAME"};
        static const char *const indexes[] = {"1", "2", "COM3"};
        // 0 to 6 channels, so empty trees occur as well.
        const int channels = Pick(7);
        for (int c = 0; c < channels; ++c) {
            // Two numbers and three indexes give only six keys, so several channels may share one
            // and a lookup has to settle which comes first.
            ChannelRecord record = MakeChannel(static_cast<uint8_t>(1 + Pick(2)), indexes[Pick(3)]);
            ASSERT_EQ(AddChannel(&record), Build::kDone);
            const int names_ = Pick(20);
            for (int n = 0; n < names_; ++n) {
                // The key is read from the root channel, so the call names a channel that exists;
                // at least one has been added by now, so the root is not null.
                const TreeNode *head = ConfigTree.root;
                ASSERT_EQ(AddName(static_cast<ChannelRecord *>(head->record)->Tcanal,
                                  static_cast<ChannelRecord *>(head->record)->Index,
                                  static_cast<uint8_t>(Pick(3)), static_cast<uint8_t>(Pick(3)),
                                  names[Pick(4)], static_cast<uint16_t>(Pick(3))),
                          Build::kDone);
            }
            // A few PADs without LADs too.
            if (Pick(3) == 0) {
                const TreeNode *head = ConfigTree.root;
                // Number 3 lies outside the 0 to 2 used for names above, so it gives a PAD without
                // LADs. A lower number may meet a PAD that is already there, and the call must
                // still report kDone.
                ASSERT_EQ(AddPad(static_cast<ChannelRecord *>(head->record)->Tcanal,
                                 static_cast<ChannelRecord *>(head->record)->Index,
                                 static_cast<uint8_t>(Pick(4))),
                          Build::kDone);
            }
        }
        // Now and then a node deeper than the building operations go, below
        // a name or a session: the walk must take it as the rules say.
        if (Pick(8) == 0) AttachDeeperNode(RandomNodeOfLevel(ConfigTree.root, 4), NODE_NAME);
        // Half the trees as the loading leaves them, in one block in walk order.
        if (Pick(2) == 0) LayOutConfigTreeInWalkOrder();
        // Written straight into the records and only after the layout step, so the nodes visited
        // are the final ones. Three in four get 0, the rest 1 or 2; names are passed over because
        // they have no such field.
        for (const Visited &v : Preorder(ConfigTree.root)) {
            const uint16_t exclusivity = static_cast<uint16_t>(Pick(4) == 0 ? 1 + Pick(2) : 0);
            if (v.node->type == NODE_CHANNEL)
                static_cast<ChannelRecord *>(v.node->record)->exclusivity = exclusivity;
            if (v.node->type == NODE_PAD)
                static_cast<PadRecord *>(v.node->record)->exclusivity = exclusivity;
            if (v.node->type == NODE_LAD)
                static_cast<LadRecord *>(v.node->record)->exclusivity = exclusivity;
        }
        const int sessions = Pick(8);
        for (int i = 0; i < sessions; ++i) {
            ASSERT_EQ(
                AddSession(names[Pick(3)], names[Pick(4)], static_cast<uint16_t>(1 + Pick(6))),
                Build::kDone);
        }
        // The extra node has the type of a session but sits at level 3. The model picks the record
        // type by level, so its exclusivity can never satisfy a query.
        if (Pick(8) == 0) AttachDeeperNode(RandomNodeOfLevel(SessionTree.root, 2), NODE_SESSION);
        for (const Visited &v : Preorder(SessionTree.root)) {
            const uint16_t exclusivity = static_cast<uint16_t>(Pick(3) == 0 ? 1 + Pick(2) : 0);
            if (v.node->type == NODE_APPLICATION)
                static_cast<ApplicationRecord *>(v.node->record)->exclusivity = exclusivity;
            if (v.node->type == NODE_SESSION)
                static_cast<SessionRecord *>(v.node->record)->exclusivity = exclusivity;
        }
    }

    // A node of `type` as the first child of `parent` (when there is one),
    // its record a block of its own; the trees' release takes both.
    static void AttachDeeperNode(TreeNode *parent, uint16_t type) {
        // RandomNodeOfLevel may return null, and then the tree simply stays as built.
        if (parent == nullptr) return;
        TreeNode *node = static_cast<TreeNode *>(platform::Allocate(sizeof(TreeNode)));
        ASSERT_NE(node, nullptr);
        *node = TreeNode{};
        node->type = type;
        node->record = platform::Allocate(RecordSizeOfType(type));
        ASSERT_NE(node->record, nullptr);
        std::memset(node->record, 0, RecordSizeOfType(type));
        // This name must not be matched on its own account: at level 5 the name cursor still
        // designates a name of level 4, and that one is compared.
        if (type == NODE_NAME) std::strcpy(static_cast<NameRecord *>(node->record)->name, "A");
        // Linked in front of any existing children; the old first child has to be saved here
        // before the next line replaces it.
        node->sibling = parent->firstChild;
        parent->firstChild = node;
    }

    // A random node of one level, or null now and then.
    TreeNode *RandomNodeOfLevel(TreeNode *root, int level) {
        std::vector<TreeNode *> candidates;
        for (const Visited &v : Preorder(root))
            if (v.level == level) candidates.push_back(v.node);
        // The empty check comes first because Pick must not be given 0. Otherwise null is returned
        // one time in four.
        if (candidates.empty() || Pick(4) == 0) return nullptr;
        return candidates[Pick(static_cast<int>(candidates.size()))];
    }

    // Leftovers of earlier lookups: any node of its level or null in every
    // cursor, `current` anywhere, and counters near their wrap.
    void ScrambleState() {
        // Each cursor is drawn on its own, so the PAD cursor may lie under a different channel
        // than the channel cursor.
        SessionTree.applicationCursor = RandomNodeOfLevel(SessionTree.root, 1);
        SessionTree.sessionCursor = RandomNodeOfLevel(SessionTree.root, 2);
        SessionTree.current = RandomNodeOfLevel(SessionTree.root, 1 + Pick(2));
        ConfigTree.channelCursor = RandomNodeOfLevel(ConfigTree.root, 1);
        ConfigTree.padCursor = RandomNodeOfLevel(ConfigTree.root, 2);
        ConfigTree.ladCursor = RandomNodeOfLevel(ConfigTree.root, 3);
        ConfigTree.nameCursor = RandomNodeOfLevel(ConfigTree.root, 4);
        ConfigTree.current = RandomNodeOfLevel(ConfigTree.root, 1 + Pick(4));
        // One time in three the counter starts at 65533 to 65535, so it wraps to 0 within three
        // visits. The criteria that compare it must agree with the model across the wrap.
        TreeQuery.levelOneVisits = static_cast<uint16_t>(Pick(3) == 0 ? 65535 - Pick(3) : Pick(4));
        TreeQuery.levelThreeVisits =
            static_cast<uint16_t>(Pick(3) == 0 ? 65535 - Pick(3) : Pick(4));
    }

    ModelQuery RandomQuery() {
        static const char *const texts[] = {"A", "B", "LONGNAME", "1", "2", "COM3", ""};
        ModelQuery q;
        // One query in twenty names tree 3, which neither walk knows: nodes are still counted, but
        // nothing matches and no cursor moves.
        q.tree = Pick(20) == 0 ? 3 : static_cast<uint16_t>(1 + Pick(2));
        // 0 to 14 also covers numbers that mean nothing to one or both trees.
        q.criterion = static_cast<uint16_t>(Pick(15));
        // 257 and 258 have the low bytes 1 and 2, which tells a one-byte comparison from a
        // two-byte one.
        const uint16_t values[] = {0, 1, 2, 3, 4, 5, 6, 257, 258};
        q.value = values[Pick(9)];
        // Half of these queries draw from a wider range, 0 to 199 for nodes and 0 to 39 for LADs
        // and channels, so that the walk also stops deep in a tree or runs past its end.
        if ((q.criterion == CRIT_NTH_NODE || q.criterion == CRIT_NTH_LAD ||
             q.criterion == CRIT_NTH_CHANNEL) &&
            Pick(2))
            q.value = static_cast<uint16_t>(Pick(q.criterion == CRIT_NTH_NODE ? 200 : 40));
        q.text = texts[Pick(7)];
        return q;
    }

    // Start positions as the lookups make them: from the root after a reset,
    // or the first child (or a later node of that chain) of some node, with
    // the start level's cursor assigned directly.
    struct Start {
        TreeNode *node;
        // The node whose link leads to the start: the parent for a first child, the preceding
        // sibling otherwise, and the root itself for a start at the root. SearchAndRemove takes it
        // as its second argument.
        TreeNode *previous;
        uint16_t level;
    };
    Start RandomStart(uint16_t tree) {
        TreeNode *root = tree == TREE_SESSION ? SessionTree.root : ConfigTree.root;
        std::vector<Visited> parents;
        for (const Visited &v : Preorder(root))
            if (v.node->firstChild != nullptr) parents.push_back(v);
        // Tree 3 has no cursors to reset and starts at the configuration root. A tree without any
        // child also ends here, since Pick could not choose among no parents.
        if (tree == 3 || parents.empty() || Pick(2) == 0) {
            if (tree != 3) ResetCursors(tree);
            return {root, root, 1};
        }
        const Visited &parent = parents[Pick(static_cast<int>(parents.size()))];
        TreeNode *previous = parent.node;
        TreeNode *start = parent.node->firstChild;
        // Goes up to two siblings further. `previous` must move first, or it would end up equal to
        // the start.
        for (int k = Pick(3); k > 0 && start->sibling != nullptr; --k) {
            previous = start;
            start = start->sibling;
        }
        const uint16_t level = static_cast<uint16_t>(parent.level + 1);
        if (tree == TREE_SESSION) {
            if (level == 2) SessionTree.sessionCursor = start;
        } else {
            TreeNode **cursors[] = {nullptr, &ConfigTree.channelCursor, &ConfigTree.padCursor,
                                    &ConfigTree.ladCursor, &ConfigTree.nameCursor};
            // A start below a name is at level 5 and has no cursor, so only the level records it.
            // `current` keeps its scrambled value for every start made here.
            if (level <= 4) *cursors[level] = start;
        }
        return {start, previous, level};
    }
};

// Uses EXPECT so that one failure lists every differing field; the loops then stop through
// HasFailure.
void ExpectSameState(const ModelState &want, const ModelState &got) {
    for (int level = 1; level <= 4; ++level)
        EXPECT_EQ(got.cursor[level], want.cursor[level]) << "cursor " << level;
    EXPECT_EQ(got.current, want.current);
    EXPECT_EQ(got.visitCount, want.visitCount);
    EXPECT_EQ(got.levelOneVisits, want.levelOneVisits);
    EXPECT_EQ(got.levelThreeVisits, want.levelThreeVisits);
    EXPECT_EQ(got.level, want.level);
}

TEST_F(WalkModelTest, SearchTreeAgreesWithTheRecursiveModel) {
    for (int round = 0; round < 3000; ++round) {
        BuildRandomTrees();
        for (int i = 0; i < 40; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " query " << i);
            // Has to come before RandomStart, which resets cursors or sets the start level's
            // cursor; the other way round the start would be overwritten.
            ScrambleState();
            ModelQuery q = RandomQuery();
            SetQuery(q.tree, q.criterion, q.value, q.text.c_str(), 1);
            Start start = RandomStart(q.tree);
            TreeQuery.level = start.level;  // SetQuery's start level, known only now
            // Tree 3 is checked against the configuration tree, because the walk started from that
            // root.
            const uint16_t stateTree = q.tree == TREE_SESSION ? TREE_SESSION : TREE_CONFIG;
            // Only cursors and `current` of the other tree are compared later; its counters are
            // the shared ones and are expected to change.
            const ModelState other =
                Capture(stateTree == TREE_SESSION ? TREE_CONFIG : TREE_SESSION);

            // Captured after the level is assigned and before the real call, so model and library
            // start from the same state.
            Model model{q, Capture(stateTree)};
            const int expected = model.Walk(start.node);
            const Lookup result = SearchTree(start.node);

            ASSERT_EQ(result, expected == 0 ? Lookup::kFound : Lookup::kNotFound);
            ExpectSameState(model.s, Capture(stateTree));
            const ModelState untouched =
                Capture(stateTree == TREE_SESSION ? TREE_CONFIG : TREE_SESSION);
            for (int level = 1; level <= 4; ++level)
                EXPECT_EQ(untouched.cursor[level], other.cursor[level]);
            EXPECT_EQ(untouched.current, other.current);
            EXPECT_EQ(std::string(TreeQuery.text), q.text);
            // Failures in the helpers do not end this function, so without the check one
            // disagreement would be repeated through thousands of queries.
            if (HasFailure()) return;
        }
    }
}

// Counts `top` as part of its own subtree but leaves out its siblings, which a removal must keep.
bool InSubtree(TreeNode *top, TreeNode *node) {
    if (top == node) return true;
    for (TreeNode *child = top->firstChild; child != nullptr; child = child->sibling)
        if (InSubtree(child, node)) return true;
    return false;
}

TEST_F(WalkModelTest, SearchAndRemoveAgreesWithTheRecursiveModel) {
    int removals = 0;
    for (int round = 0; round < 1000; ++round) {
        BuildRandomTrees();
        // The trees are not rebuilt between these six queries, so later ones run on what earlier
        // removals left.
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " query " << i);
            ScrambleState();
            ModelQuery q = RandomQuery();
            // Tree 3 is turned into the configuration tree because the checks below need a real
            // root to compare.
            if (q.tree == 3) q.tree = TREE_CONFIG;
            SetQuery(q.tree, q.criterion, q.value, q.text.c_str(), 1);
            Start start = RandomStart(q.tree);
            TreeQuery.level = start.level;
            // Keeps the address of the root pointer, since removing the first node of the top
            // chain changes the root itself.
            TreeNode **root = q.tree == TREE_SESSION ? &SessionTree.root : &ConfigTree.root;

            Model model{q, Capture(q.tree)};
            const int expected = model.Walk(start.node);
            // What should remain: the walk order without the matched subtree,
            // and every cursor that designated something inside it cleared.
            std::vector<TreeNode *> remaining;
            // Has to run before the removal: afterwards the matched nodes no longer exist, and
            // InSubtree would read released memory.
            for (const Visited &v : Preorder(*root))
                if (expected != 0 || !InSubtree(model.matched, v.node)) remaining.push_back(v.node);
            // Every cursor is looked at, not just that of the matched level, since a leftover one
            // may lie inside the removed subtree by chance.
            if (expected == 0) {
                for (int level = 1; level <= 4; ++level)
                    if (model.s.cursor[level] != nullptr &&
                        InSubtree(model.matched, model.s.cursor[level]))
                        model.s.cursor[level] = nullptr;
                if (model.s.current != nullptr && InSubtree(model.matched, model.s.current))
                    model.s.current = nullptr;
            }

            const Lookup result = SearchAndRemove(start.node, start.previous);
            ASSERT_EQ(result, expected == 0 ? Lookup::kFound : Lookup::kNotFound);
            ExpectSameState(model.s, Capture(q.tree));
            std::vector<TreeNode *> after;
            for (const Visited &v : Preorder(*root)) after.push_back(v.node);
            // Comparing pointers in walk order shows that the surviving nodes were neither moved
            // nor replaced and that their links still give the same order.
            EXPECT_EQ(after, remaining);
            removals += expected == 0;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(removals, 100);  // the comparison did cover removals
}

// Everything a lookup of the configuration tree may leave behind.
struct ConfigLookupState {
    // Plain copies of both global structs, with pointers to the same nodes. Assigning them back
    // rewinds a lookup as long as no node was added or removed meanwhile.
    ConfigTreeState tree;
    TreeQueryState query;
};

ConfigLookupState CaptureConfigLookup() {
    return {ConfigTree, TreeQuery};
}

void ExpectSameLookupState(const ConfigLookupState &want, const ConfigLookupState &got) {
    EXPECT_EQ(got.tree.channelCursor, want.tree.channelCursor);
    EXPECT_EQ(got.tree.padCursor, want.tree.padCursor);
    EXPECT_EQ(got.tree.ladCursor, want.tree.ladCursor);
    EXPECT_EQ(got.tree.nameCursor, want.tree.nameCursor);
    EXPECT_EQ(got.tree.current, want.tree.current);
    EXPECT_EQ(got.query.tree, want.query.tree);
    EXPECT_EQ(got.query.criterion, want.query.criterion);
    EXPECT_EQ(got.query.value, want.query.value);
    EXPECT_EQ(got.query.level, want.query.level);
    EXPECT_EQ(got.query.visitCount, want.query.visitCount);
    EXPECT_EQ(got.query.levelOneVisits, want.query.levelOneVisits);
    EXPECT_EQ(got.query.levelThreeVisits, want.query.levelThreeVisits);
    // Compares the whole buffer, bytes behind the terminator included, so the two ways must also
    // leave the same leftovers.
    EXPECT_EQ(std::memcmp(got.query.text, want.query.text, sizeof want.query.text), 0);
}

class ChannelSequenceTest : public WalkModelTest {
   protected:
    // Up to 12 channels, each with a random subtree (PADs without LADs and
    // LADs without names among them), in the order the loading adds them.
    void BuildRandomConfiguration() {
        ClearTrees();
        const int channels = Pick(13);
        for (int c = 0; c < channels; ++c) {
            // Indexes "0" to "11" are unique, so unlike in BuildRandomTrees each key leads to
            // exactly one channel.
            const std::string index = std::to_string(c);
            ChannelRecord record = MakeChannel(1, index.c_str());
            ASSERT_EQ(AddChannel(&record), Build::kDone);
            const int names = Pick(3) == 0 ? 0 : Pick(30);
            for (int n = 0; n < names; ++n) {
                ASSERT_EQ(AddName(1, index.c_str(), static_cast<uint8_t>(Pick(4)),
                                  static_cast<uint8_t>(Pick(5)), Pick(2) ? "A" : "B",
                                  static_cast<uint16_t>(Pick(3))),
                          Build::kDone);
            }
            if (Pick(3) == 0) {
                // The names above use PAD numbers 0 to 3 and LAD numbers 0 to 4, so 9 here and 8
                // with 9 below stay without names.
                ASSERT_EQ(AddPad(1, index.c_str(), 9), Build::kDone);
            }
            if (Pick(3) == 0) {
                ASSERT_EQ(AddLad(1, index.c_str(), 8, 9), Build::kDone);
            }
        }
    }

    // What other calls may do between two steps while the gate is given up
    // (lookups, cursors moved, counters changed), the same for a given seed.
    void Disturb(unsigned seed) {
        // The generator is set aside and restored at the end, so a disturbance depends on its seed
        // alone and does not advance the main sequence.
        std::mt19937 saved = rng;
        rng.seed(seed);
        if (Pick(3) == 0) ScrambleState();
        // No name "Z" is built in this class, so half of these lookups fail and leave the state of
        // a complete walk.
        if (Pick(3) == 0) FindName(Pick(2) ? "A" : "Z");
        if (Pick(4) == 0) SetQuery(TREE_SESSION, CRIT_APPLICATION_NAME, 0, "OTHER", 1);
        if (Pick(4) == 0) FindNthConfigNode(static_cast<uint16_t>(Pick(40)), &scratch_);
        rng = saved;
    }
    // Receives a result of FindNthConfigNode that no test reads.
    uint16_t scratch_ = 0;
};

// The loops of the initialisation and the teardown step through the
// channels with FindNextChannel: each step must leave exactly what the
// n-th-channel lookup of the literal loop leaves, also past the last channel
// and with other lookups run between the steps.
TEST_F(ChannelSequenceTest, AgreesWithTheNthChannelLoop) {
    for (int round = 0; round < 400; ++round) {
        BuildRandomConfiguration();
        ScrambleState();
        // Puts a known leftover, terminator included, into the query text, which the sequence must
        // treat just as the lookups do.
        std::memcpy(TreeQuery.text, "LEFT", 5);
        const ConfigLookupState start = CaptureConfigLookup();
        // Drawn once and used by both passes, so step n is followed by the same disturbance, seeds
        // + n, in each.
        const unsigned seeds = static_cast<unsigned>(rng());

        std::vector<Lookup> results;
        std::vector<ConfigLookupState> literal;
        int pastTheEnd = 0;
        // Runs until two lookups have failed, so the second step past the last channel is compared
        // too. With no channels at all, that makes exactly two steps.
        for (uint16_t n = 1; pastTheEnd < 2; ++n) {
            results.push_back(FindNthChannel(n));
            // Captured before the disturbance; otherwise the record would hold what Disturb left
            // instead of the lookup's own result.
            literal.push_back(CaptureConfigLookup());
            Disturb(seeds + n);
            if (results.back() != Lookup::kFound) ++pastTheEnd;
        }

        // Rewinds to the state before the first lookup. This must precede StartChannelSequence so
        // that the second pass begins where the first one did.
        ConfigTree = start.tree;
        TreeQuery = start.query;
        ChannelSequence sequence;
        StartChannelSequence(&sequence);
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << i + 1);
            ASSERT_EQ(FindNextChannel(&sequence), results[i]);
            ExpectSameLookupState(literal[i], CaptureConfigLookup());
            if (HasFailure()) return;
            // i counts from 0 and n from 1, hence the + 1: the first step uses seeds + 1 in both
            // passes.
            Disturb(seeds + static_cast<unsigned>(i) + 1);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace ormix
