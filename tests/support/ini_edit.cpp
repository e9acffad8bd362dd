/*
 * Applies edits to a copy of a base file and renders the result as text, keeping the order of
 * sections and keys.
 */
#include "ini_edit.h"

namespace ormix_test {

Ini EditedIni(Ini ini, const std::vector<Edit> &edits) {
    for (const Edit &edit : edits) {
        // Edits run in list order, each seeing the result of those before it. The search stops at
        // the first section of that name, so a later duplicate stays untouched.
        auto section = ini.begin();
        while (section != ini.end() && section->name != edit.section) ++section;
        if (edit.key == nullptr) {
            if (section != ini.end()) ini.erase(section);
            continue;
        }
        if (section == ini.end()) {
            ini.push_back({edit.section, {}});
            // Taken afresh because push_back may move the sections and invalidate the old
            // iterator.
            section = ini.end() - 1;
        }
        auto key = section->keys.begin();
        while (key != section->keys.end() && key->name != edit.key) ++key;
        if (edit.value == nullptr) {
            if (key != section->keys.end()) section->keys.erase(key);
        } else if (key != section->keys.end()) {
            key->value = edit.value;
        } else {
            section->keys.push_back({edit.key, edit.value});
        }
    }
    return ini;
}

std::string RenderIni(const Ini &ini) {
    std::string text;
    for (const IniSection &section : ini) {
        text += "[" + section.name + "]\n";
        for (const IniKey &key : section.keys) text += key.name + "=" + key.value + "\n";
    }
    return text;
}

}  // namespace ormix_test
