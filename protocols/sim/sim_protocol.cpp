// The simulated reader protocol library.
//
// A protocol library serves every channel of one protocol number. The
// manager loads it, asks ProIdentify for its version, calls ProInit once
// with the protocol number and the path of the INI file, and then drives the
// channels through ProConnect, ProDisconnect, ProSetExclusivity,
// ProReleaseExclusivity and ProExchange; ProTermin comes last, before the
// library is unloaded, and only when ProInit succeeded. ProGetStatus is
// never called but must be exported: the manager refuses a library that
// lacks any of the nine entry points.
//
// What a library author must know, all of which this one observes:
// - Every entry point has C linkage and its plain name (a .def file on
//   Windows, default visibility on Linux); the types are those of
//   include/ormix_protocol.h.
// - ProInit, ProExchange and the ProDisconnect calls made while the manager
//   shuts down arrive without the manager's lock, so several threads may be
//   inside the library at once. Everything shared here is guarded by one
//   lock, never held while a call waits out its delay.
// - ProIdentify fills a 112-byte record; the 4 characters at offset 102 are
//   the version (2 digits of major, 2 of minor version, no terminator).
// - ProExchange receives the capacity of the answer buffer in *answerLength
//   and sets there the length of the answer it wrote, never more than that
//   capacity. The manager passes the result of every call on, except that
//   any failure of ProConnect becomes one code of its own.
//
// Instead of readers, this library has settings (see README.md): a return
// code and a delay per entry point, answers per command, and a log of every
// call it receives.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

#include "call_log.h"
#include "ormix.h"
#include "ormix_protocol.h"
#include "sim_settings.h"
#include "sim_system.h"

// Linux exports the entry points by visibility; the Windows build defines
// this as empty, a .def file lists the exports there.
#ifndef ORMIX_SIM_EXPORT
#define ORMIX_SIM_EXPORT __attribute__((visibility("default")))
#endif

namespace ormix {
namespace sim {
namespace {

// Codes of this library's own, outside the range the manager uses.
constexpr uint16_t kBadArgument = 0x7E01;  // a null pointer where data is needed
constexpr uint16_t kBadSetting = 0x7E02;   // a setting that cannot be understood
constexpr uint16_t kFinalised = 0x7E03;    // called after this copy's static objects were destroyed
constexpr uint16_t kNeverReleased = 0x7E04;  // the file an exchange waited for never appeared

// How long an exchange waits for the file that releases it, and how often it
// looks: a test that never creates the file still ends.
constexpr uint32_t kReleaseWaitLimitMs = 30000;
constexpr uint32_t kReleasePollMs = 2;

// Commands up to this length can be given answers of their own.
constexpr uint32_t kMaxKeyedCommand = 1024;

constexpr size_t kMaxPath = 260;

// The longest list of manager calls an entry point makes.
constexpr size_t kMaxManagerCalls = 1024;

struct Library {
    std::mutex lock;   // guards every member below
    bool initialised;  // between ProInit and ProTermin
    uint16_t protocol;
    bool named;
    char fileName[kMaxPath];  // this copy's file name, found on first use
    char stem[kMaxPath];      // the file name up to its first '.', for the environment
    Settings settings;
    LogLine line;
    char key[2 * kMaxKeyedCommand + 64];
    char commandHex[2 * kMaxKeyedCommand + 1];
};

Library g_library;

// Exchanges under way per reader channel (type and port), so that the log
// shows a call that arrives while one is in flight on its channel: a
// manager must never send a disconnection then, nor the release of the
// exclusivity such an exchange relies on. Guarded by g_library.lock.
struct ChannelExchanges {
    uint8_t type;
    uint8_t port;
    uint32_t count;
};
constexpr size_t kTrackedChannels = 64;
ChannelExchanges g_exchanges[kTrackedChannels];

ChannelExchanges *ExchangesOf(uint8_t type, uint8_t port, bool add) {
    ChannelExchanges *free = nullptr;
    for (ChannelExchanges &entry : g_exchanges) {
        if (entry.count != 0 && entry.type == type && entry.port == port) return &entry;
        if (entry.count == 0 && free == nullptr) free = &entry;
    }
    if (!add || free == nullptr) return nullptr;
    free->type = type;
    free->port = port;
    return free;
}

uint32_t ExchangesInFlight(uint8_t type, uint8_t port) {
    ChannelExchanges *entry = ExchangesOf(type, port, false);
    return entry != nullptr ? entry->count : 0;
}

// Set when this copy's static objects are destroyed: when it is unloaded, or
// when the process ends. A library with real state would crash on a call
// after that; this one answers it with kFinalised (and logs it), so that a
// test sees a manager that calls a library too late.
std::atomic<bool> g_finalised{false};
struct FinalisationMark {
    ~FinalisationMark() { g_finalised.store(true); }
};
FinalisationMark g_finalisationMark;

// A reader address a setting can be narrowed to: `levels` says how many of
// type, port and PAD the entry point knows (0, 2 or 3).
struct Address {
    uint8_t levels;
    uint8_t type;
    uint8_t port;
    uint8_t pad;
};

struct Outcome {
    uint16_t code;
    uint32_t delayMs;
};

void FindOwnName() {
    if (g_library.named) return;
    OwnFileName(g_library.fileName, sizeof g_library.fileName);
    std::snprintf(g_library.stem, sizeof g_library.stem, "%s", g_library.fileName);
    for (char *c = g_library.stem; *c != '\0'; ++c) {
        if (*c == '.') {
            *c = '\0';
            break;
        }
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                     (*c >= '0' && *c <= '9') || *c == '_';
        if (!plain) *c = '_';
    }
    g_library.named = true;
}

// An environment setting: NAME_<stem> for this copy alone, else NAME.
// Empty when neither is set.
void EnvironmentSetting(const char *name, char *out, size_t capacity) {
    FindOwnName();
    char own[kMaxPath + 64];
    std::snprintf(own, sizeof own, "%s_%s", name, g_library.stem);
    if (EnvironmentText(own, out, capacity) > 0 && out[0] != '\0') return;
    EnvironmentText(name, out, capacity);
}

// The most specific key wins: Base.type.port.pad, Base.type.port, Base;
// each followed by ".suffix" when there is one. The protocol's own section
// is searched before [SIM].
const char *FindFor(const char *base, const Address &address, const char *suffix) {
    if (g_library.settings.count == 0) return nullptr;  // the common case: nothing to find
    for (int own = 1; own >= 0; --own) {
        for (int levels = address.levels; levels >= 0; --levels) {
            if (levels == 1) continue;  // a type without its port is no address
            int n;
            if (levels == 3) {
                n = std::snprintf(g_library.key, sizeof g_library.key, "%s.%u.%u.%u", base,
                                  address.type, address.port, address.pad);
            } else if (levels == 2) {
                n = std::snprintf(g_library.key, sizeof g_library.key, "%s.%u.%u", base,
                                  address.type, address.port);
            } else {
                n = std::snprintf(g_library.key, sizeof g_library.key, "%s", base);
            }
            if (suffix != nullptr) {
                std::snprintf(g_library.key + n, sizeof g_library.key - n, ".%s", suffix);
            }
            const char *value = FindSettingIn(g_library.settings, own == 1, g_library.key);
            if (value != nullptr) return value;
        }
    }
    return nullptr;
}

// Reads a numeric setting into *value when present. False when it is
// present but not a number: the call then answers kBadSetting, so that a
// mistyped setting does not pass for the default.
bool NumberFor(const char *base, const Address &address, const char *suffix, uint32_t *value,
               bool *found) {
    const char *text = FindFor(base, address, suffix);
    if (found != nullptr) *found = text != nullptr;
    if (text == nullptr) return true;
    return ParseNumber(text, value);
}

// The code and delay configured for an entry point ("Connect" reads
// ConnectRc and ConnectDelayMs).
Outcome OutcomeFor(const char *entry, const Address &address) {
    char rcKey[48], delayKey[48];
    std::snprintf(rcKey, sizeof rcKey, "%sRc", entry);
    std::snprintf(delayKey, sizeof delayKey, "%sDelayMs", entry);
    uint32_t code = 0, delay = 0;
    bool valid = NumberFor(rcKey, address, nullptr, &code, nullptr);
    valid = NumberFor(delayKey, address, nullptr, &delay, nullptr) && valid;
    return Outcome{valid ? static_cast<uint16_t>(code) : kBadSetting, delay};
}

// Starts the log line of a call: the entry point, the protocol this copy
// serves ("-" before ProInit) and its file name. The line goes to LogFile
// when ProInit's settings name one, else to the file the environment names.
LogLine &BeginCall(const char *entryPoint) {
    FindOwnName();
    char path[kMaxPath];
    const char *configured = FindSetting(g_library.settings, "LogFile");
    if (g_library.initialised && configured != nullptr) {
        // A path too long to hold switches the log off rather than being cut.
        size_t length = std::strlen(configured);
        path[0] = '\0';
        if (length < sizeof path) std::memcpy(path, configured, length + 1);
    } else {
        EnvironmentSetting("ORMIX_SIM_LOG", path, sizeof path);
    }
    LogLine &line = g_library.line;
    BeginLine(line, path, entryPoint);
    if (g_library.initialised) {
        AddNumber(line, "protocol", g_library.protocol);
    } else {
        AddText(line, "protocol", "-");
    }
    AddText(line, "lib", g_library.fileName);
    return line;
}

// Ends the line with the outcome and writes it.
void FinishCall(LogLine &line, Outcome &outcome) {
    if (g_finalised.load()) outcome.code = kFinalised;
    AddCode(line, "rc", outcome.code);
    AddNumber(line, "delay", outcome.delayMs);
    WriteLine(line);
}

// The delay runs after the lock is given back: other threads' calls go on.
void Pause(uint32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ExchangeWaitsFor=<path> (AnswerWaitsFor.<command> over it): the exchange
// is held until a file appears at that path, so that a test decides when it
// comes back. With g_library.lock held; the path into `path`, empty when none.
void ReleaseFileFor(const Address &address, const char *commandKey, char *path, size_t capacity) {
    const char *configured =
        commandKey != nullptr ? FindFor("AnswerWaitsFor", address, commandKey) : nullptr;
    if (configured == nullptr) configured = FindFor("ExchangeWaitsFor", address, nullptr);
    path[0] = '\0';
    if (configured != nullptr && std::strlen(configured) < capacity)
        std::memcpy(path, configured, std::strlen(configured) + 1);
}

// Outside the lock: false when the file never appeared.
bool WaitForReleaseFile(const char *path) {
    if (path[0] == '\0') return true;
    for (uint32_t waited = 0; waited < kReleaseWaitLimitMs; waited += kReleasePollMs) {
        if (std::FILE *file = std::fopen(path, "rb")) {
            std::fclose(file);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReleasePollMs));
    }
    return false;
}

// The manager's ten exported functions, for a library that calls back into
// the manager from inside an entry point (a thing a library should not do;
// the manager refuses such calls, but for most of those from ProExchange).
// Found in the library that ORMIX_SIM_MANAGER names, once; guarded by
// g_library.lock.
struct Manager {
    bool resolved;
    decltype(&::OuvrirSession) OuvrirSession;
    decltype(&::FermerSession) FermerSession;
    decltype(&::DebutExclusivite) DebutExclusivite;
    decltype(&::FinExclusivite) FinExclusivite;
    decltype(&::EcritContexte) EcritContexte;
    decltype(&::LitContexte) LitContexte;
    decltype(&::usDump) usDump;
    decltype(&::Echange) Echange;
    decltype(&::LireVersion) LireVersion;
    decltype(&::InitOrmix) InitOrmix;
};
Manager g_manager;

template <typename Function>
void Resolve(const char *path, const char *name, Function *function) {
    *function = reinterpret_cast<Function>(LoadedLibraryFunction(path, name));
}

// With g_library.lock held.
void ResolveManager() {
    if (g_manager.resolved) return;
    char path[kMaxPath];
    EnvironmentText("ORMIX_SIM_MANAGER", path, sizeof path);
    if (path[0] == '\0') return;
    Resolve(path, "OuvrirSession", &g_manager.OuvrirSession);
    Resolve(path, "FermerSession", &g_manager.FermerSession);
    Resolve(path, "DebutExclusivite", &g_manager.DebutExclusivite);
    Resolve(path, "FinExclusivite", &g_manager.FinExclusivite);
    Resolve(path, "EcritContexte", &g_manager.EcritContexte);
    Resolve(path, "LitContexte", &g_manager.LitContexte);
    Resolve(path, "usDump", &g_manager.usDump);
    Resolve(path, "Echange", &g_manager.Echange);
    Resolve(path, "LireVersion", &g_manager.LireVersion);
    Resolve(path, "InitOrmix", &g_manager.InitOrmix);
    g_manager.resolved = g_manager.OuvrirSession != nullptr && g_manager.InitOrmix != nullptr;
}

// True when the entry's setting <entry>CallsBack is set for this address.
bool CallsBack(const char *entry, const Address &address) {
    std::lock_guard<std::mutex> hold(g_library.lock);
    char key[48];
    std::snprintf(key, sizeof key, "%sCallsBack", entry);
    uint32_t value = 0;
    bool found = false;
    if (!NumberFor(key, address, nullptr, &value, &found) || !found || value == 0) return false;
    ResolveManager();
    return true;
}

// Words of a list of manager calls, split in place at `separators`; the
// next one, null at the end of the text.
char *NextWord(char **text, const char *separators) {
    char *start = *text + std::strspn(*text, separators);
    if (*start == '\0') return nullptr;
    char *end = start + std::strcspn(start, separators);
    *text = *end != '\0' ? end + 1 : end;
    *end = '\0';
    return start;
}

uint16_t Argument(char **words) {
    const char *word = NextWord(words, " ");
    uint32_t value = 0;
    if (word == nullptr || !ParseNumber(word, &value)) return 0;
    return static_cast<uint16_t>(value);
}

// One manager call, "Name arg arg ...", with the arguments an application
// would give; its code, or kBadSetting for a name or argument it does not
// know. Outputs go to areas of its own.
uint16_t CallManager(const Manager &manager, char *call) {
    const char *name = NextWord(&call, " ");
    if (name == nullptr) return kBadSetting;
    uint16_t session = 0, held = 0, number = 0, length = 8, position = 1, recordLength = 128;
    uint16_t propagErr = 0;
    uint8_t lad = 0, version[4], bytes[128] = {'C', 'A', 'L', 'L', 'B', 'A', 'C', 'K'};
    char application[17], resource[9];
    uint32_t commandLength = 1, answerLength = 16;
    const std::string_view function(name);
    if (function == "OuvrirSession") {
        const char *applicationName = NextWord(&call, " ");
        const char *resourceName = NextWord(&call, " ");
        if (resourceName == nullptr) return kBadSetting;
        return manager.OuvrirSession(applicationName, resourceName, &session, &lad);
    }
    if (function == "FermerSession") return manager.FermerSession(Argument(&call), &held);
    if (function == "DebutExclusivite") {
        const char *list = NextWord(&call, " ");
        if (list == nullptr) return kBadSetting;
        return manager.DebutExclusivite(list, application, resource, &number);
    }
    if (function == "FinExclusivite") return manager.FinExclusivite(Argument(&call));
    if (function == "EcritContexte" || function == "LitContexte" || function == "usDump") {
        uint16_t first = Argument(&call);
        uint16_t second = Argument(&call);
        if (function == "EcritContexte")
            return manager.EcritContexte(first, second, bytes, &length);
        length = sizeof bytes;
        if (function == "LitContexte") return manager.LitContexte(first, second, bytes, &length);
        return manager.usDump(first, second, &position, &recordLength, bytes);
    }
    if (function == "Echange")
        return manager.Echange(Argument(&call), 0, bytes, &commandLength, bytes + 64,
                               &answerLength);
    if (function == "LireVersion") {
        // The capacity in entries of 8 bytes, at most 16.
        uint16_t count = Argument(&call);
        if (count > sizeof bytes / 8) return kBadSetting;
        return manager.LireVersion(version, &count, bytes);
    }
    if (function == "InitOrmix") {
        uint16_t channelType = Argument(&call);
        return manager.InitOrmix(channelType, Argument(&call), &propagErr);
    }
    return kBadSetting;
}

// Makes the manager calls of `calls` (separated by ';') in turn, outside
// this library's lock; their codes in hexadecimal, separated by ',', into
// `codes`. "none" when the manager's functions are not known.
void CallManagerBack(const char *calls, char *codes, size_t capacity) {
    Manager manager;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        ResolveManager();
        manager = g_manager;
    }
    if (!manager.resolved) {
        std::snprintf(codes, capacity, "none");
        return;
    }
    char list[kMaxManagerCalls];
    std::snprintf(list, sizeof list, "%s", calls);
    char *rest = list;
    size_t used = 0;
    codes[0] = '\0';
    while (char *call = NextWord(&rest, ";")) {
        uint16_t result = CallManager(manager, call);
        int n = std::snprintf(codes + used, capacity - used, "%s%04X", used == 0 ? "" : ",",
                              static_cast<unsigned>(result));
        if (n < 0 || static_cast<size_t>(n) >= capacity - used) break;
        used += static_cast<size_t>(n);
    }
}

// Each of the ten functions once, for <Entry>CallsBack.
void CallManagerBack(char *codes, size_t capacity) {
    CallManagerBack(
        "OuvrirSession CALLBACK X;FermerSession 1;DebutExclusivite 1:3;FinExclusivite 1;"
        "EcritContexte 1 1;LitContexte 1 1;usDump 2 1;Echange 1;LireVersion 0;InitOrmix 0 0",
        codes, capacity);
}

constexpr size_t kCallbackCodesSize = 128;

// ExchangeReleases=<number>: the exchange calls the manager's FinExclusivite
// for that number from inside; its code, in hexadecimal, into `code`.
void ReleaseFromExchange(const Address &address, char *code, size_t capacity) {
    decltype(&::FinExclusivite) release = nullptr;
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        bool found = false;
        if (!NumberFor("ExchangeReleases", address, nullptr, &number, &found) || !found) return;
        ResolveManager();
        release = g_manager.FinExclusivite;
    }
    if (release == nullptr) {
        std::snprintf(code, capacity, "none");
        return;
    }
    std::snprintf(code, capacity, "%04X", static_cast<unsigned>(release(uint16_t(number))));
}

// Set while an exchange makes the calls of ExchangeCalls: an exchange those
// calls make in turn makes none, or the list would never end.
std::atomic<bool> g_exchangeCallsRunning{false};

// ExchangeCalls=<calls>: the exchange calls the manager from inside, as
// CallManagerBack does; the codes into `codes`, empty when it made none.
void CallsFromExchange(const Address &address, char *codes, size_t capacity) {
    char calls[kMaxManagerCalls] = "";
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        const char *configured = FindFor("ExchangeCalls", address, nullptr);
        if (configured == nullptr) return;
        std::snprintf(calls, sizeof calls, "%s", configured);
    }
    if (g_exchangeCallsRunning.exchange(true)) return;
    CallManagerBack(calls, codes, capacity);
    g_exchangeCallsRunning.store(false);
}

void AddCallbacks(LogLine &line, const char *codes) {
    if (codes[0] != '\0') AddText(line, "callbacks", codes);
}

// The four calls that only take an address and answer with a code.
uint16_t AddressedCall(const char *entryPoint, const char *entry, const Address &address) {
    char callbacks[kCallbackCodesSize] = "";
    if (CallsBack(entry, address)) CallManagerBack(callbacks, sizeof callbacks);
    Outcome outcome;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        outcome = OutcomeFor(entry, address);
        LogLine &line = BeginCall(entryPoint);
        AddNumber(line, "type", address.type);
        AddNumber(line, "port", address.port);
        if (address.levels == 3) AddNumber(line, "pad", address.pad);
        AddNumber(line, "inflight", ExchangesInFlight(address.type, address.port));
        AddCallbacks(line, callbacks);
        FinishCall(line, outcome);
    }
    Pause(outcome.delayMs);
    return outcome.code;
}

// Writes the answer for a command: the configured one when there is one,
// else the command itself. Never more than `capacity` bytes; sets *written.
uint16_t Answer(const Address &address, const char *commandKey, const uint8_t *command,
                uint32_t commandLength, uint8_t *answer, uint32_t capacity, uint32_t *written) {
    const char *configured =
        commandKey != nullptr ? FindFor("Answer", address, commandKey) : nullptr;
    if (configured == nullptr) {
        uint32_t n = commandLength < capacity ? commandLength : capacity;
        if (n > 0) std::memmove(answer, command, n);
        *written = n;
        return 0;
    }
    uint32_t length = 0;
    if (!ParseHex(configured, nullptr, 0, &length)) {
        *written = 0;
        return kBadSetting;
    }
    ParseHex(configured, answer, capacity, &length);
    *written = length < capacity ? length : capacity;
    return 0;
}

}  // namespace
}  // namespace sim
}  // namespace ormix

using ormix::sim::Address;
using ormix::sim::g_library;
using ormix::sim::Outcome;

extern "C" {

ORMIX_SIM_EXPORT uint16_t ProInit(uint16_t protocol, const char *iniPath, uint32_t reserved) {
    using namespace ormix::sim;
    Outcome outcome;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        // Settings are read once, here; the calls that follow use the copy.
        LoadResult loaded = LoadSettings(g_library.settings, iniPath, protocol);
        g_library.initialised = true;
        g_library.protocol = protocol;
        outcome = OutcomeFor("Init", Address{0, 0, 0, 0});
        if (loaded == LoadResult::kIncomplete) outcome.code = kBadSetting;
    }
    char callbacks[kCallbackCodesSize] = "";
    if (CallsBack("Init", Address{0, 0, 0, 0})) CallManagerBack(callbacks, sizeof callbacks);
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        LogLine &line = BeginCall("ProInit");
        AddCallbacks(line, callbacks);
        AddText(line, "ini", iniPath);
        AddNumber(line, "reserved", reserved);
        FinishCall(line, outcome);
    }
    Pause(outcome.delayMs);
    return outcome.code;
}

ORMIX_SIM_EXPORT void ProTermin(void) {
    using namespace ormix::sim;
    char callbacks[kCallbackCodesSize] = "";
    if (CallsBack("Termin", Address{0, 0, 0, 0})) CallManagerBack(callbacks, sizeof callbacks);
    Outcome outcome;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        outcome = OutcomeFor("Termin", Address{0, 0, 0, 0});
        LogLine &line = BeginCall("ProTermin");
        AddCallbacks(line, callbacks);
        FinishCall(line, outcome);
        // Back to the state of a freshly loaded library.
        g_library.initialised = false;
        g_library.protocol = 0;
        ClearSettings(g_library.settings);
    }
    Pause(outcome.delayMs);
}

#ifndef ORMIX_SIM_WITHOUT_GETSTATUS
ORMIX_SIM_EXPORT uint16_t ProGetStatus(void) {
    using namespace ormix::sim;
    Outcome outcome;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        outcome = OutcomeFor("GetStatus", Address{0, 0, 0, 0});
        FinishCall(BeginCall("ProGetStatus"), outcome);
    }
    Pause(outcome.delayMs);
    return outcome.code;
}
#endif

#ifndef ORMIX_SIM_WITHOUT_IDENTIFY
// Called right after loading, before ProInit: its behaviour comes from the
// environment, the only setting a library has at that moment.
ORMIX_SIM_EXPORT uint16_t ProIdentify(uint8_t *identification) {
    using namespace ormix;
    using namespace ormix::sim;
    Outcome outcome{0, 0};
    char version[5] = "0300";
    // Before ProInit the environment is the only setting.
    char callbacks[kCallbackCodesSize] = "";
    char callsBack[8];
    EnvironmentText("ORMIX_SIM_IDENTIFY_CALLS_BACK", callsBack, sizeof callsBack);
    if (callsBack[0] == '1') CallManagerBack(callbacks, sizeof callbacks);
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        char text[64];
        uint32_t number = 0;
        EnvironmentSetting("ORMIX_SIM_IDENTIFY_RC", text, sizeof text);
        if (text[0] != '\0') {
            if (ParseNumber(text, &number)) {
                outcome.code = static_cast<uint16_t>(number);
            } else {
                outcome.code = kBadSetting;
            }
        }
        EnvironmentSetting("ORMIX_SIM_IDENTIFY_DELAY_MS", text, sizeof text);
        if (text[0] != '\0' && !ParseNumber(text, &outcome.delayMs)) outcome.code = kBadSetting;
        // The first four characters count; a shorter value is padded with '0'.
        EnvironmentSetting("ORMIX_SIM_VERSION", text, sizeof text);
        size_t given = std::strlen(text);
        for (size_t i = 0; i < 4 && given > 0; ++i) version[i] = i < given ? text[i] : '0';
        // The record is filled whatever the code: a manager must not use it
        // after a failure, and a test can see that it does not.
        if (identification == nullptr) {
            outcome.code = kBadArgument;
        } else {
            std::memset(identification, 0, ORMIX_IDENTIFICATION_RECORD_SIZE);
            std::snprintf(reinterpret_cast<char *>(identification), 32, "%s",
                          "Simulated reader protocol");
            std::memcpy(identification + ORMIX_IDENTIFICATION_VERSION_OFFSET, version, 4);
        }
        LogLine &line = BeginCall("ProIdentify");
        AddText(line, "version", version);
        AddCallbacks(line, callbacks);
        FinishCall(line, outcome);
    }
    Pause(outcome.delayMs);
    return outcome.code;
}
#endif

ORMIX_SIM_EXPORT uint16_t ProExchange(uint8_t channelType, uint8_t port, uint8_t pad,
                                      uint16_t exchangeParameter, const void *command,
                                      uint32_t commandLength, void *answer,
                                      uint32_t *answerLength) {
    using namespace ormix::sim;
    Address address{3, channelType, port, pad};
    const uint8_t *commandBytes = static_cast<const uint8_t *>(command);
    uint32_t capacity = answerLength != nullptr ? *answerLength : 0;
    char released[16] = "";
    ReleaseFromExchange(address, released, sizeof released);
    char releaseFile[kMaxPath] = "";
    char callbacks[kCallbackCodesSize] = "";
    CallsFromExchange(address, callbacks, sizeof callbacks);
    // ExchangeExits=<code>: the library ends the process from inside the
    // exchange, once its line is written. ExchangeCrashes=1: it crashes
    // there instead (abort), as a faulty library would.
    bool exits = false, crashes = false;
    uint32_t exitCode = 0, crash = 0;
    Outcome outcome;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        // Commands short enough are looked up by their hexadecimal text:
        // Answer.A0B0, AnswerRc.A0B0, AnswerDelayMs.A0B0, and per reader.
        const char *commandKey = nullptr;
        if (commandLength > 0 && commandLength <= kMaxKeyedCommand && command != nullptr) {
            static const char kDigits[] = "0123456789ABCDEF";
            for (uint32_t i = 0; i < commandLength; ++i) {
                g_library.commandHex[2 * i] = kDigits[commandBytes[i] >> 4];
                g_library.commandHex[2 * i + 1] = kDigits[commandBytes[i] & 0x0F];
            }
            g_library.commandHex[2 * commandLength] = '\0';
            commandKey = g_library.commandHex;
        }
        outcome = OutcomeFor("Exchange", address);
        ReleaseFileFor(address, commandKey, releaseFile, sizeof releaseFile);
        if (commandKey != nullptr) {
            uint32_t value = 0;
            bool found = false;
            if (!NumberFor("AnswerRc", address, commandKey, &value, &found)) {
                outcome.code = kBadSetting;
            } else if (found) {
                outcome.code = static_cast<uint16_t>(value);
            }
            if (!NumberFor("AnswerDelayMs", address, commandKey, &value, &found)) {
                outcome.code = kBadSetting;
            } else if (found) {
                outcome.delayMs = value;
            }
        }

        uint32_t written = 0;
        if (answerLength == nullptr || (command == nullptr && commandLength > 0) ||
            (answer == nullptr && capacity > 0)) {
            outcome.code = kBadArgument;
        } else {
            // The answer is written whatever the code: the manager passes on
            // what the library wrote, successful or not.
            uint16_t answered = Answer(address, commandKey, commandBytes, commandLength,
                                       static_cast<uint8_t *>(answer), capacity, &written);
            if (answered != 0) outcome.code = answered;
            *answerLength = written;
            // A library that reports more than it was given room for: cut
            // after a success, handed on as it stands after a failure (the
            // size a library needed).
            uint32_t reported = 0;
            bool found = false;
            if (!NumberFor("ReportedLength", address, nullptr, &reported, &found)) {
                outcome.code = kBadSetting;
            } else if (found) {
                *answerLength = reported;
            }
        }

        LogLine &line = BeginCall("ProExchange");
        AddNumber(line, "type", channelType);
        AddNumber(line, "port", port);
        AddNumber(line, "pad", pad);
        AddNumber(line, "parameter", exchangeParameter);
        AddHex(line, "command", command, commandLength);
        AddNumber(line, "length", commandLength);
        AddNumber(line, "capacity", capacity);
        AddNumber(line, "answered", written);
        AddNumber(line, "inflight", ExchangesInFlight(channelType, port));
        if (released[0] != '\0') AddText(line, "released", released);
        AddCallbacks(line, callbacks);
        if (!NumberFor("ExchangeExits", address, nullptr, &exitCode, &exits)) {
            outcome.code = kBadSetting;
            exits = false;
        }
        if (!NumberFor("ExchangeCrashes", address, nullptr, &crash, &crashes)) {
            outcome.code = kBadSetting;
            crashes = false;
        }
        FinishCall(line, outcome);
        ChannelExchanges *entry = ExchangesOf(channelType, port, true);
        if (entry != nullptr) ++entry->count;
    }
    if (crashes && crash != 0) std::abort();
    if (exits) std::exit(static_cast<int>(exitCode));
    if (!WaitForReleaseFile(releaseFile)) outcome.code = kNeverReleased;
    Pause(outcome.delayMs);
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        ChannelExchanges *entry = ExchangesOf(channelType, port, false);
        if (entry != nullptr) --entry->count;
    }
    return outcome.code;
}

ORMIX_SIM_EXPORT uint16_t ProSetExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    return ormix::sim::AddressedCall("ProSetExclusivity", "SetExclusivity",
                                     Address{3, channelType, port, pad});
}

ORMIX_SIM_EXPORT uint16_t ProReleaseExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    return ormix::sim::AddressedCall("ProReleaseExclusivity", "ReleaseExclusivity",
                                     Address{3, channelType, port, pad});
}

ORMIX_SIM_EXPORT uint16_t ProConnect(uint8_t channelType, uint8_t port,
                                     const uint8_t *characteristics) {
    using namespace ormix::sim;
    Address address{2, channelType, port, 0};
    char callbacks[kCallbackCodesSize] = "";
    if (CallsBack("Connect", address)) CallManagerBack(callbacks, sizeof callbacks);
    Outcome outcome;
    {
        std::lock_guard<std::mutex> hold(g_library.lock);
        outcome = OutcomeFor("Connect", address);
        if (characteristics == nullptr) outcome.code = kBadArgument;
        LogLine &line = BeginCall("ProConnect");
        AddNumber(line, "type", channelType);
        AddNumber(line, "port", port);
        AddCallbacks(line, callbacks);
        // The manager always hands over the whole 30-byte field.
        AddHex(line, "characteristics", characteristics, characteristics != nullptr ? 30 : 0);
        FinishCall(line, outcome);
    }
    Pause(outcome.delayMs);
    return outcome.code;
}

ORMIX_SIM_EXPORT uint16_t ProDisconnect(uint8_t channelType, uint8_t port) {
    return ormix::sim::AddressedCall("ProDisconnect", "Disconnect",
                                     Address{2, channelType, port, 0});
}

}  // extern "C"

// The exported functions have exactly the types the manager resolves.
static_assert(std::is_same<decltype(&ProInit), ProInitFn>::value, "ProInit");
static_assert(std::is_same<decltype(&ProTermin), ProTerminFn>::value, "ProTermin");
#ifndef ORMIX_SIM_WITHOUT_GETSTATUS
static_assert(std::is_same<decltype(&ProGetStatus), ProGetStatusFn>::value, "ProGetStatus");
#endif
#ifndef ORMIX_SIM_WITHOUT_IDENTIFY
static_assert(std::is_same<decltype(&ProIdentify), ProIdentifyFn>::value, "ProIdentify");
#endif
static_assert(std::is_same<decltype(&ProExchange), ProExchangeFn>::value, "ProExchange");
static_assert(std::is_same<decltype(&ProSetExclusivity), ProSetExclusivityFn>::value,
              "ProSetExclusivity");
static_assert(std::is_same<decltype(&ProReleaseExclusivity), ProReleaseExclusivityFn>::value,
              "ProReleaseExclusivity");
static_assert(std::is_same<decltype(&ProConnect), ProConnectFn>::value, "ProConnect");
static_assert(std::is_same<decltype(&ProDisconnect), ProDisconnectFn>::value, "ProDisconnect");
