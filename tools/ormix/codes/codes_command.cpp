// ormix codes [CODE]: the return codes with their names and meanings.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "commands.h"
#include "core/return_codes.h"
#include "output/text.h"

namespace ormix_tool {

namespace {

const char kCodesHelp[] =
    "usage: ormix codes [CODE | --markdown]\n"
    "\n"
    "Without CODE, lists every return code the manager produces: its value, its\n"
    "name and what it means. With CODE, only that code: a value in hexadecimal\n"
    "with 0x (0x8011) or in decimal (32785), or a name (RC_BAD_NAME or BAD_NAME,\n"
    "in any case). --markdown prints the list as the README's table.\n"
    "\n"
    "Exit status: 0 when the code is one of the manager's, 1 when it is not (a\n"
    "protocol library may pass codes of its own through), 2 for a wrong command\n"
    "line.\n";

std::string Upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A 16-bit value written in decimal or with 0x in hexadecimal.
bool ParseValue(const std::string &text, uint16_t *value) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t start = hex ? 2 : 0;
    if (start >= text.size()) return false;
    unsigned long result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned digit;
        if (std::isdigit(c)) {
            digit = c - '0';
        } else if (hex && std::isxdigit(c)) {
            digit = static_cast<unsigned>(std::toupper(c) - 'A' + 10);
        } else {
            return false;
        }
        result = result * (hex ? 16 : 10) + digit;
        if (result > 0xFFFF) return false;
    }
    *value = static_cast<uint16_t>(result);
    return true;
}

}  // namespace

int RunCodes(const Arguments &args, std::ostream &out, std::ostream &err) {
    uint32_t count = 0;
    const ormix::ReturnCodeInfo *table = ormix::ReturnCodeTable(&count);
    if (args.empty()) {
        size_t width = 0;
        for (uint32_t i = 0; i < count; ++i)
            width = std::max(width, std::string(table[i].name).size());
        for (uint32_t i = 0; i < count; ++i) {
            std::string name = table[i].name;
            out << CodeHex(table[i].code) << "  " << name
                << std::string(width - name.size() + 2, ' ') << table[i].meaning << "\n";
        }
        return kExitOk;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << kCodesHelp;
        return kExitOk;
    }
    if (args[0] == "--markdown" && args.size() == 1) {
        out << "| code | name | meaning |\n|---|---|---|\n";
        for (uint32_t i = 0; i < count; ++i)
            out << "| `" << CodeHex(table[i].code) << "` | `" << table[i].name << "` | "
                << table[i].meaning << " |\n";
        return kExitOk;
    }
    if (args.size() > 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        err << "ormix codes: one code at most\n"
            << "usage: ormix codes [CODE | --markdown]\n";
        return kExitUsage;
    }
    const std::string &wanted = args[0];
    uint16_t value = 0;
    bool isValue = ParseValue(wanted, &value);
    for (uint32_t i = 0; i < count; ++i) {
        std::string name = table[i].name;
        bool match = isValue ? table[i].code == value
                             : (Upper(wanted) == name || "RC_" + Upper(wanted) == name);
        if (match) {
            out << CodeHex(table[i].code) << " " << name << ": " << table[i].meaning << "\n";
            return kExitOk;
        }
    }
    if (isValue) {
        err << "ormix codes: " << CodeHex(value)
            << " is not a code of the manager; a protocol library may pass codes of its own "
               "through\n";
        return kExitFailure;
    }
    bool looksLikeName = !wanted.empty() && std::isalpha(static_cast<unsigned char>(wanted[0]));
    if (looksLikeName) {
        err << "ormix codes: no code is named " << wanted << "\n";
        return kExitFailure;
    }
    err << "ormix codes: " << wanted << " is neither a 16-bit value nor a code name\n"
        << "usage: ormix codes [CODE | --markdown]\n";
    return kExitUsage;
}

}  // namespace ormix_tool
