// The configuration file as written: every section and every key with its
// line, including the second occurrences the library never searches. The
// lines are split as the profile reader splits them (blanks, the last ']' of
// a header, the first '=' of a key, a ';' line being a key nobody reads, a
// NUL ending a name or value), so that what this sees as the first
// occurrence of a name is what the library reads. Values are kept as
// written (quotes included); what the library makes of them is asked of the
// library's own reading primitives.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace ormix_tool {

struct IniKeyLine {
    std::string name;
    size_t line;    // 1-based
    bool hasValue;  // an '=' was there
    std::string value;
    bool first;  // the first key of this name in its section: the one read
};

struct IniSectionText {
    std::string name;  // empty for the keys before the first header
    size_t line;       // 0 for the unnamed section
    bool first;        // the first section of this name: the one searched
    std::vector<IniKeyLine> keys;
    std::unordered_map<std::string, size_t> firstKey;  // folded name -> index in keys
};

struct IniText {
    bool opened = false;
    std::vector<IniSectionText> sections;                  // in file order; [0] is the unnamed one
    std::unordered_map<std::string, size_t> firstSection;  // folded name -> index
};

// The file as the library reads it; not opened (`opened` false) when the
// library would not open it either (not a regular file, or too large).
IniText ReadIniText(const std::string &path);
IniText ParseIniText(const std::string &bytes);

// Names compare as the profile reader compares them.
bool SameIniName(const std::string &a, const std::string &b);

// The first section of a name, or null.
const IniSectionText *FindIniSection(const IniText &ini, const std::string &name);
// The first key of a name in a section, or null.
const IniKeyLine *FindIniKey(const IniSectionText &section, const std::string &name);

}  // namespace ormix_tool
