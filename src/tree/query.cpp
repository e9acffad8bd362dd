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

constexpr uint16_t kMatch = 0;
constexpr uint16_t kNoMatch = 1;

uint16_t Decide(bool matched) {
    return matched ? kMatch : kNoMatch;
}

// The exclusivity that criteria 1 and 13 compare, by the level tested.
// Name nodes (configuration level 4) have no such field: they count as 0.
// Returns false when there is no field to read (undefined level or null
// cursor), and the criterion then does not match.
bool ReadExclusivityOfLevel(uint16_t *exclusivity) {
    if (TreeQuery.tree == TREE_SESSION) {
        switch (TreeQuery.level) {
            case 1: return GetApplicationExclusivity(exclusivity) == 0;
            case 2: return GetSessionExclusivity(exclusivity) == 0;
            default: return false;
        }
    }
    if (TreeQuery.tree == TREE_CONFIG) {
        switch (TreeQuery.level) {
            case 1: return GetChannelExclusivity(exclusivity) == 0;
            case 2: return GetPadExclusivity(exclusivity) == 0;
            case 3: return GetLadExclusivity(exclusivity) == 0;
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

uint16_t MatchSessionTree() {
    switch (TreeQuery.criterion) {
        case CRIT_EXCLUSIVITY_EQUALS: {
            uint16_t exclusivity = 0;
            return Decide(ReadExclusivityOfLevel(&exclusivity) && exclusivity == TreeQuery.value);
        }
        case CRIT_SESSION_NUMBER: {
            uint16_t number = 0;
            return Decide(GetSessionNumber(&number) == 0 && number == TreeQuery.value);
        }
        case CRIT_RESOURCE_NAME: {
            char name[kLadNameSize];
            return Decide(GetResourceName(name) == 0 && TextEquals(name));
        }
        case CRIT_APPLICATION_NAME: {
            char name[kApplicationNameSize];
            return Decide(GetApplicationName(name) == 0 && TextEquals(name));
        }
        case CRIT_NTH_NODE: return Decide(TreeQuery.visitCount == TreeQuery.value);
        default: return kNoMatch;  // not defined for this tree
    }
}

uint16_t MatchConfigTree() {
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
            return Decide(GetName(name) == 0 &&
                          std::memcmp(name, TreeQuery.text, sizeof name) == 0);
        }
        case CRIT_NTH_NODE: return Decide(TreeQuery.visitCount == TreeQuery.value);
        case CRIT_NTH_LAD: return Decide(TreeQuery.levelThreeVisits == TreeQuery.value);
        case CRIT_NTH_CHANNEL: return Decide(TreeQuery.levelOneVisits == TreeQuery.value);
        case CRIT_PAD_NUMBER: {
            uint8_t pad = 0;
            return Decide(GetPadNumber(&pad) == 0 && pad == (TreeQuery.value & 0xFFu));
        }
        case CRIT_LAD_NUMBER: {
            uint8_t lad = 0;
            return Decide(GetLadNumber(&lad) == 0 && lad == (TreeQuery.value & 0xFFu));
        }
        case CRIT_CHANNEL_ID: {
            // All 16 bits of the value: a channel type above 255 never matches.
            uint8_t tcanal = 0;
            char index[kIndexSize];
            return Decide(GetTcanal(&tcanal) == 0 && tcanal == TreeQuery.value &&
                          GetIndex(index) == 0 && TextEquals(index));
        }
        case CRIT_ALIAS_INDEX: {
            uint16_t alias = 0;
            return Decide(GetAliasIndex(&alias) == 0 && alias == TreeQuery.value);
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
uint16_t RemoveMatched(TreeNode *node, TreeNode *previous) {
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

uint16_t Match() {
    if (TreeQuery.tree == TREE_SESSION) return MatchSessionTree();
    if (TreeQuery.tree == TREE_CONFIG) return MatchConfigTree();
    return kNoMatch;
}

// Recursion goes down (a few levels at most); each sibling chain, which may
// be thousands of nodes long, is followed in a loop. Order, cursor moves and
// counters are those of the plain recursive walk: entering a sibling is the
// last thing the recursive walk does at a node, so it becomes the next turn.
uint16_t Walk(TreeNode *node) {
    while (node != nullptr) {
        CountEntry();
        if (Match() == kMatch) return kMatch;
        if (node->firstChild != nullptr) {
            ++TreeQuery.level;
            EnterLevel(TreeQuery.tree, TreeQuery.level, node->firstChild);
            uint16_t result = Walk(node->firstChild);
            --TreeQuery.level;
            if (result == kMatch) return kMatch;
        }
        if (node->sibling == nullptr) return kNoMatch;
        EnterLevel(TreeQuery.tree, TreeQuery.level, node->sibling);
        node = node->sibling;
    }
    return kNoMatch;
}

uint16_t WalkAndRemove(TreeNode *node, TreeNode *previous) {
    while (node != nullptr) {
        CountEntry();
        if (Match() == kMatch) return RemoveMatched(node, previous);
        if (node->firstChild != nullptr) {
            ++TreeQuery.level;
            EnterLevel(TreeQuery.tree, TreeQuery.level, node->firstChild);
            uint16_t result = WalkAndRemove(node->firstChild, node);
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

uint16_t MatchCriterion() {
    return Match();
}

uint16_t SearchTree(TreeNode *node) {
    return Walk(node);
}

uint16_t SearchAndRemove(TreeNode *node, TreeNode *previous) {
    return WalkAndRemove(node, previous);
}

}  // namespace ormix
