/*
 * Loads the simulated library's INI settings into one fixed block and answers lookups and value
 * parsing from it. LoadSettings reads the file line by line, tracks which section it is in, and
 * packs key and value texts into the arena; entries hold only offsets into it. The find functions
 * scan those entries in file order without changing anything, so lookups may overlap each other
 * but not a load, which rewrites the block and shares one line buffer. ParseNumber and ParseHex
 * turn a found text into a number or bytes.
 */
#include "sim_settings.h"

#include <cstdio>
#include <cstring>

namespace ormix {
namespace sim {
namespace {

// CR counts as blank because the file is read in binary mode, where a CRLF line keeps its CR.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(const char *a, const char *b) {
    while (*a != '\0' && Lower(*a) == Lower(*b)) {
        ++a;
        ++b;
    }
    // The loop stops at the end of `a` or at the first difference, so this holds only when both
    // texts ended together; "SIM" against "SIM7" compares NUL with '7' and fails.
    return Lower(*a) == Lower(*b);
}

// Trims [begin, end) in place and returns the new begin; *end moves too.
char *Trim(char *begin, char **end) {
    while (begin < *end && IsBlank(*begin)) ++begin;
    while (*end > begin && IsBlank((*end)[-1])) --*end;
    return begin;
}

// Copies a text into the arena; the offset of the copy, or -1 when full.
int64_t Store(Settings &settings, const char *text, size_t length) {
    // The extra byte is the terminator. `used` never exceeds the arena size, so the subtraction
    // cannot wrap.
    if (length + 1 > kSettingsArenaSize - settings.used) return -1;
    uint32_t at = settings.used;
    std::memcpy(settings.arena + at, text, length);
    settings.arena[at + length] = '\0';
    settings.used += static_cast<uint32_t>(length + 1);
    return at;
}

bool Known(const Settings &settings, uint8_t own, const char *key) {
    for (uint32_t i = 0; i < settings.count; ++i) {
        const Setting &entry = settings.entries[i];
        if (entry.own == own && SameText(settings.arena + entry.key, key)) return true;
    }
    return false;
}

// One line of the file; false when it had to be cut because it is too long.
bool ReadLine(FILE *file, char *line, size_t capacity, bool *atEnd) {
    size_t length = 0;
    bool complete = true;
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        // One byte stays reserved for the NUL. The rest of a long line is still consumed, so the
        // next read starts on a fresh line.
        if (length + 1 < capacity) {
            line[length++] = static_cast<char>(c);
        } else {
            complete = false;
        }
    }
    line[length] = '\0';
    *atEnd = (c == EOF);
    return complete;
}

// The read buffer is large, and loading happens under the library's lock.
char g_line[kMaxLineLength + 2];

}  // namespace

void ClearSettings(Settings &settings) {
    // Old entries and texts stay in memory, but nothing reads past these two counters.
    settings.count = 0;
    settings.used = 0;
}

LoadResult LoadSettings(Settings &settings, const char *file, uint16_t protocol) {
    // Cleared before the file is opened, so a missing file leaves no settings from an earlier
    // load.
    ClearSettings(settings);
    FILE *in = file != nullptr ? std::fopen(file, "rb") : nullptr;
    if (in == nullptr) return LoadResult::kNoFile;

    char ownName[16];
    std::snprintf(ownName, sizeof ownName, "SIM%u", static_cast<unsigned>(protocol));
    // Windows answers only from the first occurrence of a section name.
    bool seenOwn = false, seenShared = false;
    int section = -1;  // -1 not ours, 0 [SIM], 1 [SIM<protocol>]
    LoadResult result = LoadResult::kLoaded;
    bool atEnd = false;
    while (!atEnd) {
        bool complete = ReadLine(in, g_line, sizeof g_line, &atEnd);
        char *end = g_line + std::strlen(g_line);
        char *text = Trim(g_line, &end);
        *end = '\0';
        if (*text == '[') {
            char *close = std::strchr(text, ']');
            if (close == nullptr) continue;
            char *nameEnd = close;
            char *name = Trim(text + 1, &nameEnd);
            *nameEnd = '\0';
            // Reset before matching: a foreign section, or a second [SIM], leaves -1 and its keys
            // are skipped.
            section = -1;
            if (SameText(name, ownName) && !seenOwn) {
                section = 1;
                seenOwn = true;
            } else if (SameText(name, "SIM") && !seenShared) {
                section = 0;
                seenShared = true;
            }
            continue;
        }
        if (section < 0 || *text == ';' || *text == '\0') continue;
        // Tested after the section and comment checks, so a cut line elsewhere, or a long comment,
        // does not make the load incomplete.
        if (!complete) {
            result = LoadResult::kIncomplete;
            continue;
        }
        // Only the first '=' splits, so a value may contain more of them.
        char *equals = std::strchr(text, '=');
        if (equals == nullptr) continue;
        char *keyEnd = equals;
        char *key = Trim(text, &keyEnd);
        *keyEnd = '\0';
        char *valueEnd = end;
        char *value = Trim(equals + 1, &valueEnd);
        // At least two characters are needed, or a lone quote would serve as both ends. Blanks
        // were trimmed before this, so those inside the quotes survive.
        if (valueEnd - value >= 2 && *value == '"' && valueEnd[-1] == '"') {
            ++value;
            --valueEnd;
        }
        uint8_t own = static_cast<uint8_t>(section);
        // Duplicates are dropped per section: the same key may be stored once for each. Testing
        // this before the table limit keeps a repeated key from failing a full table.
        if (*key == '\0' || Known(settings, own, key)) continue;
        if (settings.count == kMaxSettings) {
            result = LoadResult::kIncomplete;
            continue;
        }
        int64_t keyAt = Store(settings, key, std::strlen(key));
        int64_t valueAt = keyAt < 0 ? -1 : Store(settings, value, valueEnd - value);
        // Without room for both texts no entry is added. Reading goes on, since a shorter pair may
        // still fit.
        if (valueAt < 0) {
            result = LoadResult::kIncomplete;
            continue;
        }
        settings.entries[settings.count++] = {static_cast<uint32_t>(keyAt),
                                              static_cast<uint32_t>(valueAt), own};
    }
    std::fclose(in);
    return result;
}

// The result points into the arena and holds only until the settings are loaded again.
const char *FindSettingIn(const Settings &settings, bool own, const char *key) {
    for (uint32_t i = 0; i < settings.count; ++i) {
        const Setting &entry = settings.entries[i];
        if ((entry.own != 0) == own && SameText(settings.arena + entry.key, key)) {
            return settings.arena + entry.value;
        }
    }
    return nullptr;
}

const char *FindSetting(const Settings &settings, const char *key) {
    const char *value = FindSettingIn(settings, true, key);
    // The test is for null, not for empty text, so an empty value in the protocol's own section
    // still hides the shared one.
    return value != nullptr ? value : FindSettingIn(settings, false, key);
}

bool ParseNumber(const char *text, uint32_t *value) {
    // Accepting null lets a lookup result be passed in directly.
    if (text == nullptr) return false;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t result = 0;
    bool digits = false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (text += 2;; ++text) {
            char c = Lower(*text);
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else {
                break;
            }
            result = result * 16 + digit;
            digits = true;
        }
    } else {
        for (; *text >= '0' && *text <= '9'; ++text) {
            result = result * 10 + static_cast<uint32_t>(*text - '0');
            digits = true;
        }
    }
    // `*value` keeps its old content when no digit was read, as with "0x" alone, so a caller can
    // preset a default.
    if (digits) *value = result;
    return digits;
}

bool ParseHex(const char *text, uint8_t *out, uint32_t capacity, uint32_t *length) {
    uint32_t count = 0;
    int high = -1;
    for (; *text != '\0'; ++text) {
        char c = Lower(*text);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c == ' ' || c == '\t') {
            continue;
        } else {
            return false;
        }
        // `high` holds the first digit of a pair, -1 when none is pending. "0A f" yields byte 10,
        // then ends with 15 pending: length 1 and false.
        if (high < 0) {
            high = digit;
            continue;
        }
        // Bytes beyond the capacity are counted but not written.
        if (out != nullptr && count < capacity)
            out[count] = static_cast<uint8_t>(high * 16 + digit);
        ++count;
        high = -1;
    }
    *length = count;
    return high < 0;
}

}  // namespace sim
}  // namespace ormix
