// The simulated library's settings: the keys of its own INI sections, read
// once by ProInit and held in memory, so that the calls that follow (which
// may run on several threads at once) never touch the file.
//
// Two sections count: [SIM<protocol>] (for example [SIM7]) and [SIM]. A key
// of the protocol's own section hides the same key of [SIM], so one INI file
// can give different behaviours to several protocol numbers served by copies
// of this library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace sim {

constexpr uint32_t kMaxSettings = 4096;
constexpr uint32_t kSettingsArenaSize = 256 * 1024;
// Longest setting (name and value together) kept; a longer one in our
// sections makes the load fail. Lines elsewhere do not count.
constexpr uint32_t kMaxLineLength = 16383;

struct Setting {
    uint32_t key;    // offset of the key text in the arena
    uint32_t value;  // offset of the value text in the arena; ~0 for a key without '='
    uint8_t own;     // 1 when read from [SIM<protocol>], 0 from [SIM]
};

struct Settings {
    Setting entries[kMaxSettings];
    uint32_t count;
    uint32_t used;
    char arena[kSettingsArenaSize];
};

enum class LoadResult : uint8_t {
    kLoaded,      // sections read (also when they are absent)
    kNoFile,      // the file cannot be opened: no settings
    kIncomplete,  // a setting was too long or the table is full
};

// Replaces the contents of `settings` with the keys of [SIM<protocol>] and
// [SIM] of `file`, read by the protocol kit's reader (ormix_protocol_ini.h)
// with the manager's rules: names match case-insensitively, the first
// occurrence of a section and of a key counts, blanks around names and
// values are ignored, ';' starts a comment line and a value enclosed whole
// in quotes loses them.
LoadResult LoadSettings(Settings &settings, const char *file, uint16_t protocol);

void ClearSettings(Settings &settings);

// The value of `key`: from the protocol's own section when it holds the key,
// else from [SIM]; null when neither does.
const char *FindSetting(const Settings &settings, const char *key);
// The same, limited to one of the two sections.
const char *FindSettingIn(const Settings &settings, bool own, const char *key);

// Parses an unsigned number, decimal or 0x-prefixed hexadecimal; stops at
// the first other character and wraps to 32 bits. False when there is no
// digit at all.
bool ParseNumber(const char *text, uint32_t *value);

// Decodes hexadecimal digits (blanks between them are ignored) into at most
// `capacity` bytes of `out` (null to measure). `*length` receives the
// decoded length, whether or not it fitted. False on an odd number of digits
// or another character.
bool ParseHex(const char *text, uint8_t *out, uint32_t capacity, uint32_t *length);

}  // namespace sim
}  // namespace ormix
