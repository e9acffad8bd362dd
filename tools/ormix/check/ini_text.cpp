/*
 * Turns the bytes of an INI file into sections and keys in file order, with indexes from folded
 * names to positions. ReadIniText gathers the bytes and hands them to ParseIniText, which adds
 * each key to the section opened last. The lookups fold the name they are given as the parser
 * folded its own, so both sides must keep using Folded.
 */
#include "check/ini_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ormix_tool {

namespace platform = ormix::platform;

namespace {

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

// Only ASCII letters fold, whatever the locale: accented letters that differ in case stay
// different names.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string Folded(std::string name) {
    for (char &c : name) c = Lower(c);
    return name;
}

// [begin, end) without the blanks around it.
void Trim(const char **begin, const char **end) {
    while (*begin < *end && IsBlank(static_cast<unsigned char>(**begin))) ++*begin;
    while (*end > *begin && IsBlank(static_cast<unsigned char>((*end)[-1]))) --*end;
}

// A NUL ends a name or a value.
std::string CutAtNul(const char *begin, const char *end) {
    // Callers trim first, so a blank just before the NUL stays in the result.
    const void *nul = std::memchr(begin, 0, static_cast<size_t>(end - begin));
    if (nul != nullptr) end = static_cast<const char *>(nul);
    return std::string(begin, end);
}

}  // namespace

bool SameIniName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

IniText ParseIniText(const std::string &bytes) {
    IniText ini;
    // Empty input still counts as opened and yields the unnamed section, whereas a default IniText
    // has no sections at all.
    ini.opened = true;
    ini.sections.push_back(IniSectionText{"", 0, true, {}, {}});
    ini.firstSection[""] = 0;
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    // A UTF-8 byte order mark left in place would hide a '[' on the first line and turn that
    // header into a key.
    if (bytes.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    size_t lineNumber = 0;
    while (p < end) {
        const char *lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        // "\r\n" is one line end for a reader of lines, two for the profile
        // reader (the empty line between counts for nothing); line numbers
        // are those an editor shows.
        ++lineNumber;
        const char *next = lineEnd;
        if (next < end && *next == '\r' && next + 1 < end && next[1] == '\n') ++next;
        if (next < end) ++next;
        const char *begin = p;
        const char *stop = lineEnd;
        p = next;
        Trim(&begin, &stop);
        if (begin == stop) continue;
        if (*begin == '[') {
            // Searching from the end makes "[A]B] x" the section "A]B" and drops the text after
            // it. Without a ']' the search stops at the '[' and the line is taken as a key: "[A=1"
            // gives name "[A" and value "1".
            const char *close = stop - 1;
            while (close > begin && *close != ']') --close;
            if (close > begin) {
                const char *s = begin + 1;
                const char *e = close;
                Trim(&s, &e);
                IniSectionText section{CutAtNul(s, e), lineNumber, true, {}, {}};
                // The size is taken before the push, so it is the index this section will get.
                // emplace keeps an existing entry: with [A], [B], [a] the name "a" stays at 1 and
                // the third header gets first = false.
                section.first =
                    ini.firstSection.emplace(Folded(section.name), ini.sections.size()).second;
                ini.sections.push_back(section);
                continue;
            }
        }
        // "a=b=c" splits into "a" and "b=c".
        const char *equals =
            static_cast<const char *>(std::memchr(begin, '=', static_cast<size_t>(stop - begin)));
        const char *nameEnd = equals != nullptr ? equals : stop;
        const char *nameBegin = begin;
        Trim(&nameBegin, &nameEnd);
        IniKeyLine key{CutAtNul(nameBegin, nameEnd), lineNumber, equals != nullptr, "", true};
        if (equals != nullptr) {
            const char *v = equals + 1;
            const char *ve = stop;
            Trim(&v, &ve);
            key.value = CutAtNul(v, ve);
        }
        // Taken afresh for each key, because adding a section may move the vector's elements.
        IniSectionText &current = ini.sections.back();
        key.first = current.firstKey.emplace(Folded(key.name), current.keys.size()).second;
        current.keys.push_back(key);
    }
    return ini;
}

IniText ReadIniText(const std::string &path) {
    // Read as the library reads it: a regular file within the size limit,
    // opened without waiting; anything else is no file.
    if (!platform::IniFileCanBeOpened(path.c_str())) return IniText{};
    uint64_t size = 0;
    std::FILE *file = platform::OpenRegularFileForReading(path.c_str(), &size);
    if (file == nullptr) return IniText{};
    std::string bytes;
    char block[65536];
    size_t got;
    // The last block is cut so that the text never exceeds the limit, even if the file grows while
    // being read.
    while (bytes.size() < platform::kIniFileSizeLimit &&
           (got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.append(block, std::min<size_t>(got, platform::kIniFileSizeLimit - bytes.size()));
    }
    std::fclose(file);
    return ParseIniText(bytes);
}

// The pointer leads into ini and lasts only while its sections are unchanged. Repeated sections
// are not merged, so a key present only in a later one is not found through this result.
const IniSectionText *FindIniSection(const IniText &ini, const std::string &name) {
    auto found = ini.firstSection.find(Folded(name));
    return found == ini.firstSection.end() ? nullptr : &ini.sections[found->second];
}

const IniKeyLine *FindIniKey(const IniSectionText &section, const std::string &name) {
    auto found = section.firstKey.find(Folded(name));
    return found == section.firstKey.end() ? nullptr : &section.keys[found->second];
}

}  // namespace ormix_tool
