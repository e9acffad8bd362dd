// Building the trees. Every new node goes at the head of its chain, so a
// chain lists its nodes in reverse order of insertion. Everything a call
// needs is obtained before anything is linked: on exhaustion the tree is
// unchanged and nothing obtained by the call is kept.
#include "tree/building.h"

#include <cstring>

#include "platform/platform.h"
#include "tree/lookups.h"
#include "tree/query.h"

namespace ormix {

namespace {

// A node of `type` with a zero-filled record of that type's size, or null
// when memory runs out. Node and record are one block, the record right
// after the node: a walk that tests a record finds it next to the links it
// has just read.
TreeNode *NewNodeWithRecord(uint16_t type) {
    size_t size = RecordSizeOfType(type);
    TreeNode *node = static_cast<TreeNode *>(platform::Allocate(sizeof(TreeNode) + size));
    if (node == nullptr) return nullptr;
    *node = TreeNode{};
    node->type = type;
    node->record = RecordAfter(node);
    std::memset(node->record, 0, size);
    return node;
}

// Releases a node that was never linked, with its record.
void DiscardNode(TreeNode *node) {
    ReleaseNodeBlock(node);
}

// Copies at most size - 1 characters and a NUL; the area's tail stays zero.
void CopyBoundedText(char *area, size_t size, const char *text) {
    size_t length = 0;
    while (length + 1 < size && text[length] != '\0') ++length;
    std::memcpy(area, text, length);
    area[length] = '\0';
}

void InsertFirstChild(TreeNode *parent, TreeNode *node) {
    node->sibling = parent->firstChild;
    parent->firstChild = node;
}

}  // namespace

Build AddChannel(const ChannelRecord *record) {
    TreeNode *node = NewNodeWithRecord(NODE_CHANNEL);
    if (node == nullptr) return Build::kNoMemory;
    std::memcpy(node->record, record, sizeof(ChannelRecord));
    node->sibling = ConfigTree.root;
    ConfigTree.root = node;
    return Build::kDone;
}

Build AddPad(uint8_t tcanal, const char *index, uint8_t pad) {
    TreeNode *node = NewNodeWithRecord(NODE_PAD);
    if (node == nullptr) return Build::kNoMemory;
    static_cast<PadRecord *>(node->record)->PAD = pad;
    if (FindChannel(tcanal, index) != Lookup::kFound) {
        DiscardNode(node);
        return Build::kNoParent;
    }
    InsertFirstChild(ConfigTree.channelCursor, node);
    ConfigTree.padCursor = node;
    return Build::kDone;
}

Build AddLad(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad) {
    TreeNode *node = NewNodeWithRecord(NODE_LAD);
    if (node == nullptr) return Build::kNoMemory;
    static_cast<LadRecord *>(node->record)->LAD = lad;
    if (FindPad(tcanal, index, pad) != Lookup::kFound) {
        const Build result = AddPad(tcanal, index, pad);
        if (result != Build::kDone) {
            DiscardNode(node);
            return result;
        }
    }
    InsertFirstChild(ConfigTree.padCursor, node);
    ConfigTree.ladCursor = node;
    return Build::kDone;
}

Build AddName(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad, const char *name,
              uint16_t aliasIndex) {
    TreeNode *node = NewNodeWithRecord(NODE_NAME);
    if (node == nullptr) return Build::kNoMemory;
    NameRecord *record = static_cast<NameRecord *>(node->record);
    record->aliasIndex = aliasIndex;
    CopyBoundedText(record->name, sizeof record->name, name);
    if (FindLad(tcanal, index, pad, lad) != Lookup::kFound) {
        const Build result = AddLad(tcanal, index, pad, lad);
        if (result != Build::kDone) {
            DiscardNode(node);
            return result;
        }
    }
    InsertFirstChild(ConfigTree.ladCursor, node);
    ConfigTree.nameCursor = node;
    return Build::kDone;
}

Build AddSession(const char *applicationName, const char *resourceName, uint16_t sessionNumber) {
    TreeNode *applicationNode = NewNodeWithRecord(NODE_APPLICATION);
    TreeNode *sessionNode = NewNodeWithRecord(NODE_SESSION);
    if (applicationNode == nullptr || sessionNode == nullptr) {
        if (applicationNode != nullptr) DiscardNode(applicationNode);
        if (sessionNode != nullptr) DiscardNode(sessionNode);
        return Build::kNoMemory;
    }

    if (FindApplication(applicationName) != Lookup::kFound) {
        ApplicationRecord *application = static_cast<ApplicationRecord *>(applicationNode->record);
        CopyBoundedText(application->name, sizeof application->name, applicationName);
        applicationNode->sibling = SessionTree.root;
        SessionTree.root = applicationNode;
        SessionTree.applicationCursor = applicationNode;
        SessionTree.current = applicationNode;
    } else {
        // The application exists and FindApplication left its cursor on it.
        DiscardNode(applicationNode);
    }

    SessionRecord *session = static_cast<SessionRecord *>(sessionNode->record);
    session->sessionNumber = sessionNumber;
    CopyBoundedText(session->resourceName, sizeof session->resourceName, resourceName);
    InsertFirstChild(SessionTree.applicationCursor, sessionNode);
    SessionTree.sessionCursor = sessionNode;
    SessionTree.current = sessionNode;
    return Build::kDone;
}

Lookup RemoveSession(uint16_t sessionNumber) {
    SetQuery(TREE_SESSION, CRIT_SESSION_NUMBER, sessionNumber, nullptr, 1);
    ResetCursors(TREE_SESSION);
    const Lookup result = SearchAndRemove(SessionTree.root, SessionTree.root);
    if (SessionTree.applicationCursor == nullptr) return result;
    if (SessionTree.applicationCursor->firstChild != nullptr) return result;

    // Its last session is gone: the application goes with it.
    char name[kApplicationNameSize];
    GetApplicationName(name);
    SetQuery(TREE_SESSION, CRIT_APPLICATION_NAME, 0, name, 1);
    ResetCursors(TREE_SESSION);
    return SearchAndRemove(SessionTree.root, SessionTree.root);
}

}  // namespace ormix
