// ormixd: one manager for every application of the machine that names the
// same address. It runs in the foreground, logs on standard error and says
// "ormixd: ready at ADDRESS" on standard output once it takes connections.
// On Windows it also registers itself with the service control manager
// (--install-service, --uninstall-service) and runs under it (--service).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "api/service_client.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "platform/service_manager.h"
#include "service/ormixd/clients.h"
#include "service/ormixd/served_call.h"
#include "service/ormixd/status.h"
#include "wire/messages.h"

namespace ormix {
// Serve calls these two itself: attach runs before the INI file is chosen, and detach runs once
// the listener and the connection threads are gone.
void OnProcessAttach();
void OnProcessDetach(platform::Departure departure);
}  // namespace ormix

using namespace ormix;

namespace {

// Guards g_connections and g_threads, which change together: AcceptClients adds to both before it
// starts a thread, and Converse takes from both as its last act.
std::mutex g_lock;
// Signalled under g_lock as a connection's thread finishes; Serve waits on it at the stop until
// g_threads is 0.
std::condition_variable g_threadEnded;
std::set<intptr_t> g_connections;
uint32_t g_threads = 0;
// Set once by Serve, before it stops the listener, so that a connection accepted during the stop
// is closed and gets no thread.
std::atomic<bool> g_stopping{false};

// Header and body go out as two pieces of one send, so the body need not be copied behind the
// header first. False means the send failed.
bool SendFrame(intptr_t connection, wire::Kind kind, const void *body, size_t length) {
    const wire::FrameHeader header = {wire::kFrameMagic, uint16_t(kind), 0, length};
    const platform::Piece pieces[] = {{&header, sizeof header}, {body, length}};
    return platform::SendPieces(connection, pieces, 2);
}

// The result of the send is ignored: Introduce returns after a refusal and Converse closes the
// connection either way.
void Refuse(intptr_t connection, wire::Refusal reason) {
    const wire::Refused refused = {wire::kProtocolVersion, uint16_t(reason), 0};
    SendFrame(connection, wire::Kind::kRefused, &refused, sizeof refused);
}

// The control connection carries nothing after its Hello: it is read only
// to learn of its end. A byte on it is out of order and ends it as well.
void WatchControl(intptr_t connection, const std::shared_ptr<service::Client> &client) {
    char byte;
    // Blocks for the whole life of the client, as no deadline is given. Success means a byte came,
    // which is the out-of-order case; failure is the ordinary end. Both lead to ClientGone.
    if (platform::ReceiveExactly(connection, &byte, 1))
        std::fprintf(stderr,
                     "ormixd: client %u sent bytes on its control connection; the client "
                     "ends\n",
                     service::ClientNumber(*client));
    service::ClientGone(client);
}

// Why a connection ends, for the log; null for an end that needs no word
// (the client closed it between messages).
const char *WhyEnded(const service::Inbound &inbound, wire::Decoded decoded) {
    switch (decoded) {
        case wire::Decoded::kMessage: return nullptr;
        case wire::Decoded::kNoFrame: return "sent a frame out of order or no frame";
        case wire::Decoded::kBadShape: return "sent a message outside what its call allows";
        case wire::Decoded::kEnded: break;
    }
    // Reached for kEnded alone. Lateness is tested first because a late message has also set
    // `partial`, and would otherwise be logged as one that ended in the middle.
    if (inbound.outcome == platform::Transfer::kLate)
        return "held a half-sent message past the time a message may take";
    return inbound.partial ? "ended in the middle of a message" : nullptr;
}

// Runs the calls of one connection in turn, on the connection's own thread. A call is answered
// before the next header is read, so calls overlap only across connections.
void ServeCalls(service::Inbound *inbound, service::Client &client) {
    // The source keeps a pointer to `inbound`, so what is read through it updates the deadline,
    // outcome and partial flag that WhyEnded looks at later.
    const wire::Source source = service::SourceOf(inbound);
    const char *why = nullptr;
    for (;;) {
        // Clears the deadline of the message before. The connection may then idle without limit,
        // and the time for a message starts at its first byte.
        service::NextMessage(inbound);
        wire::CallHeader call;
        wire::AreaHeader areas[wire::kMaxAreas];
        const wire::Decoded decoded = wire::ReadCallHeads(source, &call, areas);
        if (decoded != wire::Decoded::kMessage) {
            why = WhyEnded(*inbound, decoded);
            break;
        }
        // A false here ends the connection without a log line, since `why` is still null. The
        // contents of the call's areas have not been read at this point.
        if (!service::BeginClientCall(client)) break;
        const service::Served served = service::ServeCall(inbound, call, areas, client);
        // Pairs with BeginClientCall and comes before the outcome is looked at, so a call that
        // failed or was late is closed off like one that succeeded.
        service::EndClientCall(client);
        if (served == service::Served::kDone) continue;
        if (served == service::Served::kLate)
            why = "held a half-sent message past the time a message may take";
        else if (served == service::Served::kAnswerNotTaken)
            why = "did not take its answer in the time a message may take";
        else
            why = "ended in the middle of a message";
        break;
    }
    if (why != nullptr)
        std::fprintf(stderr, "ormixd: client %u %s; its connection ends\n",
                     service::ClientNumber(client), why);
}

// Decides by the opening message what a connection is: a status query, a new client's control
// connection (token 0) or a call connection of a known client (its token). It returns when the
// connection is finished with, and leaves the closing to Converse.
void Introduce(intptr_t connection) {
    char who[384];
    // `who` is used for the refusal here and again in the log lines further down.
    if (!platform::PeerAllowed(connection, who, sizeof who)) {
        // Nothing of a refused peer is read.
        std::fprintf(stderr,
                     "ormixd: refused a connection from %s: neither the service's user nor of "
                     "its group\n",
                     who);
        return;
    }
    // The deadline is set at once, unlike between calls: ReadInbound waits without limit only
    // while it is 0. A peer that connects and sends nothing is therefore dropped after the message
    // timeout.
    service::Inbound inbound = {connection, service::MessageDeadline(), platform::Transfer::kDone,
                                false};
    wire::Hello hello;
    wire::StatusQuery query;
    bool status = false;
    const wire::Decoded decoded =
        wire::ReadOpening(service::SourceOf(&inbound), &hello, &query, &status);
    if (decoded != wire::Decoded::kMessage) {
        // kNoFrame means that bytes came but were no proper opening. Otherwise the outcome of the
        // last read tells a late peer from one that closed or failed.
        const char *why = decoded == wire::Decoded::kNoFrame ? "began with no Hello"
                          : inbound.outcome == platform::Transfer::kLate
                              ? "sent no whole Hello in the time a message may take"
                              : "ended before its Hello";
        std::fprintf(stderr, "ormixd: a connection from %s %s; it ends\n", who, why);
        return;
    }
    if (status) {
        // `ormix status`: one report, and the connection ends; no client.
        if (query.version != wire::kProtocolVersion)
            Refuse(connection, wire::Refusal::kVersion);
        else
            service::AnswerStatusQuery(connection);
    } else if (hello.version != wire::kProtocolVersion) {
        std::fprintf(stderr,
                     "ormixd: refused a client (process %llu) that speaks protocol version "
                     "%u; this service speaks version %u\n",
                     static_cast<unsigned long long>(hello.process), hello.version,
                     wire::kProtocolVersion);
        Refuse(connection, wire::Refusal::kVersion);
    } else if (hello.token == 0) {
        // The token starts as 0 and AddClient fills it in. The client sends it back in the Hello
        // of its call connections, where FindClient looks it up.
        wire::Welcome welcome = {wire::kProtocolVersion, 0, 0};
        uint32_t number = 0;
        platform::PeerIdentity peer;
        platform::IdentifyPeer(connection, &peer);
        std::shared_ptr<service::Client> client =
            service::AddClient(hello.process, peer, &welcome.token, &number);
        if (client == nullptr) {
            std::fprintf(stderr,
                         "ormixd: refused a client (%s): the service has its %u clients "
                         "(MaxClients)\n",
                         who, service::CurrentLimits().clients);
            Refuse(connection, wire::Refusal::kBusy);
            return;
        }
        std::fprintf(stderr, "ormixd: client %u (%s) connected\n", number, who);
        // A failed send needs no handling of its own: WatchControl reads the same connection next,
        // and ClientGone follows when that read returns.
        SendFrame(connection, wire::Kind::kWelcome, &welcome, sizeof welcome);
        WatchControl(connection, client);
    } else if (std::shared_ptr<service::Client> client = service::FindClient(hello.token)) {
        const wire::Welcome welcome = {wire::kProtocolVersion, 0, hello.token};
        // Attached before the Welcome goes out, so the client's record already has the connection
        // when the first call can arrive. The detach below also runs when the Welcome could not be
        // sent.
        service::AttachConnection(*client, connection);
        if (SendFrame(connection, wire::Kind::kWelcome, &welcome, sizeof welcome))
            ServeCalls(&inbound, *client);
        service::DetachConnection(*client, connection);
    } else {
        Refuse(connection, wire::Refusal::kUnknownClient);
    }
}

// The body of each connection's thread, and the owner of the connection's close.
void Converse(intptr_t connection) {
    Introduce(connection);
    std::lock_guard<std::mutex> hold(g_lock);
    // Erased and closed under one hold of the lock. Serve's shutdown loop thus cannot meet a
    // handle that is already closed, and a new connection given the same handle value is inserted
    // only after the old entry is gone.
    g_connections.erase(connection);
    platform::CloseConnection(connection);
    --g_threads;
    // Notified with the lock still held, so Serve cannot see the count at 0 and go on to the
    // teardown before this thread has finished with the shared state.
    g_threadEnded.notify_all();
}

void AcceptClients(intptr_t listener) {
    for (;;) {
        // Blocks until a connection comes; kNoConnection is the one way out of the loop and lets
        // Serve join this thread.
        intptr_t connection = platform::AcceptConnection(listener);
        if (connection == platform::kNoConnection) return;
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_stopping.load()) {
            platform::CloseConnection(connection);
            continue;
        }
        // Control, call and status connections all count. With a limit of 3 and three open, 3 >= 3
        // holds and the fourth is closed.
        if (g_connections.size() >= service::CurrentLimits().connections) {
            // Over the limit a connection is closed unread: the client sees
            // a service it cannot reach.
            std::fprintf(stderr,
                         "ormixd: closed a connection: the service has its %u connections "
                         "(MaxConnections)\n",
                         service::CurrentLimits().connections);
            platform::CloseConnection(connection);
            continue;
        }
        // Entered and counted before the thread starts, so Serve's wait cannot find 0 while a
        // connection is about to be served.
        g_connections.insert(connection);
        ++g_threads;
        std::thread(Converse, connection).detach();
    }
}

// [SERVICE] Group, MaxClients, MaxConnections, MaxSessionsPerClient and
// MessageTimeout; false, with a message, for a number outside its range.
bool ReadServiceSettings(char *group, size_t groupCapacity) {
    group[0] = '\0';
    // Works on a copy of the defaults. SetLimits is called only once every number has passed, so a
    // bad setting leaves no half-applied limits.
    service::Limits limits = service::kDefaultLimits;
    if (!platform::IniFileCanBeOpened(IniFilePath)) {
        service::SetLimits(limits);
        return true;
    }
    platform::IniReadString("SERVICE", "Group", "", group, groupCapacity, IniFilePath);
    // Each row points into `limits`: the value found there is the default for a missing key, and
    // the accepted number is written back to the same place.
    struct {
        const char *key;
        uint32_t *value;
        int32_t highest;
    } numbers[] = {
        {"MaxClients", &limits.clients, 4096},
        {"MaxConnections", &limits.connections, 65536},
        {"MaxSessionsPerClient", &limits.sessionsPerClient, 65535},
        {"MessageTimeout", &limits.messageTimeoutMs, 3600000},
    };
    for (auto &number : numbers) {
        const int32_t value =
            platform::IniReadInt("SERVICE", number.key, int32_t(*number.value), IniFilePath);
        // Both ends are allowed: MaxClients=4096 passes, while 0 and 4097 make the service refuse
        // to start.
        if (value < 1 || value > number.highest) {
            std::fprintf(stderr, "ormixd: [SERVICE] %s=%d in %s is outside 1 to %d\n", number.key,
                         value, IniFilePath, number.highest);
            return false;
        }
        *number.value = uint32_t(value);
    }
    service::SetLimits(limits);
    return true;
}

// With --stop-at-end-of-input the service also stops when its standard
// input ends: a supervisor (or a test) that holds the other end of a pipe
// takes the service down with it, however it ends.
void StopAtEndOfInput() {
    char buffer[256];
    // The input itself is discarded; only its end, or a read error, matters.
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    platform::RequestStop();
}

// Returns 2, the code Serve also gives for a bad configuration; a failure to register or to listen
// gives 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: ormixd [--ini FILE] [--address ADDRESS] [--stop-at-end-of-input]\n"
                 "       ormixd --install-service [--service-name NAME] [--ini FILE] "
                 "[--address ADDRESS]\n"
                 "       ormixd --uninstall-service [--service-name NAME]\n");
    return 2;
}

// The pointers refer to argv and are not owned. Null means the option was not given, which lets
// Serve fall back to other sources.
struct Options {
    const char *ini = nullptr;
    const char *address = nullptr;
    bool stopAtEndOfInput = false;
};

// Declared ahead because ServeOptions and main use it before its definition.
int Serve(const Options &options);

// Adapts Serve to the callback that RunUnderServiceManager takes; main passes the address of its
// own Options, which outlives the call.
int ServeOptions(void *options) {
    return Serve(*static_cast<const Options *>(options));
}

// The registered command line: the service's own arguments, each quoted.
std::string ServiceArguments(const char *name, const Options &options) {
    // For the name ormixd and the INI file a.ini this gives: --service --service-name "ormixd"
    // --ini "a.ini". Main has already turned away texts that are empty or hold a quote. The
    // --stop-at-end-of-input choice is not carried over.
    std::string arguments = std::string("--service --service-name \"") + name + "\"";
    if (options.ini != nullptr) arguments += std::string(" --ini \"") + options.ini + "\"";
    if (options.address != nullptr)
        arguments += std::string(" --address \"") + options.address + "\"";
    return arguments;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const char *name = "ormixd";
    enum { kForeground, kInstall, kUninstall, kService } mode = kForeground;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last fails this test and the ones after it, and
        // ends in Usage. If several mode options are given, the last one counts.
        if (std::strcmp(argv[i], "--ini") == 0 && i + 1 < argc) {
            options.ini = argv[++i];
        } else if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
            options.address = argv[++i];
        } else if (std::strcmp(argv[i], "--stop-at-end-of-input") == 0) {
            options.stopAtEndOfInput = true;
        } else if (std::strcmp(argv[i], "--service-name") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else if (std::strcmp(argv[i], "--install-service") == 0) {
            mode = kInstall;
        } else if (std::strcmp(argv[i], "--uninstall-service") == 0) {
            mode = kUninstall;
        } else if (std::strcmp(argv[i], "--service") == 0) {
            mode = kService;
        } else {
            return Usage();
        }
    }
    // A name or a text with a quote would change the registered command line.
    for (const char *text : {name, options.ini, options.address})
        if (text != nullptr && (std::strchr(text, '"') != nullptr || text[0] == '\0'))
            return Usage();
    char reason[512] = {};
    if (mode == kInstall || mode == kUninstall) {
        const bool done =
            mode == kInstall
                ? platform::RegisterService(name, ServiceArguments(name, options).c_str(), reason,
                                            sizeof reason)
                : platform::UnregisterService(name, reason, sizeof reason);
        if (!done) {
            std::fprintf(stderr, "ormixd: %s\n", reason);
            return 1;
        }
        std::fprintf(stderr, "ormixd: service %s %s\n", name,
                     mode == kInstall ? "registered" : "removed");
        return 0;
    }
    // Comes before either way of running Serve, and so before the service starts its own threads.
    platform::PrepareStopRequests();
    if (mode == kService) {
        // The value -1 is kept for a process the service manager did not start. Serve returns 0, 1
        // or 2, so its codes cannot be mistaken for it.
        const int code = platform::RunUnderServiceManager(name, ServeOptions, &options);
        if (code == -1)
            std::fprintf(stderr, "ormixd: --service: not started by the service manager\n");
        return code == -1 ? 1 : code;
    }
    return Serve(options);
}

namespace {

int Serve(const Options &options) {
    const char *ini = options.ini;
    const char *address = options.address;
    const bool stopAtEndOfInput = options.stopAtEndOfInput;
    service::NoteServiceStart();
    HostManagerInProcess();
    OnProcessAttach();
    if (ini != nullptr) {
        // The capacity includes the terminating zero, so the longest path accepted is one
        // character shorter.
        if (std::strlen(ini) >= kPathCapacity) {
            std::fprintf(stderr, "ormixd: the INI path is longer than %u characters\n",
                         kPathCapacity - 1);
            return 2;
        }
        // Must come before the lookups below: the address, the settings and the log lines all use
        // IniFilePath.
        UseIniFile(ini);
    }
    // The address: --address, else ORMIX_SERVICE, else [SERVICE] Address.
    char found[kPathCapacity] = {};
    // An unset or empty variable gives no positive length, so `address` stays null and the INI
    // file is asked next.
    if (address == nullptr && platform::EnvironmentValue("ORMIX_SERVICE", found, sizeof found) > 0)
        address = found;
    if (address == nullptr && platform::IniFileCanBeOpened(IniFilePath) &&
        platform::IniReadString("SERVICE", "Address", "", found, sizeof found, IniFilePath) > 0)
        address = found;
    if (address == nullptr || address[0] == '\0') {
        std::fprintf(stderr,
                     "ormixd: no address: set [SERVICE] Address= in %s, ORMIX_SERVICE or "
                     "--address\n",
                     IniFilePath);
        return 2;
    }

    char group[256];
    // The limits must be in place before the acceptor starts, as it checks the connection limit
    // and the message deadlines are computed from them.
    if (!ReadServiceSettings(group, sizeof group)) return 2;

    // The service initialises at once, every channel, as a first call would.
    uint8_t version[ORMIX_VERSION_SIZE];
    uint16_t count = ORMIX_MAX_VERSION_ENTRIES;
    uint8_t table[ORMIX_MAX_VERSION_ENTRIES * ORMIX_VERSION_ENTRY_SIZE];
    // A failed initialisation is logged but does not stop the service. Clients can still connect,
    // and a client's InitOrmix runs the initialisation again while it has failed.
    const uint16_t status = LireVersion(version, &count, table);
    const char *name = OrmixCodeName(status);
    std::fprintf(stderr, "ormixd: started with %s: initialisation %s (0x%04X)\n", IniFilePath,
                 name != nullptr ? name : "code", status);

    char reason[512] = {};
    const intptr_t listener = platform::ListenAt(address, group, reason, sizeof reason);
    if (listener == platform::kNoConnection) {
        std::fprintf(stderr, "ormixd: %s\n", reason);
        OnProcessDetach(platform::Departure::kUnload);
        return 1;
    }
    // Kept joinable, unlike the connection threads, because the stop has to know when no more
    // connections can be added.
    std::thread acceptor(AcceptClients, listener);
    if (stopAtEndOfInput) std::thread(StopAtEndOfInput).detach();
    std::printf("ormixd: ready at %s\n", address);
    // Standard output is usually buffered when it is a pipe; without the flush a supervisor
    // waiting for the ready line might not see it.
    std::fflush(stdout);
    platform::ReportServiceReady();

    const char *signal = platform::WaitForStopRequest();
    std::fprintf(stderr, "ormixd: %s: stopping\n", signal);
    // Set before the listener is stopped, so that whatever the acceptor still takes from then on
    // is closed at once.
    g_stopping.store(true);
    platform::StopListening(listener, address);
    // After the join nothing inserts into g_connections, so the loop below reaches every remaining
    // connection. The listener is closed only then, as the acceptor was still using it.
    acceptor.join();
    platform::CloseConnection(listener);
    {
        // Every connection ends; a call under way finishes first, and each
        // client's holdings are released as at its own end.
        std::unique_lock<std::mutex> hold(g_lock);
        // Shut down but not closed: that makes blocked reads return, and each Converse thread
        // still closes its own handle.
        for (intptr_t connection : g_connections) platform::ShutdownConnection(connection);
        // The wait gives up the lock while it sleeps, which the ending threads need to remove
        // their connections.
        g_threadEnded.wait(hold, [] { return g_threads == 0; });
    }
    // Then the teardown of an unload: channels disconnected, protocol
    // libraries terminated and unloaded.
    OnProcessDetach(platform::Departure::kUnload);
    std::fprintf(stderr, "ormixd: stopped\n");
    return 0;
}

}  // namespace
