#include "sim_settings.h"

#include <cstdio>
#include <cstring>

#include "ormix_protocol_ini.h"

namespace ormix {
namespace sim {
namespace {

// The value offset of a key without '='.
constexpr uint32_t kNoValue = ~static_cast<uint32_t>(0);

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

// Keys of one section of the file, visited by the protocol kit's reader.
struct SectionLoad {
    Settings *settings;
    uint8_t own;
    LoadResult *result;
};

int AddSetting(void *context, const char *key, const char *value) {
    SectionLoad &load = *static_cast<SectionLoad *>(context);
    Settings &settings = *load.settings;
    // ';' lines are comments; the first line of a name counts, a line
    // without '=' included (it hides the later ones and reads as missing).
    if (*key == '\0' || *key == ';' || Known(settings, load.own, key)) return 0;
    size_t keyLength = std::strlen(key);
    size_t valueLength = value != nullptr ? std::strlen(value) : 0;
    if (keyLength + valueLength > kMaxLineLength || settings.count == kMaxSettings) {
        *load.result = LoadResult::kIncomplete;
        return 0;
    }
    int64_t keyAt = Store(settings, key, keyLength);
    int64_t valueAt = value == nullptr ? kNoValue
                      : keyAt < 0      ? -1
                                       : Store(settings, value, valueLength);
    if (keyAt < 0 || valueAt < 0) {
        *load.result = LoadResult::kIncomplete;
        return 0;
    }
    settings.entries[settings.count++] = {static_cast<uint32_t>(keyAt),
                                          static_cast<uint32_t>(valueAt), load.own};
    return 0;
}

}  // namespace

void ClearSettings(Settings &settings) {
    // Old entries and texts stay in memory, but nothing reads past these two counters.
    settings.count = 0;
    settings.used = 0;
}

LoadResult LoadSettings(Settings &settings, const char *file, uint16_t protocol) {
    ClearSettings(settings);
    char ownName[16];
    std::snprintf(ownName, sizeof ownName, "SIM%u", static_cast<unsigned>(protocol));
    LoadResult result = LoadResult::kLoaded;
    SectionLoad own = {&settings, 1, &result};
    SectionLoad shared = {&settings, 0, &result};
    // The same rules as the manager's reads of the file: only the first
    // section of a name counts.
    if (OrmixIniReadSection(ownName, AddSetting, &own, file) == 0) return LoadResult::kNoFile;
    if (OrmixIniReadSection("SIM", AddSetting, &shared, file) == 0) return LoadResult::kNoFile;
    return result;
}

const char *FindSettingIn(const Settings &settings, bool own, const char *key) {
    for (uint32_t i = 0; i < settings.count; ++i) {
        const Setting &entry = settings.entries[i];
        if ((entry.own != 0) == own && SameText(settings.arena + entry.key, key)) {
            return entry.value == kNoValue ? nullptr : settings.arena + entry.value;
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
