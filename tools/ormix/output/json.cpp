/*
 * Builds JSON text from the inside out: values become strings first, fields pair a key with such a
 * string, and objects and arrays join the finished pieces. Only JsonString escapes; keys and
 * ready-made values go in exactly as given.
 */
#include "output/json.h"

#include "output/text.h"

namespace ormix_tool {

namespace {

std::string Joined(const std::vector<std::string> &items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + items[i];
    return out;
}

}  // namespace

std::string JsonString(const std::string &text) {
    return Escaped(text, "\\u%04X");
}

std::string JsonField(const char *key, const std::string &value) {
    return std::string("\"") + key + "\":" + value;
}

std::string JsonObject(const std::vector<std::string> &fields) {
    return "{" + Joined(fields) + "}";
}

std::string JsonArray(const std::vector<std::string> &items) {
    return "[" + Joined(items) + "]";
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

std::string JsonNumber(uint64_t value) {
    return std::to_string(value);
}

}  // namespace ormix_tool
