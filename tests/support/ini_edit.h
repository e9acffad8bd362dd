// An INI file as ordered sections of ordered keys, edited per test case: a
// base installation and the few keys each case changes or removes.
#pragma once

#include <string>
#include <vector>

namespace ormix_test {

struct IniKey {
    std::string name, value;
};
struct IniSection {
    std::string name;
    std::vector<IniKey> keys;
};
using Ini = std::vector<IniSection>;

// A key set to a value (added at the end of its section, the section at the
// end of the file, when missing), or removed (null value). A null key
// removes the whole section.
struct Edit {
    const char *section, *key, *value;
};

Ini EditedIni(Ini ini, const std::vector<Edit> &edits);
std::string RenderIni(const Ini &ini);
inline std::string RenderIni(const Ini &ini, const std::vector<Edit> &edits) {
    return RenderIni(EditedIni(ini, edits));
}

}  // namespace ormix_test
