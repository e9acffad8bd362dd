// ormix trace FILE [--json] [--follow]: a trace file as a readable tree.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "commands.h"
#include "core/library_state.h"
#include "output/json.h"
#include "platform/platform.h"
#include "trace/trace_decoder.h"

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

// The trace file, open for reading: only a regular file is opened (a FIFO
// or a device is never waited for), and no more than the size it had when
// it was opened is read, so a file that grows cannot keep a read going. The
// library replaces the file by a rename: what is open stays one dump.
struct OpenTrace {
    std::FILE *file = nullptr;
    uint64_t size = 0;

    OpenTrace() = default;
    OpenTrace(const OpenTrace &) = delete;
    OpenTrace &operator=(const OpenTrace &) = delete;
    ~OpenTrace() {
        if (file != nullptr) std::fclose(file);
    }
    bool Open(const std::string &path) {
        file = ormix::platform::OpenRegularFileForReading(path.c_str(), &size);
        return file != nullptr;
    }
    // A source reading the file from its start.
    TraceSource FromStart() {
        std::fseek(file, 0, SEEK_SET);
        auto left = std::make_shared<uint64_t>(size);
        std::FILE *stream = file;
        return [stream, left](uint8_t *buffer, size_t capacity) -> size_t {
            size_t want = *left < capacity ? static_cast<size_t>(*left) : capacity;
            size_t got = want == 0 ? 0 : std::fread(buffer, 1, want, stream);
            *left -= got;
            return got;
        };
    }
    // A digest of the content, to tell one dump from another without
    // keeping either.
    uint64_t Digest() {
        TraceSource source = FromStart();
        uint64_t hash = 14695981039346656037ull ^ size;
        uint8_t block[65536];
        for (size_t got; (got = source(block, sizeof block)) > 0;) {
            for (size_t i = 0; i < got; ++i) hash = (hash ^ block[i]) * 1099511628211ull;
        }
        return hash;
    }
};

// Why the file cannot be opened, from its status (looked at without opening).
std::string UnreadableReason(const std::string &path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    // NUL or COM1 on Windows exists for no file system query.
    if (ormix::platform::NamesADevice(path.c_str())) return "a device, not a trace file";
    if (!fs::exists(status)) {
        return "no such file: the library deletes its trace file when it is unloaded "
               "cleanly, and writes one only while FreqEnreg in [TRACE] is above 0 (into "
               "DirExe of [DIR])";
    }
    if (fs::is_directory(status)) return "a directory, not a trace file";
    if (fs::is_fifo(status)) return "a FIFO, not a trace file";
    if (fs::is_character_file(status) || fs::is_block_file(status)) {
        return "a device, not a trace file";
    }
    if (!fs::is_regular_file(status)) return "not a regular file";
    return "the file cannot be read";
}

// The dump interval of the installation the library would use: FreqEnreg
// of its file, 0 when there is none or no periodic dump.
uint32_t InstallationPeriod() {
    ormix::ResolveFileLocations();
    ormix::ChooseIniFile();
    if (!ormix::platform::IniFileCanBeOpened(ormix::IniFilePath)) return 0;
    int32_t period = ormix::platform::IniReadInt("TRACE", "FreqEnreg", 0, ormix::IniFilePath);
    return period > 0 ? static_cast<uint32_t>(period) : 0;
}

// When the dump was written (the file's modification time), and a warning
// when that is several dump intervals ago: a file a run left behind.
void ShowDumpTime(const std::string &path, std::ostream &out, std::ostream &err) {
    std::error_code error;
    fs::file_time_type written = fs::last_write_time(path, error);
    if (error) return;
    auto age = fs::file_time_type::clock::now() - written;
    auto system = std::chrono::system_clock::now() -
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(age);
    std::time_t seconds = std::chrono::system_clock::to_time_t(system);
    char text[32] = "?";
    if (const std::tm *utc = std::gmtime(&seconds)) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    long long ago = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    out << "dumped at " << text << " (the file's modification time, " << ago << " s ago)\n";
    constexpr uint32_t kPeriodsBeforeStale = 3;
    uint32_t period = InstallationPeriod();
    if (period != 0 && ago > static_cast<long long>(kPeriodsBeforeStale * period) + 1) {
        err << "ormix trace: warning: " << path << " was written " << ago << " s ago, more than "
            << kPeriodsBeforeStale << " dump intervals (FreqEnreg=" << period << " of "
            << ormix::IniFilePath
            << "): no run is dumping into it now; it is what a run that ended left behind\n";
    }
}

// Decodes and prints one state of the file as it streams by; the exit
// status it deserves.
int Show(const std::string &path, OpenTrace *trace, bool json, std::ostream &out,
         std::ostream &err) {
    if (!json) ShowDumpTime(path, out, err);
    std::optional<TraceFault> fault =
        json ? StreamTraceAsJson(trace->FromStart(), trace->size, path, out)
             : StreamTraceAsText([trace] { return trace->FromStart(); }, trace->size, path, out);
    out.flush();
    if (fault) {
        err << "ormix trace: " << FaultLine(*fault, path) << "\n";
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

bool ThereButNoFile(const std::string &path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    return (fs::exists(status) && !fs::is_regular_file(status)) ||
           ormix::platform::NamesADevice(path.c_str());
}

FileStamp Stamp(const std::string &path) {
    FileStamp stamp;
    std::error_code error;
    // Something that is no file is not waited for: it is opened, refused
    // and reported.
    if (ThereButNoFile(path)) {
        stamp.exists = true;
        return stamp;
    }
    stamp.size = fs::file_size(path, error);
    if (error) return FileStamp{};
    stamp.written = fs::last_write_time(path, error);
    if (error) return FileStamp{};
    stamp.exists = true;
    return stamp;
}

}  // namespace

int FollowTrace(const std::string &path, const FollowOptions &options, std::ostream &out,
                std::ostream &err) {
    FileStamp shown;     // the state last printed
    FileStamp previous;  // the state seen at the previous poll
    uint64_t shownDigest = 0;
    bool first = true;
    bool reportedMissing = false;
    while (options.keepGoing()) {
        FileStamp now = Stamp(path);
        // A file written in place (by the library where the system refused
        // to move a new dump over it) is printed once it has held still for
        // one poll, not while it grows.
        bool settled = now == previous;
        previous = now;
        if (!now.exists) {
            if (!reportedMissing) {
                err << "ormix trace: waiting for " << path << "\n";
                err.flush();
                reportedMissing = true;
            }
            shown = now;
        } else if ((first || now != shown) && (settled || first)) {
            OpenTrace trace;
            if (trace.Open(path)) {
                // Every dump rewrites the file; only a new state is news.
                uint64_t digest = trace.Digest();
                if (first || digest != shownDigest) {
                    if (!first && !options.json) out << "\n";
                    Show(path, &trace, options.json, out, err);
                    shownDigest = digest;
                }
                shown = now;
                first = false;
                reportedMissing = false;
            } else if (ThereButNoFile(path)) {
                // Nothing to wait for.
                err << "ormix trace: " << path << ": " << UnreadableReason(path) << "\n";
                return kExitFailure;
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
        return FollowTrace(path, options, out, err);
    }
    OpenTrace trace;
    if (!trace.Open(path)) {
        std::string message = UnreadableReason(path);
        if (json) {
            out << JsonObject({JsonField("file", JsonString(path)), JsonField("size", "0"),
                               JsonField("applications", "[]"), JsonField("channels", "[]"),
                               JsonField("error",
                                         JsonObject({JsonField("offset", "null"),
                                                     JsonField("message", JsonString(message))}))})
                << "\n";
        }
        err << "ormix trace: " << path << ": " << message << "\n";
        return kExitFailure;
    }
    return Show(path, &trace, json, out, err);
}

}  // namespace ormix_tool
