/*
 * Puts values that live in the caller's memory on a call log line, testing each pointer before it
 * is read. A null or unreadable argument becomes the word "null" or "unreadable" after its key, so
 * logging a bad pointer does not dereference it. Numbers and bytes share one test, while text is
 * measured up to a limit first.
 */
#include "api/logged_call.h"

#include "api/caller_memory.h"
#include "platform/platform.h"

namespace ormix {

namespace {

// On false the key's word is already on the line, so the caller must add nothing more for that
// key.
bool Readable(CallLogLine *line, const char *key, const void *area, size_t size) {
    if (area == nullptr) {
        CallLogWord(line, key, "null");
        return false;
    }
    if (!CallerCanRead(area, size)) {
        CallLogWord(line, key, "unreadable");
        return false;
    }
    return true;
}

}  // namespace

void LogCallerText(CallLogLine *line, const char *key, const char *text, size_t limit) {
    size_t length = 0;
    if (text == nullptr) {
        CallLogWord(line, key, "null");
    } else if (!CallerTextLength(text, limit, &length)) {
        CallLogWord(line, key, "unreadable");
    } else {
        // With limit 8, a 9-character name gives length 9: 8 characters are logged, then "...".
        bool more = length > limit;
        CallLogText(line, key, text, more ? limit : length, more);
    }
}

void LogCallerNumber16(CallLogLine *line, const char *key, const uint16_t *value) {
    if (Readable(line, key, value, sizeof *value)) CallLogNumber(line, key, *value);
}

void LogCallerNumber32(CallLogLine *line, const char *key, const uint32_t *value) {
    if (Readable(line, key, value, sizeof *value)) CallLogNumber(line, key, *value);
}

bool CallerAreasReadable(const void *first, size_t firstSize, const void *second,
                         size_t secondSize) {
    if (first == nullptr || second == nullptr) return false;
    const platform::CallerArea areas[] = {{first, firstSize, false}, {second, secondSize, false}};
    return platform::CallerAreasAccessible(areas, 2);
}

void LogCallerBytes(CallLogLine *line, const char *key, const void *bytes, size_t length) {
    if (!CallLogHoldsData()) return;
    // CallLogBytes applies the same cap, so it reads no byte beyond those tested here.
    size_t shown = length < kCallLogDataLimit ? length : kCallLogDataLimit;
    // Only what is shown is looked at; the rest is counted by "...".
    if (Readable(line, key, bytes, shown)) CallLogBytes(line, key, bytes, length);
}

}  // namespace ormix
