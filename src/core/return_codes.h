// Return codes of the manager. The values are defined once, in the public
// header; this adds their names and meanings for tools and tests.
#pragma once

#include <cstdint>

#include "ormix.h"

namespace ormix {

struct ReturnCodeInfo {
    uint16_t code;
    const char *name;
    const char *meaning;
};

// Every code the manager itself produces, in ascending order.
const ReturnCodeInfo *ReturnCodeTable(uint32_t *count);
// Name of a code ("RC_BAD_NAME"), or null when the manager never produces it.
const char *ReturnCodeName(uint16_t code);
// One sentence describing the code, or null.
const char *ReturnCodeMeaning(uint16_t code);

}  // namespace ormix
