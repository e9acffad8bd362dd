// The call log: one line per call received, appended to a text file and
// closed again at once, so a test can read it at any moment (and remove it)
// while the library stays loaded. A line reads
//
//   ProExchange protocol=7 lib=ormixsim.so type=2 port=3 pad=1 parameter=16 command=A0B0 ...
//
// the entry point first, then key=value fields separated by one blank.
// Texts are percent-encoded (blank, '%', '=' and bytes outside printable
// ASCII become %XX), so no value contains a blank.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace sim {

// Longest line written; a longer command is cut in the log and ends "...".
constexpr size_t kMaxLogLine = 64 * 1024;

constexpr size_t kMaxLogPath = 260;

struct LogLine {
    char path[kMaxLogPath];  // empty: no log, and nothing is composed
    char text[kMaxLogLine];
    size_t length;
    bool cut;  // something did not fit
};

// Starts a line for `path`; a null or empty path, or one too long to hold,
// switches the log off for this line.
void BeginLine(LogLine &line, const char *path, const char *entryPoint);
void AddText(LogLine &line, const char *key, const char *value);
void AddNumber(LogLine &line, const char *key, uint32_t value);
// Return codes are written in hexadecimal (0x800C), as they are documented.
void AddCode(LogLine &line, const char *key, uint16_t code);
void AddHex(LogLine &line, const char *key, const void *bytes, size_t length);

// Appends the line and a line end to its file.
void WriteLine(LogLine &line);

}  // namespace sim
}  // namespace ormix
