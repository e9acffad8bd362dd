// The subcommands of the ormix tool. Each takes its own arguments (without
// the tool and subcommand names), writes its report to `out` and its errors
// to `err`, and returns the process exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ormix_tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the installation, file or code is not as it should be
constexpr int kExitUsage = 2;    // the command line is wrong

using Arguments = std::vector<std::string>;

// A decimal number of at most 5 digits from lowest to highest, as the
// commands take numbers on their command lines.
bool ParseDecimal(const std::string &text, uint32_t lowest, uint32_t highest, uint32_t *value);

int RunCheck(const Arguments &args, std::ostream &out, std::ostream &err);
int RunTrace(const Arguments &args, std::ostream &out, std::ostream &err);
int RunCodes(const Arguments &args, std::ostream &out, std::ostream &err);
int RunVersions(const Arguments &args, std::ostream &out, std::ostream &err);
int RunProbe(const Arguments &args, std::ostream &out, std::ostream &err);
int RunCalls(const Arguments &args, std::ostream &out, std::ostream &err);
int RunStatus(const Arguments &args, std::ostream &out, std::ostream &err);

// The whole tool: argv[1] names the subcommand.
int RunTool(const Arguments &args, std::ostream &out, std::ostream &err);

// Follows a trace file: prints it, then prints it again whenever its size or
// modification time changes and it has stayed unchanged for one poll, for as
// long as keepGoing() answers true. Returns the exit status.
struct FollowOptions {
    bool json = false;
    std::chrono::milliseconds poll{500};
    std::function<bool()> keepGoing = [] { return true; };
};
int FollowTrace(const std::string &path, const FollowOptions &options, std::ostream &out,
                std::ostream &err);

// Follows a call log: prints its lines, then the lines added to it, for as
// long as keepGoing() answers true; a rotated file is read from its start.
int FollowCalls(const std::string &path, const FollowOptions &options, bool json, std::ostream &out,
                std::ostream &err);

// Asks the service for its status and prints it; with `watch`, again every
// `period` for as long as keepGoing() answers true, redrawn in place with
// ANSI sequences when `redraw` (standard output is a terminal).
struct StatusOptions {
    bool json = false;
    bool watch = false;
    bool redraw = false;
    std::string ini;
    std::string address;
    std::chrono::milliseconds period{1000};
    std::function<bool()> keepGoing = [] { return true; };
};
int WatchStatus(const StatusOptions &options, std::ostream &out, std::ostream &err);

}  // namespace ormix_tool
