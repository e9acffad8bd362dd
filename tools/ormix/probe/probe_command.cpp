// ormix probe LIB: a protocol library checked against what the manager
// expects of it. The library's calls run in a child process (probe_session),
// which reports each rule; this side keeps the time limit, notices a child
// that crashed or hangs, and prints the rules.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "core/library_state.h"
#include "output/json.h"
#include "output/text.h"
#include "platform/platform.h"
#include "probe/session.h"
#include "protocol/loading.h"
#include "sandbox/child.h"
#include "tree/records.h"

namespace ormix_tool {

namespace {

namespace platform = ormix::platform;
namespace sandbox = ormix::sandbox;
namespace fs = std::filesystem;

const char kProbeUsage[] =
    "usage: ormix probe LIB [--ini FILE] [--channel TYPE:PORT[:PAD]] [--timeout SECONDS] "
    "[--json]\n";

// Limits and defaults appear here as plain text: the 10 seconds, the 8 threads, the area sizes and
// the ranges of --channel are not taken from the constants, so a change to one of them has to be
// repeated here.
const char kProbeHelp[] =
    "usage: ormix probe LIB [--ini FILE] [--channel TYPE:PORT[:PAD]] [--timeout SECONDS] "
    "[--json]\n"
    "\n"
    "Checks the protocol library LIB against what the manager expects of it, and\n"
    "prints one line per rule: PASS|FAIL rule: what was seen.\n"
    "  load      LIB loads as the manager loads a library (the file must open for\n"
    "            reading, no w16 or W16 in its path, the 64-bit name W32.dll ->\n"
    "            W64.dll tried next on x64); when it does not, the loader's reason\n"
    "  exports   the nine entry points, by name\n"
    "  identify, version   ProIdentify on a 112-byte record between unreadable\n"
    "            pages; the version at bytes 102 to 105, four digits MMmm\n"
    "  init      ProInit(protocol, the INI file, 0)\n"
    "  connect   ProConnect with the channel's 30 characteristics bytes\n"
    "  exchange-0, exchange-1, exchange-1000, exchange-capacity-0\n"
    "            ProExchange with commands of 0, 1 and 1000 bytes and an answer\n"
    "            area of 1024 bytes, then of 0 bytes, each ending at an unreadable\n"
    "            page: no write outside it, an answer length within its capacity\n"
    "  capacity-command-1, capacity-command, capacity-command+1,\n"
    "  capacity-answer-1, capacity-answer, capacity-answer+1\n"
    "            a 16-byte command into areas one byte below, at and one byte above\n"
    "            the command's length and the library's own answer length; a\n"
    "            failure that leaves the answer length at the capacity fails\n"
    "  exclusivity, disconnect   ProSetExclusivity / ProReleaseExclusivity with\n"
    "            the manager's arguments (PAD 0 goes as the channel type),\n"
    "            ProDisconnect\n"
    "  threads   exchanges from 8 threads at once on 8 channels: each answer as\n"
    "            the same exchange gave alone\n"
    "  termin, unload   ProTermin, then the library unloaded\n"
    "  time ...  min, median and max time of each entry point called\n"
    "A failure code that reads as one of the manager's own codes fails its rule.\n"
    "\n"
    "The library runs in a child process: a crash or a call that does not return\n"
    "within the time limit (--timeout, 10 s by default, for each call) fails the\n"
    "rule of that call, with the signal or exception and the step; a fresh child\n"
    "then checks the rules after it (an entry point that hangs twice stops the\n"
    "probe). The last line counts every rule. What the library prints to\n"
    "standard output goes to standard error.\n"
    "\n"
    "--ini FILE  the file ProInit receives; the protocol is the one whose NomLib is\n"
    "            LIB's file name there (else 1), the channel and characteristics\n"
    "            the first channel of that protocol. Without it the probe writes a\n"
    "            temporary one: protocol 1 on the 8 channels it uses.\n"
    "--channel TYPE:PORT[:PAD]  the channel type (1 to 255), port (1 to 63) and PAD\n"
    "            (0 to 255, default 0) of the contract session; the threads use\n"
    "            this port and the 7 that follow it. Default 1:1:0.\n"
    "--json      one JSON document instead of the lines\n"
    "\n"
    "Exit status: 0 when every rule passes, 1 when one fails, 2 for a wrong\n"
    "command line.\n";

constexpr uint32_t kDefaultTimeoutSeconds = 10;
constexpr uint32_t kLongestTimeoutSeconds = 3600;
// Upper end both of the search through the ProtocoleN sections and of what --protocol accepts; the
// search starts at 0.
constexpr uint32_t kHighestProtocol = 99;
constexpr uint32_t kChannelSections = 255;

// What the command line asked for, together with the plan that a child carries out. Supervise adds
// to plan.skip between children, so each new child knows the rules that ended the ones before it.
struct ProbeCommand {
    ProbePlan plan;
    bool iniGiven = false;
    // When set, the INI file supplies only the protocol and the characteristics; type, port and
    // PAD stay as the command line gave them.
    bool channelGiven = false;
    bool json = false;
    bool child = false;  // the run that makes the calls (Windows)
    uint32_t timeoutSeconds = kDefaultTimeoutSeconds;
    std::string characteristicsHex;  // passed to the Windows child
};

// Splits at the first two colons and converts each part with its own range. The plan is written
// only after every part has been accepted, so a refused text leaves it as it was. "3:12:4" gives
// type 3, port 12 and PAD 4; "3:12" gives PAD 0.
bool ParseChannel(const std::string &text, ProbePlan *plan) {
    size_t first = text.find(':');
    if (first == std::string::npos) return false;
    size_t second = text.find(':', first + 1);
    uint32_t type = 0, port = 0, pad = 0;
    // With "3:12:4" the colons are at 1 and 4, so the port text has 4 - 1 - 1 = 2 characters;
    // without a second colon it runs to the end.
    std::string portText = text.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!ParseDecimal(text.substr(0, first), 1, 255, &type) ||
        !ParseDecimal(portText, 1, 63, &port)) {
        return false;
    }
    if (second != std::string::npos && !ParseDecimal(text.substr(second + 1), 0, 255, &pad)) {
        return false;
    }
    plan->channelType = static_cast<uint8_t>(type);
    plan->port = static_cast<uint8_t>(port);
    plan->pad = static_cast<uint8_t>(pad);
    return true;
}

// Reads back what HexBytes wrote into the child's arguments, which is why only upper-case digits
// count. The length must match exactly: 30 bytes need 60 characters. On a bad digit the bytes
// before it have already been stored, so the caller has to give up on false.
bool ParseHexBytes(const std::string &text, uint8_t *bytes, size_t count) {
    if (text.size() != 2 * count) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < count; ++i) {
        int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Cuts at the last '/' or platform separator, whichever comes later: "libs/W32.dll" gives
// "W32.dll". A path without either is returned whole.
std::string FileName(const std::string &path) {
    size_t cut = path.find_last_of(std::string("/") + platform::PathSeparator());
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string IniText(const std::string &section, const char *key, const std::string &ini) {
    char value[256];
    platform::IniReadString(section.c_str(), key, "", value, sizeof value, ini.c_str());
    return value;
}

// The channel's 30 bytes as channel initialisation stores them: the first
// 30 characters of Caracteristiques, none for a value starting with '?'.
void StoreCharacteristics(const std::string &text, ProbePlan *plan) {
    // Clearing first leaves zeros behind a short value: "9600,8,N,1" fills 10 bytes and the other
    // 20 stay 0. A longer value is cut, and no terminator is stored.
    std::memset(plan->characteristics, 0, kCharacteristicsBytes);
    if (text.empty() || text[0] == '?') return;
    std::memcpy(plan->characteristics, text.data(), std::min(text.size(), kCharacteristicsBytes));
}

// What the given INI file says of LIB: its protocol number, and the first
// channel of that protocol (or the channel asked for).
void PlanFromIni(ProbeCommand *command) {
    ProbePlan &plan = command->plan;
    const std::string &ini = plan.iniPath;
    // Every read below lies between this and IniEndBatch, so the loops leave with break; a return
    // in between would leave the batch open.
    platform::IniBeginBatch(ini.c_str());
    std::string name = FileName(plan.library);
    char value[ormix::kPathCapacity];
    std::snprintf(value, sizeof value, "%s", name.c_str());
    ormix::Apply64BitNameRule(value);
    std::string otherName = value;
    // The lowest-numbered section that names the library under either spelling wins. When none
    // does, plan.protocol keeps the value it had.
    for (uint32_t p = 0; p <= kHighestProtocol; ++p) {
        std::string nomLib = IniText("Protocole" + std::to_string(p), "NomLib", ini);
        if (!nomLib.empty() && (nomLib == name || nomLib == otherName)) {
            plan.protocol = static_cast<uint16_t>(p);
            break;
        }
    }
    for (uint32_t c = 1; c <= kChannelSections; ++c) {
        std::string section = "Canal" + std::to_string(c);
        // The default of -1 equals no protocol number, so a section without a Protocole value is
        // passed over.
        int32_t protocol = platform::IniReadInt(section.c_str(), "Protocole", -1, ini.c_str());
        if (protocol != plan.protocol) continue;
        uint8_t type =
            static_cast<uint8_t>(platform::IniReadInt(section.c_str(), "Tcanal", 0, ini.c_str()));
        uint8_t port =
            static_cast<uint8_t>(ormix::IndexDecimalValue(IniText(section, "Index", ini).c_str()));
        // With --channel, only a section with the same type and port may supply the
        // characteristics. When there is none, the plan's characteristics stay unchanged.
        if (command->channelGiven && (type != plan.channelType || port != plan.port)) continue;
        if (!command->channelGiven) {
            if (type == 0 || port == 0 || port > 63) continue;  // a channel the manager refuses
            plan.channelType = type;
            plan.port = port;
            plan.pad = static_cast<uint8_t>(
                platform::IniReadInt((section + ".PAD1").c_str(), "PAD", 0, ini.c_str()));
        }
        StoreCharacteristics(IniText(section, "Caracteristiques", ini), &plan);
        break;
    }
    platform::IniEndBatch();
}

// A temporary installation for ProInit: protocol 1 served by LIB on the
// probe's 8 channels, one PAD and one LAD each.
bool WriteTemporaryIni(const fs::path &directory, ProbePlan *plan) {
    // Builds the whole file in memory first, then writes it in one go. NomLib's section and the
    // channels' Protocole both use plan->protocol, which ties the channels to this library.
    std::string text = "; written by ormix probe\n[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" +
                       std::to_string(kProbeThreads) + "\n[Protocole" +
                       std::to_string(plan->protocol) + "]\nNomLib=" + FileName(plan->library) +
                       "\n";
    for (uint32_t n = 0; n < kProbeThreads; ++n) {
        std::string section = "Canal" + std::to_string(n + 1);
        // The ports come from ProbeThreadPort, as in the threads rule, so every port a thread
        // connects on has a channel in the file.
        text += "[" + section + "]\nTcanal=" + std::to_string(plan->channelType) +
                "\nIndex=" + std::to_string(ProbeThreadPort(plan->port, n)) +
                "\nProtocole=" + std::to_string(plan->protocol) +
                "\nNbPAD=1\nCaracteristiques=9600,8,N,1\n[" + section +
                ".PAD1]\nPAD=" + std::to_string(plan->pad) + "\nNbLAD=1\n[" + section +
                ".PAD1.LAD1]\nLAD=1\nNomLAD=PROBE" + std::to_string(n + 1) + "\n";
    }
    // Same text as Caracteristiques above: ProConnect then receives what the INI file says of the
    // channel.
    StoreCharacteristics("9600,8,N,1", plan);
    fs::path file = directory / "ormix.ini";
    std::FILE *out = std::fopen(file.string().c_str(), "wb");
    if (out == nullptr) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose stands first so that the file is closed even after a failed write. Its own failure
    // counts as well, since buffered data may be written out only then.
    written = std::fclose(out) == 0 && written;
    plan->iniPath = file.string();
    return written;
}

// Tries up to 16 random names under the system's temporary directory. The result is set only on
// success, and RunProbe takes a non-empty path to mean that there is something to remove.
bool MakeTemporaryDirectory(fs::path *directory) {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) return false;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, "ormix-probe-%08x%08x", random(), random());
        // create_directory returns false for a directory that already exists, so the probe does
        // not adopt, and later delete, one it did not make.
        if (fs::create_directory(base / name, error)) {
            *directory = base / name;
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------- the report

struct RuleOutcome {
    std::string rule;
    bool pass;
    std::string seen;
};

// Splits one report line at its tabs. Even an empty line gives one empty field, so the caller may
// look at the first field without a test.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Gathers the outcomes of all the children into one result. Text lines go out as the outcomes
// arrive; a JSON document can only be written in Finish, once everything is known. Each rule ends
// up in at most one of the two lists, because both Add and Skip go through reported_.
class Report {
   public:
    Report(bool json, std::ostream &out) : json_(json), out_(out) {}

    // A rule's first outcome counts: a later child makes the earlier calls
    // again and reports them again.
    void Add(const std::string &rule, bool pass, const std::string &seen) {
        if (!reported_.insert(rule).second) return;
        outcomes_.push_back({rule, pass, seen});
        if (!json_) {
            out_ << (pass ? "PASS " : "FAIL ") << rule << ": " << seen << "\n";
            // The next call may take the whole time limit, so what is known is shown now.
            out_.flush();
        }
    }
    // Prints nothing yet: Finish puts neighbouring rules with the same reason on one line. A rule
    // that already has an outcome keeps it.
    void Skip(const std::string &rule, const std::string &why) {
        if (reported_.insert(rule).second) unchecked_.push_back({rule, false, why});
    }
    bool Has(const std::string &rule) const { return reported_.count(rule) != 0; }
    // An empty report and a report with unchecked rules both count as not passed, so a probe that
    // stopped early cannot pass.
    bool AllPassed() const {
        for (const RuleOutcome &o : outcomes_) {
            if (!o.pass) return false;
        }
        return !outcomes_.empty() && unchecked_.empty();
    }
    void Finish(const ProbePlan &plan) {
        size_t failed = 0;
        for (const RuleOutcome &o : outcomes_) failed += o.pass ? 0 : 1;
        if (!json_) {
            // Rules left unchecked for the same reason go on one line.
            for (size_t i = 0; i < unchecked_.size();) {
                std::string rules;
                size_t j = i;
                for (; j < unchecked_.size() && unchecked_[j].seen == unchecked_[i].seen; ++j) {
                    rules += (j == i ? "" : ", ") + unchecked_[j].rule;
                }
                out_ << "not checked (" << unchecked_[i].seen << "): " << rules << "\n";
                i = j;
            }
            // Every rule is counted, checked or not.
            size_t rules = outcomes_.size() + unchecked_.size();
            if (failed == 0 && unchecked_.empty()) {
                out_ << "every rule passed (" << rules << " rules)\n";
            } else {
                // With 5 outcomes of which 1 failed, and 16 rules unchecked, this reads "1 of 21
                // rules failed, 4 passed, 16 not checked".
                out_ << failed << " of " << rules << " rules failed, " << outcomes_.size() - failed
                     << " passed, " << unchecked_.size() << " not checked\n";
            }
            return;
        }
        std::vector<std::string> rules, notChecked;
        for (const RuleOutcome &o : outcomes_) {
            rules.push_back(JsonObject({JsonField("rule", JsonString(o.rule)),
                                        JsonField("result", o.pass ? "\"PASS\"" : "\"FAIL\""),
                                        JsonField("seen", JsonString(o.seen))}));
        }
        for (const RuleOutcome &o : unchecked_) {
            notChecked.push_back(JsonObject(
                {JsonField("rule", JsonString(o.rule)), JsonField("why", JsonString(o.seen))}));
        }
        out_ << JsonObject({JsonField("library", JsonString(plan.library)),
                            JsonField("ini", JsonString(plan.iniPath)),
                            JsonField("protocol", JsonNumber(plan.protocol)),
                            JsonField("channel",
                                      JsonObject({JsonField("type", JsonNumber(plan.channelType)),
                                                  JsonField("port", JsonNumber(plan.port)),
                                                  JsonField("pad", JsonNumber(plan.pad))})),
                            JsonField("rules", JsonArray(rules)),
                            JsonField("notChecked", JsonArray(notChecked)),
                            JsonField("passed", JsonBool(AllPassed()))})
             << "\n";
    }

   private:
    bool json_;
    std::ostream &out_;
    std::vector<RuleOutcome> outcomes_;
    std::vector<RuleOutcome> unchecked_;
    std::set<std::string> reported_;
};

// The child's body where a child can run a function directly; the context is the ProbeCommand. The
// Windows child starts from ChildArguments instead and reaches the same RunProbeSession through
// RunProbe.
int RunSessionInChild(void *context) {
    return RunProbeSession(static_cast<ProbeCommand *>(context)->plan);
}

// "exchange-0,threads" (rule names hold no comma).
std::string SkipList(const std::set<std::string> &skip) {
    std::string list;
    for (const std::string &rule : skip) list += (list.empty() ? "" : ",") + rule;
    return list;
}

// What the Windows child is given to make the same calls.
std::vector<std::string> ChildArguments(const ProbeCommand &command) {
    const ProbePlan &plan = command.plan;
    // --child has to come before --protocol, --characteristics and --skip, because RunProbe knows
    // those only once --child has been seen. The INI path, protocol and channel are passed as
    // already settled, so the child searches for nothing itself. --json and --timeout concern the
    // parent and are not passed.
    std::vector<std::string> arguments = {"probe",
                                          "--child",
                                          plan.library,
                                          "--ini",
                                          plan.iniPath,
                                          "--protocol",
                                          std::to_string(plan.protocol),
                                          "--channel",
                                          std::to_string(plan.channelType) + ":" +
                                              std::to_string(plan.port) + ":" +
                                              std::to_string(plan.pad),
                                          "--characteristics",
                                          HexBytes(plan.characteristics, kCharacteristicsBytes)};
    if (!plan.skip.empty()) arguments.insert(arguments.end(), {"--skip", SkipList(plan.skip)});
    return arguments;
}

// What one child reported, and how it ended.
struct ChildRun {
    bool started = false;
    bool complete = false;  // it reported every rule it ran
    bool timedOut = false;
    std::string rule, step;  // where it was last
    std::string ended;       // how it ended, when it did not complete
};

// Runs one child from start to end and feeds its report lines to the report as they come in. Line
// kinds are S (a step begins), R (an outcome), N (not checked), F (a fault) and E (everything
// reported). The result says where the child was when it ended, which Supervise turns into a
// failed rule.
ChildRun RunOneChild(ProbeCommand &command, Report *report) {
    const ProbePlan &plan = command.plan;
    ChildRun run;
    // Starting values for a child that ends before its first S line: its end is then charged to
    // the load.
    run.rule = "load";
    run.step = "loading " + plan.library;
    std::vector<std::string> arguments = ChildArguments(command);
    std::vector<const char *> argv;
    // argv points into the strings of arguments, so that vector must stay unchanged until the
    // child has started.
    for (const std::string &a : arguments) argv.push_back(a.c_str());
    sandbox::ChildStart start;
    start.body = RunSessionInChild;
    start.context = &command;
    start.arguments = argv.data();
    start.count = argv.size();
    start.report = true;
    sandbox::ChildProcess child;
    if (!sandbox::StartChild(start, &child)) return run;
    run.started = true;

    std::string pending, fault;
    char buffer[4096];
    // Given anew to every read, so any output from the child restarts the clock.
    uint32_t limitMs = command.timeoutSeconds * 1000;
    for (;;) {
        size_t received = 0;
        sandbox::ChildRead read =
            sandbox::ReadChildReport(&child, buffer, sizeof buffer, &received, limitMs);
        if (read == sandbox::ChildRead::kTimedOut) {
            run.timedOut = true;
            break;
        }
        if (read == sandbox::ChildRead::kEnded) break;
        // A read may stop in the middle of a line. Only text up to a line end is taken out; the
        // rest waits in pending for the next read.
        pending.append(buffer, received);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::vector<std::string> f = Fields(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (f[0] == "S" && f.size() >= 3) {
                run.rule = f[1];
                run.step = f[2];
            } else if (f[0] == "R" && f.size() >= 4) {
                report->Add(f[2], f[1] == "PASS", f[3]);
            } else if (f[0] == "N" && f.size() >= 3) {
                report->Skip(f[1], f[2]);
            } else if (f[0] == "F" && f.size() >= 2) {
                // Kept until the child has ended; below it takes the place of the general text
                // about that end.
                fault = f[1];
            } else if (f[0] == "E") {
                run.complete = true;
            }
        }
    }
    // A child that has gone silent is ended now; one that closed its stream
    // has as long again to end by itself.
    sandbox::ChildEnd end;
    sandbox::FinishChild(&child, run.timedOut ? 0 : limitMs, &end);
    // A child that closed its stream but did not end within the limit counts as hanging too.
    run.timedOut = run.timedOut || !end.finished;
    // The order matters: a child ended by the probe is a time-out whatever its end looks like, and
    // only then is a crash told from a plain exit. The last case covers a library that ends the
    // process itself.
    if (run.timedOut) {
        run.ended = "no answer within " + std::to_string(command.timeoutSeconds) + " s in " +
                    run.step + " (the probe ended it)";
    } else if (!run.complete && (end.crashed || !fault.empty())) {
        run.ended =
            "the library crashed in " + run.step + ": " + (fault.empty() ? end.text : fault);
    } else if (!run.complete) {
        run.ended = std::string("the process ended (") + end.text + ") in " + run.step;
    }
    return run;
}

// Starts children one after another until one gets through all the rules, then prints the result.
// A child that ends early has its current rule failed, and that rule goes into plan.skip before
// the next child. plan refers into command, so what is added there is seen through both.
int Supervise(ProbeCommand &command, std::ostream &out, std::ostream &err) {
    const ProbePlan &plan = command.plan;
    if (!command.json) {
        out << "library   " << plan.library << "\n"
            << "INI       " << plan.iniPath << (command.iniGiven ? "" : " (written for the probe)")
            << "\n"
            << "protocol  " << plan.protocol << "; channel type "
            << static_cast<unsigned>(plan.channelType) << ", port "
            << static_cast<unsigned>(plan.port) << ", PAD " << static_cast<unsigned>(plan.pad)
            << "; the threads use " << ProbeThreadPortsText(plan.port) << "\n\n";
        out.flush();
    }
    // A rule whose calls crash or hang ends its child; a fresh child then
    // checks the rules after it, leaving out every rule that ended one.
    Report report(command.json, out);
    bool complete = false;
    std::string stoppedAt;
    // Each hang costs the whole time limit: an entry point that hangs twice
    // is taken to hang in every rule left.
    std::set<std::string> hung;
    // Each round that goes on has added a new rule to the skip set, so one child per rule and a
    // last one for a full run are enough: 21 rules, at most 22 children.
    for (size_t children = 0; children <= ProbeRules().size() && !complete; ++children) {
        ChildRun run = RunOneChild(command, &report);
        if (!run.started) {
            err << "ormix probe: cannot start the child process that makes the library's calls\n";
            return kExitFailure;
        }
        complete = run.complete;
        if (complete) break;
        report.Add(run.rule, false, run.ended);
        stoppedAt = run.rule;
        // Nothing is checked without the library, and a rule already left
        // out that stops a child again would not move the probe on.
        if (run.rule == "load" || run.rule == "exports" || command.plan.skip.count(run.rule)) break;
        if (run.timedOut) {
            // For a direct call the step starts with the entry point: "ProExchange(1, 1, 0, ..."
            // is cut at the bracket to "ProExchange", so hangs in different exchange rules count
            // together.
            std::string entryPoint = run.step.substr(0, run.step.find_first_of("( "));
            if (!hung.insert(entryPoint).second) {
                stoppedAt += ", where " + entryPoint + " hung a second time";
                break;
            }
        }
        command.plan.skip.insert(run.rule);
    }
    if (!complete) {
        // Rules that no child got to are listed as unchecked, so that the totals cover them too.
        for (const std::string &r : ProbeRules()) {
            if (!report.Has(r)) report.Skip(r, "the probe stopped at " + stoppedAt);
        }
    }
    report.Finish(plan);
    // Unchecked rules and an incomplete probe both lead to the failure status, even if no rule
    // failed.
    return report.AllPassed() && complete ? kExitOk : kExitFailure;
}

int Usage(std::ostream &err, const std::string &problem) {
    err << "ormix probe: " << problem << "\n" << kProbeUsage;
    return kExitUsage;
}

}  // namespace

// Reads the options, settles the plan and hands over to Supervise, or in the child straight to
// RunProbeSession. Options are taken in the order given; repeating one replaces its value, except
// for --skip, which adds names.
int RunProbe(const Arguments &args, std::ostream &out, std::ostream &err) {
    ProbeCommand command;
    bool protocolGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Takes the next argument as the option's value and moves i past it; false when the option
        // stands last.
        auto value = [&](std::string *into) {
            if (i + 1 >= args.size()) return false;
            *into = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            out << kProbeHelp;
            return kExitOk;
        } else if (arg == "--json") {
            command.json = true;
        } else if (arg == "--child") {
            command.child = true;
        } else if (arg == "--ini") {
            if (!value(&command.plan.iniPath) || command.plan.iniPath.empty() ||
                command.plan.iniPath.size() >= ormix::kPathCapacity) {
                return Usage(err, "--ini takes a file path of 1 to 259 characters");
            }
            command.iniGiven = true;
        } else if (arg == "--channel") {
            if (!value(&text) || !ParseChannel(text, &command.plan)) {
                return Usage(err, "--channel takes TYPE:PORT[:PAD]: 1 to 255, 1 to 63, 0 to 255");
            }
            command.channelGiven = true;
        } else if (arg == "--timeout") {
            if (!value(&text) ||
                !ParseDecimal(text, 1, kLongestTimeoutSeconds, &command.timeoutSeconds)) {
                return Usage(err, "--timeout takes 1 to 3600 seconds");
            }
        } else if (arg == "--protocol" && command.child) {
            uint32_t protocol = 0;
            if (!value(&text) || !ParseDecimal(text, 0, kHighestProtocol, &protocol)) {
                return Usage(err, "--protocol takes 0 to 99");
            }
            command.plan.protocol = static_cast<uint16_t>(protocol);
            protocolGiven = true;
        } else if (arg == "--characteristics" && command.child) {
            if (!value(&text) ||
                !ParseHexBytes(text, command.plan.characteristics, kCharacteristicsBytes)) {
                return Usage(err, "--characteristics takes 30 bytes in hexadecimal");
            }
        } else if (arg == "--skip" && command.child) {
            if (!value(&text)) return Usage(err, "--skip takes rule names");
            // An empty name between two commas is dropped. After the last name, start is one past
            // the end and the loop stops.
            for (size_t start = 0; start < text.size();) {
                size_t comma = text.find(',', start);
                if (comma == std::string::npos) comma = text.size();
                if (comma > start) command.plan.skip.insert(text.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(err, "unknown option " + arg);
        } else if (!command.plan.library.empty()) {
            return Usage(err, "one library at a time");
        } else {
            command.plan.library = arg;
        }
    }
    if (command.plan.library.empty()) return Usage(err, "which library? LIB is missing");

    if (command.child) {
        // This program run again by the probe on Windows: the calls happen here.
        if (!sandbox::IsReportingChild() || !command.iniGiven || !protocolGiven) {
            return Usage(err, "--child is the probe's own");
        }
        return RunProbeSession(command.plan);
    }

    fs::path temporary;
    if (command.iniGiven) {
        if (!platform::CanOpenForReading(command.plan.iniPath.c_str())) {
            err << "ormix probe: cannot read " << command.plan.iniPath << "\n";
            return kExitFailure;
        }
        PlanFromIni(&command);
    } else if (!MakeTemporaryDirectory(&temporary) ||
               !WriteTemporaryIni(temporary, &command.plan)) {
        err << "ormix probe: cannot write a temporary INI file\n";
        if (!temporary.empty()) fs::remove_all(temporary);
        return kExitFailure;
    }
    int status = Supervise(command, out, err);
    // Removed only after the last child, as ProInit receives the INI file in this directory. The
    // path is empty when --ini was given, so the user's file is left alone.
    if (!temporary.empty()) {
        std::error_code ignored;
        // This form does not throw; a directory that cannot be removed must not change the probe's
        // result.
        fs::remove_all(temporary, ignored);
    }
    return status;
}

}  // namespace ormix_tool
