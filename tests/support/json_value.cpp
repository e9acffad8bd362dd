/*
 * Reads a JSON document by recursive descent into a tree of JsonValue and answers lookups in it.
 * One Parser walks the text with a single position: Value() picks the reader by the next character
 * and calls itself for array items and object fields, and the first false unwinds the whole parse.
 * ParseJson() then insists that nothing but blanks is left. After a failure the output may hold a
 * partly built tree, so its result must be checked first.
 */
#include "json_value.h"

#include <cstdlib>

namespace ormix_test {

namespace {

// Failed lookups return a reference to this one object. It has static lifetime, so the reference
// stays valid, and its own lookups lead back to it.
const JsonValue kNullValue;

// Each reader starts at `at` and leaves it just behind what it accepted. After a false the
// position is not restored, so no caller may try another reader from there.
struct Parser {
    const std::string &s;
    size_t at = 0;

    void Blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            ++at;
    }
    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool Digit() const { return at < s.size() && s[at] >= '0' && s[at] <= '9'; }
    // At least one digit; false when there is none.
    bool Digits() {
        if (!Digit()) return false;
        while (Digit()) ++at;
        return true;
    }
    // A number as JSON writes it: an optional minus, 0 or digits without a
    // leading zero, an optional fraction and exponent (no "007", "0x1F",
    // "1.", ".5" or "+1").
    bool Number(double *value) {
        size_t begin = at;
        if (s[at] == '-') ++at;
        // A leading 0 ends the integer part. For "007" the number read is 0 with the position at
        // 1, and the digits left over then fail in the caller, which expects a comma, a closing
        // bracket or the end.
        if (at < s.size() && s[at] == '0') {
            ++at;
        } else if (!Digits()) {
            return false;
        }
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (!Digits()) return false;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            if (!Digits()) return false;
        }
        *value = std::strtod(s.substr(begin, at - begin).c_str(), nullptr);
        return true;
    }
    bool Word(const char *word) {
        size_t n = std::char_traits<char>::length(word);
        // compare() shortens the range to what is left of the text, so a document cut off at "tru"
        // compares unequal and is not read past its end.
        if (s.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool String(std::string *out) {
        if (at >= s.size() || s[at] != '"') return false;
        ++at;
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            // Raw control characters must be escaped in JSON. The cast matters where char is
            // signed: a byte from 0x80 up would be negative there and be refused as well.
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
                    long code = 0;
                    for (size_t i = 0; i < 4; ++i) {
                        int digit = HexDigit(s[at + i]);
                        if (digit < 0) return false;
                        code = code * 16 + digit;
                    }
                    if (code > 0xFF) return false;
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
        // Bounds the recursion, and with it the stack a document can use. The outermost value has
        // depth 0, so a value inside 64 arrays or objects still parses and one inside 65 fails.
        if (depth > 64) return false;
        Blanks();
        if (at >= s.size()) return false;
        char c = s[at];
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
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                v->items.emplace_back();
                // The pointer into the vector holds for the call because the nested parse only
                // grows the item's own children; this vector grows again only on the next round.
                if (!Value(&v->items.back(), depth + 1)) return false;
                Blanks();
                if (at < s.size() && s[at] == ',') {
                    // Another item must follow a comma: in "[1,]" the next Value() meets the
                    // bracket and returns false.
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
                // This test has to precede fields[name], which creates the entry and would make
                // every name look repeated.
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
            v->kind = JsonValue::kNumber;
            return Number(&v->number);
        }
        return false;
    }
};

}  // namespace

const JsonValue &JsonValue::operator[](const std::string &name) const {
    auto found = fields.find(name);
    // A missing field gives the null value, so a chain such as doc["a"]["b"] can be written
    // without checking each step.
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
    // Text behind the value fails the parse: "{} x" stops at 3 of 4 characters.
    return parser.at == document.size();
}

}  // namespace ormix_test
