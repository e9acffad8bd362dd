#include "tree/tree.h"

#include <atomic>
#include <cstring>

#include "core/call_gate.h"
#include "platform/platform.h"
#include "tree/records.h"

namespace ormix {

ConfigTreeState ConfigTree = {};
SessionTreeState SessionTree = {};

namespace {

std::atomic<uint32_t> g_callsOutsideGate{0};

uint64_t ContextOf(const TreeNode *node) {
    if (node->record == nullptr) return 0;
    if (node->type == NODE_SESSION)
        return static_cast<const SessionRecord *>(node->record)->context;
    if (node->type == NODE_LAD) return static_cast<const LadRecord *>(node->record)->context;
    return 0;
}

void ReleaseNode(TreeNode *node) {
    uint64_t context = ContextOf(node);
    if (context != 0) platform::ReleaseMovable(context);
    ReleaseNodeBlock(node);
}

}  // namespace

void ReleaseNodeBlock(TreeNode *node) {
    if (node->record != RecordAfter(node)) platform::Release(node->record);
    const bool inBlock = node->inBlock != 0;
    *node = TreeNode{};
    // A node of the walk-order block goes with the block (FreeConfigTree).
    if (!inBlock) platform::Release(node);
}

namespace {

// The configuration tree's walk-order block, null while there is none.
void *g_configBlock = nullptr;

// Room of one node and its record in the block, kept to 8-byte steps.
size_t SlotSize(const TreeNode *node) {
    return (sizeof(TreeNode) + RecordSizeOfType(node->type) + 7u) & ~static_cast<size_t>(7u);
}

// Room for a chain and everything below it; false when a node has a type
// without a known record size (none has in a tree the building operations
// made), and the tree is then left where it is.
bool ChainRoom(const TreeNode *node, size_t *room) {
    for (; node != nullptr; node = node->sibling) {
        if (RecordSizeOfType(node->type) == 0) return false;
        *room += SlotSize(node);
        if (!ChainRoom(node->firstChild, room)) return false;
    }
    return true;
}

struct Relocation {
    char *next;           // free room of the block
    TreeNode **moved[5];  // the cursors and `current`
};

// Copies a chain and everything below it in walk order (a node, its
// subtree, then its next sibling) and gives the copy of its first node.
// Recursion goes down the levels only.
TreeNode *CopyChain(Relocation *relocation, TreeNode *node) {
    TreeNode *head = nullptr;
    TreeNode *previous = nullptr;
    for (; node != nullptr; node = node->sibling) {
        TreeNode *copy = reinterpret_cast<TreeNode *>(relocation->next);
        relocation->next += SlotSize(node);
        *copy = TreeNode{};
        copy->type = node->type;
        copy->inBlock = 1;
        copy->record = RecordAfter(copy);
        std::memcpy(copy->record, node->record, RecordSizeOfType(node->type));
        for (TreeNode **slot : relocation->moved) {
            if (*slot == node) *slot = copy;
        }
        if (previous == nullptr) {
            head = copy;
        } else {
            previous->sibling = copy;
        }
        previous = copy;
        copy->firstChild = CopyChain(relocation, node->firstChild);
    }
    return head;
}

// Releases the nodes and records of a tree that was copied, not the
// contexts, which the copies hold now.
void ReleaseCopiedChain(TreeNode *node) {
    while (node != nullptr) {
        TreeNode *sibling = node->sibling;
        ReleaseCopiedChain(node->firstChild);
        ReleaseNodeBlock(node);
        node = sibling;
    }
}

}  // namespace

void LayOutConfigTreeInWalkOrder() {
    if (ConfigTree.root == nullptr || g_configBlock != nullptr) return;
    size_t room = 0;
    if (!ChainRoom(ConfigTree.root, &room)) return;
    void *block = platform::Allocate(room);
    if (block == nullptr) return;
    Relocation relocation = {static_cast<char *>(block),
                             {&ConfigTree.current, &ConfigTree.channelCursor, &ConfigTree.padCursor,
                              &ConfigTree.ladCursor, &ConfigTree.nameCursor}};
    TreeNode *old = ConfigTree.root;
    ConfigTree.root = CopyChain(&relocation, old);
    ReleaseCopiedChain(old);
    g_configBlock = block;
}

uint16_t RecordSizeOfType(uint16_t type) {
    switch (type) {
        case NODE_APPLICATION: return sizeof(ApplicationRecord);
        case NODE_SESSION: return sizeof(SessionRecord);
        case NODE_CHANNEL: return sizeof(ChannelRecord);
        case NODE_PAD: return sizeof(PadRecord);
        case NODE_LAD: return sizeof(LadRecord);
        case NODE_NAME: return sizeof(NameRecord);
        default: return 0;
    }
}

// Releases the node, everything below it and everything after it in its
// chain. Done without recursion along the sibling chains (a chain may hold
// thousands of channels); the depth below a node is at most three levels.
uint16_t FreeSubtree(TreeNode *node) {
    if (node == nullptr) return 1;
    // Work list threaded through the nodes themselves: a node is pushed by
    // making its sibling link point at the rest of the list.
    TreeNode *pending = node;
    while (pending != nullptr) {
        TreeNode *next = pending;
        pending = next->sibling;
        if (next->firstChild != nullptr) {
            // Append the children's chain to the work list.
            TreeNode *last = next->firstChild;
            while (last->sibling != nullptr) last = last->sibling;
            last->sibling = pending;
            pending = next->firstChild;
            next->firstChild = nullptr;
        }
        ReleaseNode(next);
    }
    return 0;
}

uint16_t FreeConfigTree() {
    uint16_t result = FreeSubtree(ConfigTree.root);
    ConfigTree = ConfigTreeState{};
    platform::Release(g_configBlock);
    g_configBlock = nullptr;
    return result;
}

uint16_t FreeSessionTree() {
    FreeSubtree(SessionTree.root);
    SessionTree = SessionTreeState{};
    return 0;
}

void SaveCursors(CursorSnapshot *snapshot) {
    ExpectGateHeld("SaveCursors gives up a CallGate it holds");
    snapshot->applicationCursor = SessionTree.applicationCursor;
    snapshot->sessionCursor = SessionTree.sessionCursor;
    snapshot->channelCursor = ConfigTree.channelCursor;
    snapshot->padCursor = ConfigTree.padCursor;
    snapshot->ladCursor = ConfigTree.ladCursor;
    snapshot->nameCursor = ConfigTree.nameCursor;
    g_callsOutsideGate.fetch_add(1);
    platform::GateRelease();
}

void RestoreCursors(const CursorSnapshot *snapshot) {
    platform::GateAcquire();
    g_callsOutsideGate.fetch_sub(1);
    SessionTree.applicationCursor = snapshot->applicationCursor;
    if (snapshot->applicationCursor != nullptr) SessionTree.current = snapshot->applicationCursor;
    SessionTree.sessionCursor = snapshot->sessionCursor;
    if (snapshot->sessionCursor != nullptr) SessionTree.current = snapshot->sessionCursor;
    ConfigTree.channelCursor = snapshot->channelCursor;
    if (snapshot->channelCursor != nullptr) ConfigTree.current = snapshot->channelCursor;
    ConfigTree.padCursor = snapshot->padCursor;
    if (snapshot->padCursor != nullptr) ConfigTree.current = snapshot->padCursor;
    ConfigTree.ladCursor = snapshot->ladCursor;
    if (snapshot->ladCursor != nullptr) ConfigTree.current = snapshot->ladCursor;
    ConfigTree.nameCursor = snapshot->nameCursor;
    if (snapshot->nameCursor != nullptr) ConfigTree.current = snapshot->nameCursor;
}

ConfigPosition ConfigTreePosition() {
    return ConfigPosition{ConfigTree.channelCursor, ConfigTree.padCursor, ConfigTree.ladCursor,
                          ConfigTree.nameCursor, ConfigTree.current};
}

uint32_t CallsOutsideGate() {
    return g_callsOutsideGate.load();
}

}  // namespace ormix
