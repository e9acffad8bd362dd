// The ormix tool's command line: one subcommand per task of an integrator.
#include "commands.h"

namespace ormix_tool {

namespace {

const char kToolHelp[] =
    "usage: ormix SUBCOMMAND [ARGUMENTS]\n"
    "\n"
    "Tools for the reader access manager's integrators:\n"
    "  check [INI]                   the installation as the library sees it, or\n"
    "                                where its configuration goes wrong\n"
    "  trace FILE [--json] [--follow]\n"
    "                                a trace file as a tree of records\n"
    "  codes [CODE]                  the return codes, or one of them\n"
    "  versions [INI]                the library's and the protocols' versions\n"
    "\n"
    "ormix SUBCOMMAND --help tells more. Exit status: 0 when all is well, 1 when\n"
    "a problem was found, 2 for a wrong command line.\n";

}  // namespace

int RunTool(const Arguments &args, std::ostream &out, std::ostream &err) {
    if (args.empty()) {
        err << kToolHelp;
        return kExitUsage;
    }
    const std::string &command = args[0];
    Arguments rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        if (command == "help" && !rest.empty()) return RunTool({rest[0], "--help"}, out, err);
        out << kToolHelp;
        return kExitOk;
    }
    if (command == "check") return RunCheck(rest, out, err);
    if (command == "trace") return RunTrace(rest, out, err);
    if (command == "codes") return RunCodes(rest, out, err);
    if (command == "versions") return RunVersions(rest, out, err);
    err << "ormix: unknown subcommand " << command << "\n\n" << kToolHelp;
    return kExitUsage;
}

}  // namespace ormix_tool
