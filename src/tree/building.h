// Building the trees: every insertion goes at the head of its chain.
#pragma once

#include <cstdint>

#include "tree/records.h"

namespace ormix {

// What a building operation reports: the node was added, memory ran out, or
// the channel it goes under does not exist (and nothing was added).
enum class Build : uint8_t { kDone, kNoMemory, kNoParent };

Build AddChannel(const ChannelRecord *record);
Build AddPad(uint8_t tcanal, const char *index, uint8_t pad);
Build AddLad(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad);
Build AddName(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad, const char *name,
              uint16_t aliasIndex);
Build AddSession(const char *applicationName, const char *resourceName, uint16_t sessionNumber);
// Found when the session was removed (with its application when it was the
// last one), not found when no session has this number.
Lookup RemoveSession(uint16_t sessionNumber);

}  // namespace ormix
