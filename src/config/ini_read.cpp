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

// Copies the names, since the channel loading builds them in work buffers that it rewrites and
// then releases.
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

// The integer is neither cut to its kind nor checked against its range here: a Tcanal of 257 comes
// back as 257, and the cast in LoadChannel makes it 1.
int32_t IniReadKey(const char *section, IniKey key) {
    const IniKeyRule &rule = RuleOf(key);
    return IniReadInteger(section, rule.name, rule.defaultNumber);
}

// A given name replaces only the key looked up; NomAlias2 keeps the default and the 20-byte size
// of NomAlias.
uint32_t IniReadKeyText(const char *section, IniKey key, char *out, const char *name) {
    const IniKeyRule &rule = RuleOf(key);
    return IniReadText(section, name != nullptr ? name : rule.name, rule.defaultText, out,
                       rule.bufferSize);
}

// The section form is passed on unformatted, so only forms without a number work here.
int32_t IniReadKey(IniKey key) {
    return IniReadKey(SectionFormText(RuleOf(key).section), key);
}

uint32_t IniReadKeyText(IniKey key, char *out) {
    return IniReadKeyText(SectionFormText(RuleOf(key).section), key, out);
}

// Points into the live buffer, whose text the next read replaces.
const char *LastIniSection() {
    return LastSection;
}
const char *LastIniKey() {
    return LastKey;
}

}  // namespace ormix
