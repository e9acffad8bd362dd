/*
 * Parses a JSON text into a tree of JsonValue by recursive descent. The Parser's methods share one
 * cursor, `at`, and each moves it past what it has accepted. The first false travels up through
 * all levels and ends the parse, leaving the value partly filled. Lookups on the finished tree
 * return references and fall back to one shared default value.
 */
#include "json_value.h"

#include <cstdlib>

namespace ormix_test {

namespace {

// Lives as long as the program, so a reference to it returned by a failed lookup stays valid.
const JsonValue kNullValue;

struct Parser {
    const std::string &s;
    size_t at = 0;

    void Blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            ++at;
    }
    bool Word(const char *word) {
        size_t n = std::char_traits<char>::length(word);
        // compare takes only what is left of the text, so a cut-off word such as "tru" is a
        // mismatch and not a read past the end.
        if (s.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool String(std::string *out) {
        if (at >= s.size() || s[at] != '"') return false;
        ++at;
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            // Raw control characters must be escaped in a JSON string. Without the cast, bytes
            // from 0x80 up would be negative where char is signed, and would be refused too.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at >= s.size()) return false;
            char e = s[at++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    if (at + 4 > s.size()) return false;
                    std::string hex = s.substr(at, 4);
                    char *end = nullptr;
                    long code = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4 || code > 0xFF) return false;
                    *out += static_cast<char>(code);
                    at += 4;
                    break;
                }
                default: return false;
            }
        }
        if (at >= s.size()) return false;
        ++at;
        return true;
    }
    bool Value(JsonValue *v, int depth) {
        // Bounds the recursion, so deeply nested input fails instead of exhausting the stack. The
        // outermost value has depth 0, so 65 nested arrays still pass and a value inside the
        // innermost one is refused.
        if (depth > 64) return false;
        Blanks();
        if (at >= s.size()) return false;
        char c = s[at];
        // The kind is not set here, so the caller must pass a fresh value.
        if (c == 'n') return Word("null");
        if (c == 't' || c == 'f') {
            v->kind = JsonValue::kBool;
            v->boolean = c == 't';
            return Word(c == 't' ? "true" : "false");
        }
        if (c == '"') {
            v->kind = JsonValue::kString;
            return String(&v->text);
        }
        if (c == '[') {
            v->kind = JsonValue::kArray;
            ++at;
            Blanks();
            // The empty array is handled before the loop because the loop demands a value after
            // every '[' or ','. That is also why "[1,]" fails: the next Value call meets ']'.
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                v->items.emplace_back();
                // The element is parsed in place; the nested call adds only to that element's own
                // items, so the pointer stays valid.
                if (!Value(&v->items.back(), depth + 1)) return false;
                Blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == ']') return ++at, true;
                return false;
            }
        }
        if (c == '{') {
            v->kind = JsonValue::kObject;
            ++at;
            Blanks();
            if (at < s.size() && s[at] == '}') return ++at, true;
            for (;;) {
                Blanks();
                std::string name;
                if (!String(&name)) return false;
                Blanks();
                if (at >= s.size() || s[at] != ':') return false;
                ++at;
                // Must come before the fields[name] below, which creates the entry.
                if (v->fields.count(name) != 0) return false;  // one document, no repeats
                if (!Value(&v->fields[name], depth + 1)) return false;
                Blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == '}') return ++at, true;
                return false;
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            // strtod needs a terminated text, which c_str() provides, and `end` tells how far the
            // cursor has to move.
            const char *begin = s.c_str() + at;
            char *end = nullptr;
            v->kind = JsonValue::kNumber;
            v->number = std::strtod(begin, &end);
            if (end == begin) return false;
            at += static_cast<size_t>(end - begin);
            return true;
        }
        return false;
    }
};

}  // namespace

const JsonValue &JsonValue::operator[](const std::string &name) const {
    auto found = fields.find(name);
    // A missing name, or a value without fields, gives the shared default, so chained lookups such
    // as v["a"]["b"] work without a check at each step.
    return found == fields.end() ? kNullValue : found->second;
}

const JsonValue &JsonValue::operator[](size_t index) const {
    return index < items.size() ? items[index] : kNullValue;
}

bool ParseJson(const std::string &document, JsonValue *value) {
    Parser parser{document};
    *value = JsonValue{};
    if (!parser.Value(value, 0)) return false;
    parser.Blanks();
    // Anything but blanks after the first value makes the parse fail, though the value has been
    // filled by then.
    return parser.at == document.size();
}

}  // namespace ormix_test
