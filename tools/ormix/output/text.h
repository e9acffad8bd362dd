// How the tool writes values into its lines of text. Every command prints
// texts, codes and bytes through these, so that one value reads the same
// in every report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ormix_tool {

// A text in double quotes: printable ASCII as it is, '"' and '\\' escaped,
// every other byte through `escapeFormat` (a printf format taking the byte).
std::string Escaped(const std::string &text, const char *escapeFormat);

// A text in double quotes for a terminal: other bytes as \xNN.
std::string Quoted(const std::string &text);

// A return code as 0x8011.
std::string CodeHex(uint16_t code);

// Bytes as two upper-case hexadecimal digits each, without separators.
std::string HexBytes(const uint8_t *bytes, size_t size);

// Four version characters as MM.mm (an unprintable one as '?'); any other
// number of characters as they are.
std::string VersionText(const std::string &chars);

}  // namespace ormix_tool
