/*
 * Composes one log line in a caller-owned LogLine and appends it to a file. BeginLine must come
 * first, since it sets the path, length and cut flag the rest relies on; the Add functions then
 * append fields through Put, and WriteLine ends the line. With an empty path, nothing is stored or
 * written.
 */
#include "call_log.h"

#include <cstdio>
#include <cstring>

#include "sim_system.h"

namespace ormix {
namespace sim {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";
// Room kept free at the end of a line for the "..." of a cut value.
constexpr size_t kReserve = 4;

void Put(LogLine &line, char c) {
    if (line.path[0] == '\0') return;
    // Stops at 65532 of the 65536 bytes, so the "..." and line end that WriteLine adds unchecked
    // just fit.
    if (line.length + kReserve < sizeof line.text) {
        line.text[line.length++] = c;
    } else {
        line.cut = true;
    }
}

void PutKey(LogLine &line, const char *key) {
    Put(line, ' ');
    for (; *key != '\0'; ++key) Put(line, *key);
    Put(line, '=');
}

}  // namespace

void BeginLine(LogLine &line, const char *path, const char *entryPoint) {
    line.path[0] = '\0';
    // Strictly less, to leave a byte for the terminator: 259 characters at most.
    if (path != nullptr && std::strlen(path) < sizeof line.path) {
        std::memcpy(line.path, path, std::strlen(path) + 1);
    }
    line.length = 0;
    line.cut = false;
    for (; *entryPoint != '\0'; ++entryPoint) Put(line, *entryPoint);
}

void AddText(LogLine &line, const char *key, const char *value) {
    PutKey(line, key);
    // The field stays in the line as "key=" with nothing after it.
    if (value == nullptr) return;
    // Read as unsigned, so bytes from 0x80 up are encoded too and index kHexDigits within its
    // range; a blank, 0x20, becomes %20.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(value); *c != 0; ++c) {
        if (*c <= ' ' || *c >= 0x7F || *c == '%' || *c == '=') {
            Put(line, '%');
            Put(line, kHexDigits[*c >> 4]);
            Put(line, kHexDigits[*c & 0x0F]);
        } else {
            Put(line, static_cast<char>(*c));
        }
    }
}

void AddNumber(LogLine &line, const char *key, uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(value));
    PutKey(line, key);
    for (const char *c = digits; *c != '\0'; ++c) Put(line, *c);
}

void AddCode(LogLine &line, const char *key, uint16_t code) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "0x%04X", static_cast<unsigned>(code));
    PutKey(line, key);
    for (const char *c = digits; *c != '\0'; ++c) Put(line, *c);
}

void AddHex(LogLine &line, const char *key, const void *bytes, size_t length) {
    PutKey(line, key);
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    // A null pointer gives an empty field, whatever the length says.
    for (size_t i = 0; i < length && b != nullptr; ++i) {
        Put(line, kHexDigits[b[i] >> 4]);
        Put(line, kHexDigits[b[i] & 0x0F]);
    }
}

void WriteLine(LogLine &line) {
    if (line.path[0] == '\0') return;
    // Room for these was kept free by Put.
    if (line.cut) {
        std::memcpy(line.text + line.length, "...", 3);
        line.length += 3;
    }
    line.text[line.length++] = '\n';
    // Opened per line: the file is complete whenever a call has returned,
    // and nothing holds it open between calls.
    AppendToFile(line.path, line.text, line.length);
}

}  // namespace sim
}  // namespace ormix
