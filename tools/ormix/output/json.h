// How the tool writes JSON: every --json document is built from these, one
// line, members in the order given, nothing between the tokens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ormix_tool {

// A JSON string; bytes above 0x7F are taken as Latin-1 code points so that
// the document stays valid whatever the text held.
std::string JsonString(const std::string &text);

// "key":value, the value already written as JSON.
std::string JsonField(const char *key, const std::string &value);
// {member,member,...} and [item,item,...] of members and items already written.
std::string JsonObject(const std::vector<std::string> &fields);
std::string JsonArray(const std::vector<std::string> &items);
std::string JsonBool(bool value);
std::string JsonNumber(uint64_t value);

}  // namespace ormix_tool
