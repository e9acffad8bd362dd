// Reading the resource list of an exclusivity request. Every scan stops at
// the terminating NUL, numbers wrap to 16 bits instead of overflowing, and
// duplicates are found with a bitmap of all 65536 numbers, so the cost is
// linear in the list whatever it holds.
#include "api/exclusivity_list.h"

#include <cstring>

#include "core/text.h"
#include "ormix.h"
#include "platform/platform.h"

namespace ormix {

namespace {

struct ParsedItem {
    uint16_t number;
    bool numberStartsWithZero;
    bool hasColon;
    uint16_t level;
};

// Decimal conversion: leading blanks, an optional sign, digits up to the
// first other character (a ',' or ':' ends it, as does the NUL); the value
// is kept to its low 16 bits.
uint16_t ConvertDecimal(const char *text) {
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    uint16_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = uint16_t(value * 10u + unsigned(*text - '0'));
        ++text;
    }
    return negative ? uint16_t(0u - value) : value;
}

// Moves *position past the next non-empty item and parses it; false when
// only separators are left.
bool NextItem(const char **position, ParsedItem *item) {
    const char *p = *position;
    while (*p == ',') ++p;
    if (*p == '\0') {
        *position = p;
        return false;
    }
    const char *begin = p;
    const char *colon = nullptr;
    while (*p != '\0' && *p != ',') {
        if (*p == ':' && colon == nullptr) colon = p;
        ++p;
    }
    *position = p;
    item->number = ConvertDecimal(begin);
    item->numberStartsWithZero = *begin == '0';
    item->hasColon = colon != nullptr;
    item->level = colon != nullptr ? ConvertDecimal(colon + 1) : 0;
    return true;
}

constexpr size_t kBitmapBytes = 65536 / 8;

}  // namespace

uint16_t CheckExclusivityList(const char *list) {
    uint8_t *seen = static_cast<uint8_t *>(platform::Allocate(kBitmapBytes));
    if (seen == nullptr) return RC_NO_RESOURCE;
    std::memset(seen, 0, kBitmapBytes);

    uint16_t result = RC_OK;
    uint32_t items = 0;
    const char *position = list;
    ParsedItem item = {};
    while (NextItem(&position, &item)) {
        // More items than sessions can exist: the list is malformed as such,
        // whatever its items name.
        if (++items > kMaxExclusivityItems) {
            result = RC_BAD_ARGUMENT;
            break;
        }
        if (item.number == 0) {
            result = item.numberStartsWithZero ? RC_NO_SUCH_NUMBER : RC_BAD_ARGUMENT;
            break;
        }
        uint8_t bit = uint8_t(1u << (item.number & 7u));
        if (seen[item.number >> 3] & bit) {
            result = RC_BAD_ARGUMENT;
            break;
        }
        seen[item.number >> 3] |= bit;
        if (!item.hasColon || item.level < 1 || item.level > 3) {
            result = RC_BAD_ARGUMENT;
            break;
        }
    }
    platform::Release(seen);
    return result;
}

uint16_t GetExclusivityItem(const char *list, uint32_t n, ExclusivityItem *item) {
    if (n == 0) return 1;
    const char *position = list;
    ParsedItem parsed = {};
    for (uint32_t i = 1; NextItem(&position, &parsed); ++i) {
        if (i == n) {
            item->sessionNumber = parsed.number;
            item->level = parsed.level;
            return 0;
        }
    }
    return 1;
}

uint16_t ReadExclusivityItems(const char *list, ExclusivityItem *items, uint16_t capacity) {
    uint16_t count = 0;
    const char *position = list;
    ParsedItem parsed = {};
    while (count < capacity && NextItem(&position, &parsed)) {
        items[count].sessionNumber = parsed.number;
        items[count].level = parsed.level;
        ++count;
    }
    return count;
}

}  // namespace ormix
