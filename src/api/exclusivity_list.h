// The resource list of an exclusivity request: items "session:level"
// separated by commas, empty items skipped. The list text is only read.
#pragma once

#include <cstdint>

namespace ormix {

// 256 items at most; only 255 sessions can exist at once.
constexpr uint16_t kMaxExclusivityItems = 256;

struct ExclusivityItem {
    uint16_t sessionNumber;
    uint16_t level;  // 1 channel, 2 PAD, 3 LAD (0 when the item has no ':')
};

// Syntax test of the whole list, stopping at the first bad item: 0; 0x4000
// for a number that is not one, a repeated number, a missing ':', a level
// other than 1 to 3, or more than 256 items; 0x1000 for a number written
// with a leading "0" that comes to 0; 0x2 when no work memory is left.
// A list without items passes.
uint16_t CheckExclusivityList(const char *list);

// The n-th non-empty item (n from 1): 0, or 1 when the list is shorter.
uint16_t GetExclusivityItem(const char *list, uint32_t n, ExclusivityItem *item);

// Every item in one pass, at most `capacity` of them; returns how many
// were stored (the count of a list that passed the test).
uint16_t ReadExclusivityItems(const char *list, ExclusivityItem *items, uint16_t capacity);

}  // namespace ormix
