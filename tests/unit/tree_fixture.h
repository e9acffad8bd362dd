// Small helpers for the tree tests: a fixture that leaves both trees, the
// query and the allocation hook clean, and short ways to build trees.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_platform.h"
#include "tree/building.h"
#include "tree/lookups.h"
#include "tree/query.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {
namespace test {

inline void ClearTrees() {
    platform::FailAllocationAfter(0);
    FreeConfigTree();
    FreeSessionTree();
    TreeQuery = TreeQueryState{};
}

class TreeTest : public ::testing::Test {
   protected:
    void SetUp() override { ClearTrees(); }
    void TearDown() override { ClearTrees(); }
};

inline ChannelRecord MakeChannel(uint8_t tcanal, const char *index, uint16_t protocol = 0) {
    ChannelRecord record;
    std::memset(&record, 0, sizeof record);
    record.Tcanal = tcanal;
    std::strncpy(record.Index, index, sizeof record.Index - 1);
    record.Tconnexion = 1;
    record.Protocole = protocol;
    return record;
}

inline void AddTestChannel(uint8_t tcanal, const char *index) {
    ChannelRecord record = MakeChannel(tcanal, index);
    ASSERT_EQ(AddChannel(&record), Build::kDone);
}

// The k-th node (from 0) of the chain that starts at `node`.
inline TreeNode *Nth(TreeNode *node, int k) {
    while (node != nullptr && k-- > 0) node = node->sibling;
    return node;
}

inline size_t ChainLength(const TreeNode *node) {
    size_t n = 0;
    for (; node != nullptr; node = node->sibling) ++n;
    return n;
}

// Nodes in walk order (pre-order along the chains) with their levels.
struct Visited {
    TreeNode *node;
    int level;
};
inline void CollectPreorder(TreeNode *node, int level, std::vector<Visited> *out) {
    for (; node != nullptr; node = node->sibling) {
        out->push_back({node, level});
        CollectPreorder(node->firstChild, level + 1, out);
    }
}
inline std::vector<Visited> Preorder(TreeNode *root) {
    std::vector<Visited> out;
    CollectPreorder(root, 1, &out);
    return out;
}

// A printable picture of a tree, records included, for before/after checks.
inline std::string Picture(TreeNode *root) {
    std::string text;
    for (const Visited &v : Preorder(root)) {
        text += std::to_string(v.level) + ":" + std::to_string(v.node->type) + ":";
        const uint8_t *bytes = static_cast<const uint8_t *>(v.node->record);
        for (uint16_t i = 0; i < RecordSizeOfType(v.node->type); ++i)
            text += std::to_string(bytes[i]) + ",";
        text += "\n";
    }
    return text;
}

inline const char *NameOf(const TreeNode *node) {
    return static_cast<const NameRecord *>(node->record)->name;
}

}  // namespace test
}  // namespace ormix
