// A small JSON reader for the tool's documents: enough to parse them whole
// (a malformed document fails the parse) and to walk them in assertions.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ormix_test {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // strings; \uNNNN below 0x100 as one byte
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;

    // The field of an object, or a null value.
    const JsonValue &operator[](const std::string &name) const;
    const JsonValue &operator[](size_t index) const;
    bool IsNull() const { return kind == kNull; }
};

// False when `document` is not one JSON value (blanks around it allowed).
bool ParseJson(const std::string &document, JsonValue *value);

}  // namespace ormix_test
