/*
 * Searches for a free counter value under the selected port and channel type, testing the combined
 * number, not the bare counter.
 */
#include "core/numbers.h"

#include "core/library_state.h"
#include "ormix.h"

namespace ormix {

namespace {

constexpr uint16_t kLastCounterValue = 255;

}  // namespace

uint16_t SelectionNumber(uint16_t counterValue) {
    uint32_t selection = uint32_t(SelectedPort) * 256u + uint32_t(SelectedChannelType) * 16384u;
    // Port 2 with channel type 1 gives 512 + 16384 = 16896, so counter 5 becomes 16901.
    return uint16_t(counterValue | selection);
}

uint16_t AllocateNumber(NumberCounter *counter, bool (*inUse)(uint16_t number), uint16_t *number) {
    const uint16_t start = counter->last;
    for (uint16_t c = start; c <= kLastCounterValue; ++c) {
        if (!inUse(SelectionNumber(c))) {
            counter->last = c;
            *number = SelectionNumber(c);
            return RC_OK;
        }
    }
    // A start at 254 tries 254, 255, then 1 to 254.
    for (uint16_t c = 1; c <= start; ++c) {
        if (!inUse(SelectionNumber(c))) {
            counter->last = c;
            *number = SelectionNumber(c);
            return RC_OK;
        }
    }
    return RC_NO_RESOURCE;
}

}  // namespace ormix
