/*
 * Compares what a configuration file says, read as text, with what the platform's INI functions
 * make of it, and turns the differences into warnings with a line number and advice.
 * LintInstallation parses the text, then runs four checks over one shared Lint object, which holds
 * the path, the parsed text and the warnings collected so far. The section check first gathers the
 * counts that decide which sections are reached, then walks the sections and tests their keys
 * against the rules in ormix::kIniKeys. The checks for shared names and shared channels work from
 * lists the caller has already loaded. The path and the parsed text must be set before a check
 * runs, since the checks combine both.
 */
#include "check/lint.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "check/ini_text.h"
#include "config/ini_keys.h"
#include "output/text.h"
#include "platform/platform.h"

namespace ormix_tool {

namespace platform = ormix::platform;

namespace {

using ormix::IniKey;
using ormix::IniKeyRule;
using ormix::IniValueKind;
using ormix::RuleOf;
// The forms of the sections the library reads.
using Form = ormix::IniSectionForm;

// The warning in CheckText spells this limit out as 30, so a change of the constant has to be
// carried into that text by hand.
constexpr uint32_t kCharacteristicsStored = ormix::kCharacteristicsSize;
// Buffer size for reading a value uncut. Comparing that with a read at the library's own buffer
// size shows what the library loses.
constexpr uint32_t kWholeValue = 65536;

// The result of sorting a section name by form. When read is false the form still says kConfig, so
// test read before trusting kConfig; the other forms are set together with read.
struct SectionName {
    bool read = false;  // of a form the library reads
    Form form = Form::kConfig;
    unsigned numbers[3] = {0, 0, 0};  // channel, PAD, LAD position; or the protocol
};

// Folds the ASCII letters and leaves other bytes alone, so the result does not depend on the
// locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Reads `word` (any case) at *at, then a number as %d or %u prints it.
bool ReadPart(const std::string &text, size_t *at, const char *word, unsigned *number,
              unsigned lowest) {
    // Works on a copy of *at, so a failed match leaves the caller's position where it was. *number
    // may already be overwritten when the test against lowest fails.
    size_t i = *at;
    for (const char *w = word; *w != '\0'; ++w, ++i) {
        if (i >= text.size() || Lower(text[i]) != Lower(*w)) return false;
    }
    // At most nine digits are taken, which keeps the number within 32 bits. A tenth digit stays
    // unread, and callers that require the end of the text then refuse the name.
    size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 9) ++i;
    // The library builds these names by printing a number, so "Canal01" is not Canal1. A lone "0"
    // passes here and is left to the test against lowest.
    if (i == digits || (text[digits] == '0' && i - digits > 1)) return false;
    *number = static_cast<unsigned>(std::stoul(text.substr(digits, i - digits)));
    if (*number < lowest) return false;
    *at = i;
    return true;
}

SectionName Classified(Form form, const SectionName &numbers) {
    SectionName s = numbers;
    s.read = true;
    s.form = form;
    return s;
}

// Tries the fixed names, then the protocol form, then peels a channel name from the left.
// "Canal2.PAD1.LAD3" gives kLad with numbers 2, 1 and 3; "Canal2.PADx" stops after the 2 and comes
// back with read false.
SectionName ClassifySection(const std::string &name) {
    SectionName s;
    for (Form form : {Form::kConfig, Form::kDir, Form::kTrace}) {
        if (SameIniName(name, ormix::SectionFormText(form))) return Classified(form, s);
    }
    size_t at = 0;
    if (ReadPart(name, &at, "Protocole", &s.numbers[0], 0) && at == name.size())
        return Classified(Form::kProtocol, s);
    // A name such as "Protocole3x" matches the first part and moves the position before it is
    // refused, so the channel form has to start again from 0.
    at = 0;
    if (!ReadPart(name, &at, "Canal", &s.numbers[0], 1)) return s;
    if (at == name.size()) return Classified(Form::kChannel, s);
    if (!ReadPart(name, &at, ".PAD", &s.numbers[1], 1)) return s;
    if (at == name.size()) return Classified(Form::kPad, s);
    if (ReadPart(name, &at, ".LAD", &s.numbers[2], 1) && at == name.size())
        return Classified(Form::kLad, s);
    return s;
}

// The keys the library reads in a section of this form, numbered ones
// left out.
std::vector<const IniKeyRule *> KeysOf(Form form) {
    // The pointers lead into the kIniKeys table itself; nothing is copied.
    std::vector<const IniKeyRule *> rules;
    for (const IniKeyRule &rule : ormix::kIniKeys) {
        if (rule.section == form && !rule.numbered) rules.push_back(&rule);
    }
    return rules;
}

// The numbered key of a section of this form (NomAlias), or null.
const IniKeyRule *NumberedKeyOf(Form form) {
    // Returns the first match, so a second numbered key for the same form would go unnoticed here
    // and in the checks built on it.
    for (const IniKeyRule &rule : ormix::kIniKeys) {
        if (rule.section == form && rule.numbered) return &rule;
    }
    return nullptr;
}

// "[CONFIG]" or "a [Canal%d] section": where a key of this form belongs.
std::string HomeText(Form form) {
    std::string text = ormix::SectionFormText(form);
    bool named = form == Form::kConfig || form == Form::kDir || form == Form::kTrace;
    return named ? "[" + text + "]" : "a [" + text + "] section";
}

// The values the library accepts, for the advice.
std::string RangeText(const IniKeyRule &rule) {
    if (rule.lowest == 0 && rule.highest == 1) return "0 or 1";
    return std::to_string(rule.lowest) + " to " + std::to_string(rule.highest);
}

// The section names built from this are also the keys of the count maps, so a PAD's count is
// stored and looked up under one spelling, however the file writes the section's name.
std::string Numbered(const char *prefix, unsigned number) {
    return prefix + std::to_string(number);
}
std::string ChannelSection(unsigned i) {
    return Numbered("Canal", i);
}
std::string PadSection(unsigned i, unsigned j) {
    return ChannelSection(i) + Numbered(".PAD", j);
}
std::string LadSection(unsigned i, unsigned j, unsigned k) {
    return PadSection(i, j) + Numbered(".LAD", k);
}

// Optimal string alignment distance, without regard to case.
size_t Distance(const std::string &a, const std::string &b) {
    // d[i][j] is the fewest edits that turn the first i characters of a into the first j of b. The
    // extra row and column stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbouring letters in the wrong order count as one edit instead of two:
            // "NbCanuax" is 1 away from "NbCanaux". The test on i and j keeps the indexes two back
            // within the strings.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Declared ahead because methods of Lint name these types, which are defined further down.
struct SectionCounts;
struct SectionWalk;

// What the file says and what the library makes of it, for one file.
struct Lint {
    // Must name the same file that ini was parsed from: values come through this path, line
    // numbers from ini.
    std::string path;
    IniText ini;
    std::vector<Warning> warnings;
    // Sections that match no form and resemble no expected name. They are handed back as a list,
    // not as warnings.
    std::vector<std::string> otherSections;

    void Warn(const std::string &section, const std::string &key, size_t line,
              const std::string &what, const std::string &todo) {
        warnings.push_back(Warning{section, key, line, what, todo});
    }

    // Goes through the platform's reader and not the parsed text, so the result is the number the
    // library itself would get.
    int32_t Integer(const std::string &section, const std::string &key, int32_t defaultValue) {
        return platform::IniReadInt(section.c_str(), key.c_str(), defaultValue, path.c_str());
    }
    // The size includes the terminator, so a longer value comes back cut, as it does for a caller
    // with a buffer of that size.
    std::string Text(const std::string &section, const std::string &key, uint32_t size) {
        std::vector<char> value(size);
        platform::IniReadString(section.c_str(), key.c_str(), "", value.data(), size, path.c_str());
        return value.data();
    }
    // A key whose line has no '=' counts as absent, just like a key that is not there.
    bool Has(const std::string &section, const std::string &key) const {
        const IniSectionText *s = FindIniSection(ini, section);
        const IniKeyLine *k = s != nullptr ? FindIniKey(*s, key) : nullptr;
        return k != nullptr && k->hasValue;
    }
    // A count read as the library reads it; false when the library rejects
    // it (its error says so) and nothing can be beyond it.
    bool Count(const std::string &section, IniKey key, int32_t *count) {
        *count = Integer(section, RuleOf(key).name, RuleOf(key).defaultNumber);
        // *count is set even when the answer is false, so callers must look at the result before
        // using it.
        return ormix::InRange(key, *count);
    }
    // Tells a count that is written from one that is assumed: "NbPAD=1 in [Canal1]" against
    // "[Canal1] has no NbPAD (1)". The number shown is the one the library reads, which may differ
    // from the text in the file.
    std::string CountText(const std::string &section, const char *key, int32_t count) const {
        if (!Has(section, key)) {
            return std::string("[") + section + "] has no " + key + " (" + std::to_string(count) +
                   ")";
        }
        return std::string(key) + "=" + std::to_string(count) + " in [" + section + "]";
    }

    void CheckInteger(const std::string &section, const IniKeyLine &key, const IniKeyRule &rule);
    void CheckText(const std::string &section, const IniKeyLine &key, const IniKeyRule &rule);
    void CheckKeys(const IniSectionText &section, const std::string &name, Form form,
                   int32_t numberedCount);
    void UnknownKey(const std::string &section, const IniKeyLine &key,
                    const std::vector<std::string> &known);
    void CheckSections();
    SectionCounts ReadSectionCounts();
    bool UnreadSection(const IniSectionText &section);
    int32_t NumberedCount(const IniSectionText &section, Form form);
    void WalkSection(const IniSectionText &section, SectionCounts &counts, SectionWalk *walk);
    void CheckProtocolSections();
    void CheckNames(const std::vector<LintLad> &lads);
    void CheckChannels(const std::vector<LintChannel> &channels);
};

// Parses the value a second time by hand and compares it with what the library reads. The tests
// run from the most specific cause to the most general, and the first that applies gives the only
// warning for the key.
void Lint::CheckInteger(const std::string &section, const IniKeyLine &key, const IniKeyRule &rule) {
    std::string value = Text(section, rule.name, kWholeValue);
    if (value.empty()) return;  // the default, as for a missing key
    int32_t read = Integer(section, rule.name, rule.defaultNumber);
    std::string readText = std::to_string(read);
    // Tested before the check for text after the number, which would also catch "3;ports" but give
    // advice that misses the cause.
    if (value.find(';') != std::string::npos) {
        Warn(section, rule.name, key.line,
             "the value is " + Quoted(value) + ", read as " + readText +
                 ": a ';' after a value does not start a comment",
             "put the comment on a line of its own");
        return;
    }
    size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
    bool negative = false;
    // Steps over either sign; only a '-' sets negative.
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    // The library's integer forms: decimal, or 0x, 0o and 0b with digits
    // of their base.
    unsigned base = 10;
    // Only a lower-case prefix letter counts, and a character must follow it. "0X10" stays
    // decimal, so the scan below takes the 0 and stops at the X.
    if (value.size() > i + 2 && value[i] == '0') {
        char prefix = value[i + 1];
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    }
    // Letters of either case count from 10 up, so 'f' is 15. The 99 is above every base used here
    // and ends the scan.
    auto digitOf = [](unsigned char c) {
        if (std::isdigit(c)) return static_cast<unsigned>(c - '0');
        if (std::isalpha(c)) return static_cast<unsigned>(Lower(static_cast<char>(c)) - 'a' + 10);
        return 99u;
    };
    // The prefix is skipped only when a digit of its base follows. "0xg1" falls back to decimal
    // and is treated as 0 followed by the text "xg1".
    if (base != 10 && digitOf(static_cast<unsigned char>(value[i + 2])) < base) {
        i += 2;
    } else {
        base = 10;
    }
    // Kept so that an empty run of digits can be told from a written 0 after the loop.
    size_t digits = i;
    uint64_t written = 0;
    for (; i < value.size(); ++i) {
        unsigned digit = digitOf(static_cast<unsigned char>(value[i]));
        if (digit >= base) break;
        // Stops growing once it reaches 2^40, so a long run of digits cannot overflow 64 bits. The
        // result is then still larger than any 32-bit number, which is enough for the comparison
        // with the kept value to fail.
        if (written < (uint64_t{1} << 40)) written = written * base + digit;
    }
    std::string advice = "write a number from " + RangeText(rule);
    if (i == digits) {
        Warn(section, rule.name, key.line,
             Quoted(value) + " is not a number: the library reads it as " + readText, advice);
        return;
    }
    if (i < value.size()) {
        Warn(section, rule.name, key.line,
             Quoted(value) + " has text after the number: the library reads " + readText +
                 " and ignores " + Quoted(value.substr(i)),
             "remove the text after the number");
        return;
    }
    // The number as written is set against the number the library stores. For a key that keeps 8
    // bits, 257 is written and 1 is kept, so the warning says "kept as 1". A number outside the
    // rule's range that is kept unchanged gets no warning here.
    int64_t number = negative ? -static_cast<int64_t>(written) : static_cast<int64_t>(written);
    int64_t kept = ormix::KeptValue(rule.key, read);
    const char *why = "the number wraps at 32 bits";
    if (rule.kind == IniValueKind::kLow16) {
        why = "the library keeps only its low 16 bits";
    } else if (rule.kind == IniValueKind::kLow8) {
        why = "the library keeps only its low 8 bits";
    }
    if (kept != number) {
        Warn(section, rule.name, key.line,
             std::string(rule.name) + "=" + value + " is kept as " + std::to_string(kept) + ": " +
                 why,
             advice);
    }
}

// Reads the value twice, whole and through a buffer of the size the library uses. What the two
// reads differ by is what the library drops.
void Lint::CheckText(const std::string &section, const IniKeyLine &key, const IniKeyRule &rule) {
    // The key's own name is used and not the rule's, because the rule of a numbered key has no
    // number: "NomAlias" would not find "NomAlias2".
    const std::string name = key.name;
    std::string whole = Text(section, name, kWholeValue);
    std::string read = Text(section, name, rule.bufferSize);
    if (whole.find(';') != std::string::npos) {
        Warn(section, name, key.line,
             "the value is " + Quoted(whole) +
                 ": a ';' after a value does not start a comment, it is part of the value",
             "put the comment on a line of its own");
        return;
    }
    IniKey kind = rule.key;
    std::string cut = "the library keeps only its first " + std::to_string(read.size()) +
                      " characters, " + Quoted(read);
    std::string lengthText = std::to_string(whole.size()) + " characters long";
    if (kind == IniKey::kIndex || kind == IniKey::kDirExe || kind == IniKey::kNomLib ||
        kind == IniKey::kCallLog) {
        if (read != whole) {
            Warn(section, name, key.line, Quoted(whole) + " is " + lengthText + "; " + cut,
                 "shorten it to at most " + std::to_string(rule.bufferSize - 1) + " characters");
            // Leaves before the directory test below, since the last character of a cut DirExe is
            // only where the buffer ended, not how the written path ends.
            return;
        }
    } else if (kind == IniKey::kNomLAD || kind == IniKey::kNomAlias) {
        // A name the library rejects is its error; one it cuts and accepts
        // is silently another name.
        if (read != whole && ormix::InRange(kind, static_cast<int64_t>(read.size()))) {
            // For names InRange is given a length, so rule.highest in the advice is a number of
            // characters. A name that is still too long after the cut gets no warning here,
            // because the library reports it as an error.
            Warn(section, name, key.line,
                 "the quoted name " + Quoted(whole) + " is cut to " + Quoted(read) +
                     ", which the library accepts: sessions must open it as " + read,
                 "use a name of at most " + std::to_string(rule.highest) + " characters");
        }
    } else if (kind == IniKey::kCaracteristiques) {
        // A value that starts with '?' is passed over whatever its length. The comparison uses the
        // text left after the buffer's cut, which is what the second limit applies to.
        if (!read.empty() && read[0] != '?' && read.size() > kCharacteristicsStored) {
            Warn(section, name, key.line,
                 Quoted(whole) + " is " + lengthText + "; only the first 30 reach ProConnect, " +
                     Quoted(read.substr(0, kCharacteristicsStored)),
                 "shorten it to at most 30 characters");
        }
    }
    // The file name is appended directly, so DirExe=/var/log gives "/var/logormix.trc". A final
    // '/' is accepted as well as the platform's own separator.
    if (kind == IniKey::kDirExe && !read.empty()) {
        char last = read.back();
        std::string separator(1, platform::PathSeparator());
        if (last != separator[0] && last != '/') {
            Warn(section, name, key.line,
                 Quoted(read) + " does not end with " + separator +
                     ": it is used as written, so the trace file is " + read + "ormix.trc",
                 "end it with " + separator + " to name a directory");
        }
    }
}

// Comment lines arrive from the text parser as keys whose name begins with ';', so each loop over
// the keys has to pass over them itself.
bool IsComment(const IniKeyLine &key) {
    return !key.name.empty() && key.name[0] == ';';
}

// The number of a numbered key ("NomAlias2": 2), or 0.
unsigned KeyNumber(const std::string &key, const IniKeyRule &rule) {
    // The whole key must match, so "NomAlias2x" gives 0. Numbers start at 1, which leaves 0 free
    // to mean that the key is not a numbered one; "NomAlias0" gives 0 too.
    size_t at = 0;
    unsigned number = 0;
    if (!ReadPart(key, &at, rule.name, &number, 1) || at != key.size()) return 0;
    return number;
}

// Where a key of another kind of section belongs, or empty.
std::string HomeOf(const std::string &key) {
    // The first rule in table order wins, so a key that belongs to several kinds of section is
    // sent to the first of them.
    for (const IniKeyRule &rule : ormix::kIniKeys) {
        bool same = rule.numbered ? KeyNumber(key, rule) != 0 : SameIniName(key, rule.name);
        if (same) return HomeText(rule.section);
    }
    return "";
}

void Lint::UnknownKey(const std::string &section, const IniKeyLine &key,
                      const std::vector<std::string> &known) {
    // "NbPAD 2" or "NbPAD: 2": a known key and its value without the '='.
    if (!key.hasValue) {
        // This section's names come first and so win over those of other sections. Numbered keys
        // are covered only as far as known lists them.
        std::vector<std::string> names = known;
        for (const IniKeyRule &rule : ormix::kIniKeys) {
            if (!rule.numbered) names.push_back(rule.name);
        }
        for (const std::string &name : names) {
            // The key must be longer than the name, which makes the index below valid. The
            // separator after it keeps "NbPADx" from passing as NbPAD.
            if (key.name.size() > name.size() &&
                SameIniName(key.name.substr(0, name.size()), name) &&
                (key.name[name.size()] == ' ' || key.name[name.size()] == ':' ||
                 key.name[name.size()] == '\t')) {
                // Drops the separator and then the blanks, so "NbPAD: 2" leads to the advice
                // "write NbPAD=2".
                std::string value = key.name.substr(name.size() + 1);
                while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
                Warn(section, name, key.line,
                     "the line " + Quoted(key.name) +
                         " has no '=': the library reads no value of " + name + " from it",
                     "write " + name + "=" + value);
                return;
            }
        }
    }
    // A close name in this section is preferred to a home in another one, because a misspelling is
    // advised on before a misplaced key. Removal is suggested only when neither is found.
    std::string nearest = NearestName(key.name, known);
    std::string home = HomeOf(key.name);
    std::string todo = !nearest.empty() ? "did you mean " + nearest + "?"
                       : !home.empty()  ? "it belongs in " + home
                                        : "remove it";
    Warn(section, key.name, key.line, "the library reads no key " + key.name + " in this section",
         todo);
}

// Puts each key through a chain of tests: repeated, beyond the count, unknown, without '=', and
// last its value. A key that fails one skips the rest, so a value the library never reads is not
// judged.
void Lint::CheckKeys(const IniSectionText &section, const std::string &name, Form form,
                     int32_t numberedCount) {
    std::vector<const IniKeyRule *> rules = KeysOf(form);
    const IniKeyRule *numbered = NumberedKeyOf(form);
    std::vector<std::string> known;
    for (const IniKeyRule *rule : rules) known.push_back(rule->name);
    if (numbered != nullptr) {
        // Offers number 1 even when the count is 0, so that a misspelt "NomAlis1" still finds
        // NomAlias1 as its nearest name.
        for (int32_t k = 1; k <= std::max(numberedCount, 1); ++k) {
            known.push_back(Numbered(numbered->name, static_cast<unsigned>(k)));
        }
    }
    for (const IniKeyLine &key : section.keys) {
        if (IsComment(key) || key.name.empty()) continue;
        // A repeated key has an earlier one of the same name in this section, which is why the
        // result of the lookup is used without a null test.
        if (!key.first) {
            const IniKeyLine *first = FindIniKey(section, key.name);
            Warn(name, key.name, key.line,
                 "a second " + key.name + " on line " + std::to_string(key.line) +
                     " is never read: the first, on line " + std::to_string(first->line) +
                     ", counts" +
                     (first->hasValue ? " (" + first->name + "=" + first->value + ")" : ""),
                 "remove one of them");
            continue;
        }
        const IniKeyRule *rule = nullptr;
        for (const IniKeyRule *s : rules) {
            if (SameIniName(key.name, s->name)) rule = s;
        }
        unsigned number = numbered != nullptr ? KeyNumber(key.name, *numbered) : 0;
        if (rule == nullptr && number != 0) {
            const char *counter = RuleOf(numbered->countedBy).name;
            // With NbAlias=1 a NomAlias3 is reported as never read, and the advice is to set
            // NbAlias=3. The cast is harmless because KeyNumber takes at most nine digits.
            if (static_cast<int32_t>(number) > numberedCount) {
                Warn(name, key.name, key.line,
                     CountText(name, counter, numberedCount) + ", so the library never reads " +
                         key.name,
                     std::string("set ") + counter + "=" + std::to_string(number) +
                         " or remove the key");
                continue;
            }
            // From here on a numbered key within the count is tested like a plain one, under the
            // rule shared by all its numbers.
            rule = numbered;
        }
        if (rule == nullptr) {
            UnknownKey(name, key, known);
            continue;
        }
        if (!key.hasValue) {
            Warn(name, key.name, key.line,
                 "the line has no '=': the library reads the key as missing",
                 "write " + std::string(rule->name) + "=VALUE");
            continue;
        }
        if (rule->kind == IniValueKind::kText) {
            CheckText(name, key, *rule);
        } else {
            CheckInteger(name, key, *rule);
        }
    }
}

// The counts that decide which sections the library reads, and the names
// of those sections (for the nearest name of a misspelt one).
struct SectionCounts {
    // When this is false the number of channels is unknown, and no section is reported as beyond
    // it.
    bool channelCount = false;  // NbCanaux is one the library takes
    int32_t channels = 0;
    // Starts with the sections of fixed name; ReadSectionCounts adds those that the counts call
    // for.
    std::vector<std::string> expected = {"CONFIG", "DIR", "TRACE"};
    // A missing entry means the count was refused or its section is not in the file. Nothing is
    // then reported as beyond it.
    std::map<std::string, int32_t> padCounts, ladCounts;  // by section, valid counts only
};

// What the walk over the sections leaves for the reports after it.
struct SectionWalk {
    // These point into ini.sections, as does Beyond::section, so that list must not change while
    // the walk's results are in use.
    std::vector<const IniSectionText *> unknown;
    // Sections beyond a count, by the outermost one in the file they fall under.
    std::map<std::string, size_t> underBeyond;
    struct Beyond {
        const IniSectionText *section;
        // The reason is left open after its last "["; CheckSections adds the section's name and
        // the closing bracket.
        std::string reason, todo;
    };
    std::vector<Beyond> beyond;
};

// Runs over the whole file before the walk, because a PAD's section may stand above the channel
// section that holds its count.
SectionCounts Lint::ReadSectionCounts() {
    SectionCounts counts;
    counts.channelCount = Count("CONFIG", IniKey::kNbCanaux, &counts.channels);
    for (unsigned i = 1; counts.channelCount && i <= static_cast<unsigned>(counts.channels); ++i) {
        counts.expected.push_back(ChannelSection(i));
    }
    for (const IniSectionText &section : ini.sections) {
        // Only the first section of a name is read by the library, so a count in a later one must
        // not replace the entry.
        if (!section.first || section.name.empty()) continue;
        SectionName s = ClassifySection(section.name);
        unsigned i = s.numbers[0], j = s.numbers[1];
        if (s.form == Form::kChannel) {
            int32_t m = 0;
            if (Count(section.name, IniKey::kNbPAD, &m)) {
                counts.padCounts[ChannelSection(i)] = m;
                for (int32_t jj = 1; jj <= m; ++jj)
                    counts.expected.push_back(PadSection(i, static_cast<unsigned>(jj)));
            }
        } else if (s.form == Form::kPad) {
            int32_t q = 0;
            if (Count(section.name, IniKey::kNbLAD, &q)) {
                counts.ladCounts[PadSection(i, j)] = q;
                for (int32_t kk = 1; kk <= q; ++kk)
                    counts.expected.push_back(LadSection(i, j, static_cast<unsigned>(kk)));
            }
        } else if (s.form == Form::kProtocol) {
            // No count says how many protocols there are, so the expected names come from the
            // protocol sections the file has.
            counts.expected.push_back(section.name);
        }
    }
    return counts;
}

// The keys before the first section, a section without a name, a second
// section of a name: none of them is ever read. True when it was one.
bool Lint::UnreadSection(const IniSectionText &section) {
    if (section.name.empty() && section.line == 0) {
        for (const IniKeyLine &key : section.keys) {
            if (IsComment(key) || key.name.empty()) continue;
            Warn("(before the first section)", key.name, key.line,
                 "the library reads no key outside a section", "move it into its section");
        }
        return true;
    }
    if (section.name.empty()) {
        Warn("[]", "", section.line, "a section without a name is never read",
             "name the section or remove it");
        return true;
    }
    if (!section.first) {
        const IniSectionText *first = FindIniSection(ini, section.name);
        Warn(section.name, "", section.line,
             "a second [" + section.name + "] on line " + std::to_string(section.line) +
                 " is never read: only the first, on line " + std::to_string(first->line) + ", is",
             "merge the two sections");
        return true;
    }
    return false;
}

// The count of a section's numbered keys (NbAlias of a LAD's section) as
// the library reads it; -1 for a form without numbered keys.
int32_t Lint::NumberedCount(const IniSectionText &section, Form form) {
    const IniKeyRule *numbered = NumberedKeyOf(form);
    if (numbered == nullptr) return -1;
    const IniKeyRule &counter = RuleOf(numbered->countedBy);
    int32_t count = Integer(section.name, counter.name, counter.defaultNumber);
    // A count the library refuses is its error: no numbered key is then
    // told to be beyond it.
    return ormix::InRange(counter.key, count) ? count : counter.highest;
}

// One section the library may read: beyond a count (kept for the report
// after the walk), of no form the library reads (kept too), or its keys
// checked.
void Lint::WalkSection(const IniSectionText &section, SectionCounts &counts, SectionWalk *walk) {
    SectionName s = ClassifySection(section.name);
    unsigned i = s.numbers[0], j = s.numbers[1], k = s.numbers[2];
    // Beyond a count? Then the count that leaves it out, and its fix.
    std::string reason, todo;
    // Words the reason and the fix for whichever count excludes the section; a reason that stays
    // empty means no count does.
    auto leftOut = [&](const std::string &countSection, const char *key, int32_t count,
                       unsigned wanted) {
        reason = CountText(countSection, key, count) + ", so the library never reads [";
        todo = std::string("raise ") + key + " in [" + countSection + "] to " +
               std::to_string(wanted) + ", or remove the section";
    };
    bool channelBeyond = counts.channelCount && i > static_cast<unsigned>(counts.channels);
    // A channel without a valid count has no entry, and its PADs are then not called beyond it.
    auto padBeyond = [&](unsigned ci, unsigned pj) {
        auto found = counts.padCounts.find(ChannelSection(ci));
        return found != counts.padCounts.end() && pj > static_cast<unsigned>(found->second);
    };
    auto ladBeyond = [&](unsigned ci, unsigned pj, unsigned lk) {
        auto found = counts.ladCounts.find(PadSection(ci, pj));
        return found != counts.ladCounts.end() && lk > static_cast<unsigned>(found->second);
    };
    // For a protocol section i is the protocol's number, so channelBeyond has no meaning there.
    // Without this test [Protocole9] would be reported as beyond NbCanaux=2.
    bool counted = s.form == Form::kChannel || s.form == Form::kPad || s.form == Form::kLad;
    // The outermost count is tried first: with NbCanaux=2, [Canal3.PAD1] is blamed on NbCanaux
    // whatever NbPAD says, since raising NbPAD alone would not bring it into use.
    if (counted && channelBeyond) {
        leftOut("CONFIG", "NbCanaux", counts.channels, i);
    } else if ((s.form == Form::kPad || s.form == Form::kLad) && padBeyond(i, j)) {
        // padBeyond has just found this entry, so the lookup does not add a new one.
        leftOut(ChannelSection(i), "NbPAD", counts.padCounts[ChannelSection(i)], j);
    } else if (s.form == Form::kLad && ladBeyond(i, j, k)) {
        leftOut(PadSection(i, j), "NbLAD", counts.ladCounts[PadSection(i, j)], k);
    }
    if (!s.read) {
        walk->unknown.push_back(&section);
        return;
    }
    if (!reason.empty()) {
        // Told once, at the outermost section of the file it falls under.
        std::string outer = section.name;
        // With NbCanaux=1 and the sections Canal2, Canal2.PAD1 and Canal2.PAD1.LAD1, only Canal2
        // is reported and the other two are counted under it. If [Canal2] itself is absent, the
        // PAD's section takes that part for its LAD.
        if (s.form != Form::kChannel && channelBeyond &&
            FindIniSection(ini, ChannelSection(i)) != nullptr) {
            outer = ChannelSection(i);
        } else if (s.form == Form::kLad && (channelBeyond || padBeyond(i, j)) &&
                   FindIniSection(ini, PadSection(i, j)) != nullptr) {
            outer = PadSection(i, j);
        }
        if (outer != section.name) {
            ++walk->underBeyond[outer];
        } else {
            walk->beyond.push_back(SectionWalk::Beyond{&section, reason, todo});
        }
        // The keys of a section the library never reaches are not checked.
        return;
    }
    CheckKeys(section, section.name, s.form, NumberedCount(section, s.form));
}

// Works in three passes: gather the counts, walk the sections, then report. Sections beyond a
// count have to wait for the end of the walk, because the number of sections under them is known
// only then.
void Lint::CheckSections() {
    SectionCounts counts = ReadSectionCounts();
    SectionWalk walk;
    for (const IniSectionText &section : ini.sections) {
        if (!UnreadSection(section)) WalkSection(section, counts, &walk);
    }

    for (const SectionWalk::Beyond &entry : walk.beyond) {
        // A section with nothing under it has no entry, and the lookup then yields 0.
        size_t under = walk.underBeyond[entry.section->name];
        std::string what = entry.reason + entry.section->name + "]";
        if (under > 0) {
            what += " nor the " + std::to_string(under) +
                    (under == 1 ? " section under it" : " sections under it");
        }
        Warn(entry.section->name, "", entry.section->line, what, entry.todo);
    }

    for (const IniSectionText *section : walk.unknown) {
        // For [Canl1] with at least one channel configured, Canal1 is one edit away and becomes
        // the suggestion.
        std::string nearest = NearestName(section->name, counts.expected);
        // A section of no likely meaning to the library may be a protocol
        // library's own: those are listed, not warned about.
        if (nearest.empty()) {
            otherSections.push_back(section->name);
            continue;
        }
        Warn(section->name, "", section->line,
             "the library reads no section [" + section->name + "]",
             "did you mean [" + nearest + "]?");
    }
}

// Follows the channels in order and looks at each protocol once, so a missing section is reported
// at the first channel that needs it and not again for the others.
void Lint::CheckProtocolSections() {
    int32_t channels = 0;
    if (!Count("CONFIG", IniKey::kNbCanaux, &channels)) return;
    std::set<int32_t> seen;
    for (int32_t i = 1; i <= channels; ++i) {
        std::string section = ChannelSection(static_cast<unsigned>(i));
        const IniSectionText *channel = FindIniSection(ini, section);
        if (channel == nullptr) continue;
        const IniKeyRule &rule = RuleOf(IniKey::kProtocole);
        int32_t protocol =
            ormix::KeptValue(rule.key, Integer(section, rule.name, rule.defaultNumber));
        // A number the library refuses is dropped before it enters the set. The insertion then
        // fails for a protocol already dealt with. KeptValue has been applied by now, so the
        // section looked for belongs to the number as stored, not as written.
        if (!ormix::InRange(rule.key, protocol) || !seen.insert(protocol).second) continue;
        std::string protocolSection = Numbered("Protocole", static_cast<unsigned>(protocol));
        const IniSectionText *found = FindIniSection(ini, protocolSection);
        const IniKeyLine *key = FindIniKey(*channel, "Protocole");
        if (found == nullptr) {
            Warn(section, "Protocole", key != nullptr ? key->line : channel->line,
                 "Protocole=" + std::to_string(protocol) + " but there is no [" + protocolSection +
                     "] section: the library has no NomLib for protocol " +
                     std::to_string(protocol),
                 "add [" + protocolSection + "] with NomLib=<library file>");
        } else if (!Has(protocolSection, "NomLib")) {
            // Has also answers false for a NomLib line without '=', so that case ends here as
            // well.
            Warn(protocolSection, "NomLib", found->line,
                 "[" + protocolSection +
                     "] has no NomLib: the library has no file name for "
                     "protocol " +
                     std::to_string(protocol),
                 "add NomLib=<library file>");
        }
    }
}

void Lint::CheckNames(const std::vector<LintLad> &lads) {
    // A session on a name reaches the first LAD found by the walk of the
    // configuration tree, which holds every level in the reverse of the
    // file's order: the last LAD of the file with that name.
    struct Use {
        // Position in lads, not the LAD's number in its section name.
        size_t lad;
        std::string key;
    };
    std::map<std::string, std::vector<Use>> uses;
    // The map sorts by name, so this list keeps the names in the order they were first met, and
    // the warnings with them.
    std::vector<std::string> order;
    for (size_t l = 0; l < lads.size(); ++l) {
        auto use = [&](const std::string &name, const std::string &key) {
            std::vector<Use> &list = uses[name];
            if (list.empty()) order.push_back(name);
            for (const Use &u : list) {
                if (u.lad == l) return;  // twice on one LAD still reaches it
            }
            list.push_back(Use{l, key});
        };
        // Registered before the aliases, so a name that is both on one LAD is reported under
        // NomLAD.
        use(lads[l].NomLAD, "NomLAD");
        for (size_t a = 0; a < lads[l].aliases.size(); ++a) {
            // The first alias in the list is NomAlias1, hence the added 1. The list must have no
            // gaps for the key found in the file to be the right one.
            use(lads[l].aliases[a], Numbered("NomAlias", static_cast<unsigned>(a + 1)));
        }
    }
    for (const std::string &name : order) {
        const std::vector<Use> &list = uses[name];
        if (list.size() < 2) continue;
        // The last entry is the LAD that a session reaches, which holds only if the caller passes
        // the LADs in file order. If LADs 0, 2 and 5 share a name, 0 and 2 each get a warning that
        // names 5.
        const Use &reached = list.back();
        for (size_t u = 0; u + 1 < list.size(); ++u) {
            const LintLad &lad = lads[list[u].lad];
            const IniSectionText *section = FindIniSection(ini, lad.section);
            const IniKeyLine *key = section ? FindIniKey(*section, list[u].key) : nullptr;
            // Falls back from the key's line to the section's, then to 0 when neither is in the
            // text.
            Warn(lad.section, list[u].key, key ? key->line : (section ? section->line : 0),
                 name + " is also " + reached.key + " of " + lads[reached.lad].section +
                     ": a session on " + name + " reaches " + lads[reached.lad].section +
                     ", never " + lad.section,
                 "give each LAD names of its own");
        }
    }
}

void Lint::CheckChannels(const std::vector<LintChannel> &channels) {
    // Channel initialisation finds a channel's section again as the first
    // with its Tcanal and Index, and protocol calls address a channel by
    // them: two channels that share them are one to the library.
    for (size_t c = 1; c < channels.size(); ++c) {
        for (size_t earlier = 0; earlier < c; ++earlier) {
            if (channels[earlier].Tcanal != channels[c].Tcanal ||
                channels[earlier].Index != channels[c].Index) {
                continue;
            }
            const IniSectionText *section = FindIniSection(ini, channels[c].section);
            const IniKeyLine *key = section ? FindIniKey(*section, "Index") : nullptr;
            Warn(channels[c].section, "Index", key ? key->line : (section ? section->line : 0),
                 "Tcanal " + std::to_string(channels[c].Tcanal) + " and Index " +
                     Quoted(channels[c].Index) + " are those of " + channels[earlier].section +
                     ": the library takes " + channels[earlier].section +
                     "'s Caracteristiques for both and addresses both as one channel",
                 "give each channel its own Tcanal and Index");
            // Stops at the first match, so three channels alike give two warnings, both naming the
            // first channel.
            break;
        }
    }
}

}  // namespace

// Judges by the form of the name alone: Canal99 qualifies even when NbCanaux is 2 or the file has
// no such section.
bool IsLibrarySectionName(const std::string &section) {
    return ClassifySection(section).read;
}

std::string WarningLine(const Warning &warning) {
    std::string where = warning.section;
    if (!warning.key.empty()) where += " / " + warning.key;
    return "warning: " + where + ": " + warning.what + "; " + warning.todo;
}

// Returns the closest known name, or an empty string when none is close enough.
std::string NearestName(const std::string &name, const std::vector<std::string> &known) {
    std::string best;
    size_t bestDistance = 0;
    for (const std::string &candidate : known) {
        size_t d = Distance(name, candidate);
        // The edits allowed grow with the candidate's length, between 1 and 3: DIR allows 1,
        // Canal1 allows 2 and NomAlias1 allows 3. A fixed 3 would let any three-letter name pass
        // for DIR.
        size_t allowed = std::max<size_t>(1, std::min<size_t>(3, candidate.size() / 3));
        if (d > allowed) continue;
        // A tie keeps the earlier candidate, so the order of known decides between equally close
        // names.
        if (best.empty() || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

// Runs the checks on one file. The channels and LADs must come from that same file, in file order,
// because the warnings look up their sections in its text.
LintReport LintInstallation(const std::string &iniPath, const std::vector<LintChannel> &channels,
                            const std::vector<LintLad> &lads) {
    Lint lint;
    lint.path = iniPath;
    lint.ini = ReadIniText(iniPath);
    // A file that cannot be opened yields a report without warnings, the same as a file with
    // nothing to report.
    if (!lint.ini.opened) return {};
    // The batch spans all the checks and must be closed by IniEndBatch below, so a return added
    // between the two would leave it open.
    platform::IniBeginBatch(iniPath.c_str());
    lint.CheckSections();
    lint.CheckProtocolSections();
    lint.CheckNames(lads);
    lint.CheckChannels(channels);
    platform::IniEndBatch();
    std::stable_sort(lint.warnings.begin(), lint.warnings.end(),
                     [](const Warning &a, const Warning &b) { return a.line < b.line; });
    return LintReport{lint.warnings, lint.otherSections};
}

}  // namespace ormix_tool
