// Nodes, the two trees and their cursors, release of nodes and the cursor
// snapshot used around protocol-library calls made with the gate given up.
#pragma once

#include <cstdint>

namespace ormix {

// What a walk or a named lookup reports: the node was found (the cursors
// designate it) or not. Neither is a return code of the interface: a caller
// that answers with a code says which one each outcome becomes.
enum class Lookup : uint8_t { kFound, kNotFound };
// What a record accessor reports: done, or no node under its cursor (and
// nothing was touched).
enum class Access : uint8_t { kDone, kNoNode };

enum : uint16_t {
    NODE_APPLICATION = 1,
    NODE_SESSION = 2,
    NODE_CHANNEL = 3,
    NODE_PAD = 4,
    NODE_LAD = 5,
    NODE_NAME = 6,
};

struct TreeNode {
    TreeNode *sibling;
    TreeNode *firstChild;
    void *record;  // owned; layout chosen by type
    uint16_t type;
    // Set on the nodes of the configuration tree's walk-order block (see
    // LayOutConfigTreeInWalkOrder): such a node is no block of its own.
    uint16_t inBlock;
};

struct ConfigTreeState {
    TreeNode *root;
    TreeNode *current;
    TreeNode *channelCursor;  // level 1
    TreeNode *padCursor;      // level 2
    TreeNode *ladCursor;      // level 3
    TreeNode *nameCursor;     // level 4
};

struct SessionTreeState {
    TreeNode *root;
    TreeNode *current;
    TreeNode *applicationCursor;  // level 1
    TreeNode *sessionCursor;      // level 2
};

extern ConfigTreeState ConfigTree;
extern SessionTreeState SessionTree;

// Where the configuration tree's cursors stand: the node under each one
// (null when none) and the node the last walk entered last. Callers above
// this layer read a lookup's position here and keep a node only to name it
// again (a key); the cursors move in this layer alone.
struct ConfigPosition {
    const TreeNode *channel;
    const TreeNode *pad;
    const TreeNode *lad;
    const TreeNode *name;
    const TreeNode *current;
};
ConfigPosition ConfigTreePosition();

struct CursorSnapshot {
    TreeNode *applicationCursor;
    TreeNode *sessionCursor;
    TreeNode *channelCursor;
    TreeNode *padCursor;
    TreeNode *ladCursor;
    TreeNode *nameCursor;
};

// Releases the node, its descendants and every later node of its chain,
// with their records and stored contexts. 1 when node is null, else 0.
uint16_t FreeSubtree(TreeNode *node);
uint16_t FreeConfigTree();

// Moves the configuration tree, once it is loaded, into one block in which
// its nodes follow each other in walk order, each with its record right
// after it: a walk then reads memory forwards. Same nodes, records, links
// and contexts, the cursors and `current` moved along; nothing else may hold
// a configuration node meanwhile. When the block cannot be obtained the tree
// stays where it is, which changes nothing but speed.
void LayOutConfigTreeInWalkOrder();
uint16_t FreeSessionTree();

// SaveCursors copies the six cursors and gives CallGate up; RestoreCursors
// takes it again and puts the cursors (and each tree's current) back.
void SaveCursors(CursorSnapshot *snapshot);
void RestoreCursors(const CursorSnapshot *snapshot);

// Number of calls that gave the gate up with SaveCursors and have not yet
// come back through RestoreCursors (teardown at process end looks at it).
uint32_t CallsOutsideGate();

// Where a node's record lies when it was obtained with the node, in one
// block (the building operations make every node so).
inline void *RecordAfter(TreeNode *node) {
    return node + 1;
}

// Releases a node's block and its record when the record is a block of its
// own; not the context the record may hold.
void ReleaseNodeBlock(TreeNode *node);

// Record size of a node type, 0 for an unknown type.
uint16_t RecordSizeOfType(uint16_t type);

}  // namespace ormix
