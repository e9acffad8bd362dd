// The two INI reading primitives every reader of the configuration uses.
// They remember the last section and key read, so that tools can tell where
// a configuration error came from (the library itself writes no log).
#pragma once

#include <cstdint>

#include "config/ini_keys.h"

namespace ormix {

constexpr uint32_t kIniNameCapacity = 256;

// Integer value of section/key in the file at IniFilePath, or the default.
int32_t IniReadInteger(const char *section, const char *key, int32_t defaultValue);
// Text value cut to size - 1 characters plus a NUL, or the default.
uint32_t IniReadText(const char *section, const char *key, const char *defaultValue, char *out,
                     uint32_t size);

// A key of the table: the integer, a missing key reading as its default;
// the text into out, a buffer of the key's size. A numbered key is read
// under the name given (NomAlias2).
int32_t IniReadKey(const char *section, IniKey key);
uint32_t IniReadKeyText(const char *section, IniKey key, char *out, const char *name = nullptr);
// A key of a section of one name ([CONFIG], [DIR], [TRACE]).
int32_t IniReadKey(IniKey key);
uint32_t IniReadKeyText(IniKey key, char *out);

// Section and key of the last read (empty before the first one).
const char *LastIniSection();
const char *LastIniKey();

}  // namespace ormix
