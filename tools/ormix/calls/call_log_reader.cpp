#include "calls/call_log_reader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "output/json.h"
#include "output/text.h"

namespace ormix_tool {

namespace {

bool AllDigits(const std::string &text) {
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// 2026-12-25T10:42:01.123456Z
bool IsTimestamp(const std::string &t) {
    if (t.size() != 27 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != '.' || t[26] != 'Z') {
        return false;
    }
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 23, 24, 25}) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

// A quoted value starting at `at` (on the quote); the decoded text, `at`
// past the closing quote. False when it never closes or holds a bad escape.
bool ReadQuoted(const std::string &line, size_t *at, std::string *text) {
    size_t i = *at + 1;
    while (i < line.size() && line[i] != '"') {
        if (line[i] != '\\') {
            *text += line[i++];
            continue;
        }
        if (i + 1 >= line.size()) return false;
        char next = line[i + 1];
        if (next == '"' || next == '\\') {
            *text += next;
            i += 2;
        } else if (next == 'x' && i + 3 < line.size() && IsHexDigit(line[i + 2]) &&
                   IsHexDigit(line[i + 3])) {
            *text += static_cast<char>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3]));
            i += 4;
        } else {
            return false;
        }
    }
    if (i >= line.size()) return false;
    *at = i + 1;
    return true;
}

// A value that was no quoted text is a JSON number when it reads as one
// (decimal digits without a leading zero); any other, "007" included, is a
// string that keeps its text as the line gave it.
std::string JsonValue(const CallLogEntry &entry, const std::string &key, const std::string &value) {
    bool text = std::find(entry.texts.begin(), entry.texts.end(), key) != entry.texts.end();
    bool number = AllDigits(value) && (value.size() == 1 || value[0] != '0');
    return !text && number ? value : JsonString(value);
}

std::string JsonFields(const CallLogEntry &entry,
                       const std::vector<std::pair<std::string, std::string>> &fields) {
    std::vector<std::string> members;
    for (const auto &field : fields) {
        members.push_back(JsonString(field.first) + ":" +
                          JsonValue(entry, field.first, field.second));
    }
    return JsonObject(members);
}

std::optional<std::string> Find(const std::vector<std::pair<std::string, std::string>> &fields,
                                const std::string &key) {
    for (const auto &field : fields) {
        if (field.first == key) return field.second;
    }
    return std::nullopt;
}

uint64_t Percentile(const std::vector<uint64_t> &sorted, unsigned percent) {
    if (sorted.empty()) return 0;
    size_t rank = (sorted.size() * percent + 99) / 100;  // nearest rank, from 1
    if (rank == 0) rank = 1;
    return sorted[rank - 1];
}

std::string CodeKey(const CallLogEntry &entry) {
    if (!entry.code) return "- " + entry.name;
    return CodeHex(*entry.code) + " " + entry.name;
}

template <typename Number>
std::string NumberOrNull(const std::optional<Number> &value) {
    return value ? JsonNumber(*value) : "null";
}

}  // namespace

std::optional<std::string> CallLogEntry::Argument(const std::string &key) const {
    return Find(arguments, key);
}

std::optional<std::string> CallLogEntry::Output(const std::string &key) const {
    return Find(outputs, key);
}

std::optional<CallLogEntry> ParseCallLogLine(const std::string &line) {
    CallLogEntry entry;
    std::string fixed[7];
    size_t at = 0;
    for (std::string &field : fixed) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end == at) return std::nullopt;
        field = line.substr(at, end - at);
        at = end;
        if (at < line.size()) ++at;
    }
    if (!IsTimestamp(fixed[0]) || !AllDigits(fixed[1])) return std::nullopt;
    entry.time = fixed[0];
    entry.thread = std::stoull(fixed[1]);
    entry.kind = fixed[2];
    if (entry.kind != "api" && entry.kind != "pro" && entry.kind != "log") return std::nullopt;
    entry.function = fixed[3];
    const std::string &code = fixed[4];
    if (code.size() == 6 && code[0] == '0' && code[1] == 'x' &&
        std::all_of(code.begin() + 2, code.end(), IsHexDigit)) {
        entry.code = static_cast<uint16_t>(std::stoul(code.substr(2), nullptr, 16));
    } else if (code != "-") {
        return std::nullopt;
    }
    entry.name = fixed[5];
    const std::string &duration = fixed[6];
    if (duration.size() > 2 && duration.compare(duration.size() - 2, 2, "us") == 0 &&
        AllDigits(duration.substr(0, duration.size() - 2))) {
        entry.durationUs = std::stoull(duration.substr(0, duration.size() - 2));
    } else if (duration != "-") {
        return std::nullopt;
    }

    bool outputs = false;
    while (at < line.size()) {
        if (line.compare(at, 2, "->") == 0 && (at + 2 == line.size() || line[at + 2] == ' ')) {
            if (outputs) return std::nullopt;
            outputs = true;
            at += 3;
            continue;
        }
        if (line.compare(at, 3, "...") == 0 && at + 3 == line.size()) {
            entry.cut = true;
            break;
        }
        size_t equals = line.find('=', at);
        size_t blank = line.find(' ', at);
        if (equals == std::string::npos || equals == at ||
            (blank != std::string::npos && blank < equals))
            return std::nullopt;
        std::string key = line.substr(at, equals - at);
        at = equals + 1;
        std::string value;
        if (at < line.size() && line[at] == '"') {
            if (!ReadQuoted(line, &at, &value)) return std::nullopt;
            if (line.compare(at, 3, "...") == 0) {
                value += "...";
                at += 3;
            }
            entry.texts.push_back(key);
        } else {
            size_t end = line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            value = line.substr(at, end - at);
            at = end;
        }
        if (at < line.size()) {
            if (line[at] != ' ') return std::nullopt;
            ++at;
        }
        (outputs ? entry.outputs : entry.arguments).emplace_back(key, value);
    }
    return entry;
}

bool ReadCallLogLine(std::istream &in, std::string *line, std::streamoff *consumed) {
    line->clear();
    std::streamoff taken = 0;
    std::streambuf *buffer = in.rdbuf();
    bool any = false;
    for (;;) {
        int c = buffer == nullptr ? std::char_traits<char>::eof() : buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            break;
        }
        any = true;
        ++taken;
        if (c == '\n') break;
        if (line->size() < kLongestCallLogLine) line->push_back(static_cast<char>(c));
    }
    if (consumed != nullptr) *consumed = taken;
    return any;
}

std::vector<CallLogEntry> ReadCallLogFile(const std::string &path,
                                          std::vector<std::string> *unreadable) {
    std::vector<CallLogEntry> entries;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (ReadCallLogLine(file, &line)) {
        std::optional<CallLogEntry> entry = ParseCallLogLine(line);
        if (entry) {
            entries.push_back(*entry);
        } else if (unreadable != nullptr) {
            unreadable->push_back(line);
        }
    }
    return entries;
}

std::string CallLogEntryAsJson(const CallLogEntry &entry) {
    return JsonObject(
        {JsonField("time", JsonString(entry.time)), JsonField("thread", JsonNumber(entry.thread)),
         JsonField("kind", JsonString(entry.kind)),
         JsonField("function", JsonString(entry.function)),
         JsonField("code", NumberOrNull(entry.code)), JsonField("name", JsonString(entry.name)),
         JsonField("us", NumberOrNull(entry.durationUs)),
         JsonField("arguments", JsonFields(entry, entry.arguments)),
         JsonField("outputs", JsonFields(entry, entry.outputs)),
         JsonField("cut", JsonBool(entry.cut))});
}

CallSummary SummariseCalls(const std::vector<CallLogEntry> &entries, uint64_t unreadable) {
    CallSummary summary;
    summary.lines = entries.size() + unreadable;
    summary.unreadable = unreadable;
    std::map<std::pair<std::string, std::string>, std::vector<uint64_t>> durations;
    std::map<std::pair<std::string, std::string>, CallSummaryRow> rows;
    for (const CallLogEntry &entry : entries) {
        if (entry.kind == "log") {
            if (entry.function == "dropped") {
                auto lines = entry.Argument("lines");
                if (lines && AllDigits(*lines)) summary.dropped += std::stoull(*lines);
            }
            continue;
        }
        ++summary.calls;
        if (summary.first.empty() || entry.time < summary.first) summary.first = entry.time;
        if (entry.time > summary.last) summary.last = entry.time;
        auto key = std::make_pair(entry.kind, entry.function);
        CallSummaryRow &row = rows[key];
        row.kind = entry.kind;
        row.function = entry.function;
        ++row.count;
        ++row.codes[CodeKey(entry)];
        if (entry.durationUs) durations[key].push_back(*entry.durationUs);
    }
    for (const std::string kind : {"api", "pro"}) {
        for (auto &item : rows) {
            if (item.first.first != kind) continue;
            std::vector<uint64_t> &sorted = durations[item.first];
            std::sort(sorted.begin(), sorted.end());
            CallSummaryRow &row = item.second;
            row.p50 = Percentile(sorted, 50);
            row.p95 = Percentile(sorted, 95);
            row.p99 = Percentile(sorted, 99);
            row.max = sorted.empty() ? 0 : sorted.back();
            summary.rows.push_back(row);
        }
    }
    return summary;
}

std::string SummaryAsText(const CallSummary &summary, const std::string &path) {
    std::ostringstream out;
    out << path << ": " << summary.lines << (summary.lines == 1 ? " line, " : " lines, ")
        << summary.calls << (summary.calls == 1 ? " call" : " calls");
    if (summary.calls > 0) out << " from " << summary.first << " to " << summary.last;
    out << ", " << summary.dropped << " dropped";
    if (summary.unreadable > 0) out << ", " << summary.unreadable << " unreadable";
    out << "\n";
    char header[160];
    std::snprintf(header, sizeof header, "%-4s %-22s %7s %9s %9s %9s %9s  %s\n", "kind", "function",
                  "count", "p50 us", "p95 us", "p99 us", "max us", "codes");
    out << header;
    for (const CallSummaryRow &row : summary.rows) {
        std::vector<std::pair<std::string, uint64_t>> codes(row.codes.begin(), row.codes.end());
        std::stable_sort(codes.begin(), codes.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
        std::string codeText;
        for (const auto &code : codes) {
            if (!codeText.empty()) codeText += ", ";
            codeText += code.first + " " + std::to_string(code.second);
        }
        char line[512];
        std::snprintf(
            line, sizeof line, "%-4s %-22s %7llu %9llu %9llu %9llu %9llu  %s\n", row.kind.c_str(),
            row.function.c_str(), static_cast<unsigned long long>(row.count),
            static_cast<unsigned long long>(row.p50), static_cast<unsigned long long>(row.p95),
            static_cast<unsigned long long>(row.p99), static_cast<unsigned long long>(row.max),
            codeText.c_str());
        out << line;
    }
    return out.str();
}

std::string SummaryAsJson(const CallSummary &summary, const std::string &path) {
    std::vector<std::string> functions;
    for (const CallSummaryRow &row : summary.rows) {
        std::vector<std::string> codes;
        for (const auto &code : row.codes) {
            codes.push_back(JsonString(code.first) + ":" + JsonNumber(code.second));
        }
        functions.push_back(JsonObject(
            {JsonField("kind", JsonString(row.kind)),
             JsonField("function", JsonString(row.function)),
             JsonField("count", JsonNumber(row.count)), JsonField("p50", JsonNumber(row.p50)),
             JsonField("p95", JsonNumber(row.p95)), JsonField("p99", JsonNumber(row.p99)),
             JsonField("max", JsonNumber(row.max)), JsonField("codes", JsonObject(codes))}));
    }
    return JsonObject({JsonField("file", JsonString(path)),
                       JsonField("lines", JsonNumber(summary.lines)),
                       JsonField("calls", JsonNumber(summary.calls)),
                       JsonField("dropped", JsonNumber(summary.dropped)),
                       JsonField("unreadable", JsonNumber(summary.unreadable)),
                       JsonField("first", JsonString(summary.first)),
                       JsonField("last", JsonString(summary.last)),
                       JsonField("functions", JsonArray(functions))}) +
           "\n";
}

}  // namespace ormix_tool
