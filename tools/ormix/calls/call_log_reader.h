// Reading the library's call log: one line per call, in the format the
// library writes (see src/trace/call_log.h):
//   TIME THREAD KIND FUNCTION CODE NAME DURATION [ARGUMENT...] [-> OUTPUT...]
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ormix_tool {

struct CallLogEntry {
    std::string time;  // 2026-12-25T10:42:01.123456Z
    uint64_t thread = 0;
    std::string kind;                    // api, pro, log
    std::string function;                // OuvrirSession, ProExchange, dropped...
    std::optional<uint16_t> code;        // none for "-"
    std::string name;                    // RC_OK, "?" or "-"
    std::optional<uint64_t> durationUs;  // none for "-"
    // key and value; a text's value is decoded (quotes and escapes gone).
    std::vector<std::pair<std::string, std::string>> arguments;
    std::vector<std::pair<std::string, std::string>> outputs;
    std::vector<std::string> texts;  // keys whose value was a quoted text
    bool cut = false;                // the line was too long and ends in "..."

    // The value of `key` among the arguments (or the outputs), if any.
    std::optional<std::string> Argument(const std::string &key) const;
    std::optional<std::string> Output(const std::string &key) const;
};

// One line without its newline; nothing when it is no call log line.
std::optional<CallLogEntry> ParseCallLogLine(const std::string &line);

// One line of a log without its line end, cut to kLongestCallLogLine bytes
// (the rest of a longer line is skipped, so that no line takes more memory
// than that, whatever the file holds). `consumed` receives the bytes taken,
// the line end included. False at the end of the input when nothing was
// read; as with std::getline, a last line without a line end sets eof.
constexpr size_t kLongestCallLogLine = 64 * 1024;
bool ReadCallLogLine(std::istream &in, std::string *line, std::streamoff *consumed = nullptr);

// Every line of the file at `path`, parsed; the lines that are no call log
// lines are left out and given in `unreadable` (when not null).
std::vector<CallLogEntry> ReadCallLogFile(const std::string &path,
                                          std::vector<std::string> *unreadable);

// The entry as one JSON object on one line.
std::string CallLogEntryAsJson(const CallLogEntry &entry);

// What --summary shows: per kind and function, the count, the codes and
// the durations' percentiles (nearest rank).
struct CallSummaryRow {
    std::string kind;
    std::string function;
    uint64_t count = 0;
    std::map<std::string, uint64_t> codes;  // "0x0000 RC_OK" -> count
    uint64_t p50 = 0, p95 = 0, p99 = 0, max = 0;
};
struct CallSummary {
    uint64_t lines = 0;                // every line read
    uint64_t calls = 0;                // api and pro lines
    uint64_t dropped = 0;              // lines the library could not keep (log dropped)
    uint64_t unreadable = 0;           // lines that are no call log line
    std::string first, last;           // times of the first and last call
    std::vector<CallSummaryRow> rows;  // api first, then pro; by function name
};
CallSummary SummariseCalls(const std::vector<CallLogEntry> &entries, uint64_t unreadable);
std::string SummaryAsText(const CallSummary &summary, const std::string &path);
std::string SummaryAsJson(const CallSummary &summary, const std::string &path);

}  // namespace ormix_tool
