// The INI reading primitives on top of the platform's profile reader, always
// on the file at IniFilePath.
#include "config/ini_read.h"

#include "core/library_state.h"
#include "core/text.h"
#include "platform/platform.h"

namespace ormix {

namespace {

char LastSection[kIniNameCapacity];
char LastKey[kIniNameCapacity];

void Remember(const char *section, const char *key) {
    CopyTextCut(section, LastSection, kIniNameCapacity);
    CopyTextCut(key, LastKey, kIniNameCapacity);
}

}  // namespace

int32_t IniReadInteger(const char *section, const char *key, int32_t defaultValue) {
    Remember(section, key);
    return platform::IniReadInt(section, key, defaultValue, IniFilePath);
}

uint32_t IniReadText(const char *section, const char *key, const char *defaultValue, char *out,
                     uint32_t size) {
    Remember(section, key);
    return platform::IniReadString(section, key, defaultValue, out, size, IniFilePath);
}

const char *LastIniSection() {
    return LastSection;
}
const char *LastIniKey() {
    return LastKey;
}

}  // namespace ormix
