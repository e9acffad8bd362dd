// The protocol library probe's calls, made in the child: the library is
// loaded as the manager loads it and driven through one contract session,
// every area it is handed ending at an unreadable page so that a step out
// of bounds ends the child with a line that says where.
#include "probe/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/library_state.h"
#include "core/return_codes.h"
#include "output/text.h"
#include "platform/platform.h"
#include "protocol/loading.h"
#include "protocol_library/protocol_library.h"
#include "sandbox/child.h"
#include "sandbox/guard_pages.h"

namespace ormix_tool {

namespace {

using namespace ormix;
namespace platform = ormix::platform;

constexpr uint32_t kAnswerCapacity = 1024;
constexpr uint32_t kThreadExchanges = 50;
constexpr uint32_t kThreadCommandLength = 16;
constexpr uint32_t kThreadAnswerCapacity = 256;
// The command of the answer area's edges.
constexpr uint32_t kEdgeCommandLength = 16;

// The rules left out in this child (set by RunProbeSession).
const std::set<std::string> *g_skip = nullptr;
// A skipped rule is one whose calls ended an earlier child. Its failure is already in the parent's
// report, so it is left out here without a line of its own.
bool Skipped(const std::string &rule) {
    return g_skip != nullptr && g_skip->count(rule) != 0;
}

// ------------------------------------------------------------- reporting

// Texts go on one line of one field.
std::string Field(const std::string &text) {
    // Tabs separate the fields and a line feed ends the line, so either inside a text would make
    // the parent read the wrong fields. Each is replaced by one space, and the length stays the
    // same.
    std::string out;
    for (char c : text) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

void Send(const std::string &line) {
    sandbox::WriteChildReport(line.data(), line.size());
}

// Must be sent before the calls it describes: if the child crashes or hangs, the parent charges
// the rule and quotes the step it received last. Each line also restarts the parent's time limit.
void Step(const std::string &rule, const std::string &step) {
    Send("S\t" + Field(rule) + "\t" + Field(step) + "\n");
}

// Counts failed and unchecked rules alike; it only decides the child's exit status, while the
// parent judges by the lines.
struct Tally {
    uint32_t failed = 0;
};

void Rule(Tally *tally, bool pass, const std::string &rule, const std::string &seen) {
    if (!pass) ++tally->failed;
    Send(std::string("R\t") + (pass ? "PASS" : "FAIL") + "\t" + Field(rule) + "\t" + Field(seen) +
         "\n");
}

// Rules that cannot be checked after an earlier failure: they do not pass.
void NotChecked(Tally *tally, const std::vector<std::string> &rules, const std::string &why) {
    // Each rule gets its own line, and the parent keeps the first word on a rule: one that already
    // has an outcome from an earlier child is not overwritten.
    for (const std::string &rule : rules) {
        ++tally->failed;
        Send("N\t" + Field(rule) + "\t" + Field(why) + "\n");
    }
}

// A code as a caller of the manager would read it.
std::string CodeSeen(uint16_t code) {
    const char *name = ReturnCodeName(code);
    if (code == 0 || name == nullptr) return CodeHex(code);
    return CodeHex(code) + " (" + name + " to the manager's callers)";
}

// A failure code that callers would take for one of the manager's own.
bool ReadsAsManagerCode(uint16_t code) {
    return code != 0 && ReturnCodeName(code) != nullptr;
}

// The code must have passed ReadsAsManagerCode: the name is added to the text without a test for
// null.
std::string ManagerCodeAdvice(uint16_t code) {
    return "returned " + CodeHex(code) + ", which callers cannot tell from the manager's " +
           ReturnCodeName(code) + "; a library's own codes belong in 0x7000 to 0x7FFF";
}

// -------------------------------------------------------------- timings

using Clock = std::chrono::steady_clock;

// Shared by the threads of the threads rule, hence the lock. The key is the entry point's name
// exactly as in kEntryPointNames, or ReportTimings would not find the samples.
struct Timings {
    std::mutex lock;
    std::map<std::string, std::vector<uint64_t>> nanoseconds;
};
Timings g_timings;

// Runs one library call and keeps its duration under the entry point's name. The lock is taken
// only after the call, so calls from several threads still overlap and waiting for the lock is not
// measured. A call that does not return leaves no sample. The callable must return a value,
// because the result is stored before it is passed on.
template <typename Call>
auto Timed(const char *entryPoint, Call call) -> decltype(call()) {
    Clock::time_point start = Clock::now();
    auto result = call();
    uint64_t spent = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    std::lock_guard<std::mutex> hold(g_timings.lock);
    g_timings.nanoseconds[entryPoint].push_back(spent);
    return result;
}

// Switches unit at 1000: 999 stays "999 ns", 1500 becomes "1.5 us". Longer times stay in
// microseconds.
std::string Duration(uint64_t nanoseconds) {
    char text[32];
    if (nanoseconds < 1000) {
        std::snprintf(text, sizeof text, "%u ns", static_cast<unsigned>(nanoseconds));
    } else {
        std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(nanoseconds) / 1000.0);
    }
    return text;
}

// ---------------------------------------------------------- the library

struct EntryPoints {
    // The pointers in this struct are usable only while the library is loaded and, but for
    // identify, only after ResolveEntryPoints returned true.
    ProInitFn init;
    ProTerminFn termin;
    ProGetStatusFn getStatus;
    ProIdentifyFn identify;
    ProExchangeFn exchange;
    ProSetExclusivityFn setExclusivity;
    ProReleaseExclusivityFn releaseExclusivity;
    ProConnectFn connect;
    ProDisconnectFn disconnect;
};

// LIB split as the manager composes it: a directory (with its separator)
// and the file name that NomLib would hold.
void SplitLibraryPath(const std::string &library, std::string *directory, std::string *name) {
    // Either separator counts: "libs/W32.dll" gives "libs/" and "W32.dll". A bare file name gets
    // the current directory, written "./" where the separator is '/'.
    size_t cut = library.find_last_of(std::string("/") + platform::PathSeparator());
    if (cut == std::string::npos) {
        *directory = std::string(".") + platform::PathSeparator();
        *name = library;
    } else {
        *directory = library.substr(0, cut + 1);
        *name = library.substr(cut + 1);
    }
}

// Loads through LoadNamedProtocolLibrary, which is handed only the file name; the directory goes
// in through the LibraryDirectory global, which is therefore set first. Returns null after
// reporting why the load failed; otherwise the caller has to free the library.
void *LoadAsTheManager(const ProbePlan &plan, Tally *tally) {
    Step("load", "loading " + plan.library);
    std::string directory, name;
    SplitLibraryPath(plan.library, &directory, &name);
    // Checked before the copies below, as snprintf would cut a longer text silently and another
    // file might be tried.
    if (directory.size() >= kPathCapacity || name.size() >= kPathCapacity) {
        Rule(tally, false, "load", plan.library + ": the path is longer than 259 characters");
        return nullptr;
    }
    std::snprintf(LibraryDirectory, kPathCapacity, "%s", directory.c_str());
    char value[kPathCapacity];
    char path[kPathCapacity];
    std::snprintf(value, sizeof value, "%s", name.c_str());
    LoadAttempt attempts[2] = {};
    uint32_t tried = 0;
    void *library = LoadNamedProtocolLibrary(value, path, attempts, &tried);
    if (library != nullptr) {
        std::string seen = std::string("loaded from ") + attempts[tried - 1].path;
        if (tried == 2) seen += " (the 64-bit name, as the manager tries it)";
        Rule(tally, true, "load", seen);
        return library;
    }
    std::string seen = std::string(attempts[0].path) + ": " + LoadRefusalText(attempts[0]);
    // When both attempts have the same path, the second reason would only repeat the first, so it
    // is left out.
    if (tried == 2 && std::strcmp(attempts[0].path, attempts[1].path) != 0) {
        seen += "; " + std::string(attempts[1].path) +
                " (the 64-bit name): " + LoadRefusalText(attempts[1]);
    }
    Rule(tally, false, "load", seen);
    return nullptr;
}

bool ResolveEntryPoints(void *library, EntryPoints *entry, Tally *tally) {
    Step("exports", "resolving the nine entry points by name");
    void *resolved[kEntryPointCount];
    std::string missing;
    // Goes through all the names instead of stopping at the first gap, so that the report lists
    // everything missing.
    for (size_t i = 0; i < kEntryPointCount; ++i) {
        resolved[i] = platform::ResolveSymbol(library, kEntryPointNames[i]);
        if (resolved[i] == nullptr)
            missing += (missing.empty() ? "" : ", ") + std::string(kEntryPointNames[i]);
    }
    // Set before the check for missing names: the identify rule can run on a library that lacks
    // other entry points. Index 3 is the place of ProIdentify in kEntryPointNames.
    entry->identify = reinterpret_cast<ProIdentifyFn>(resolved[3]);
    if (!missing.empty()) {
        Rule(tally, false, "exports",
             "lacks " + missing +
                 ": the manager refuses the library with 0x8014 RC_MISSING_ENTRY_POINT");
        return false;
    }
    // The indices follow the order of kEntryPointNames; a change there must be made here too.
    entry->init = reinterpret_cast<ProInitFn>(resolved[0]);
    entry->termin = reinterpret_cast<ProTerminFn>(resolved[1]);
    entry->getStatus = reinterpret_cast<ProGetStatusFn>(resolved[2]);
    entry->identify = reinterpret_cast<ProIdentifyFn>(resolved[3]);
    entry->exchange = reinterpret_cast<ProExchangeFn>(resolved[4]);
    entry->setExclusivity = reinterpret_cast<ProSetExclusivityFn>(resolved[5]);
    entry->releaseExclusivity = reinterpret_cast<ProReleaseExclusivityFn>(resolved[6]);
    entry->connect = reinterpret_cast<ProConnectFn>(resolved[7]);
    entry->disconnect = reinterpret_cast<ProDisconnectFn>(resolved[8]);
    Rule(tally, true, "exports", "all nine entry points are exported by name");
    return true;
}

// Checks two rules with one call: identify judges the return code and the writes outside the
// record, version the four characters at offset 102. The version is checked whenever the code is
// 0, even if bytes before the record were written.
void Identify(const EntryPoints &entry, Tally *tally) {
    sandbox::ClearFaultAreas();
    sandbox::GuardPages record;
    if (!record.Make(ORMIX_IDENTIFICATION_RECORD_SIZE, "the 112-byte identification record")) {
        Rule(tally, false, "identify", "the probe could not map its guard pages");
        NotChecked(tally, {"version"}, "no identification record");
        return;
    }
    // As the manager hands it: zero-filled.
    std::memset(record.data(), 0, ORMIX_IDENTIFICATION_RECORD_SIZE);
    Step("identify", "ProIdentify(a 112-byte record between unreadable pages)");
    uint16_t code = Timed("ProIdentify", [&] { return entry.identify(record.data()); });
    // A write past the end meets an unreadable page and faults at once, while bytes just before
    // the record may still be writable, so they are looked for after the call.
    size_t before = record.WrittenBefore();
    if (before != 0) {
        Rule(tally, false, "identify",
             "wrote " + std::to_string(before) + " bytes before the 112-byte record");
    } else if (code != 0) {
        Rule(tally, false, "identify",
             "returned " + CodeHex(code) +
                 ": the manager keeps no version for the library (LireVersion lists none)");
    } else {
        Rule(tally, true, "identify", "returned 0x0000 and wrote only inside the 112-byte record");
    }
    if (code != 0) {
        NotChecked(tally, {"version"}, "ProIdentify returned " + CodeHex(code));
        return;
    }
    const uint8_t *version = record.data() + ORMIX_IDENTIFICATION_VERSION_OFFSET;
    bool digits = true;
    std::string shown;
    for (size_t i = 0; i < 4; ++i) {
        digits = digits && version[i] >= '0' && version[i] <= '9';
        if (version[i] >= 0x20 && version[i] < 0x7F) {
            shown += static_cast<char>(version[i]);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", version[i]);
            shown += escaped;
        }
    }
    if (!digits) {
        Rule(tally, false, "version",
             "\"" + shown + "\" at bytes 102 to 105 is not four digits MMmm");
        return;
    }
    // Here shown holds exactly four digits, so "0102" reads as version 01.02.
    Rule(tally, true, "version",
         "\"" + shown + "\": version " + shown.substr(0, 2) + "." + shown.substr(2));
}

// One exchange on a guarded command and answer, judged.
struct ExchangeCase {
    std::string rule;
    uint32_t commandLength;
    uint32_t capacity;
    std::string edge = {};  // what the capacity is to the command or the answer
};

// Runs one case: command and answer on guard pages, the step line, the timed call, then the
// verdict. The answer length goes in as the capacity and comes back as what the library set. A
// crash in the call never reaches the verdict; the parent then fails the rule from the step line.
void Exchange(const EntryPoints &entry, const ProbePlan &plan, const ExchangeCase &c,
              Tally *tally) {
    if (Skipped(c.rule)) return;
    sandbox::ClearFaultAreas();
    sandbox::GuardPages command, answer;
    std::string commandWhat = "the " + std::to_string(c.commandLength) + "-byte command";
    std::string answerWhat = "the answer area (capacity " + std::to_string(c.capacity) + ")";
    if (!command.Make(c.commandLength, commandWhat) || !answer.Make(c.capacity, answerWhat)) {
        Rule(tally, false, c.rule, "the probe could not map its guard pages");
        return;
    }
    for (uint32_t i = 0; i < c.commandLength; ++i) {
        // A fixed pattern, 3, 10, 17 and on, which the cast wraps at 256: at index 37 the value is
        // 262 - 256 = 6. AnswerLength fills its command the same way.
        command.data()[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Must follow the filling. From here on a library that writes to its command faults instead of
    // going unnoticed.
    if (!command.MakeReadOnly()) {
        Rule(tally, false, c.rule, "the probe could not protect the command");
        return;
    }
    uint32_t answerLength = c.capacity;
    char step[160];
    std::snprintf(step, sizeof step,
                  "ProExchange(%u, %u, %u, 0, a %u-byte command, %u, an answer area, capacity %u)",
                  plan.channelType, plan.port, plan.pad, c.commandLength, c.commandLength,
                  c.capacity);
    Step(c.rule, step);
    uint16_t code = Timed("ProExchange", [&] {
        return entry.exchange(plan.channelType, plan.port, plan.pad, 0, command.data(),
                              c.commandLength, answer.data(), &answerLength);
    });
    size_t before = answer.WrittenBefore();
    std::string lengthSeen =
        "answer length " + std::to_string(answerLength) + " of " + std::to_string(c.capacity);
    // The first case that applies decides, so a rule gets exactly one verdict. A failure code
    // alone does not fail the rule: with a library code such as 0x7001 and an answer length of 0
    // it passes, as only stray writes, a wrong length or one of the manager's own codes count
    // against it.
    if (before != 0) {
        Rule(tally, false, c.rule,
             "wrote " + std::to_string(before) + " bytes before " + answerWhat);
    } else if (code != 0 && answerLength == c.capacity && c.capacity != 0) {
        // A capacity of 0 is excepted, because there an untouched length and a length of 0 are the
        // same.
        Rule(tally, false, c.rule,
             "returned " + CodeHex(code) + " and left the answer length at the capacity " +
                 std::to_string(c.capacity) +
                 " (the manager hands that length back to the caller of Echange); set it, to 0 "
                 "when there is no answer");
    } else if (code == 0 && answerLength > c.capacity) {
        Rule(tally, false, c.rule,
             "set the answer length to " + std::to_string(answerLength) + ", above the capacity " +
                 std::to_string(c.capacity) +
                 " on success (the manager cuts it to the capacity and returns 0x0010 "
                 "RC_BAD_LENGTH)");
    } else if (ReadsAsManagerCode(code)) {
        Rule(tally, false, c.rule, ManagerCodeAdvice(code));
    } else {
        Rule(tally, true, c.rule,
             "returned " + CodeHex(code) + ", " + lengthSeen + (c.edge.empty() ? "" : c.edge));
    }
}

// The library's answer length to the edges' command, from an exchange into
// a large area (its own step, so that a crash in it is the rule's).
bool AnswerLength(const EntryPoints &entry, const ProbePlan &plan, const std::string &rule,
                  uint32_t *length) {
    std::vector<uint8_t> command(kEdgeCommandLength), answer(kAnswerCapacity);
    // Must be the bytes that Exchange sends for the same length; the answer length found here
    // would otherwise belong to another command.
    for (uint32_t i = 0; i < kEdgeCommandLength; ++i) command[i] = static_cast<uint8_t>(i * 7 + 3);
    *length = kAnswerCapacity;
    Step(rule, "ProExchange(" + std::to_string(plan.channelType) + ", " +
                   std::to_string(plan.port) + ", " + std::to_string(plan.pad) + ", 0, a " +
                   std::to_string(kEdgeCommandLength) +
                   "-byte command, an answer area of 1024) for the library's answer length");
    uint16_t code = Timed("ProExchange", [&] {
        return entry.exchange(plan.channelType, plan.port, plan.pad, 0, command.data(),
                              kEdgeCommandLength, answer.data(), length);
    });
    return code == 0 && *length <= kAnswerCapacity;
}

// Capacities below, at and just above the command's length and the
// library's own answer length.
void AnswerEdges(const EntryPoints &entry, const ProbePlan &plan, Tally *tally) {
    const uint32_t c = kEdgeCommandLength;
    // The command's length is 16, so these capacities are 15, 16 and 17.
    for (const ExchangeCase &e :
         {ExchangeCase{"capacity-command-1", c, c - 1, " (the command's length - 1)"},
          ExchangeCase{"capacity-command", c, c, " (the command's length)"},
          ExchangeCase{"capacity-command+1", c, c + 1, " (the command's length + 1)"}}) {
        Exchange(entry, plan, e, tally);
    }
    const std::vector<std::string> answerRules = {"capacity-answer-1", "capacity-answer",
                                                  "capacity-answer+1"};
    std::vector<std::string> toRun;
    for (const std::string &rule : answerRules) {
        if (!Skipped(rule)) toRun.push_back(rule);
    }
    if (toRun.empty()) return;
    uint32_t length = 0;
    // The extra exchange is charged to the first rule still open. If it crashes, the next child
    // leaves that rule out and charges the next one, until none of the three is left.
    if (!AnswerLength(entry, plan, toRun.front(), &length)) {
        NotChecked(tally, toRun, "the exchange that gives the answer length failed");
        return;
    }
    // substr(4) below drops the leading " of ", which leaves "the library's answer length 20" for
    // a length of 20.
    std::string of = " of the library's answer length " + std::to_string(length);
    // For an answer of 20 bytes the capacities are 19, 20 and 21. A length of 0 has nothing below
    // it, so the first case then uses 0 as well.
    for (const ExchangeCase &e :
         {ExchangeCase{"capacity-answer-1", c, length == 0 ? 0 : length - 1, " (- 1" + of + ")"},
          ExchangeCase{"capacity-answer", c, length, " (" + of.substr(4) + ")"},
          ExchangeCase{"capacity-answer+1", c, length + 1, " (+ 1" + of + ")"}}) {
        Exchange(entry, plan, e, tally);
    }
}

// ------------------------------------------------------------- threads

// The PAD argument the manager passes to ProSetExclusivity and
// ProReleaseExclusivity: a PAD numbered 0 goes as the channel type.
uint8_t PadArgument(const ProbePlan &plan) {
    // PAD 0 on channel type 5 gives 5, PAD 2 gives 2. ProExchange, in contrast, receives plan.pad
    // itself.
    return plan.pad != 0 ? plan.pad : plan.channelType;
}

// One thread's own areas and results. While the threads run, each one touches only its own
// element, so nothing here is locked; the main thread reads mismatch after joining them.
struct ThreadWork {
    uint8_t port;
    sandbox::GuardPages command;
    sandbox::GuardPages answer;
    uint16_t aloneCode;
    uint32_t aloneLength;
    std::vector<uint8_t> aloneAnswer;
    std::string mismatch;  // empty: every answer as alone
};

std::string ThreadsOnPorts(const ProbePlan &plan) {
    return std::to_string(kProbeThreads) + " threads on " + ProbeThreadPortsText(plan.port) +
           " (type " + std::to_string(plan.channelType) + ")";
}

uint16_t ThreadExchange(const EntryPoints &entry, const ProbePlan &plan, ThreadWork &work,
                        uint32_t *length) {
    *length = kThreadAnswerCapacity;
    return Timed("ProExchange", [&] {
        return entry.exchange(plan.channelType, work.port, plan.pad, 0, work.command.data(),
                              kThreadCommandLength, work.answer.data(), length);
    });
}

// Every thread's guarded command and answer; false (and the rule failed)
// when the guard pages cannot be mapped.
bool PrepareThreadAreas(const ProbePlan &plan, ThreadWork *work, Tally *tally) {
    for (uint32_t n = 0; n < kProbeThreads; ++n) {
        ThreadWork &w = work[n];
        w.port = ProbeThreadPort(plan.port, n);
        std::string whose = " of thread " + std::to_string(n + 1);
        if (!w.command.Make(kThreadCommandLength, "the command" + whose) ||
            !w.answer.Make(kThreadAnswerCapacity, "the answer area" + whose)) {
            Rule(tally, false, "threads", "the probe could not map its guard pages");
            return false;
        }
        for (uint32_t i = 0; i < kThreadCommandLength; ++i) {
            // The patterns start 31 apart and are 16 long, so no two of the 8 threads send the
            // same command: thread 1 sends 0 to 15, thread 2 sends 31 to 46. An answer that
            // reaches the wrong thread can then be told apart.
            w.command.data()[i] = static_cast<uint8_t>(n * 31 + i);
        }
        w.command.MakeReadOnly();
    }
    return true;
}

// Connected and held one after the other, as the manager does it with its
// lock held; only the exchanges overlap. What refused, or empty.
std::string ConnectAndHold(const EntryPoints &entry, const ProbePlan &plan, ThreadWork *work,
                           uint32_t *connected, uint32_t *held) {
    // The two counters tell the caller what has to be undone. If the third port connects but
    // refuses the exclusivity, connected is 3 and held is 2.
    for (uint32_t n = 0; n < kProbeThreads; ++n) {
        Step("threads", "ProConnect and ProSetExclusivity on port " + std::to_string(work[n].port));
        uint16_t code = Timed("ProConnect", [&] {
            return entry.connect(plan.channelType, work[n].port, plan.characteristics);
        });
        if (code != 0) {
            return "ProConnect on port " + std::to_string(work[n].port) + " returned " +
                   CodeHex(code);
        }
        ++*connected;
        code = Timed("ProSetExclusivity", [&] {
            return entry.setExclusivity(plan.channelType, work[n].port, PadArgument(plan));
        });
        if (code != 0) {
            return "ProSetExclusivity on port " + std::to_string(work[n].port) + " returned " +
                   CodeHex(code);
        }
        ++*held;
    }
    return "";
}

// What each command gives alone.
void ExchangeAlone(const EntryPoints &entry, const ProbePlan &plan, ThreadWork *work) {
    // One after the other, with the same areas and commands as later, to have something to compare
    // with. No code is judged here: a failure code is simply what the threads must get again.
    for (uint32_t n = 0; n < kProbeThreads; ++n) {
        ThreadWork &w = work[n];
        Step("threads", "ProExchange alone on port " + std::to_string(w.port));
        w.aloneCode = ThreadExchange(entry, plan, w, &w.aloneLength);
        // The library may set a length beyond the area; only the 256 bytes that exist are copied.
        uint32_t kept = std::min(w.aloneLength, kThreadAnswerCapacity);
        w.aloneAnswer.assign(w.answer.data(), w.answer.data() + kept);
    }
}

// One thread's exchanges, each compared with what it gave alone.
void ExchangeInThread(const EntryPoints &entry, const ProbePlan &plan, ThreadWork &w, uint32_t n) {
    for (uint32_t k = 0; k < kThreadExchanges && w.mismatch.empty(); ++k) {
        // Cleared each time, so that bytes left by the exchange before cannot pass for an answer
        // that was not written.
        std::memset(w.answer.data(), 0, kThreadAnswerCapacity);
        uint32_t length = 0;
        uint16_t code = ThreadExchange(entry, plan, w, &length);
        std::string at = "thread " + std::to_string(n + 1) + " (port " + std::to_string(w.port) +
                         "), exchange " + std::to_string(k + 1) + ": ";
        if (code != w.aloneCode) {
            w.mismatch = at + "returned " + CodeHex(code) + ", alone " + CodeHex(w.aloneCode);
        } else if (length != w.aloneLength) {
            w.mismatch = at + "answer length " + std::to_string(length) + ", alone " +
                         std::to_string(w.aloneLength);
        } else if (length <= kThreadAnswerCapacity &&
                   std::memcmp(w.answer.data(), w.aloneAnswer.data(), length) != 0) {
            // Reached only with equal code and length. When the length exceeds the area, only the
            // number is compared and the bytes are left alone.
            w.mismatch = at + "other answer bytes than alone";
        }
    }
}

// The same exchanges from all threads at once; the first mismatch, or empty.
std::string ExchangeAtOnce(const EntryPoints &entry, const ProbePlan &plan, ThreadWork *work) {
    Step("threads", ThreadsOnPorts(plan) + ", " + std::to_string(kThreadExchanges) +
                        " exchanges each, at once");
    std::atomic<uint32_t> ready{0};
    std::atomic<uint32_t> done{0};
    std::vector<std::thread> threads;
    for (uint32_t n = 0; n < kProbeThreads; ++n) {
        threads.emplace_back([&, n] {
            // Every thread waits until all have arrived, so that the exchanges overlap instead of
            // the first thread being done before the last is created.
            ++ready;
            while (ready.load() < kProbeThreads) std::this_thread::yield();
            ExchangeInThread(entry, plan, work[n], n);
            ++done;
        });
    }
    // A line per thread that ends keeps the time limit to each stretch
    // without progress.
    uint32_t reported = 0;
    while (reported < kProbeThreads) {
        uint32_t now = done.load();
        if (now != reported) {
            reported = now;
            Step("threads", std::to_string(reported) + " of " + std::to_string(kProbeThreads) +
                                " threads done");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (std::thread &t : threads) t.join();
    std::string mismatch;
    // Read after the joins. With several mismatches the lowest-numbered thread's is returned, not
    // the earliest in time.
    for (uint32_t n = 0; n < kProbeThreads && mismatch.empty(); ++n) mismatch = work[n].mismatch;
    return mismatch;
}

// Prepares the areas, connects and holds every port, makes the lone and then the simultaneous
// exchanges, and undoes the holds and connections at the end. The clean-up runs after a refusal
// too, for as many ports as got that far.
void Threads(const EntryPoints &entry, const ProbePlan &plan, Tally *tally) {
    sandbox::ClearFaultAreas();
    ThreadWork work[kProbeThreads];
    if (!PrepareThreadAreas(plan, work, tally)) return;
    uint32_t connected = 0, held = 0;
    std::string refused = ConnectAndHold(entry, plan, work, &connected, &held);
    if (refused.empty()) {
        ExchangeAlone(entry, plan, work);
        refused = ExchangeAtOnce(entry, plan, work);
        if (refused.empty()) {
            Rule(tally, true, "threads",
                 ThreadsOnPorts(plan) + ", " + std::to_string(kThreadExchanges) +
                     " exchanges each at once: every answer as the same exchange gave alone");
        } else {
            Rule(tally, false, "threads", refused);
        }
    } else {
        Rule(tally, false, "threads", refused);
    }
    for (uint32_t n = 0; n < held; ++n) {
        Step("threads", "ProReleaseExclusivity on port " + std::to_string(work[n].port));
        Timed("ProReleaseExclusivity", [&] {
            return entry.releaseExclusivity(plan.channelType, work[n].port, PadArgument(plan));
        });
    }
    for (uint32_t n = 0; n < connected; ++n) {
        Step("threads", "ProDisconnect on port " + std::to_string(work[n].port));
        Timed("ProDisconnect", [&] { return entry.disconnect(plan.channelType, work[n].port); });
    }
}

// ------------------------------------------------------------ the session

std::string Channel(const ProbePlan &plan) {
    return std::to_string(plan.channelType) + ", " + std::to_string(plan.port);
}

// The rules that need both a connection and the exclusivity. Exchange and AnswerEdges report under
// these names, so a rule added there belongs in this list and in ProbeRules.
const std::vector<std::string> kExchangeRules = {
    "exchange-0",         "exchange-1",       "exchange-1000",      "exchange-capacity-0",
    "capacity-command-1", "capacity-command", "capacity-command+1", "capacity-answer-1",
    "capacity-answer",    "capacity-answer+1"};

// The exchanges, held under an exclusivity as the manager holds it.
void ExclusivityAndExchanges(const EntryPoints &entry, const ProbePlan &plan, Tally *tally) {
    if (Skipped("exclusivity")) {
        NotChecked(tally, kExchangeRules,
                   "ProSetExclusivity or ProReleaseExclusivity crashed or hung");
        return;
    }
    uint8_t pad = PadArgument(plan);
    std::string padText =
        std::to_string(pad) + (plan.pad == 0 ? " (the channel type: the manager's PAD argument for "
                                               "a PAD numbered 0)"
                                             : "");
    Step("exclusivity", "ProSetExclusivity(" + Channel(plan) + ", " + std::to_string(pad) + ")");
    uint16_t set = Timed("ProSetExclusivity",
                         [&] { return entry.setExclusivity(plan.channelType, plan.port, pad); });
    if (set == 0) {
        for (const ExchangeCase &c : {ExchangeCase{"exchange-0", 0, kAnswerCapacity},
                                      ExchangeCase{"exchange-1", 1, kAnswerCapacity},
                                      ExchangeCase{"exchange-1000", 1000, kAnswerCapacity},
                                      ExchangeCase{"exchange-capacity-0", 1, 0}}) {
            Exchange(entry, plan, c, tally);
        }
        AnswerEdges(entry, plan, tally);
    }
    // A new step is needed after the exchanges; otherwise a crash in ProReleaseExclusivity would
    // be charged to the last exchange rule. The release is called even when ProSetExclusivity was
    // refused.
    Step("exclusivity",
         "ProReleaseExclusivity(" + Channel(plan) + ", " + std::to_string(pad) + ")");
    uint16_t release = Timed("ProReleaseExclusivity", [&] {
        return entry.releaseExclusivity(plan.channelType, plan.port, pad);
    });
    if (set != 0 || release != 0) {
        Rule(tally, false, "exclusivity",
             "ProSetExclusivity returned " + CodeSeen(set) + ", ProReleaseExclusivity " +
                 CodeSeen(release) + " with the PAD argument " + padText +
                 ": the manager passes both on to its callers");
    } else {
        Rule(tally, true, "exclusivity",
             "ProSetExclusivity and ProReleaseExclusivity(" + Channel(plan) + ", " + padText +
                 ") returned 0x0000");
    }
    if (set != 0) NotChecked(tally, kExchangeRules, "ProSetExclusivity failed");
}

// Init to termin. A rule of `skip` is left out; the rules that need it are
// not checked.
void Session(const EntryPoints &entry, const ProbePlan &plan, Tally *tally) {
    // Each list holds what depends on one step: afterConnect what needs a connection, afterInit
    // all of that plus connect and termin. Unload is in neither, because RunProbeSession deals
    // with it after the session.
    std::vector<std::string> afterConnect = kExchangeRules;
    afterConnect.insert(afterConnect.end(), {"exclusivity", "disconnect", "threads"});
    std::vector<std::string> afterInit = {"connect"};
    afterInit.insert(afterInit.end(), afterConnect.begin(), afterConnect.end());
    afterInit.push_back("termin");
    if (Skipped("init")) {
        NotChecked(tally, afterInit, "ProInit crashed or hung");
        return;
    }

    // The manager hands ProInit a private copy of the path.
    char iniPath[kPathCapacity];
    std::snprintf(iniPath, sizeof iniPath, "%s", plan.iniPath.c_str());
    Step("init", "ProInit(" + std::to_string(plan.protocol) + ", \"" + plan.iniPath + "\", 0)");
    uint16_t code = Timed("ProInit", [&] { return entry.init(plan.protocol, iniPath, 0); });
    if (code != 0) {
        Rule(tally, false, "init",
             "returned " + CodeSeen(code) +
                 ": the manager leaves the protocol uninitialised, its channels answer 0x8009 "
                 "RC_NOT_INITIALISED, and no ProTermin follows");
        NotChecked(tally, afterInit, "ProInit failed");
        // As the message says of the manager, no ProTermin follows a refused ProInit.
        return;
    }
    Rule(tally, true, "init",
         "ProInit(" + std::to_string(plan.protocol) + ", \"" + plan.iniPath +
             "\", 0) returned 0x0000");

    // Stays false when connect is skipped or refused; the session then goes straight on to termin,
    // which needs only init.
    bool connected = false;
    if (Skipped("connect")) {
        NotChecked(tally, afterConnect, "ProConnect crashed or hung");
    } else {
        sandbox::GuardPages characteristics;
        if (!characteristics.Make(kCharacteristicsBytes, "the 30 characteristics bytes")) {
            Rule(tally, false, "connect", "the probe could not map its guard pages");
            return;
        }
        std::memcpy(characteristics.data(), plan.characteristics, kCharacteristicsBytes);
        characteristics.MakeReadOnly();
        Step("connect", "ProConnect(" + Channel(plan) + ", 30 characteristics bytes)");
        code = Timed("ProConnect", [&] {
            return entry.connect(plan.channelType, plan.port, characteristics.data());
        });
        connected = code == 0;
        if (!connected) {
            Rule(tally, false, "connect",
                 "returned " + CodeHex(code) +
                     ": the manager turns it into 0x800C RC_CONNECT_FAILED and opens no session");
            NotChecked(tally, afterConnect, "ProConnect failed");
        } else {
            Rule(tally, true, "connect",
                 "ProConnect(" + Channel(plan) + ", 30 characteristics bytes) returned 0x0000");
        }
    }
    if (connected) {
        ExclusivityAndExchanges(entry, plan, tally);
        if (!Skipped("disconnect")) {
            Step("disconnect", "ProDisconnect(" + Channel(plan) + ")");
            code = Timed("ProDisconnect",
                         [&] { return entry.disconnect(plan.channelType, plan.port); });
            if (code != 0) {
                Rule(tally, false, "disconnect",
                     "returned " + CodeSeen(code) + ": the manager passes it on to FermerSession");
            } else {
                Rule(tally, true, "disconnect",
                     "ProDisconnect(" + Channel(plan) + ") returned 0x0000");
            }
        }
        // Comes after the disconnect, because the first thread connects on the same port as the
        // session above.
        if (!Skipped("threads")) Threads(entry, plan, tally);
    }

    if (Skipped("termin")) return;
    Step("termin", "ProTermin()");
    // Timed stores a result and ProTermin gives none, so the lambda returns a 0 that nobody reads.
    Timed("ProTermin", [&] {
        entry.termin();
        return 0;
    });
    Rule(tally, true, "termin", "ProTermin() returned");
}

// The figures cover this child's calls only, those of the threads included. An entry point that
// was not called gets no line, and these rules pass whatever the times are.
void ReportTimings(Tally *tally) {
    std::lock_guard<std::mutex> hold(g_timings.lock);
    for (const char *name : kEntryPointNames) {
        auto found = g_timings.nanoseconds.find(name);
        if (found == g_timings.nanoseconds.end()) continue;
        std::vector<uint64_t> samples = found->second;
        std::sort(samples.begin(), samples.end());
        Rule(tally, true, std::string("time ") + name,
             "min " + Duration(samples.front()) + ", median " +
                 Duration(samples[samples.size() / 2]) + ", max " + Duration(samples.back()) +
                 " over " + std::to_string(samples.size()) +
                 (samples.size() == 1 ? " call" : " calls"));
    }
}

}  // namespace

// The order is relied on: RunProbeSession cuts ranges out by position (init is at index 4, unload
// last), and the parent derives the greatest number of children from the size. The time rules are
// not listed, as they depend on what was called.
const std::vector<std::string> &ProbeRules() {
    static const std::vector<std::string> rules = {"load",
                                                   "exports",
                                                   "identify",
                                                   "version",
                                                   "init",
                                                   "connect",
                                                   "exchange-0",
                                                   "exchange-1",
                                                   "exchange-1000",
                                                   "exchange-capacity-0",
                                                   "capacity-command-1",
                                                   "capacity-command",
                                                   "capacity-command+1",
                                                   "capacity-answer-1",
                                                   "capacity-answer",
                                                   "capacity-answer+1",
                                                   "exclusivity",
                                                   "disconnect",
                                                   "threads",
                                                   "termin",
                                                   "unload"};
    return rules;
}

// Counts on from port and wraps after 63 back to 1, never to 0. From port 60, n = 3 gives (59 + 3)
// % 63 + 1 = 63 and n = 4 gives 1. A port outside 1 to 63 is treated as 1.
uint8_t ProbeThreadPort(uint8_t port, uint32_t n) {
    uint32_t first = port >= 1 && port <= 63 ? port : 1;
    return static_cast<uint8_t>((first - 1 + n) % 63 + 1);
}

// A last port below the first means the range wrapped. From port 60 with 8 threads this gives
// "ports 60 to 63 and 1 to 4".
std::string ProbeThreadPortsText(uint8_t port) {
    uint32_t first = ProbeThreadPort(port, 0), last = ProbeThreadPort(port, kProbeThreads - 1);
    if (first <= last) return "ports " + std::to_string(first) + " to " + std::to_string(last);
    return "ports " + std::to_string(first) + " to 63 and 1 to " + std::to_string(last);
}

// Loads, resolves, identifies, runs the session, unloads and reports the times, with every outcome
// going to the parent as a line. Returns 0 when no rule was counted as failed or unchecked, else
// 1.
int RunProbeSession(const ProbePlan &plan) {
    g_skip = &plan.skip;
    // Comes before the load, since loading already runs the library's own start-up code.
    sandbox::WatchFaults();
    Tally tally;
    void *library = LoadAsTheManager(plan, &tally);
    if (library == nullptr) {
        std::vector<std::string> rest(ProbeRules().begin() + 1, ProbeRules().end());
        NotChecked(&tally, rest, "the library cannot be loaded");
    } else {
        EntryPoints entry{};
        bool complete = ResolveEntryPoints(library, &entry, &tally);
        // The manager asks for the version right after loading, before it
        // looks for the other entry points.
        if (Skipped("identify")) {
            NotChecked(&tally, {"version"}, "ProIdentify crashed or hung");
        } else if (entry.identify != nullptr) {
            Identify(entry, &tally);
        } else {
            NotChecked(&tally, {"identify", "version"}, "no ProIdentify");
        }
        if (complete) {
            Session(entry, plan, &tally);
        } else {
            // From init, at index 4, to termin; unload is left off because it is still done below.
            std::vector<std::string> session(ProbeRules().begin() + 4, ProbeRules().end() - 1);
            NotChecked(&tally, session, "the manager refuses a library without all nine");
        }
        if (!Skipped("unload")) {
            Step("unload", "unloading the library");
            platform::FreeDynamicLibrary(library);
            Rule(&tally, true, "unload", "unloaded");
        }
        ReportTimings(&tally);
    }
    sandbox::ClearFaultAreas();
    // Has to be the last line: it tells the parent that nothing is left to check, and a child that
    // ends without it is taken to have crashed, hung or quit.
    Send("E\n");
    return tally.failed == 0 ? 0 : 1;
}

}  // namespace ormix_tool
