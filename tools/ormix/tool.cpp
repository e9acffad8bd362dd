// The ormix tool's command line: one subcommand per task of an integrator.
#include "commands.h"

namespace ormix_tool {

namespace {

const char kToolHelp[] =
    "usage: ormix SUBCOMMAND [ARGUMENTS]\n"
    "\n"
    "Tools for the reader access manager's integrators:\n"
    "  check [--strict] [--json] [--quiet] [--channel TYPE:PORT] [INI]\n"
    "                                the installation as the library sees it,\n"
    "                                where its configuration goes wrong, and what\n"
    "                                it reads without a word\n"
    "  trace FILE [--json] [--follow]\n"
    "                                a trace file as a tree of records\n"
    "  codes [CODE | --markdown]     the return codes, or one of them; --markdown:\n"
    "                                the list as the README's table\n"
    "  versions [INI]                the library's and the protocols' versions\n"
    "  probe LIB [--ini FILE] [--channel TYPE:PORT[:PAD]] [--timeout SECONDS]\n"
    "            [--json]\n"
    "                                a protocol library checked against what the\n"
    "                                manager expects of it\n"
    "  calls FILE [--follow] [--summary] [--json] [--slow MS]\n"
    "                                the call log: every call, or a summary\n"
    "  status [--json] [--watch] [--ini FILE] [--address ADDRESS]\n"
    "                                the running service: its clients, what they\n"
    "                                hold, its channels and their exchanges\n"
    "\n"
    "ormix SUBCOMMAND --help tells more; ormix --version prints the version of the\n"
    "tool, which is the library's it was built with. Exit status: 0 when all is\n"
    "well, 1 when a problem was found, 2 for a wrong command line.\n";

// Built with the library's sources, the tool has the library's version.
const char kVersion[] = ORMIX_VERSION_TEXT;

}  // namespace

// Accepts plain digits only, without sign or space, and leaves *value untouched when it returns
// false. With limits 1 and 63, "63" builds 6 and then 63 and is taken, while "64" is refused.
bool ParseDecimal(const std::string &text, uint32_t lowest, uint32_t highest, uint32_t *value) {
    // Five digits give at most 99999, so n cannot overflow. Leading zeros count too: "000001" is
    // refused for its length.
    if (text.empty() || text.size() > 5) return false;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n < lowest || n > highest) return false;
    *value = n;
    return true;
}

// Picks the subcommand by the first argument and hands it the rest, without its own name. The
// subcommand's result is returned unchanged as the exit status.
int RunTool(const Arguments &args, std::ostream &out, std::ostream &err) {
    // Asked for nothing, the tool prints its help as an error; the same text asked for by --help
    // goes to out with kExitOk.
    if (args.empty()) {
        err << kToolHelp;
        return kExitUsage;
    }
    const std::string &command = args[0];
    Arguments rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        // "help trace" runs as "trace --help", and words after the subcommand are dropped. "help
        // help" becomes "help --help", then "--help --help", which prints the general help, so the
        // recursion ends. An unknown name ends in the error at the bottom.
        if (command == "help" && !rest.empty()) return RunTool({rest[0], "--help"}, out, err);
        out << kToolHelp;
        return kExitOk;
    }
    if (command == "--version" || command == "version") {
        out << "ormix " << kVersion << "\n";
        return kExitOk;
    }
    if (command == "check") return RunCheck(rest, out, err);
    if (command == "trace") return RunTrace(rest, out, err);
    if (command == "codes") return RunCodes(rest, out, err);
    if (command == "versions") return RunVersions(rest, out, err);
    if (command == "probe") return RunProbe(rest, out, err);
    if (command == "calls") return RunCalls(rest, out, err);
    if (command == "status") return RunStatus(rest, out, err);
    // The message comes before the help text, and both go to err, so out stays empty for a script
    // that reads it.
    err << "ormix: unknown subcommand " << command << "\n\n" << kToolHelp;
    return kExitUsage;
}

}  // namespace ormix_tool
