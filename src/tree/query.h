// The query engine: one process-wide query, depth-first walks that move the
// level cursors, and the deleting walk.
#pragma once

#include <cstdint>

#include "tree/tree.h"

namespace ormix {

enum : uint16_t { TREE_SESSION = 1, TREE_CONFIG = 2 };

enum : uint16_t {
    CRIT_EXCLUSIVITY_EQUALS = 1,
    CRIT_SESSION_NUMBER = 2,
    CRIT_RESOURCE_NAME = 3,
    CRIT_APPLICATION_NAME = 4,
    CRIT_NTH_NODE = 5,
    CRIT_NTH_LAD = 6,
    CRIT_NTH_CHANNEL = 7,
    CRIT_NEVER = 8,
    CRIT_PAD_NUMBER = 9,
    CRIT_LAD_NUMBER = 10,
    CRIT_CHANNEL_ID = 11,
    CRIT_ALIAS_INDEX = 12,
    CRIT_EXCLUSIVITY_DIFFERS = 13,
};

constexpr uint32_t kQueryTextSize = 256;

struct TreeQueryState {
    uint16_t tree;
    uint16_t criterion;
    uint16_t value;
    char text[kQueryTextSize];
    uint16_t level;
    uint16_t visitCount;
    uint16_t levelOneVisits;
    uint16_t levelThreeVisits;
};

extern TreeQueryState TreeQuery;

// text may be null (keeps the previous text).
uint16_t SetQuery(uint16_t tree, uint16_t criterion, uint16_t value, const char *text,
                  uint16_t startLevel);
uint16_t ResetCursors(uint16_t tree);
uint16_t SetLevelCursor(uint16_t tree, uint16_t level, TreeNode *node);
// Whether the query's criterion holds where the cursors are.
Lookup MatchCriterion();
// A walk from `start` (with its chain and everything below); found when the
// criterion matched, the cursors then on the matched node.
Lookup SearchTree(TreeNode *start);
// The same walk; the matched node is unlinked and released with its
// descendants (found), or nothing is removed (not found).
Lookup SearchAndRemove(TreeNode *start, TreeNode *previous);

}  // namespace ormix
