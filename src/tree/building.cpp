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

TreeNode *NewNode() {
    TreeNode *node = static_cast<TreeNode *>(platform::Allocate(sizeof(TreeNode)));
    if (node != nullptr) *node = TreeNode{};
    return node;
}

void ReleaseIfAny(void *block) {
    if (block != nullptr) platform::Release(block);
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

uint16_t AddChannel(const ChannelRecord *record) {
    void *copy = platform::Allocate(sizeof(ChannelRecord));
    TreeNode *node = NewNode();
    if (copy == nullptr || node == nullptr) {
        ReleaseIfAny(copy);
        ReleaseIfAny(node);
        return 1;
    }
    std::memcpy(copy, record, sizeof(ChannelRecord));
    node->type = NODE_CHANNEL;
    node->record = copy;
    node->sibling = ConfigTree.root;
    ConfigTree.root = node;
    return 0;
}

uint16_t AddPad(uint8_t tcanal, const char *index, uint8_t pad) {
    PadRecord *record = static_cast<PadRecord *>(platform::Allocate(sizeof(PadRecord)));
    TreeNode *node = NewNode();
    if (record == nullptr || node == nullptr) {
        ReleaseIfAny(record);
        ReleaseIfAny(node);
        return 1;
    }
    std::memset(record, 0, sizeof *record);
    record->PAD = pad;
    if (FindChannel(tcanal, index) != 0) {
        platform::Release(record);
        platform::Release(node);
        return 2;
    }
    node->type = NODE_PAD;
    node->record = record;
    InsertFirstChild(ConfigTree.channelCursor, node);
    ConfigTree.padCursor = node;
    return 0;
}

uint16_t AddLad(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad) {
    LadRecord *record = static_cast<LadRecord *>(platform::Allocate(sizeof(LadRecord)));
    TreeNode *node = NewNode();
    if (record == nullptr || node == nullptr) {
        ReleaseIfAny(record);
        ReleaseIfAny(node);
        return 1;
    }
    std::memset(record, 0, sizeof *record);
    record->LAD = lad;
    if (FindPad(tcanal, index, pad) != 0) {
        uint16_t result = AddPad(tcanal, index, pad);
        if (result != 0) {
            platform::Release(record);
            platform::Release(node);
            return result;
        }
    }
    node->type = NODE_LAD;
    node->record = record;
    InsertFirstChild(ConfigTree.padCursor, node);
    ConfigTree.ladCursor = node;
    return 0;
}

uint16_t AddName(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad, const char *name,
                 uint16_t aliasIndex) {
    NameRecord *record = static_cast<NameRecord *>(platform::Allocate(sizeof(NameRecord)));
    TreeNode *node = NewNode();
    if (record == nullptr || node == nullptr) {
        ReleaseIfAny(record);
        ReleaseIfAny(node);
        return 1;
    }
    std::memset(record, 0, sizeof *record);
    record->aliasIndex = aliasIndex;
    CopyBoundedText(record->name, sizeof record->name, name);
    if (FindLad(tcanal, index, pad, lad) != 0) {
        uint16_t result = AddLad(tcanal, index, pad, lad);
        if (result != 0) {
            platform::Release(record);
            platform::Release(node);
            return result;
        }
    }
    node->type = NODE_NAME;
    node->record = record;
    InsertFirstChild(ConfigTree.ladCursor, node);
    ConfigTree.nameCursor = node;
    return 0;
}

uint16_t AddSession(const char *applicationName, const char *resourceName, uint16_t sessionNumber) {
    ApplicationRecord *application =
        static_cast<ApplicationRecord *>(platform::Allocate(sizeof(ApplicationRecord)));
    SessionRecord *session = static_cast<SessionRecord *>(platform::Allocate(sizeof(SessionRecord)));
    TreeNode *applicationNode = NewNode();
    TreeNode *sessionNode = NewNode();
    if (application == nullptr || session == nullptr || applicationNode == nullptr ||
        sessionNode == nullptr) {
        ReleaseIfAny(application);
        ReleaseIfAny(session);
        ReleaseIfAny(applicationNode);
        ReleaseIfAny(sessionNode);
        return 2;
    }
    std::memset(application, 0, sizeof *application);
    std::memset(session, 0, sizeof *session);

    if (FindApplication(applicationName) != 0) {
        CopyBoundedText(application->name, sizeof application->name, applicationName);
        applicationNode->type = NODE_APPLICATION;
        applicationNode->record = application;
        applicationNode->sibling = SessionTree.root;
        SessionTree.root = applicationNode;
        SessionTree.applicationCursor = applicationNode;
        SessionTree.current = applicationNode;
    } else {
        // The application exists and FindApplication left its cursor on it.
        platform::Release(application);
        platform::Release(applicationNode);
    }

    session->sessionNumber = sessionNumber;
    CopyBoundedText(session->resourceName, sizeof session->resourceName, resourceName);
    sessionNode->type = NODE_SESSION;
    sessionNode->record = session;
    InsertFirstChild(SessionTree.applicationCursor, sessionNode);
    SessionTree.sessionCursor = sessionNode;
    SessionTree.current = sessionNode;
    return 0;
}

uint16_t RemoveSession(uint16_t sessionNumber) {
    SetQuery(TREE_SESSION, CRIT_SESSION_NUMBER, sessionNumber, nullptr, 1);
    ResetCursors(TREE_SESSION);
    uint16_t result = SearchAndRemove(SessionTree.root, SessionTree.root);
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
