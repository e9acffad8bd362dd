// ormix check [INI]: the installation as the library sees it, or where its
// configuration goes wrong.
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/installation.h"
#include "check/lint.h"
#include "commands.h"
#include "ormix.h"
#include "output/json.h"
#include "output/text.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "service_address/service_address.h"
#include "wire/messages.h"

namespace ormix_tool {

namespace {

// The options, the problem and warning layouts and the exit statuses described here are carried
// out in RunCheck and its helpers, so the text has to change together with them.
const char kCheckHelp[] =
    "usage: ormix check [--strict] [--json] [--quiet] [--channel TYPE:PORT] [INI]\n"
    "\n"
    "Runs the library's own configuration loading, protocol library loading and\n"
    "channel initialisation (ProInit included) in this process on INI, by default\n"
    "on the file the library would use, and prints the installation as a tree:\n"
    "every channel with its Tcanal, Index, protocol and library, its PADs, its\n"
    "LADs with their names and aliases, and whether it can be used. When loading\n"
    "stops, the tree it kept is printed, marked partial.\n"
    "The trace timer is not started and no trace file is written. What the\n"
    "protocol libraries print to standard output goes to standard error.\n"
    "\n"
    "Problems go to standard error, one line each, as\n"
    "  SECTION / KEY: CODE NAME: meaning\n"
    "followed by an indented line saying what was found there and one saying\n"
    "what the fault does (\"effect: every call returns ... until InitOrmix\",\n"
    "\"effect: sessions on GATE1 (Canal1) get ...\"). A protocol library's own\n"
    "ProInit code is shown beside the manager's. When loading stops at a\n"
    "channel, the channels after it are checked too, each on its own. Then come the\n"
    "warnings: what the library reads without a word but was hardly meant\n"
    "(unknown or misspelt names, sections and keys beyond their counts, names\n"
    "used twice, numbers with text, ';' inside values, values the library cuts,\n"
    "protocols without their section, a trace or call log directory that is\n"
    "missing or cannot be written), one line each, as\n"
    "  warning: SECTION / KEY: what is wrong; what to do\n"
    "\n"
    "  --strict  warnings fail the check too\n"
    "  --json    one JSON document on standard output: paths, tree, warnings, error\n"
    "  --quiet   only the problems and warnings, no tree\n"
    "  --channel TYPE:PORT  check as InitOrmix(TYPE, PORT) would initialise: only\n"
    "            the channels of that Tcanal and port (0 = any) are initialised\n"
    "\n"
    "Exit status: 0 when the installation is usable (every step succeeds and\n"
    "every channel can be used; with --strict, and nothing to warn about), 1 when\n"
    "it is not, 2 for a wrong command line.\n"
    "Environment: ALLUSERSPROFILE, HOMEDRIVE, HOMEPATH, WINDIR (where the default\n"
    "file is looked for) and PROGRAMW6432 (where the protocol libraries are).\n";

// This follows the message for an unknown option, a bad --channel value or a second file. It
// repeats the first line of the help, so a new option belongs in both.
const char kCheckUsage[] =
    "usage: ormix check [--strict] [--json] [--quiet] [--channel TYPE:PORT] [INI]\n";

// Each test returns at the first stage that failed, so the tests must stay in the order in which a
// library is found, loaded and initialised. The two cases without a NomLib come before the line
// that prints one.
std::string LibraryLine(const ProtocolView &p) {
    std::string section = "[Protocole" + std::to_string(p.number) + "]";
    if (p.sectionMissing) {
        return "protocol " + std::to_string(p.number) + ": no library: there is no section " +
               section;
    }
    if (p.NomLibMissing) {
        return "protocol " + std::to_string(p.number) + ": no library: " + section +
               " has no NomLib";
    }
    std::string line = "protocol " + std::to_string(p.number) + ": NomLib " + p.NomLib + ", ";
    // A refusal brings its own wording and comes before the load test; otherwise a refused library
    // that is not loaded would be described as not found or not loadable.
    if (!p.refusal.empty()) return line + p.refusal;
    if (!p.loaded) {
        std::string tried = p.path + (p.otherPath.empty() ? "" : " or " + p.otherPath);
        if (!p.fileExists) return line + "not found (no file at " + tried + ")";
        // The loader's own explanation is added when there is one; without it the sentence ends at
        // "cannot be loaded".
        return line + "found at " + tried + " but it cannot be loaded" +
               (p.loaderReason.empty() ? "" : ": " + p.loaderReason);
    }
    line += "loaded from " + p.path;
    line += p.version.empty() ? ", no version reported" : ", version " + VersionText(p.version);
    // A library that is loaded but not initialised is explained by its missing entry points first,
    // and by ProInit only when they were resolved. If neither applies, nothing is added after the
    // version.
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

// The search stops at the first protocol with this number. The pointer leads into the report and
// lasts no longer than it; null means that the report holds no such protocol, and both the text
// and the JSON output handle that.
const ProtocolView *Protocol(const InstallationReport &report, uint16_t number) {
    for (const ProtocolView &p : report.protocols) {
        if (p.number == number) return &p;
    }
    return nullptr;
}

// "/var/log/ormix/calls.log ([TRACE] CallLog), CallLogMax 10240 KB, CallLogData 0"
std::string CallLogText(const InstallationReport &report) {
    // The source is worked out before the test for an empty name, so that a log that is off still
    // shows which setting left it without a file.
    const char *from = report.callLogFromVariable ? "ORMIX_CALL_LOG" : "[TRACE] CallLog";
    if (report.callLog.empty()) return std::string("off (") + from + " names no file)";
    return report.callLog + " (" + from + "), CallLogMax " + std::to_string(report.callLogMaxKb) +
           " KB, CallLogData " + (report.callLogData ? "1" : "0");
}

// The linter needs the LADs without their place in the tree, so the three levels are flattened
// here in channel, PAD and LAD order. Each entry keeps its section, with which a LAD can still be
// told from others of the same name.
std::vector<LintLad> LadsOf(const InstallationReport &report) {
    std::vector<LintLad> lads;
    for (const ChannelView &c : report.channels) {
        for (const PadView &p : c.pads) {
            for (const LadView &l : p.lads) lads.push_back(LintLad{l.section, l.NomLAD, l.aliases});
        }
    }
    return lads;
}

// The channel problems that are not the failure itself; channels that share
// a fault (one library for several) give it once.
std::vector<const Problem *> OtherProblems(const InstallationReport &report) {
    // The set holds the locations already reported. Two channels whose problems both lie at the
    // same place give one entry, that of the earlier channel. The returned pointers refer to
    // problems held by the report, which must outlive the list.
    std::set<std::string> shown;
    // Entering the failure first keeps it out of the result, since callers show it separately.
    if (report.failure) shown.insert(report.failure->where);
    std::vector<const Problem *> problems;
    for (const ChannelView &c : report.channels) {
        if (c.problem && shown.insert(c.problem->where).second) problems.push_back(&*c.problem);
    }
    return problems;
}

// Channels the selection leaves out are not counted: they are meant unusable.
size_t UnusableChannels(const InstallationReport &report) {
    size_t unusable = 0;
    // The condition groups as (usable or not selected) ? 0 : 1, so only a selected channel that
    // cannot be used adds one.
    for (const ChannelView &c : report.channels) unusable += c.usable || !c.selected ? 0 : 1;
    return unusable;
}

// Zero here is what tells SelectionProblem that --channel matched nothing.
size_t SelectedChannels(const InstallationReport &report) {
    size_t selected = 0;
    for (const ChannelView &c : report.channels) selected += c.selected ? 1 : 0;
    return selected;
}

// A selection no channel answers: InitOrmix succeeds and no session opens.
std::optional<Problem> SelectionProblem(const InstallationReport &report,
                                        const InstallationOptions &options) {
    // Because 0 stands for any, "--channel 0:0" restricts nothing and is treated as if the option
    // had not been given.
    bool given = options.channelType != 0 || options.port != 0;
    // A configuration that did not load completely proves nothing about the selection, as the
    // matching channel may come after the point where loading stopped. The loading failure is then
    // reported alone.
    if (!given || !report.configurationLoaded || SelectedChannels(report) != 0) return std::nullopt;
    // The option itself takes the place of a section and key: a selection of 2 and 5 is reported
    // under "--channel 2:5", because no line of the configuration is at fault.
    Problem problem{
        "--channel " + std::to_string(options.channelType) + ":" + std::to_string(options.port),
        RC_CHANNEL_UNAVAILABLE, "", "", "no channel has this Tcanal and port"};
    problem.reach =
        "InitOrmix returns 0x0000 RC_OK and every session gets 0x0200 "
        "RC_CHANNEL_UNAVAILABLE";
    return problem;
}

// "2:5": a channel type and a port as InitOrmix takes them, 0 for any.
bool ParseSelection(const std::string &text, InstallationOptions *options) {
    size_t colon = text.find(':');
    uint32_t type = 0, port = 0;
    if (colon == std::string::npos || !ParseDecimal(text.substr(0, colon), 0, 255, &type) ||
        !ParseDecimal(text.substr(colon + 1), 0, 255, &port)) {
        return false;
    }
    // The options are written only once both numbers have parsed, so a refused text leaves them as
    // they were. The range limit of 255 means the narrowing casts lose nothing.
    options->channelType = static_cast<uint16_t>(type);
    options->port = static_cast<uint16_t>(port);
    return true;
}

// ------------------------------------------------------------ JSON

std::string ProblemJson(const Problem &problem) {
    return JsonObject(
        {JsonField("where", JsonString(problem.where)),
         JsonField("code", JsonString(CodeHex(problem.code))),
         JsonField("detail", JsonString(problem.detail)),
         JsonField("ownCode", problem.ownCode ? JsonString(CodeHex(*problem.ownCode)) : "null"),
         JsonField("reach", JsonString(problem.reach)),
         JsonField("text", JsonString(ProblemLine(problem)))});
}

std::string ProtocolJson(const ProtocolView &p) {
    // Without a section or a NomLib key there is no name to give, so the field becomes null. A
    // name that is present but empty stays an empty string, which keeps the two cases distinct.
    bool named = !p.sectionMissing && !p.NomLibMissing;
    std::vector<std::string> missing;
    for (const std::string &name : p.missingEntryPoints) missing.push_back(JsonString(name));
    return JsonObject({JsonField("Protocole", std::to_string(p.number)),
                       JsonField("NomLib", named ? JsonString(p.NomLib) : "null"),
                       JsonField("path", JsonString(p.path)),
                       JsonField("otherPath", JsonString(p.otherPath)),
                       JsonField("loaded", JsonBool(p.loaded)),
                       JsonField("loaderReason", JsonString(p.loaderReason)),
                       JsonField("version", JsonString(p.version)),
                       JsonField("missingEntryPoints", JsonArray(missing)),
                       JsonField("initialised", JsonBool(p.initialised))});
}

// The tree is built from the inside out: aliases, then LADs, then PADs. These vectors hold
// finished JSON, not plain text, so a string has to pass through JsonString before it is added,
// while numbers go in as their digits.
std::string ChannelJson(const InstallationReport &report, const ChannelView &c) {
    std::vector<std::string> pads;
    for (const PadView &p : c.pads) {
        std::vector<std::string> lads;
        for (const LadView &l : p.lads) {
            std::vector<std::string> aliases;
            for (const std::string &alias : l.aliases) aliases.push_back(JsonString(alias));
            lads.push_back(JsonObject({JsonField("section", JsonString(l.section)),
                                       JsonField("LAD", std::to_string(l.LAD)),
                                       JsonField("NomLAD", JsonString(l.NomLAD)),
                                       JsonField("aliases", JsonArray(aliases))}));
        }
        pads.push_back(JsonObject({JsonField("section", JsonString(p.section)),
                                   JsonField("PAD", std::to_string(p.PAD)),
                                   JsonField("lads", JsonArray(lads))}));
    }
    // A null "library" means that the report has no protocol with the channel's number. A protocol
    // that is in the report but failed to load still gives an object, with its "loaded" field
    // false.
    const ProtocolView *protocol = Protocol(report, c.Protocole);
    return JsonObject(
        {JsonField("section", JsonString(c.section)), JsonField("Tcanal", std::to_string(c.Tcanal)),
         JsonField("Index", JsonString(c.Index)), JsonField("port", std::to_string(c.port)),
         JsonField("Tconnexion", std::to_string(c.Tconnexion)),
         JsonField("Protocole", std::to_string(c.Protocole)),
         JsonField("Caracteristiques", JsonString(c.characteristics)),
         JsonField("selected", JsonBool(c.selected)), JsonField("usable", JsonBool(c.usable)),
         JsonField("sessionCode", JsonString(CodeHex(c.sessionCode))),
         JsonField("library", protocol ? ProtocolJson(*protocol) : "null"),
         JsonField("problem", c.problem ? ProblemJson(*c.problem) : "null"),
         JsonField("pads", JsonArray(pads))});
}

// The parts of the warning are given separately for programs, and "text" repeats them as the
// single line that goes to standard error in text mode.
std::string WarningJson(const Warning &w) {
    return JsonObject(
        {JsonField("section", JsonString(w.section)), JsonField("key", JsonString(w.key)),
         JsonField("line", std::to_string(w.line)), JsonField("what", JsonString(w.what)),
         JsonField("todo", JsonString(w.todo)), JsonField("text", JsonString(WarningLine(w)))});
}

// A null file means that the log is off. Unlike CallLogText, which then leaves them out, this
// object gives CallLogData and CallLogMax in either case, so its fields do not vary.
std::string CallLogJson(const InstallationReport &report) {
    return JsonObject(
        {JsonField("file", report.callLog.empty() ? "null" : JsonString(report.callLog)),
         JsonField("from",
                   JsonString(report.callLogFromVariable ? "ORMIX_CALL_LOG" : "[TRACE] CallLog")),
         JsonField("CallLogData", report.callLogData ? "1" : "0"),
         JsonField("CallLogMax", JsonNumber(report.callLogMaxKb))});
}

// ------------------------------------------------------------ the service

// Whether the installation's applications are clients of a service, and
// what a client would find at its address.
struct ServiceView {
    std::string address;  // empty: none, the library runs in-process
    // True when the address comes from ORMIX_SERVICE, false when it comes from the Address key of
    // [SERVICE].
    bool fromVariable = false;
    // Accepting the connection is not enough: this becomes true only after a complete answer with
    // the right frame mark and an acceptable length.
    bool answers = false;
    uint32_t version = 0;  // the protocol version it speaks, when it answered
};

// The view has three outcomes: an empty address, an address where no valid answer came, and an
// answer with its version. Each early return leaves the later fields at their defaults. The
// function opens a real connection, so both output forms call it once.
ServiceView InspectService(const InstallationReport &report) {
    namespace platform = ormix::platform;
    namespace wire = ormix::wire;
    ServiceView view;
    const ServiceAddress found = FindServiceAddress(report.iniPath);
    view.address = found.address;
    view.fromVariable = found.fromVariable;
    // No address means no service to try, so no connection is opened and the callers leave the
    // service out.
    if (view.address.empty()) return view;
    // A handshake as a client's: the service takes it for a client that
    // connects and goes at once.
    intptr_t connection = platform::ConnectTo(view.address.c_str());
    // There is nothing to close yet. The address stays in the view, so the output can say that it
    // does not answer.
    if (connection == platform::kNoConnection) return view;
    // The length announced in the header is the size of the Hello sent right after it. If the two
    // differed, the receiver would misjudge where the message ends.
    const wire::FrameHeader frame = {wire::kFrameMagic, uint16_t(wire::Kind::kHello), 0,
                                     sizeof(wire::Hello)};
    const wire::Hello hello = {wire::kProtocolVersion, 0, 0, platform::CurrentProcessNumber()};
    // Header and body are handed over in one call as two pieces that point at the locals above,
    // which must therefore live until SendPieces returns.
    const platform::Piece pieces[] = {{&frame, sizeof frame}, {&hello, sizeof hello}};
    wire::FrameHeader answer;
    uint8_t body[wire::kMaxHandshakeBody];
    // The order of this chain is essential. Each step runs only if the one before it succeeded, so
    // no answer is awaited after a failed send. The length is checked against the buffer before
    // the body is read, as a longer one would overrun it, and it must cover at least the four
    // bytes of the version copied below.
    if (platform::SendPieces(connection, pieces, 2) &&
        platform::ReceiveExactly(connection, &answer, sizeof answer) &&
        answer.magic == wire::kFrameMagic && answer.length >= sizeof(uint32_t) &&
        answer.length <= sizeof body &&
        platform::ReceiveExactly(connection, body, static_cast<size_t>(answer.length))) {
        view.answers = true;
        // The version is the first four bytes of the answer's body, taken in this machine's byte
        // order. Copying avoids reading a 32-bit number through a byte buffer that may not be
        // aligned for it. Any further bytes are ignored.
        std::memcpy(&view.version, body, sizeof view.version);
    }
    // A successful handshake and a failed one both pass here, so the connection is released in
    // either case.
    platform::CloseConnection(connection);
    return view;
}

// The caller must have an address to show; PrintInstallation skips the service when it is empty.
// The version is compared only after an answer was found, because until then it is merely the
// initial 0 and would be reported as a mismatch.
std::string ServiceText(const ServiceView &view) {
    std::string text = view.address + (view.fromVariable ? " (ORMIX_SERVICE)" : "") + ": ";
    if (!view.answers) return text + "does not answer (calls get RC_NOT_INITIALISED)";
    if (view.version != ormix::wire::kProtocolVersion)
        return text + "speaks protocol version " + std::to_string(view.version) +
               " (calls get RC_BAD_VERSION)";
    return text + "answers";
}

// Null stands for the library running in-process. With an address, "version" is null until the
// service has answered, so the initial 0 is not mistaken for a version it reported.
std::string ServiceJson(const ServiceView &view) {
    if (view.address.empty()) return "null";
    return JsonObject(
        {JsonField("address", JsonString(view.address)),
         JsonField("from", JsonString(view.fromVariable ? "ORMIX_SERVICE" : "[SERVICE] Address")),
         JsonField("answers", JsonBool(view.answers)),
         JsonField("version", view.answers ? std::to_string(view.version) : "null")});
}

// The arrays are prepared first and then joined into one object with a closing newline. Building
// it also contacts the service, through InspectService. The verdict arrives in two flags: "usable"
// leaves warnings aside, and "strictFailure" says whether they fail the check.
std::string CheckJson(const InstallationReport &report, const LintReport &lint,
                      const std::optional<Problem> &selection, bool usable, bool strictFailure) {
    std::vector<std::string> channels, warnings, problems, others, later;
    for (const ChannelView &c : report.channels) channels.push_back(ChannelJson(report, c));
    for (const Warning &w : lint.warnings) warnings.push_back(WarningJson(w));
    // The failure that stopped the sequence is not in this list; it stands alone under "error". A
    // selection that matched nothing is added after the channel problems, and what was found in
    // channels checked after a stop goes to "laterErrors".
    for (const Problem *p : OtherProblems(report)) problems.push_back(ProblemJson(*p));
    if (selection) problems.push_back(ProblemJson(*selection));
    for (const std::string &name : lint.otherSections) others.push_back(JsonString(name));
    for (const Problem &p : report.laterFailures) later.push_back(ProblemJson(p));
    // When the run stopped at ReadDirExe, the trace, call log and PropagErrABMAT fields are null,
    // so that unread settings do not look like configured values.
    bool loaded = report.stoppedAt != Step::ReadDirExe;
    // The paths appear in the order they were tried: the one that could not be opened, if there
    // was one, and then the one in use. The list thus has one or two entries.
    std::vector<std::string> tried;
    if (!report.firstIniPath.empty()) tried.push_back(JsonString(report.firstIniPath));
    tried.push_back(JsonString(report.iniPath));
    return JsonObject(
               {JsonField("configurationFile", JsonString(report.iniPath)),
                JsonField("configurationFilesTried", JsonArray(tried)),
                JsonField("libraryDirectory", JsonString(report.libraryDirectory)),
                JsonField("traceFile", loaded ? JsonString(report.traceFile) : "null"),
                JsonField("FreqEnreg", loaded ? std::to_string(report.freqEnreg) : "null"),
                JsonField("PropagErrABMAT", loaded ? std::to_string(report.propagErr) : "null"),
                JsonField("callLog", loaded ? CallLogJson(report) : "null"),
                JsonField("service", ServiceJson(InspectService(report))),
                JsonField("usable", JsonBool(usable)),
                JsonField("strictFailure", JsonBool(strictFailure)),
                JsonField("partial", JsonBool(!report.configurationLoaded)),
                JsonField("channels", JsonArray(channels)),
                JsonField("otherSections", JsonArray(others)),
                JsonField("warnings", JsonArray(warnings)),
                JsonField("problems", JsonArray(problems)),
                JsonField("error", report.failure ? ProblemJson(*report.failure) : "null"),
                JsonField("laterErrors", JsonArray(later))}) +
           "\n";
}

// ------------------------------------------------------------ text

void PrintInstallation(const InstallationReport &report, const LintReport &lint, bool usable,
                       std::ostream &out) {
    out << "configuration file  " << report.iniPath << "\n";
    // A first path is present when the library had to go on to another file. Showing it explains
    // why the configuration in use is not the one the reader may have edited.
    if (!report.firstIniPath.empty()) {
        out << "                    (" << report.firstIniPath
            << ", tried first, cannot be opened)\n";
    }
    out << "library directory   " << report.libraryDirectory << "\n";
    if (report.stoppedAt != Step::ReadDirExe) {
        out << "trace file          " << report.traceFile << ", FreqEnreg " << report.freqEnreg
            << (report.freqEnreg == 0
                    ? " (no periodic dump)"
                    : " (a dump every " + std::to_string(report.freqEnreg) + " s)")
            << "\n";
        out << "PropagErrABMAT      " << report.propagErr << "\n";
        out << "call log            " << CallLogText(report) << "\n";
    }
    // Shown where applications are a service's clients.
    const ServiceView service = InspectService(report);
    // The service is contacted even if loading failed, and its state does not affect the verdict:
    // a service that does not answer leaves the installation as usable as before.
    if (!service.address.empty()) out << "service             " << ServiceText(service) << "\n";
    if (!lint.otherSections.empty()) {
        out << "other sections     ";
        for (const std::string &name : lint.otherSections) out << " [" << name << "]";
        out << " (not read by the library; a protocol library may read them)\n";
    }
    bool partial = !report.configurationLoaded;
    // Only a stop while loading the channels leaves a tree to show. For an earlier stop the output
    // ends here, without the summary line, and the problem on standard error tells the rest.
    if (partial && report.stoppedAt != Step::LoadChannelConfig) return;

    size_t pads = 0, lads = 0, names = 0;
    out << "\n";
    if (partial) {
        out << "partial tree: what loading kept before it stopped at the error below\n";
    }
    // The state is chosen by the first test that holds. A partial tree overrides everything,
    // because its channels were not all loaded. "not selected" comes before "unusable", so a
    // channel left out by --channel is not presented as faulty, which agrees with
    // UnusableChannels.
    for (const ChannelView &c : report.channels) {
        out << c.section << "  Tcanal " << static_cast<unsigned>(c.Tcanal) << "  Index "
            << Quoted(c.Index) << " (port " << c.port << ")  Tconnexion " << c.Tconnexion
            << "  Protocole " << c.Protocole << "  "
            << (partial       ? "partial"
                : c.usable    ? "usable"
                : !c.selected ? "not selected"
                : c.problem   ? "unusable"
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
                // A partial tree may hold a LAD whose name did not load.
                out << "    " << l.section << "  LAD " << static_cast<unsigned>(l.LAD)
                    << (l.NomLAD.empty() ? "" : "  NomLAD " + l.NomLAD);
                if (!l.aliases.empty()) {
                    out << "  aliases";
                    for (const std::string &alias : l.aliases) out << " " << alias;
                }
                out << "\n";
                ++lads;
                // Only names that exist are counted: a LAD with a name and two aliases adds 3, and
                // one whose name is empty but has one alias adds 1.
                names += (l.NomLAD.empty() ? 0 : 1) + l.aliases.size();
            }
        }
    }
    out << "\n";
    size_t unusable = UnusableChannels(report);
    // The verdict comes from the caller and can be negative with no unusable channel. If --channel
    // matches none of three channels, all three are left out of the count, and the line begins
    // "not usable: 3 channels" with no number of unusable ones.
    out << (usable    ? "usable: "
            : partial ? "partial, not usable: "
                      : "not usable: ")
        << report.channels.size() << (report.channels.size() == 1 ? " channel" : " channels");
    if (unusable != 0 && !partial) out << " (" << unusable << " unusable)";
    out << ", " << pads << (pads == 1 ? " PAD, " : " PADs, ") << lads
        << (lads == 1 ? " LAD, " : " LADs, ") << names << (names == 1 ? " name" : " names") << "\n";
}

}  // namespace

// The work runs in a fixed order: arguments, inspection, lint, verdict, output. Nothing is
// inspected until the whole command line has been accepted, and the exit status is settled before
// the output form is chosen, so --json and --quiet cannot change it.
int RunCheck(const Arguments &args, std::ostream &out, std::ostream &err) {
    InstallationOptions options;
    bool strict = false, json = false, quiet = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kCheckHelp;
            return kExitOk;
        }
        if (arg == "--strict") {
            strict = true;
            continue;
        }
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (arg == "--quiet" || arg == "-q") {
            quiet = true;
            continue;
        }
        if (arg == "--channel") {
            // The index moves on to the option's value here, so the loop does not take "2:5" for a
            // file name. When --channel is the last argument, the bounds test ends the condition
            // before args[i] is read. If the option is repeated, the last value counts.
            if (++i == args.size() || !ParseSelection(args[i], &options)) {
                err << "ormix check: --channel takes TYPE:PORT, 0 to 255 each (0 = any)\n"
                    << kCheckUsage;
                return kExitUsage;
            }
            continue;
        }
        // A single "-" passes this test and is treated as a path, while anything longer that
        // begins with a dash is refused as an option.
        if (arg.size() > 1 && arg[0] == '-') {
            err << "ormix check: unknown option " << arg << "\n" << kCheckUsage;
            return kExitUsage;
        }
        // The stored path also serves as the mark that a file was given. The test below keeps an
        // empty path from being stored, as a second file would then go unnoticed.
        if (!options.iniPath.empty()) {
            err << "ormix check: one configuration file at most\n" << kCheckUsage;
            return kExitUsage;
        }
        if (arg.empty() || arg.size() > kLongestIniPath) {
            err << "ormix check: the library takes a configuration file path of 1 to "
                << kLongestIniPath << " characters\n";
            return kExitUsage;
        }
        options.iniPath = arg;
    }

    InstallationReport report = InspectInstallation(options);
    // The linter has its own small channel type, so only the section, Tcanal and Index are passed
    // on from the report.
    std::vector<LintChannel> channels;
    for (const ChannelView &c : report.channels) {
        channels.push_back(LintChannel{c.section, c.Tcanal, c.Index});
    }
    // The path comes from the report, not from the options, where it is empty when the default
    // file is used. The lint also runs after a failed load, with whatever channels and LADs the
    // report kept.
    LintReport lint = LintInstallation(report.iniPath, channels, LadsOf(report));
    // These warnings must join the list before strictFailure is computed below; added later, they
    // would be printed but would not fail a --strict check.
    lint.warnings.insert(lint.warnings.end(), report.outputWarnings.begin(),
                         report.outputWarnings.end());
    std::optional<Problem> selection = SelectionProblem(report, options);
    // A selection that matches nothing has to be tested separately: the library's result may be
    // RC_OK and the count of unusable channels 0, yet no session could open.
    bool usable = report.result == RC_OK && UnusableChannels(report) == 0 && !selection;
    // Warnings stay apart from usability. With one warning and no problem, the installation is
    // still called usable and the check succeeds; with --strict the same run says "usable" but
    // ends in failure.
    bool strictFailure = strict && !lint.warnings.empty();
    int exit = usable && !strictFailure ? kExitOk : kExitFailure;
    // The document already holds the problems and warnings, so the function returns before
    // anything goes to standard error. This also means that --quiet has no effect together with
    // --json.
    if (json) {
        out << CheckJson(report, lint, selection, usable, strictFailure);
        return exit;
    }
    // With --quiet the service is not contacted either, since InspectService is called from within
    // PrintInstallation.
    if (!quiet) PrintInstallation(report, lint, usable, out);

    // The failure of the sequence first, then the other unusable channels,
    // then what the library reads without a word.
    if (report.failure) PrintProblem(*report.failure, err);
    // These come from channels after the one where loading stopped, so they follow the failure
    // that stopped it.
    for (const Problem &problem : report.laterFailures) PrintProblem(problem, err);
    for (const Problem *problem : OtherProblems(report)) PrintProblem(*problem, err);
    if (selection) PrintProblem(*selection, err);
    // This is the last resort for a bad result that none of the lists above explains, so that the
    // exit status does not come without a word.
    if (!usable && !report.failure && UnusableChannels(report) == 0 && !selection) {
        err << "the installation is not usable\n";
    }
    for (const Warning &warning : lint.warnings) err << WarningLine(warning) << "\n";
    // An installation can be reported usable and still fail here, so the closing line names the
    // warnings as the cause. It comes after them, with their number: "1 warning" or "2 warnings".
    if (strictFailure) {
        err << "ormix check: " << lint.warnings.size()
            << (lint.warnings.size() == 1 ? " warning" : " warnings")
            << ", which fail the check with --strict\n";
    }
    return exit;
}

}  // namespace ormix_tool
