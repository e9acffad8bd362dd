/*
 * Turns texts, codes and bytes into their printed form, with no state kept between calls. Escaped
 * does the quoting for both Quoted and the JSON writer, which differ only in the escape format
 * they pass.
 */
#include "output/text.h"

#include <cstdio>

namespace ormix_tool {

std::string Escaped(const std::string &text, const char *escapeFormat) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Room for seven characters and the terminator; the longest escape in use, the JSON
            // one, takes six.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, escapeFormat, c);
            out += escaped;
        }
    }
    return out + "\"";
}

std::string Quoted(const std::string &text) {
    return Escaped(text, "\\x%02X");
}

std::string CodeHex(uint16_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
    return text;
}

std::string HexBytes(const uint8_t *bytes, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

std::string VersionText(const std::string &chars) {
    std::string shown;
    for (char c : chars) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    // The dot goes in only at four characters: "0102" gives "01.02".
    if (shown.size() == 4) return shown.substr(0, 2) + "." + shown.substr(2);
    return shown;
}

}  // namespace ormix_tool
