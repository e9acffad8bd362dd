// Named lookups: each is one or two walks of the query engine; they return
// 0 when found, 1 when not, and leave the cursors as the walk left them.
#pragma once

#include <cstdint>

namespace ormix {

// Session tree.
uint16_t FindSessionByNumber(uint16_t sessionNumber);
uint16_t FindSessionTreeExclusivity(uint16_t exclusivity);
uint16_t FindExclusiveSession(uint16_t exclusivity);
uint16_t FindSessionByNames(const char *applicationName, const char *resourceName);
uint16_t FindApplication(const char *applicationName);
uint16_t FindNthSessionTreeNode(uint16_t n, uint16_t *type);

// Configuration tree.
uint16_t FindName(const char *name);
uint16_t FindConfigExclusivity(uint16_t exclusivity);
uint16_t FindChannel(uint8_t tcanal, const char *index);
uint16_t FindPad(uint8_t tcanal, const char *index, uint8_t pad);
uint16_t FindLad(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad);
uint16_t FindAlias(uint16_t aliasIndex);
uint16_t FindExclusiveLadInPad(uint16_t *exclusivity);
uint16_t FindExclusiveInChannel(uint16_t *exclusivity);
uint16_t FindNthConfigNode(uint16_t n, uint16_t *type);
uint16_t FindNthChannel(uint16_t n);

}  // namespace ormix
