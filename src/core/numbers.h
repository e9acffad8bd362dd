// Session and exclusivity numbers: a counter value from 1 to 255 combined
// with the InitOrmix selection (port * 256 + channel type * 16384). Each kind
// has its own counter; one allocator serves both.
#pragma once

#include <cstdint>

namespace ormix {

struct NumberCounter {
    uint16_t last;  // counter value of the number handed out last
};

// The number a counter value stands for under the present selection.
uint16_t SelectionNumber(uint16_t counterValue);

// Hands out the first number not `inUse`, trying the counter value handed
// out last first, then upwards to 255, then from 1 up to where it started;
// the counter keeps the value found. RC_NO_RESOURCE when every one is taken.
uint16_t AllocateNumber(NumberCounter *counter, bool (*inUse)(uint16_t number), uint16_t *number);

}  // namespace ormix
