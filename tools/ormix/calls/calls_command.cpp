// ormix calls FILE [--follow] [--summary] [--json] [--slow MS]: the
// library's call log, printed, followed or summarised.
#include <cstdlib>
#include <fstream>
#include <thread>

#include "calls/call_log_reader.h"
#include "commands.h"
#include "platform/platform.h"

namespace ormix_tool {

namespace {

const char kCallsUsage[] = "usage: ormix calls FILE [--follow] [--summary] [--json] [--slow MS]\n";

const char kCallsHelp[] =
    "usage: ormix calls FILE [--follow] [--summary] [--json] [--slow MS]\n"
    "\n"
    "Reads the call log the library writes when [TRACE] CallLog or ORMIX_CALL_LOG\n"
    "names a file: one line per exported call and per protocol-library call,\n"
    "  TIME THREAD KIND FUNCTION CODE NAME DURATION [ARGUMENT...] [-> OUTPUT...]\n"
    "and prints its lines.\n"
    "\n"
    "  --summary  per function and entry point: the count, the codes returned\n"
    "             and the durations' p50, p95, p99 and maximum (nearest rank)\n"
    "  --json     each line as one JSON object on its own line; with --summary\n"
    "             the summary as one JSON document. A value without quotes is a\n"
    "             number when it is decimal digits without a leading zero (0\n"
    "             alone is one), otherwise a string (session=007 gives \"007\")\n"
    "  --slow MS  only the calls that took more than MS milliseconds (MS may\n"
    "             have decimals: 0.5)\n"
    "  --follow   print the lines the library adds, until interrupted; a\n"
    "             rotation to FILE.1 is followed into the new FILE\n"
    "\n"
    "Lines that are no call log lines go to standard error with their number.\n"
    "Exit status: 0 when every line was read, 1 when the file cannot be read or\n"
    "holds other lines, 2 for a wrong command line.\n";

struct CallsOptions {
    std::string path;
    bool follow = false;
    bool summary = false;
    bool json = false;
    bool slow = false;
    uint64_t slowerThanUs = 0;
};

bool Shown(const CallLogEntry &entry, const CallsOptions &options) {
    if (!options.slow) return true;
    return entry.kind != "log" && entry.durationUs && *entry.durationUs > options.slowerThanUs;
}

// Prints (or collects) one line; false when it is no call log line.
bool Take(const std::string &line, uint64_t number, const CallsOptions &options,
          std::vector<CallLogEntry> *collected, std::ostream &out, std::ostream &err) {
    std::optional<CallLogEntry> entry = ParseCallLogLine(line);
    if (!entry) {
        err << "ormix calls: " << options.path << ": line " << number << ": not a call log line\n";
        return false;
    }
    if (!Shown(*entry, options)) return true;
    if (collected != nullptr) {
        collected->push_back(*entry);
    } else {
        out << (options.json ? CallLogEntryAsJson(*entry) : line) << "\n";
    }
    return true;
}

// The call log open for reading as the library opens its files: a regular
// file only, so that a FIFO is never waited for and a device never read
// without end. False when there is no such file.
bool OpenCallLog(const std::string &path, std::ifstream *file) {
    if (!ormix::platform::CanOpenForReading(path.c_str())) return false;
    file->open(path, std::ios::binary);
    return file->is_open();
}

// The first line of the file: a new one after a rotation.
std::string FirstLine(const std::string &path) {
    std::ifstream file;
    std::string line;
    if (OpenCallLog(path, &file)) ReadCallLogLine(file, &line);
    return line;
}

// The lines written to the followed file after `offset` and before it moved
// to <file>.1: read from there while <file>.1 is still that file (its first
// line), else said to be missed.
void CatchUpRotated(const std::string &path, const std::string &header, std::streamoff offset,
                    uint64_t *number, const CallsOptions &options, std::ostream &out,
                    std::ostream &err) {
    std::string rotated = path + ".1";
    std::ifstream file;
    if (header.empty() || FirstLine(rotated) != header || !OpenCallLog(rotated, &file)) {
        err << "ormix calls: " << path
            << " rotated more than once since the last read: the lines written to it meanwhile "
               "were missed\n";
        return;
    }
    file.seekg(offset);
    std::string line;
    std::streamoff consumed = 0;
    while (ReadCallLogLine(file, &line, &consumed))
        Take(line, ++*number, options, nullptr, out, err);
}

}  // namespace

int FollowCalls(const std::string &path, const FollowOptions &follow, bool json, std::ostream &out,
                std::ostream &err) {
    CallsOptions options;
    options.path = path;
    options.json = json;
    std::streamoff offset = 0;
    uint64_t number = 0;
    std::string header;
    bool reportedMissing = false;
    while (follow.keepGoing()) {
        std::ifstream file;
        if (!OpenCallLog(path, &file)) {
            if (!reportedMissing) err << "ormix calls: waiting for " << path << "\n";
            reportedMissing = true;
        } else {
            reportedMissing = false;
            file.seekg(0, std::ios::end);
            std::streamoff size = file.tellg();
            std::string first = FirstLine(path);
            // Shorter, or another first line: the library rotated the file.
            if (size < offset || (offset > 0 && first != header)) {
                if (offset > 0) CatchUpRotated(path, header, offset, &number, options, out, err);
                offset = 0;
                number = 0;
            }
            if (offset == 0) header = first;
            file.seekg(offset);
            std::string line;
            std::streamoff consumed = 0;
            while (ReadCallLogLine(file, &line, &consumed)) {
                if (file.eof()) break;  // a line still being written
                offset += consumed;
                Take(line, ++number, options, nullptr, out, err);
            }
            out.flush();
        }
        std::this_thread::sleep_for(follow.poll);
    }
    return kExitOk;
}

int RunCalls(const Arguments &args, std::ostream &out, std::ostream &err) {
    CallsOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kCallsHelp;
            return kExitOk;
        }
        if (arg == "--follow") {
            options.follow = true;
        } else if (arg == "--summary") {
            options.summary = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--slow") {
            char *end = nullptr;
            double ms = i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : -1;
            if (i + 1 >= args.size() || end == args[i + 1].c_str() || *end != '\0' || !(ms >= 0) ||
                ms > 1e9) {
                err << "ormix calls: --slow needs a number of milliseconds\n" << kCallsUsage;
                return kExitUsage;
            }
            options.slow = true;
            options.slowerThanUs = static_cast<uint64_t>(ms * 1000.0);
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err << "ormix calls: unknown option " << arg << "\n" << kCallsUsage;
            return kExitUsage;
        } else if (!options.path.empty()) {
            err << "ormix calls: one file at a time\n" << kCallsUsage;
            return kExitUsage;
        } else {
            options.path = arg;
        }
    }
    if (options.path.empty()) {
        err << "ormix calls: which file?\n" << kCallsUsage;
        return kExitUsage;
    }
    if (options.follow && options.summary) {
        err << "ormix calls: --follow prints lines; --summary needs the whole file\n"
            << kCallsUsage;
        return kExitUsage;
    }
    if (options.follow) {
        FollowOptions follow;
        return FollowCalls(options.path, follow, options.json, out, err);
    }
    std::ifstream file;
    if (!OpenCallLog(options.path, &file)) {
        err << "ormix calls: cannot read " << options.path << " (no regular file there)\n";
        return kExitFailure;
    }
    std::vector<CallLogEntry> collected;
    uint64_t number = 0, unreadable = 0;
    std::string line;
    while (ReadCallLogLine(file, &line)) {
        if (!Take(line, ++number, options, options.summary ? &collected : nullptr, out, err))
            ++unreadable;
    }
    if (options.summary) {
        CallSummary summary = SummariseCalls(collected, unreadable);
        out << (options.json ? SummaryAsJson(summary, options.path)
                             : SummaryAsText(summary, options.path));
    }
    return unreadable == 0 ? kExitOk : kExitFailure;
}

}  // namespace ormix_tool
