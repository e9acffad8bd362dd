// ormix versions [INI]: the library's version and the protocol versions
// that LireVersion reports for an installation.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check/installation.h"
#include "commands.h"
#include "ormix.h"
#include "output/text.h"

namespace ormix_tool {

namespace {

const char kVersionsHelp[] =
    "usage: ormix versions [INI]\n"
    "\n"
    "Loads the configuration INI (by default the file the library would use) and\n"
    "its protocol libraries in this process, as the library's initialisation\n"
    "does up to the version check, and prints what LireVersion reports: the\n"
    "library's version and, per protocol number, the version its library gave\n"
    "through ProIdentify, in protocol-number order; a protocol whose library gave\n"
    "none says why.\n"
    "ProInit is not called and no trace file is written.\n"
    "\n"
    "Exit status: 0 when loading and the version check succeed, 1 when they do\n"
    "not (the error goes to standard error), 2 for a wrong command line.\n";

}  // namespace

// Arguments are handled left to right, so the first help flag or error decides the result. After
// that, a single InspectInstallation call supplies everything printed.
int RunVersions(const Arguments &args, std::ostream &out, std::ostream &err) {
    InstallationOptions options;
    options.initialiseChannels = false;
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << kVersionsHelp;
            return kExitOk;
        }
        // A lone "-" passes this test and is taken as a path. A non-empty iniPath means a path was
        // already accepted, so a second one is refused.
        if ((arg.size() > 1 && arg[0] == '-') || !options.iniPath.empty()) {
            err << "ormix versions: unexpected argument " << arg << "\n"
                << "usage: ormix versions [INI]\n";
            return kExitUsage;
        }
        // Refusing an empty argument also keeps an empty iniPath meaning that no path was given.
        if (arg.empty() || arg.size() > kLongestIniPath) {
            err << "ormix versions: the library takes a configuration file path of 1 to "
                << kLongestIniPath << " characters\n";
            return kExitUsage;
        }
        options.iniPath = arg;
    }

    InstallationReport report = InspectInstallation(options);
    // The explicit length of 4 keeps any zero byte in the version, where a C string would end
    // early.
    out << "library   "
        << VersionText(std::string(reinterpret_cast<const char *>(report.libraryVersion), 4))
        << "\n";
    // One row per protocol, in protocol-number order (LireVersion hands its
    // entries out in the order the channels were met).
    struct Row {
        uint32_t number;
        std::string version, NomLib, note;
    };
    std::vector<Row> rows;
    // NomLib stays empty when no protocol in the report has the entry's number.
    for (const auto &entry : report.versions) {
        Row row{entry.first, VersionText(entry.second), "", ""};
        for (const ProtocolView &p : report.protocols) {
            if (p.number == entry.first) row.NomLib = p.NomLib;
        }
        rows.push_back(row);
    }
    for (const ProtocolView &p : report.protocols) {
        if (!p.version.empty()) continue;
        // "none " plus the four spaces printed after it fills the nine characters of the "version
        // " heading.
        rows.push_back(
            Row{p.number, "none ", p.NomLib,
                p.loaded ? " (ProIdentify reported no version)" : " (library not loaded)"});
    }
    // Stability keeps rows with equal numbers in insertion order, reported versions before "none"
    // rows.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row &a, const Row &b) { return a.number < b.number; });
    if (!rows.empty()) out << "protocol  version  NomLib\n";
    for (const Row &row : rows) {
        std::string number = std::to_string(row.number);
        // Pads the number to the width of "protocol  ": 17 gets eight spaces. A ten-digit number
        // still gets one, which shifts its row right by one column.
        out << number << std::string(number.size() < 10 ? 10 - number.size() : 1, ' ')
            << row.version << "    " << row.NomLib << row.note << "\n";
    }
    // Checked after printing, so whatever was gathered before a failure still reaches out, while
    // the problem goes to err.
    if (report.failure) {
        PrintProblem(*report.failure, err);
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace ormix_tool
