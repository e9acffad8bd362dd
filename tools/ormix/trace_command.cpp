// ormix trace FILE [--json] [--follow]: a trace file as a readable tree.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "commands.h"
#include "trace_decoder.h"

namespace ormix_tool {

namespace {

namespace fs = std::filesystem;

const char kTraceHelp[] =
    "usage: ormix trace FILE [--json] [--follow]\n"
    "\n"
    "Decodes a trace file written by the library (ormix.trc, or ormixTPP.trc after\n"
    "InitOrmix) into a tree: the applications with their sessions, then the\n"
    "channels with their PADs, LADs and names, every field of every record by\n"
    "name, each record with the byte offset of its entry (@N).\n"
    "\n"
    "  --json    one JSON document on one line instead of the tree\n"
    "  --follow  print the file again whenever it changes (until interrupted);\n"
    "            the library rewrites it every FreqEnreg seconds\n"
    "\n"
    "A file that is cut short or malformed is decoded up to the fault, and the\n"
    "fault is reported on standard error as FILE: byte N: what is wrong.\n"
    "Exit status: 0 for a well-formed file, 1 for a malformed or unreadable one,\n"
    "2 for a wrong command line.\n";

// Binary mode matters because the decoder reports byte offsets: a newline translation would shift
// them. An empty file reads as true with no bytes, which the decoder takes as a well-formed trace
// with two empty trees.
bool ReadFile(const std::string &path, std::string *bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Decodes and prints one state of the file; the exit status it deserves.
int Show(const std::string &path, const std::string &bytes, bool json, std::ostream &out,
         std::ostream &err) {
    DecodedTrace trace = DecodeTrace(bytes);
    // The rendering goes out before the fault is looked at, so the entries decoded ahead of a
    // fault are still printed. Flushing here puts the tree ahead of the error line when both
    // streams share a terminal.
    out << (json ? TraceAsJson(trace, path) : TraceAsText(trace, path));
    out.flush();
    if (trace.fault) {
        err << "ormix trace: " << FaultLine(*trace.fault, path) << "\n";
        err.flush();
        return kExitFailure;
    }
    return kExitOk;
}

struct FileStamp {
    bool exists = false;
    uintmax_t size = 0;
    fs::file_time_type written{};
    bool operator==(const FileStamp &o) const {
        return exists == o.exists && size == o.size && written == o.written;
    }
    bool operator!=(const FileStamp &o) const { return !(*this == o); }
};

// Either query can fail if the file vanishes between the two calls. Both failures return a default
// stamp, so a half-filled one is never compared and "missing" has a single value.
FileStamp Stamp(const std::string &path) {
    FileStamp stamp;
    std::error_code error;
    stamp.size = fs::file_size(path, error);
    if (error) return FileStamp{};
    stamp.written = fs::last_write_time(path, error);
    if (error) return FileStamp{};
    stamp.exists = true;
    return stamp;
}

}  // namespace

// Polls the stamp until keepGoing returns false. The first readable state is printed at once,
// later ones after two equal stamps in a row. For example, with sizes 130, 0, 61, 130, 130 on
// successive polls, the first is printed and the file is read again on the fifth. The result of
// Show is dropped, so a malformed state does not end the loop.
int FollowTrace(const std::string &path, const FollowOptions &options, std::ostream &out,
                std::ostream &err) {
    FileStamp shown;     // the state last printed
    FileStamp previous;  // the state seen at the previous poll
    std::string shownBytes;
    bool first = true;
    bool reportedMissing = false;
    while (options.keepGoing()) {
        // The stamp is taken before the read. If the file changes in between, the next stamp
        // differs from the one recorded as shown and the file is looked at again.
        FileStamp now = Stamp(path);
        // The library truncates the file and writes it again: a state is
        // printed once it has held still for one poll, not while it grows.
        bool settled = now == previous;
        previous = now;
        if (!now.exists) {
            if (!reportedMissing) {
                err << "ormix trace: waiting for " << path << "\n";
                err.flush();
                reportedMissing = true;
            }
            // Recording the missing state makes a file that comes back count as changed, even with
            // its old size and time.
            shown = now;
        } else if ((first || now != shown) && (settled || first)) {
            std::string bytes;
            if (ReadFile(path, &bytes)) {
                // Every dump rewrites the file; only a new state is news.
                if (first || bytes != shownBytes) {
                    // A blank line separates successive trees. JSON output goes without it, so
                    // that it stays one document per line.
                    if (!first && !options.json) out << "\n";
                    Show(path, bytes, options.json, out, err);
                    shownBytes = bytes;
                }
                // This is set even when the bytes were the same, or the unchanged file would be
                // read again at each poll. After a failed read it is left alone, so the next poll
                // tries again.
                shown = now;
                first = false;
                reportedMissing = false;
            }
        }
        std::this_thread::sleep_for(options.poll);
    }
    return kExitOk;
}

int RunTrace(const Arguments &args, std::ostream &out, std::ostream &err) {
    std::string path;
    bool json = false;
    bool follow = false;
    // Arguments are handled in order and the first decisive one wins: an unknown option before
    // --help is still a usage error. A lone "-" is taken as a file name.
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << kTraceHelp;
            return kExitOk;
        }
        if (arg == "--json") {
            json = true;
        } else if (arg == "--follow") {
            follow = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err << "ormix trace: unknown option " << arg << "\n"
                << "usage: ormix trace FILE [--json] [--follow]\n";
            return kExitUsage;
        } else if (!path.empty()) {
            err << "ormix trace: one file at a time\n"
                << "usage: ormix trace FILE [--json] [--follow]\n";
            return kExitUsage;
        } else {
            path = arg;
        }
    }
    if (path.empty()) {
        err << "ormix trace: which file?\n"
            << "usage: ormix trace FILE [--json] [--follow]\n";
        return kExitUsage;
    }
    if (follow) {
        FollowOptions options;
        options.json = json;
        // A missing file is no error here: FollowTrace waits for it to appear.
        return FollowTrace(path, options, out, err);
    }
    std::string bytes;
    if (!ReadFile(path, &bytes)) {
        std::error_code error;
        // A file that does not exist leaves error clear, while a failed lookup, such as a denied
        // directory, sets it. The latter gets the "cannot be read" message.
        bool missing = !fs::exists(path, error) && !error;
        std::string message =
            missing ? "no such file: the library deletes its trace file when it is unloaded "
                      "cleanly, and writes one only while FreqEnreg in [TRACE] is above 0 (into "
                      "DirExe of [DIR])"
                    : "the file cannot be read";
        if (json) {
            // The keys are the top-level ones of TraceAsJson and must stay in step with it, so
            // that a reader of the JSON can parse both cases alike. The offset is null because no
            // byte is at fault.
            out << "{\"file\":" << JsonString(path)
                << ",\"size\":0,\"applications\":[],\"channels\":[],\"error\":{\"offset\":null,"
                   "\"message\":"
                << JsonString(message) << "}}\n";
        }
        err << "ormix trace: " << path << ": " << message << "\n";
        return kExitFailure;
    }
    return Show(path, bytes, json, out, err);
}

}  // namespace ormix_tool
