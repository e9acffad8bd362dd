// Named lookups: each is one or two walks of the query engine; they report
// whether the node was found and leave the cursors as the walk left them.
#pragma once

#include <cstdint>

#include "tree/tree.h"

namespace ormix {

// Session tree.
Lookup FindSessionByNumber(uint16_t sessionNumber);
Lookup FindSessionTreeExclusivity(uint16_t exclusivity);
Lookup FindExclusiveSession(uint16_t exclusivity);
Lookup FindSessionByNames(const char *applicationName, const char *resourceName);
Lookup FindApplication(const char *applicationName);
Lookup FindNthSessionTreeNode(uint16_t n, uint16_t *type);

// Configuration tree.
Lookup FindName(const char *name);
Lookup FindConfigExclusivity(uint16_t exclusivity);
Lookup FindChannel(uint8_t tcanal, const char *index);
Lookup FindPad(uint8_t tcanal, const char *index, uint8_t pad);
Lookup FindLad(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad);
Lookup FindAlias(uint16_t aliasIndex);
Lookup FindExclusiveLadInPad(uint16_t *exclusivity);
Lookup FindExclusiveInChannel(uint16_t *exclusivity);
Lookup FindNthConfigNode(uint16_t n, uint16_t *type);
Lookup FindNthChannel(uint16_t n);

// The channels of the top-level chain one after the other, for the loops
// that go through the channels with FindNthChannel(1), (2), (3), ...: the
// k-th call of FindNextChannel returns what FindNthChannel(k) returns and
// leaves the configuration tree's cursors and `current`, and the query with
// its counters, exactly as FindNthChannel(k) leaves them, whatever other
// lookups ran between two calls. It gets there without walking the tree
// again from its root: the walk of FindNthChannel(k) enters the nodes of the
// walk of FindNthChannel(k - 1) and then the subtree of channel k - 1, so
// each call enters only that subtree, once, and the whole sequence enters
// every node once. The tree's shape must not change during a sequence (the
// configuration tree's never does), and it must hold fewer than 65,535
// channels (the configuration admits 255).
struct ChannelSequence {
    uint16_t n;         // number of the last step, 0 before the first
    TreeNode *channel;  // the n-th channel; null before the first step and past the end
    TreeNode *last;     // the last channel stepped on, kept past the end
    // What the walk to the n-th channel enters before it: nodes, channels and
    // level-3 nodes (16 bits, wrapping as the counters do), the last node
    // entered at levels 2 to 4 (null when none) and the last node entered.
    uint16_t enteredBefore;
    uint16_t channelsBefore;
    uint16_t ladsBefore;
    TreeNode *lastOfLevel[5];
    TreeNode *lastEntered;
};

void StartChannelSequence(ChannelSequence *sequence);
Lookup FindNextChannel(ChannelSequence *sequence);

}  // namespace ormix
