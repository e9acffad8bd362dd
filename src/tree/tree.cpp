#include "tree/tree.h"

#include <atomic>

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
    platform::Release(node->record);
    *node = TreeNode{};
    platform::Release(node);
}

}  // namespace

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
    return result;
}

uint16_t FreeSessionTree() {
    FreeSubtree(SessionTree.root);
    SessionTree = SessionTreeState{};
    return 0;
}

void SaveCursors(CursorSnapshot *snapshot) {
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

uint32_t CallsOutsideGate() {
    return g_callsOutsideGate.load();
}

}  // namespace ormix
