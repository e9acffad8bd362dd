// The query engine. A walk is depth-first and pre-order along the sibling
// chains; it puts the cursor of each level on the node it enters before it
// tests the criterion, and the criterion reads its field through the
// accessor of the cursor that owns the field, never from the visited node.
// So a criterion bound to one level decides at the nodes of that level, and
// the cursors left behind by a walk are part of what the lookups hand out.
#include "tree/query.h"

#include <cstring>

#include "tree/records.h"

namespace ormix {

TreeQueryState TreeQuery = {};

namespace {

constexpr Lookup kMatch = Lookup::kFound;
constexpr Lookup kNoMatch = Lookup::kNotFound;

Lookup Decide(bool matched) {
    return matched ? kMatch : kNoMatch;
}

// The exclusivity that criteria 1 and 13 compare, by the level tested.
// Name nodes (configuration level 4) have no such field: they count as 0.
// Returns false when there is no field to read (undefined level or null
// cursor), and the criterion then does not match.
bool ReadExclusivityOfLevel(uint16_t *exclusivity) {
    if (TreeQuery.tree == TREE_SESSION) {
        switch (TreeQuery.level) {
            case 1: return GetApplicationExclusivity(exclusivity) == Access::kDone;
            case 2: return GetSessionExclusivity(exclusivity) == Access::kDone;
            default: return false;
        }
    }
    if (TreeQuery.tree == TREE_CONFIG) {
        switch (TreeQuery.level) {
            case 1: return GetChannelExclusivity(exclusivity) == Access::kDone;
            case 2: return GetPadExclusivity(exclusivity) == Access::kDone;
            case 3: return GetLadExclusivity(exclusivity) == Access::kDone;
            case 4: *exclusivity = 0; return true;
            default: return false;
        }
    }
    return false;
}

// Exact byte comparison of two NUL-terminated texts. Record texts are at
// most 39 characters; a plain loop beats the library call at that length.
bool TextEquals(const char *text) {
    const char *wanted = TreeQuery.text;
    while (*text != '\0' && *text == *wanted) {
        ++text;
        ++wanted;
    }
    return *text == *wanted;
}

Lookup MatchSessionTree() {
    switch (TreeQuery.criterion) {
        case CRIT_EXCLUSIVITY_EQUALS: {
            uint16_t exclusivity = 0;
            return Decide(ReadExclusivityOfLevel(&exclusivity) && exclusivity == TreeQuery.value);
        }
        case CRIT_SESSION_NUMBER: {
            uint16_t number = 0;
            return Decide(GetSessionNumber(&number) == Access::kDone && number == TreeQuery.value);
        }
        case CRIT_RESOURCE_NAME: {
            char name[kLadNameSize];
            return Decide(GetResourceName(name) == Access::kDone && TextEquals(name));
        }
        case CRIT_APPLICATION_NAME: {
            char name[kApplicationNameSize];
            return Decide(GetApplicationName(name) == Access::kDone && TextEquals(name));
        }
        case CRIT_NTH_NODE: return Decide(TreeQuery.visitCount == TreeQuery.value);
        default: return kNoMatch;  // not defined for this tree
    }
}

Lookup MatchConfigTree() {
    switch (TreeQuery.criterion) {
        case CRIT_EXCLUSIVITY_EQUALS: {
            uint16_t exclusivity = 0;
            return Decide(ReadExclusivityOfLevel(&exclusivity) && exclusivity == TreeQuery.value);
        }
        case CRIT_RESOURCE_NAME: {
            // The hot comparison of FindName, made on the whole areas: a
            // name area is zero after its terminator (AddName zeroes the
            // record, nothing else writes it) and so is `text` (SetQuery),
            // so equal areas mean equal texts. A text of 9 characters or
            // more differs at its ninth byte from every name.
            char name[kLadNameSize];
            return Decide(GetName(name) == Access::kDone &&
                          std::memcmp(name, TreeQuery.text, sizeof name) == 0);
        }
        case CRIT_NTH_NODE: return Decide(TreeQuery.visitCount == TreeQuery.value);
        case CRIT_NTH_LAD: return Decide(TreeQuery.levelThreeVisits == TreeQuery.value);
        case CRIT_NTH_CHANNEL: return Decide(TreeQuery.levelOneVisits == TreeQuery.value);
        case CRIT_PAD_NUMBER: {
            uint8_t pad = 0;
            return Decide(GetPadNumber(&pad) == Access::kDone && pad == (TreeQuery.value & 0xFFu));
        }
        case CRIT_LAD_NUMBER: {
            uint8_t lad = 0;
            return Decide(GetLadNumber(&lad) == Access::kDone && lad == (TreeQuery.value & 0xFFu));
        }
        case CRIT_CHANNEL_ID: {
            // All 16 bits of the value: a channel type above 255 never matches.
            uint8_t tcanal = 0;
            char index[kIndexSize];
            return Decide(GetTcanal(&tcanal) == Access::kDone && tcanal == TreeQuery.value &&
                          GetIndex(index) == Access::kDone && TextEquals(index));
        }
        case CRIT_ALIAS_INDEX: {
            uint16_t alias = 0;
            return Decide(GetAliasIndex(&alias) == Access::kDone && alias == TreeQuery.value);
        }
        case CRIT_EXCLUSIVITY_DIFFERS: {
            uint16_t exclusivity = 0;
            return Decide(ReadExclusivityOfLevel(&exclusivity) && exclusivity != TreeQuery.value);
        }
        default: return kNoMatch;  // CRIT_NEVER, session-only criteria, unknown numbers
    }
}

void CountEntry() {
    ++TreeQuery.visitCount;
    if (TreeQuery.level == 3) ++TreeQuery.levelThreeVisits;
    if (TreeQuery.level == 1) ++TreeQuery.levelOneVisits;
}

// Nulls each of `slots` that designates a node of `chain` or a descendant.
// Recursion goes down the levels only; chains are followed in a loop.
void ForgetChain(TreeNode *chain, TreeNode **slots[], int count) {
    for (TreeNode *node = chain; node != nullptr; node = node->sibling) {
        for (int i = 0; i < count; ++i) {
            if (*slots[i] == node) *slots[i] = nullptr;
        }
        if (node->firstChild != nullptr) ForgetChain(node->firstChild, slots, count);
    }
}

// Nulls every cursor and `current` of the searched tree that designates
// `removed` or one of its descendants. Runs before the subtree is released.
void ForgetSubtree(TreeNode *removed) {
    TreeNode **slots[5] = {};
    int count = 0;
    if (TreeQuery.tree == TREE_SESSION) {
        slots[count++] = &SessionTree.current;
        slots[count++] = &SessionTree.applicationCursor;
        slots[count++] = &SessionTree.sessionCursor;
    } else if (TreeQuery.tree == TREE_CONFIG) {
        slots[count++] = &ConfigTree.current;
        slots[count++] = &ConfigTree.channelCursor;
        slots[count++] = &ConfigTree.padCursor;
        slots[count++] = &ConfigTree.ladCursor;
        slots[count++] = &ConfigTree.nameCursor;
    }
    for (int i = 0; i < count; ++i) {
        if (*slots[i] == removed) *slots[i] = nullptr;
    }
    if (removed->firstChild != nullptr) ForgetChain(removed->firstChild, slots, count);
}

TreeNode **RootOfSearchedTree() {
    if (TreeQuery.tree == TREE_SESSION) return &SessionTree.root;
    if (TreeQuery.tree == TREE_CONFIG) return &ConfigTree.root;
    return nullptr;
}

// Unlinks the matched node by the first case that applies, then releases it
// with its descendants, record and context.
Lookup RemoveMatched(TreeNode *node, TreeNode *previous) {
    TreeNode **root = RootOfSearchedTree();
    if (previous != nullptr && previous->sibling == node) {
        previous->sibling = node->sibling;
    } else if (previous != nullptr && previous->firstChild == node) {
        previous->firstChild = node->sibling;
    } else if (root != nullptr && *root == node) {
        *root = node->sibling;
    } else {
        // The node is linked somewhere we were not told about: releasing it
        // would leave a dangling link, so nothing is removed.
        return kNoMatch;
    }
    node->sibling = nullptr;
    ForgetSubtree(node);
    FreeSubtree(node);
    return kMatch;
}

}  // namespace

uint16_t SetQuery(uint16_t tree, uint16_t criterion, uint16_t value, const char *text,
                  uint16_t startLevel) {
    TreeQuery.tree = tree;
    TreeQuery.criterion = criterion;
    TreeQuery.value = value;
    if (text != nullptr) {
        size_t length = 0;
        while (length + 1 < kQueryTextSize && text[length] != '\0') ++length;
        std::memcpy(TreeQuery.text, text, length);
        // The whole tail is cleared so that fixed-size comparisons hold.
        std::memset(TreeQuery.text + length, 0, kQueryTextSize - length);
    }
    TreeQuery.visitCount = 0;
    TreeQuery.level = startLevel;
    return 0;
}

uint16_t ResetCursors(uint16_t tree) {
    if (tree == TREE_SESSION) {
        SessionTree.current = SessionTree.root;
        SessionTree.applicationCursor = SessionTree.root;
        SessionTree.sessionCursor = nullptr;
        return 0;
    }
    if (tree == TREE_CONFIG) {
        ConfigTree.current = ConfigTree.root;
        ConfigTree.channelCursor = ConfigTree.root;
        ConfigTree.padCursor = nullptr;
        ConfigTree.ladCursor = nullptr;
        ConfigTree.nameCursor = nullptr;
        return 0;
    }
    return 1;
}

namespace {

// The walk's own copies of the public operations: internal linkage lets the
// compiler inline them into the loop even in position-independent builds,
// where the exported names may not be.
void EnterLevel(uint16_t tree, uint16_t level, TreeNode *node) {
    if (tree == TREE_SESSION) {
        SessionTree.current = node;
        if (level == 1) SessionTree.applicationCursor = node;
        if (level == 2) SessionTree.sessionCursor = node;
    } else if (tree == TREE_CONFIG) {
        ConfigTree.current = node;
        switch (level) {
            case 1: ConfigTree.channelCursor = node; break;
            case 2: ConfigTree.padCursor = node; break;
            case 3: ConfigTree.ladCursor = node; break;
            case 4: ConfigTree.nameCursor = node; break;
            default: break;
        }
    }
}

Lookup Match() {
    if (TreeQuery.tree == TREE_SESSION) return MatchSessionTree();
    if (TreeQuery.tree == TREE_CONFIG) return MatchConfigTree();
    return kNoMatch;
}

// Recursion goes down (a few levels at most); each sibling chain, which may
// be thousands of nodes long, is followed in a loop. Order, cursor moves and
// counters are those of the plain recursive walk: entering a sibling is the
// last thing the recursive walk does at a node, so it becomes the next turn.
// This is the walk for every case the fast walk below does not take.
Lookup Walk(TreeNode *node) {
    while (node != nullptr) {
        CountEntry();
        if (Match() == kMatch) return kMatch;
        if (node->firstChild != nullptr) {
            ++TreeQuery.level;
            EnterLevel(TreeQuery.tree, TreeQuery.level, node->firstChild);
            Lookup result = Walk(node->firstChild);
            --TreeQuery.level;
            if (result == kMatch) return kMatch;
        }
        if (node->sibling == nullptr) return kNoMatch;
        EnterLevel(TreeQuery.tree, TreeQuery.level, node->sibling);
        node = node->sibling;
    }
    return kNoMatch;
}

// ------------------------------------------------------------ the fast walk
//
// The same walk, node for node, made fast by what the rules themselves say.
//
// - The criterion reads its field through the cursor that owns the field,
//   and the walk puts the cursor of a node's level on the node before it
//   tests it. So once the start node has been tested, a criterion bound to
//   the field of level F can match only at nodes of level F, and there it
//   reads the node's own record: at a node of another level it reads the
//   cursor of level F, which holds either what it held when the walk began
//   (read by the start node's test, which did not match) or a node of level
//   F entered since (tested when it was entered, no match either), and no
//   record changes during a walk. The criteria that decide by the level
//   (exclusivity) read the node's own record at every level; the counters
//   change only where they count, so the n-th channel or LAD can only be
//   found at a node of level 1 or 3. The start node itself is tested
//   exactly as the rules say, through the cursors, since its cursor may not
//   designate it.
// - The cursors, `current` and the counters live in locals during the walk
//   and are stored when it ends; nothing reads them meanwhile (no walk runs
//   inside another, and the gate is held throughout).
// - Records are read directly, with the exact outcome of the accessors'
//   copies (a text area's last byte always reads as its terminator).
//
// Levels beyond those the building operations make (4 in the configuration
// tree, 2 in the session tree), other tree numbers and start levels go the
// plain walk, which gives the same result by construction.

enum class Test {
    kNever,
    kNthNode,
    kNthLad,
    kNthChannel,
    kName,        // configuration, level 4
    kAliasIndex,  // configuration, level 4
    kPadNumber,   // configuration, level 2
    kLadNumber,   // configuration, level 3
    kChannelId,   // configuration, level 1
    kExclusivityEquals,
    kExclusivityDiffers,
    kSessionNumber,    // session, level 2
    kResourceName,     // session, level 2
    kApplicationName,  // session, level 1
};

// What the tests compare with, prepared once per walk.
struct Wanted {
    uint16_t value;
    uint8_t valueLow;
    uint64_t nameWord;  // the first 8 bytes of `text`
    bool nameFits;      // `text` has at most 8 characters
    const char *text;
};

// Equality of a record's text area, read as its accessor copies it (the
// area's last byte taken as a terminator), with the query text.
template <size_t N>
bool AreaEquals(const char (&area)[N], const char *text) {
    for (size_t i = 0; i + 1 < N; ++i) {
        if (area[i] != text[i]) return false;
        if (area[i] == '\0') return true;
    }
    return text[N - 1] == '\0';
}

template <uint16_t Tree, int Level>
uint16_t OwnExclusivity(const TreeNode *node) {
    const void *record = node->record;
    if (Tree == TREE_SESSION) {
        if (Level == 1) return static_cast<const ApplicationRecord *>(record)->exclusivity;
        return static_cast<const SessionRecord *>(record)->exclusivity;
    }
    switch (Level) {
        case 1: return static_cast<const ChannelRecord *>(record)->exclusivity;
        case 2: return static_cast<const PadRecord *>(record)->exclusivity;
        case 3: return static_cast<const LadRecord *>(record)->exclusivity;
        default: return 0;  // names hold no exclusivity
    }
}

struct Locals {
    TreeNode *cursor[5];  // by level; the session tree uses 1 and 2
    TreeNode *current;
    uint16_t visitCount;
    uint16_t levelOneVisits;
    uint16_t levelThreeVisits;
};

template <uint16_t Tree>
void LoadLocals(Locals *l) {
    if (Tree == TREE_SESSION) {
        l->cursor[1] = SessionTree.applicationCursor;
        l->cursor[2] = SessionTree.sessionCursor;
        l->current = SessionTree.current;
    } else {
        l->cursor[1] = ConfigTree.channelCursor;
        l->cursor[2] = ConfigTree.padCursor;
        l->cursor[3] = ConfigTree.ladCursor;
        l->cursor[4] = ConfigTree.nameCursor;
        l->current = ConfigTree.current;
    }
    l->visitCount = TreeQuery.visitCount;
    l->levelOneVisits = TreeQuery.levelOneVisits;
    l->levelThreeVisits = TreeQuery.levelThreeVisits;
}

template <uint16_t Tree>
void StoreLocals(const Locals &l) {
    if (Tree == TREE_SESSION) {
        SessionTree.applicationCursor = l.cursor[1];
        SessionTree.sessionCursor = l.cursor[2];
        SessionTree.current = l.current;
    } else {
        ConfigTree.channelCursor = l.cursor[1];
        ConfigTree.padCursor = l.cursor[2];
        ConfigTree.ladCursor = l.cursor[3];
        ConfigTree.nameCursor = l.cursor[4];
        ConfigTree.current = l.current;
    }
    TreeQuery.visitCount = l.visitCount;
    TreeQuery.levelOneVisits = l.levelOneVisits;
    TreeQuery.levelThreeVisits = l.levelThreeVisits;
}

// The test of a node of `Level` other than the start node.
template <uint16_t Tree, Test T, int Level>
bool Matches(const TreeNode *node, const Locals &l, const Wanted &w) {
    switch (T) {
        case Test::kNthNode: return l.visitCount == w.value;
        case Test::kNthLad: return Level == 3 && l.levelThreeVisits == w.value;
        case Test::kNthChannel: return Level == 1 && l.levelOneVisits == w.value;
        case Test::kName: {
            if (Level != 4 || !w.nameFits) return false;
            uint64_t word;
            std::memcpy(&word, static_cast<const NameRecord *>(node->record)->name, sizeof word);
            return word == w.nameWord;
        }
        case Test::kAliasIndex:
            return Level == 4 &&
                   static_cast<const NameRecord *>(node->record)->aliasIndex == w.value;
        case Test::kPadNumber:
            return Level == 2 && static_cast<const PadRecord *>(node->record)->PAD == w.valueLow;
        case Test::kLadNumber:
            return Level == 3 && static_cast<const LadRecord *>(node->record)->LAD == w.valueLow;
        case Test::kChannelId: {
            if (Level != 1) return false;
            const ChannelRecord *r = static_cast<const ChannelRecord *>(node->record);
            return r->Tcanal == w.value && AreaEquals(r->Index, w.text);
        }
        case Test::kExclusivityEquals: return OwnExclusivity<Tree, Level>(node) == w.value;
        case Test::kExclusivityDiffers: return OwnExclusivity<Tree, Level>(node) != w.value;
        case Test::kSessionNumber:
            return Level == 2 &&
                   static_cast<const SessionRecord *>(node->record)->sessionNumber == w.value;
        case Test::kResourceName:
            return Level == 2 &&
                   AreaEquals(static_cast<const SessionRecord *>(node->record)->resourceName,
                              w.text);
        case Test::kApplicationName:
            return Level == 1 &&
                   AreaEquals(static_cast<const ApplicationRecord *>(node->record)->name, w.text);
        case Test::kNever: return false;
    }
    return false;
}

template <uint16_t Tree>
constexpr int DeepestLevel() {
    return Tree == TREE_SESSION ? 2 : 4;
}

// The chain that starts at `node`, at `Level`, with everything below it.
// `tested`: the start node, counted and tested already.
template <uint16_t Tree, Test T, int Level>
Lookup FastChain(TreeNode *node, bool tested, Locals *l, const Wanted &w) {
    for (;;) {
        if (!tested) {
            ++l->visitCount;
            if (Level == 3) ++l->levelThreeVisits;
            if (Level == 1) ++l->levelOneVisits;
            if (Matches<Tree, T, Level>(node, *l, w)) return kMatch;
        }
        tested = false;
        TreeNode *child = node->firstChild;
        if (child != nullptr) {
            Lookup result;
            if constexpr (Level < DeepestLevel<Tree>()) {
                l->cursor[Level + 1] = child;
                l->current = child;
                result = FastChain<Tree, T, Level + 1>(child, false, l, w);
            } else {
                // Deeper than any tree the building operations make.
                StoreLocals<Tree>(*l);
                const uint16_t startLevel = TreeQuery.level;
                TreeQuery.level = static_cast<uint16_t>(Level + 1);
                EnterLevel(Tree, TreeQuery.level, child);
                result = Walk(child);
                TreeQuery.level = startLevel;
                LoadLocals<Tree>(l);
            }
            if (result == kMatch) return kMatch;
        }
        TreeNode *sibling = node->sibling;
        if (sibling == nullptr) return kNoMatch;
        l->cursor[Level] = sibling;
        l->current = sibling;
        node = sibling;
    }
}

template <uint16_t Tree, Test T>
Lookup FastWalkFrom(TreeNode *start, const Wanted &w) {
    Locals l;
    LoadLocals<Tree>(&l);
    Lookup result = kNoMatch;
    switch (TreeQuery.level) {
        case 1: result = FastChain<Tree, T, 1>(start, true, &l, w); break;
        case 2: result = FastChain<Tree, T, 2>(start, true, &l, w); break;
        case 3:
            if constexpr (DeepestLevel<Tree>() >= 3)
                result = FastChain<Tree, T, 3>(start, true, &l, w);
            break;
        case 4:
            if constexpr (DeepestLevel<Tree>() >= 4)
                result = FastChain<Tree, T, 4>(start, true, &l, w);
            break;
        default: break;
    }
    StoreLocals<Tree>(l);
    return result;
}

// The test the fast walk makes after the start node, by tree and criterion.
Test FastTest() {
    const bool session = TreeQuery.tree == TREE_SESSION;
    switch (TreeQuery.criterion) {
        case CRIT_EXCLUSIVITY_EQUALS: return Test::kExclusivityEquals;
        case CRIT_SESSION_NUMBER: return session ? Test::kSessionNumber : Test::kNever;
        case CRIT_RESOURCE_NAME: return session ? Test::kResourceName : Test::kName;
        case CRIT_APPLICATION_NAME: return session ? Test::kApplicationName : Test::kNever;
        case CRIT_NTH_NODE: return Test::kNthNode;
        case CRIT_NTH_LAD: return session ? Test::kNever : Test::kNthLad;
        case CRIT_NTH_CHANNEL: return session ? Test::kNever : Test::kNthChannel;
        case CRIT_PAD_NUMBER: return session ? Test::kNever : Test::kPadNumber;
        case CRIT_LAD_NUMBER: return session ? Test::kNever : Test::kLadNumber;
        case CRIT_CHANNEL_ID: return session ? Test::kNever : Test::kChannelId;
        case CRIT_ALIAS_INDEX: return session ? Test::kNever : Test::kAliasIndex;
        case CRIT_EXCLUSIVITY_DIFFERS: return session ? Test::kNever : Test::kExclusivityDiffers;
        default: return Test::kNever;
    }
}

template <uint16_t Tree>
Lookup FastWalkOfTree(TreeNode *start, Test test, const Wanted &w) {
    switch (test) {
        case Test::kNever: return FastWalkFrom<Tree, Test::kNever>(start, w);
        case Test::kNthNode: return FastWalkFrom<Tree, Test::kNthNode>(start, w);
        case Test::kNthLad: return FastWalkFrom<Tree, Test::kNthLad>(start, w);
        case Test::kNthChannel: return FastWalkFrom<Tree, Test::kNthChannel>(start, w);
        case Test::kName: return FastWalkFrom<Tree, Test::kName>(start, w);
        case Test::kAliasIndex: return FastWalkFrom<Tree, Test::kAliasIndex>(start, w);
        case Test::kPadNumber: return FastWalkFrom<Tree, Test::kPadNumber>(start, w);
        case Test::kLadNumber: return FastWalkFrom<Tree, Test::kLadNumber>(start, w);
        case Test::kChannelId: return FastWalkFrom<Tree, Test::kChannelId>(start, w);
        case Test::kExclusivityEquals:
            return FastWalkFrom<Tree, Test::kExclusivityEquals>(start, w);
        case Test::kExclusivityDiffers:
            return FastWalkFrom<Tree, Test::kExclusivityDiffers>(start, w);
        case Test::kSessionNumber: return FastWalkFrom<Tree, Test::kSessionNumber>(start, w);
        case Test::kResourceName: return FastWalkFrom<Tree, Test::kResourceName>(start, w);
        case Test::kApplicationName: return FastWalkFrom<Tree, Test::kApplicationName>(start, w);
    }
    return kNoMatch;
}

Lookup FastWalk(TreeNode *start) {
    if (start == nullptr) return kNoMatch;
    const uint16_t tree = TreeQuery.tree;
    const uint16_t level = TreeQuery.level;
    const bool known = (tree == TREE_CONFIG && level >= 1 && level <= 4) ||
                       (tree == TREE_SESSION && level >= 1 && level <= 2);
    if (!known) return Walk(start);
    // The start node, exactly as the rules have it.
    CountEntry();
    if (Match() == kMatch) return kMatch;

    Wanted w;
    w.value = TreeQuery.value;
    w.valueLow = static_cast<uint8_t>(TreeQuery.value & 0xFFu);
    std::memcpy(&w.nameWord, TreeQuery.text, sizeof w.nameWord);
    // A name area holds 8 characters and its terminator: a text of 9 or
    // more characters matches no name.
    w.nameFits = TreeQuery.text[kLadNameSize - 1] == '\0';
    w.text = TreeQuery.text;
    const Test test = FastTest();
    return tree == TREE_SESSION ? FastWalkOfTree<TREE_SESSION>(start, test, w)
                                : FastWalkOfTree<TREE_CONFIG>(start, test, w);
}

Lookup WalkAndRemove(TreeNode *node, TreeNode *previous) {
    while (node != nullptr) {
        CountEntry();
        if (Match() == kMatch) return RemoveMatched(node, previous);
        if (node->firstChild != nullptr) {
            ++TreeQuery.level;
            EnterLevel(TreeQuery.tree, TreeQuery.level, node->firstChild);
            Lookup result = WalkAndRemove(node->firstChild, node);
            --TreeQuery.level;
            if (result == kMatch) return kMatch;
        }
        if (node->sibling == nullptr) return kNoMatch;
        EnterLevel(TreeQuery.tree, TreeQuery.level, node->sibling);
        previous = node;
        node = node->sibling;
    }
    return kNoMatch;
}

}  // namespace

uint16_t SetLevelCursor(uint16_t tree, uint16_t level, TreeNode *node) {
    EnterLevel(tree, level, node);
    return 0;
}

Lookup MatchCriterion() {
    return Match();
}

Lookup SearchTree(TreeNode *node) {
    return FastWalk(node);
}

Lookup SearchAndRemove(TreeNode *node, TreeNode *previous) {
    return WalkAndRemove(node, previous);
}

}  // namespace ormix
