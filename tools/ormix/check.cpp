// ormix check [INI]: the installation as the library sees it, or where its
// configuration goes wrong.
#include <set>
#include <string>

#include "commands.h"
#include "installation_probe.h"
#include "ormix.h"

namespace ormix_tool {

namespace {

// RunCheck writes this text to standard output and succeeds without probing anything. It states
// the exit statuses, the layout of a problem line and the default file, so a change to any of
// these in the code below has to be made here too.
const char kCheckHelp[] =
    "usage: ormix check [INI]\n"
    "\n"
    "Runs the library's own configuration loading, protocol library loading and\n"
    "channel initialisation (ProInit included) in this process on INI, by default\n"
    "on the file the library would use, and prints the installation as a tree:\n"
    "every channel with its Tcanal, Index, protocol and library, its PADs, its\n"
    "LADs with their names and aliases, and whether it can be used.\n"
    "The trace timer is not started and no trace file is written.\n"
    "\n"
    "Problems go to standard error, one line each, as\n"
    "  SECTION / KEY: CODE NAME: meaning\n"
    "followed by an indented line saying what was found there.\n"
    "\n"
    "Exit status: 0 when the installation is usable (every step succeeds and\n"
    "every channel can be used), 1 when it is not, 2 for a wrong command line.\n"
    "Environment: ALLUSERSPROFILE, HOMEDRIVE, HOMEPATH, WINDIR (where the default\n"
    "file is looked for) and PROGRAMW6432 (where the protocol libraries are).\n";

// A version of exactly four characters gets a dot in the middle: "0102" is shown as "01.02". Any
// other length is shown undivided. Unprintable characters are replaced one for one, so the length
// tested is still the one the library reported.
std::string Version(const std::string &chars) {
    std::string shown;
    // Bytes from 0x80 up become '?' whether char is signed or not: as negative values they fail
    // the first test, as large ones the second.
    for (char c : chars) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (shown.size() == 4) return shown.substr(0, 2) + "." + shown.substr(2);
    return shown;
}

// Backslash and quote are escaped along with the unprintable bytes, so a backslash in the result
// can only begin a four-character \xHH group and the original bytes can be read back from it.
std::string Quoted(const std::string &text) {
    std::string out = "\"";
    // The unsigned type matters for the digit lookup: byte 0xE9 gives indexes 14 and 9, hence
    // "\xE9", while a negative char would index before the table.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out + "\"";
}

// The line follows the library through its stages and ends at the one it reached: a library that
// is not loaded returns early, before version and initialisation are mentioned.
std::string LibraryLine(const ProtocolView &p) {
    std::string line = "protocol " + std::to_string(p.number) + ": NomLib " + p.NomLib + ", ";
    if (!p.loaded) {
        std::string tried = p.path + (p.otherPath.empty() ? "" : " or " + p.otherPath);
        return line + (p.fileExists ? "found at " + tried + " but it cannot be loaded"
                                    : "not found (no file at " + tried + ")");
    }
    line += "loaded from " + p.path;
    line += p.version.empty() ? ", no version reported" : ", version " + Version(p.version);
    // The order of the tests tells the outcomes apart. Missing entry points are named before
    // ProInit is blamed, and when none of the three conditions holds the line simply ends after
    // the version.
    if (p.initialised) {
        line += ", initialised";
    } else if (!p.missingEntryPoints.empty()) {
        line += ", lacks";
        for (const std::string &name : p.missingEntryPoints) line += " " + name;
    } else if (p.entryPointsResolved) {
        line += ", ProInit failed";
    }
    return line;
}

// The result points into the report, so it must not be used once the report is gone. It is null
// when no protocol has that number, and the caller then prints no library line.
const ProtocolView *Protocol(const ProbeReport &report, uint16_t number) {
    for (const ProtocolView &p : report.protocols) {
        if (p.number == number) return &p;
    }
    return nullptr;
}

void PrintProblem(const Problem &problem, std::ostream &err) {
    err << ProblemLine(problem) << "\n";
    if (!problem.detail.empty()) err << "  " << problem.detail << "\n";
}

}  // namespace

// All arguments are checked before the probe starts, so a wrong command line loads no library.
// They are read left to right, and the first help option or error decides the result.
int RunCheck(const Arguments &args, std::ostream &out, std::ostream &err) {
    ProbeOptions options;
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << kCheckHelp;
            return kExitOk;
        }
        // A lone "-" is too short for this test and is taken as a file name.
        if (arg.size() > 1 && arg[0] == '-') {
            err << "ormix check: unknown option " << arg << "\n"
                << "usage: ormix check [INI]\n";
            return kExitUsage;
        }
        // A non-empty path doubles as the mark that a file was already given. This holds because
        // the next test refuses an empty argument before it could be stored.
        if (!options.iniPath.empty()) {
            err << "ormix check: one configuration file at most\n"
                << "usage: ormix check [INI]\n";
            return kExitUsage;
        }
        if (arg.empty() || arg.size() > kLongestIniPath) {
            err << "ormix check: the library takes a configuration file path of 1 to "
                << kLongestIniPath << " characters\n";
            return kExitUsage;
        }
        options.iniPath = arg;
    }

    ProbeReport report = ProbeInstallation(options);
    out << "configuration file  " << report.iniPath << "\n";
    out << "library directory   " << report.libraryDirectory << "\n";
    if (report.stoppedAt != Step::ReadDirExe) {
        out << "trace file          " << report.traceFile << ", FreqEnreg " << report.freqEnreg
            << (report.freqEnreg == 0
                    ? " (no periodic dump)"
                    : " (a dump every " + std::to_string(report.freqEnreg) + " s)")
            << "\n";
    }
    if (report.stoppedAt != Step::ReadDirExe) {
        out << "PropagErrABMAT      " << report.propagErr << "\n";
    }

    size_t pads = 0, lads = 0, names = 0, unusable = 0;
    if (report.configurationLoaded) {
        out << "\n";
        // A channel with neither a usable mark nor a problem shows as "not initialised", yet it
        // counts as unusable below.
        for (const ChannelView &c : report.channels) {
            out << c.section << "  Tcanal " << static_cast<unsigned>(c.Tcanal) << "  Index "
                << Quoted(c.Index) << " (port " << c.port << ")  Tconnexion " << c.Tconnexion
                << "  Protocole " << c.Protocole << "  "
                << (c.usable    ? "usable"
                    : c.problem ? "unusable"
                                : "not initialised")
                << "\n";
            if (const ProtocolView *p = Protocol(report, c.Protocole)) {
                out << "  " << LibraryLine(*p) << "\n";
            }
            if (!c.characteristics.empty()) {
                out << "  Caracteristiques " << Quoted(c.characteristics) << "\n";
            }
            if (c.problem) out << "  problem: " << ProblemLine(*c.problem) << "\n";
            for (const PadView &p : c.pads) {
                out << "  " << p.section << "  PAD " << static_cast<unsigned>(p.PAD) << "\n";
                ++pads;
                for (const LadView &l : p.lads) {
                    out << "    " << l.section << "  LAD " << static_cast<unsigned>(l.LAD)
                        << "  NomLAD " << l.NomLAD;
                    if (!l.aliases.empty()) {
                        out << "  aliases";
                        for (const std::string &alias : l.aliases) out << " " << alias;
                    }
                    out << "\n";
                    ++lads;
                    // The LAD's own name counts with its aliases: two aliases add three names.
                    names += 1 + l.aliases.size();
                }
            }
            if (!c.usable) ++unusable;
        }
        out << "\n";
    }

    // Both halves are needed: a sequence may fail with no channel counted, as when the
    // configuration did not load and the counter stayed at 0.
    bool usable = report.result == RC_OK && unusable == 0;
    if (report.configurationLoaded) {
        out << (usable ? "usable: " : "not usable: ") << report.channels.size()
            << (report.channels.size() == 1 ? " channel" : " channels");
        if (unusable != 0) out << " (" << unusable << " unusable)";
        out << ", " << pads << (pads == 1 ? " PAD, " : " PADs, ") << lads
            << (lads == 1 ? " LAD, " : " LADs, ") << names << (names == 1 ? " name" : " names")
            << "\n";
    }

    // The failure of the sequence first, then the other unusable channels;
    // channels that share a fault (one library for several) show it once.
    std::set<std::string> shown;
    if (report.failure) {
        PrintProblem(*report.failure, err);
        shown.insert(report.failure->where);
    }
    // insert reports true only for a location not yet in the set. As the failure's location went
    // in first, a channel with the same one is not printed again.
    for (const ChannelView &c : report.channels) {
        if (c.problem && shown.insert(c.problem->where).second) PrintProblem(*c.problem, err);
    }
    // The result can be bad with no failure recorded and no channel to blame; this line then gives
    // the reader a reason for the exit status.
    if (!usable && !report.failure && unusable == 0) err << "the installation is not usable\n";
    return usable ? kExitOk : kExitFailure;
}

}  // namespace ormix_tool
