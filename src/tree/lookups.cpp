// Named lookups. Each is one or two walks of the query engine; what they
// hand back is their result and the cursor positions the walks leave.
#include "tree/lookups.h"

#include "tree/query.h"
#include "tree/records.h"

namespace ormix {

namespace {

TreeNode *RootOf(uint16_t tree) {
    return tree == TREE_SESSION ? SessionTree.root : ConfigTree.root;
}

// A walk of the whole tree: the cursors are reset onto the root first.
Lookup WalkFromRoot(uint16_t tree, uint16_t criterion, uint16_t value, const char *text) {
    SetQuery(tree, criterion, value, text, 1);
    ResetCursors(tree);
    return SearchTree(RootOf(tree));
}

// Position 0 names no node. The walk's visit counter has 16 bits and comes
// back to 0 after the 65,536th node of a larger tree, so 0 is never asked
// for: a walk that matches nothing stands in for it, leaving the cursors as
// any failed walk leaves them.
Lookup WalkToNthNode(uint16_t tree, uint16_t n) {
    return WalkFromRoot(tree, n == 0 ? CRIT_NEVER : CRIT_NTH_NODE, n, nullptr);
}

}  // namespace

// ------------------------------------------------------------- session tree

Lookup FindSessionByNumber(uint16_t sessionNumber) {
    return WalkFromRoot(TREE_SESSION, CRIT_SESSION_NUMBER, sessionNumber, nullptr);
}

Lookup FindSessionTreeExclusivity(uint16_t exclusivity) {
    return WalkFromRoot(TREE_SESSION, CRIT_EXCLUSIVITY_EQUALS, exclusivity, nullptr);
}

Lookup FindExclusiveSession(uint16_t exclusivity) {
    if (FindSessionTreeExclusivity(exclusivity) != Lookup::kFound) return Lookup::kNotFound;
    SetQuery(TREE_SESSION, CRIT_EXCLUSIVITY_EQUALS, exclusivity, nullptr, 2);
    if (SessionTree.applicationCursor == nullptr) return Lookup::kNotFound;
    // A direct cursor assignment: `current` stays where it was.
    SessionTree.sessionCursor = SessionTree.applicationCursor->firstChild;
    return SearchTree(SessionTree.sessionCursor);
}

Lookup FindSessionByNames(const char *applicationName, const char *resourceName) {
    if (WalkFromRoot(TREE_SESSION, CRIT_APPLICATION_NAME, 0, applicationName) != Lookup::kFound)
        return Lookup::kNotFound;
    SetQuery(TREE_SESSION, CRIT_RESOURCE_NAME, 0, resourceName, 2);
    SessionTree.sessionCursor = SessionTree.applicationCursor->firstChild;
    return SearchTree(SessionTree.sessionCursor);
}

Lookup FindApplication(const char *applicationName) {
    return WalkFromRoot(TREE_SESSION, CRIT_APPLICATION_NAME, 0, applicationName);
}

Lookup FindNthSessionTreeNode(uint16_t n, uint16_t *type) {
    if (WalkToNthNode(TREE_SESSION, n) != Lookup::kFound) return Lookup::kNotFound;
    *type = SessionTree.current->type;
    return Lookup::kFound;
}

// ------------------------------------------------------- configuration tree

Lookup FindName(const char *name) {
    return WalkFromRoot(TREE_CONFIG, CRIT_RESOURCE_NAME, 0, name);
}

Lookup FindConfigExclusivity(uint16_t exclusivity) {
    return WalkFromRoot(TREE_CONFIG, CRIT_EXCLUSIVITY_EQUALS, exclusivity, nullptr);
}

Lookup FindChannel(uint8_t tcanal, const char *index) {
    return WalkFromRoot(TREE_CONFIG, CRIT_CHANNEL_ID, tcanal, index);
}

Lookup FindPad(uint8_t tcanal, const char *index, uint8_t pad) {
    if (FindChannel(tcanal, index) != Lookup::kFound) return Lookup::kNotFound;
    SetQuery(TREE_CONFIG, CRIT_PAD_NUMBER, pad, nullptr, 2);
    ConfigTree.padCursor = ConfigTree.channelCursor->firstChild;
    return SearchTree(ConfigTree.padCursor);
}

Lookup FindLad(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad) {
    if (FindPad(tcanal, index, pad) != Lookup::kFound) return Lookup::kNotFound;
    SetQuery(TREE_CONFIG, CRIT_LAD_NUMBER, lad, nullptr, 3);
    ConfigTree.ladCursor = ConfigTree.padCursor->firstChild;
    return SearchTree(ConfigTree.ladCursor);
}

Lookup FindAlias(uint16_t aliasIndex) {
    if (ConfigTree.ladCursor == nullptr) return Lookup::kNotFound;
    SetQuery(TREE_CONFIG, CRIT_ALIAS_INDEX, aliasIndex, nullptr, 4);
    ConfigTree.nameCursor = ConfigTree.ladCursor->firstChild;
    return SearchTree(ConfigTree.nameCursor);
}

Lookup FindExclusiveLadInPad(uint16_t *exclusivity) {
    if (ConfigTree.padCursor == nullptr) return Lookup::kNotFound;
    SetQuery(TREE_CONFIG, CRIT_EXCLUSIVITY_DIFFERS, 0, nullptr, 3);
    ConfigTree.ladCursor = ConfigTree.padCursor->firstChild;
    if (SearchTree(ConfigTree.ladCursor) != Lookup::kFound) return Lookup::kNotFound;
    GetLadExclusivity(exclusivity);
    return Lookup::kFound;
}

Lookup FindExclusiveInChannel(uint16_t *exclusivity) {
    if (ConfigTree.channelCursor == nullptr) return Lookup::kNotFound;
    SetQuery(TREE_CONFIG, CRIT_EXCLUSIVITY_DIFFERS, 0, nullptr, 2);
    // ladCursor starts null so that, when the match is a PAD, it holds at
    // most a LAD of an earlier PAD, which holds no exclusivity.
    ConfigTree.ladCursor = nullptr;
    ConfigTree.padCursor = ConfigTree.channelCursor->firstChild;
    if (SearchTree(ConfigTree.padCursor) != Lookup::kFound) return Lookup::kNotFound;
    uint16_t ladExclusivity = 0;
    if (GetLadExclusivity(&ladExclusivity) == Access::kDone && ladExclusivity != 0) {
        *exclusivity = ladExclusivity;
    } else {
        GetPadExclusivity(exclusivity);
    }
    return Lookup::kFound;
}

Lookup FindNthConfigNode(uint16_t n, uint16_t *type) {
    if (WalkToNthNode(TREE_CONFIG, n) != Lookup::kFound) return Lookup::kNotFound;
    *type = ConfigTree.current->type;
    return Lookup::kFound;
}

Lookup FindNthChannel(uint16_t n) {
    TreeQuery.levelOneVisits = 0;
    return WalkFromRoot(TREE_CONFIG, CRIT_NTH_CHANNEL, n, nullptr);
}

namespace {

// Adds to the sequence what a walk enters in the chain that starts at
// `node`, at `level`, and below it: the nodes of a failed walk, in walk
// order. Recursion goes down the levels only.
void EnterChain(ChannelSequence *sequence, TreeNode *node, uint16_t level) {
    for (; node != nullptr; node = node->sibling) {
        ++sequence->enteredBefore;
        if (level == 3) ++sequence->ladsBefore;
        if (level >= 2 && level <= 4) sequence->lastOfLevel[level] = node;
        sequence->lastEntered = node;
        if (node->firstChild != nullptr) {
            EnterChain(sequence, node->firstChild, static_cast<uint16_t>(level + 1));
        }
    }
}

}  // namespace

void StartChannelSequence(ChannelSequence *sequence) {
    *sequence = ChannelSequence{};
}

Lookup FindNextChannel(ChannelSequence *sequence) {
    ChannelSequence &s = *sequence;
    TreeNode *next = nullptr;
    if (s.n == 0) {
        next = ConfigTree.root;
    } else if (s.channel != nullptr) {
        // The walk to the next channel enters the one stepped on last, then
        // its whole subtree, before it moves on along the chain.
        ++s.enteredBefore;
        ++s.channelsBefore;
        s.lastEntered = s.channel;
        EnterChain(sequence, s.channel->firstChild, 2);
        next = s.channel->sibling;
    }
    ++s.n;
    if (next != nullptr) s.last = next;
    s.channel = next;

    // What FindNthChannel(n) sets before its walk.
    TreeQuery.levelOneVisits = 0;
    SetQuery(TREE_CONFIG, CRIT_NTH_CHANNEL, s.n, nullptr, 1);
    ResetCursors(TREE_CONFIG);
    if (ConfigTree.root == nullptr) return Lookup::kNotFound;  // a walk from null enters nothing

    // And what its walk leaves: the nodes before the n-th channel entered,
    // then the channel itself (found), or the whole tree entered (not found).
    const bool found = next != nullptr;
    TreeQuery.visitCount = static_cast<uint16_t>(s.enteredBefore + (found ? 1 : 0));
    TreeQuery.levelOneVisits = static_cast<uint16_t>(s.channelsBefore + (found ? 1 : 0));
    TreeQuery.levelThreeVisits = static_cast<uint16_t>(TreeQuery.levelThreeVisits + s.ladsBefore);
    ConfigTree.channelCursor = found ? next : s.last;
    ConfigTree.padCursor = s.lastOfLevel[2];
    ConfigTree.ladCursor = s.lastOfLevel[3];
    ConfigTree.nameCursor = s.lastOfLevel[4];
    ConfigTree.current = found ? next : s.lastEntered;
    return found ? Lookup::kFound : Lookup::kNotFound;
}

}  // namespace ormix
