// Building the trees: every insertion goes at the head of its chain.
// Results: 0 done, 1 memory exhausted, 2 the parent channel does not exist
// (AddSession: 2 when memory is exhausted).
#pragma once

#include <cstdint>

#include "tree/records.h"

namespace ormix {

uint16_t AddChannel(const ChannelRecord *record);
uint16_t AddPad(uint8_t tcanal, const char *index, uint8_t pad);
uint16_t AddLad(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad);
uint16_t AddName(uint8_t tcanal, const char *index, uint8_t pad, uint8_t lad, const char *name,
                 uint16_t aliasIndex);
uint16_t AddSession(const char *applicationName, const char *resourceName, uint16_t sessionNumber);
// 0 when the session was removed (with its application when it was the
// last one), 1 when no session has this number.
uint16_t RemoveSession(uint16_t sessionNumber);

}  // namespace ormix
