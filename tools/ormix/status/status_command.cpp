// ormix status [--json] [--watch] [--ini FILE] [--address ADDRESS]: what the
// running service says of itself: its clients, what they hold, and its
// channels with their exchanges.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "commands.h"
#include "core/library_state.h"
#include "ormix.h"
#include "output/json.h"
#include "output/text.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "service_address/service_address.h"
#include "wire/messages.h"

namespace ormix_tool {

namespace {

namespace core = ormix;
namespace platform = ormix::platform;
namespace wire = ormix::wire;

const char kUsage[] = "usage: ormix status [--json] [--watch] [--ini FILE] [--address ADDRESS]\n";

const char kStatusHelp[] =
    "usage: ormix status [--json] [--watch] [--ini FILE] [--address ADDRESS]\n"
    "\n"
    "Asks the service (ormixd) that serves the installation what it is doing: its\n"
    "clients (process, user and program, as the system tells the service), the\n"
    "sessions and exclusivities each holds, and every channel with its state, the\n"
    "number of exchanges since the service started and their latency in the\n"
    "service (p50 and p99).\n"
    "\n"
    "The address is --address, else ORMIX_SERVICE, else [SERVICE] Address= of the\n"
    "INI file (--ini, else the one the library would read). An installation with\n"
    "no address runs in-process: there is no service to ask, and `ormix trace`\n"
    "shows the library's state from its trace file.\n"
    "\n"
    "  --json    one JSON document on one line\n"
    "  --watch   ask again every second until interrupted (Ctrl+C); on a terminal\n"
    "            the picture is redrawn in place, otherwise printed again\n"
    "\n"
    "Exit status: 0 with a report (or for an in-process installation), 1 when the\n"
    "service cannot be reached or answers wrongly, 2 for a wrong command line.\n";

// sessions and exclusivities run parallel to clients: entry i of each belongs to clients[i], and
// Ask sizes both to the number of clients. ShowText and ShowJson index them together without a
// check, so the three must keep the same length.
struct Report {
    wire::StatusHead head;
    std::vector<wire::StatusClient> clients;
    std::vector<std::vector<wire::StatusSession>> sessions;
    std::vector<std::vector<uint16_t>> exclusivities;
    std::vector<wire::StatusChannel> channels;
};

// A text of a fixed area, up to its terminator or the area's end.
std::string Text(const char *area, size_t size) {
    return std::string(area, strnlen(area, size));
}

// Copies the next item out of the body and moves the offset past it. memcpy is used because an
// item may start at an offset that does not suit its alignment. Nothing here checks the bounds:
// the caller must know that sizeof *item bytes remain at *at.
template <typename T>
void Take(const std::vector<uint8_t> &body, size_t *at, T *item) {
    std::memcpy(item, body.data() + *at, sizeof *item);
    *at += sizeof *item;
}

// Makes one connection, sends one status query, reads one framed answer and parses its body into
// the report. On failure it returns false with a sentence for the user in *error; the report may
// then be partly filled and must not be shown. WatchStatus passes a fresh Report each round.
bool Ask(const std::string &address, Report *report, std::string *error) {
    const intptr_t connection = platform::ConnectTo(address.c_str());
    if (connection == platform::kNoConnection) {
        *error = "no service answers at " + address;
        return false;
    }
    const wire::StatusQuery query = {wire::kProtocolVersion, 0};
    const wire::FrameHeader header = {wire::kFrameMagic, uint16_t(wire::Kind::kStatusQuery), 0,
                                      sizeof query};
    const platform::Piece pieces[] = {{&header, sizeof header}, {&query, sizeof query}};
    wire::FrameHeader answer;
    std::vector<uint8_t> body;
    // The chain stops at the first failure, so the answer's fields are looked at only after the
    // whole header has arrived. The length comes from the other side and is held to kMaxStatusBody
    // here, before it sizes the buffer below.
    bool good = platform::SendPieces(connection, pieces, 2) &&
                platform::ReceiveExactly(connection, &answer, sizeof answer) &&
                answer.magic == wire::kFrameMagic && answer.length <= wire::kMaxStatusBody;
    if (good) {
        body.resize(size_t(answer.length));
        good = platform::ReceiveExactly(connection, body.data(), body.size());
    }
    // One place closes the connection for success and failure alike; from here on only the bytes
    // already received are used.
    platform::CloseConnection(connection);
    if (!good) {
        *error = "the service at " + address + " gave no status report";
        return false;
    }
    // A refusal has its own kind and gives the user a clearer message than the shape checks would.
    // One whose body is not exactly the size of a Refused falls through to those checks and fails
    // there on its kind.
    if (answer.kind == uint16_t(wire::Kind::kRefused) && body.size() == sizeof(wire::Refused)) {
        wire::Refused refused;
        std::memcpy(&refused, body.data(), sizeof refused);
        *error = "the service at " + address + " speaks protocol version " +
                 std::to_string(refused.version) + ", this tool version " +
                 std::to_string(wire::kProtocolVersion);
        return false;
    }
    // Every count is checked against the length before anything is read.
    size_t at = 0;
    uint64_t expected = 0;
    // The checks work outwards from the fixed part: the head must fit, then the client array whose
    // count the head gives, then the whole report, whose length depends on the counts inside the
    // clients. Each step reads only what the step before has shown to be there.
    bool shaped =
        answer.kind == uint16_t(wire::Kind::kStatusReport) && body.size() >= sizeof report->head;
    if (shaped) Take(body, &at, &report->head);
    // The count is limited before it is multiplied. At this point the offset is just past the
    // head, so a count of 3 needs room for three StatusClient records after it.
    shaped = shaped && report->head.clientCount <= wire::kMaxStatusClients &&
             body.size() >= at + report->head.clientCount * sizeof(wire::StatusClient);
    if (shaped) {
        report->clients.resize(report->head.clientCount);
        for (wire::StatusClient &client : report->clients) Take(body, &at, &client);
        // The length must match exactly, so surplus bytes at the end are refused as well as
        // missing ones. The loops further down take their counts from the same head and clients,
        // and rely on this match to stay within the body.
        shaped = wire::StatusReportLength(report->head, report->clients.data(), &expected) &&
                 expected == body.size();
    }
    if (!shaped) {
        *error = "the service at " + address + " sent a status report that is not well formed";
        return false;
    }
    // The body holds the sessions of all clients first, then the exclusivities of all clients,
    // then the channels, hence two passes over the clients. Merging them would take the first
    // client's exclusivities from the bytes of the second client's sessions.
    report->sessions.resize(report->clients.size());
    report->exclusivities.resize(report->clients.size());
    for (size_t i = 0; i < report->clients.size(); ++i) {
        report->sessions[i].resize(report->clients[i].sessionCount);
        for (wire::StatusSession &session : report->sessions[i]) Take(body, &at, &session);
    }
    for (size_t i = 0; i < report->clients.size(); ++i) {
        report->exclusivities[i].resize(report->clients[i].exclusivityCount);
        for (uint16_t &number : report->exclusivities[i]) Take(body, &at, &number);
    }
    report->channels.resize(report->head.channelCount);
    for (wire::StatusChannel &channel : report->channels) Take(body, &at, &channel);
    return true;
}

// A code that OrmixCodeName does not know is shown with the word "code" in place of its name, so
// the number still reaches the user.
std::string CodeText(uint16_t code) {
    const char *name = OrmixCodeName(code);
    return std::string(name != nullptr ? name : "code") + " (" + CodeHex(code) + ")";
}

// 1234 ns as "1.2 us"; 0 as "-".
std::string Latency(uint64_t ns) {
    // Zero is shown as a missing value, not as a time. The size picks the unit, with one decimal
    // from a microsecond up: 999 gives "999 ns" and 2500000 gives "2.5 ms".
    if (ns == 0) return "-";
    char text[32];
    if (ns < 1000)
        std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
    else if (ns < 1000000)
        std::snprintf(text, sizeof text, "%.1f us", double(ns) / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f ms", double(ns) / 1e6);
    return text;
}

// Hours, minutes and seconds, with the part below a second dropped: 3725900 ms is 3725 s and gives
// 1:02:05. Hours are not folded into days, so 90000 s gives 25:00:00.
std::string Uptime(uint64_t ms) {
    const uint64_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

std::string ShowText(const std::string &address, const Report &report) {
    std::ostringstream out;
    const wire::StatusHead &head = report.head;
    out << "service at " << address << ": process " << head.process << ", up "
        << Uptime(head.uptimeMs) << ", initialisation " << CodeText(head.initStatus) << "\n";
    // The total includes clients the service counted but did not list: 2 listed and 3 left out
    // read "5 clients (3 not listed)", followed by two client entries.
    out << head.clientCount + head.clientsLeftOut << " client"
        << (head.clientCount + head.clientsLeftOut == 1 ? "" : "s")
        << (head.clientsLeftOut != 0 ? " (" + std::to_string(head.clientsLeftOut) + " not listed)"
                                     : std::string())
        << "\n";
    for (size_t i = 0; i < report.clients.size(); ++i) {
        const wire::StatusClient &client = report.clients[i];
        out << "  client " << client.number << ": process " << client.process;
        // A known user number is printed in brackets after the name, or after itself when the name
        // is empty: "user 1000 (1000)". With an unknown number the name stands alone, and with
        // neither the user is left out.
        const std::string user = Text(client.userName, sizeof client.userName);
        if (client.user != wire::kUnknownUser)
            out << ", user " << (user.empty() ? std::to_string(client.user) : user) << " ("
                << client.user << ")";
        else if (!user.empty())
            out << ", user " << user;
        const std::string program = Text(client.program, sizeof client.program);
        if (!program.empty()) out << ", program " << Quoted(program);
        out << "\n";
        for (const wire::StatusSession &session : report.sessions[i]) {
            out << "    session " << session.number << ": "
                << Quoted(Text(session.application, sizeof session.application)) << " on "
                << Quoted(Text(session.resource, sizeof session.resource));
            // 0 means none for both numbers, so the text leaves the field out. ShowJson keeps the
            // fields and writes a channel of 0 as null, but an exclusivity of 0 as the number 0.
            if (session.channel != 0) out << ", channel " << session.channel;
            if (session.exclusivity != 0) out << ", exclusivity " << session.exclusivity;
            out << "\n";
        }
        if (!report.exclusivities[i].empty()) {
            out << "    exclusivities:";
            for (uint16_t number : report.exclusivities[i]) out << " " << number;
            out << "\n";
        }
    }
    out << report.channels.size() << " channel" << (report.channels.size() == 1 ? "" : "s") << "\n";
    // Channels are counted from 1 in both forms of the report: i + 1 here, "position" in ShowJson.
    for (size_t i = 0; i < report.channels.size(); ++i) {
        const wire::StatusChannel &channel = report.channels[i];
        out << "  channel " << i + 1 << ": type " << unsigned(channel.type) << " index "
            << Quoted(Text(channel.index, sizeof channel.index)) << ", protocol "
            << channel.protocol << ", " << (channel.unavailable != 0 ? "unavailable" : "usable")
            << ", " << channel.sessionCount << " session" << (channel.sessionCount == 1 ? "" : "s");
        if (channel.exclusivity != 0) out << ", exclusivity " << channel.exclusivity;
        out << "\n    exchanges " << channel.exchanges << " (" << channel.failed << " failed), p50 "
            << Latency(channel.p50Ns) << ", p99 " << Latency(channel.p99Ns) << "\n";
    }
    return out.str();
}

// Builds the same report as ShowText from the inside out: the lists of each client, then the
// clients and channels, then the document. Fields are not dropped when a value is absent; an
// unknown user, an empty user name or an empty program becomes null, so a reader finds the same
// keys in each entry.
std::string ShowJson(const std::string &address, const Report &report) {
    std::vector<std::string> clients;
    for (size_t i = 0; i < report.clients.size(); ++i) {
        const wire::StatusClient &client = report.clients[i];
        std::vector<std::string> sessions, exclusivities;
        for (const wire::StatusSession &session : report.sessions[i])
            sessions.push_back(JsonObject(
                {JsonField("number", JsonNumber(session.number)),
                 JsonField("application",
                           JsonString(Text(session.application, sizeof session.application))),
                 JsonField("resource", JsonString(Text(session.resource, sizeof session.resource))),
                 JsonField("channel", session.channel != 0 ? JsonNumber(session.channel) : "null"),
                 JsonField("exclusivity", JsonNumber(session.exclusivity))}));
        for (uint16_t number : report.exclusivities[i]) exclusivities.push_back(JsonNumber(number));
        const std::string user = Text(client.userName, sizeof client.userName);
        const std::string program = Text(client.program, sizeof client.program);
        clients.push_back(JsonObject(
            {JsonField("number", JsonNumber(client.number)),
             JsonField("process", JsonNumber(client.process)),
             JsonField("user",
                       client.user != wire::kUnknownUser ? JsonNumber(client.user) : "null"),
             JsonField("userName", user.empty() ? "null" : JsonString(user)),
             JsonField("program", program.empty() ? "null" : JsonString(program)),
             JsonField("sessions", JsonArray(sessions)),
             JsonField("exclusivities", JsonArray(exclusivities))}));
    }
    std::vector<std::string> channels;
    for (size_t i = 0; i < report.channels.size(); ++i) {
        const wire::StatusChannel &channel = report.channels[i];
        channels.push_back(JsonObject(
            {JsonField("position", JsonNumber(i + 1)), JsonField("type", JsonNumber(channel.type)),
             JsonField("index", JsonString(Text(channel.index, sizeof channel.index))),
             JsonField("protocol", JsonNumber(channel.protocol)),
             JsonField("usable", JsonBool(channel.unavailable == 0)),
             JsonField("sessions", JsonNumber(channel.sessionCount)),
             JsonField("exclusivity", JsonNumber(channel.exclusivity)),
             JsonField("exchanges", JsonNumber(channel.exchanges)),
             JsonField("failed", JsonNumber(channel.failed)),
             JsonField("p50Ns", JsonNumber(channel.p50Ns)),
             JsonField("p99Ns", JsonNumber(channel.p99Ns))}));
    }
    // The name can be null for an unknown code; the JSON then has a null name beside the numeric
    // code.
    const char *name = OrmixCodeName(report.head.initStatus);
    return JsonObject(
               {JsonField("served", JsonBool(true)), JsonField("address", JsonString(address)),
                JsonField("process", JsonNumber(report.head.process)),
                JsonField("uptimeMs", JsonNumber(report.head.uptimeMs)),
                JsonField(
                    "initialisation",
                    JsonObject({JsonField("code", JsonNumber(report.head.initStatus)),
                                JsonField("name", name != nullptr ? JsonString(name) : "null")})),
                JsonField("clients", JsonArray(clients)),
                JsonField("clientsNotListed", JsonNumber(report.head.clientsLeftOut)),
                JsonField("channels", JsonArray(channels))}) +
           "\n";
}

struct Where {
    std::string address;  // empty: in-process
    std::string from;     // what named it, or why there is none
};

// Finds the address and remembers its origin for the in-process message. An empty --address counts
// as not given. ORMIX_SERVICE goes before the INI file even when --ini names one, because
// FindServiceAddress looks at the variable first.
Where FindAddress(const std::string &address, const std::string &ini) {
    if (!address.empty()) return {address, "--address"};
    std::string path = ini;
    // The library's own choice of INI file is worked out only when it can matter: with the
    // variable set, the file would not be read. The chosen path is left in the global
    // core::IniFilePath, so it must be read after both calls.
    if (path.empty() && !platform::EnvironmentIsSet("ORMIX_SERVICE")) {
        core::ResolveFileLocations();
        core::ChooseIniFile();
        path = core::IniFilePath;
    }
    const ServiceAddress found = FindServiceAddress(path);
    // An empty address still has a reason to tell: the variable was set to nothing usable, no INI
    // file was found, or the file names no address.
    if (!found.address.empty()) return {found.address, found.fromVariable ? "ORMIX_SERVICE" : path};
    if (found.fromVariable) return {"", "ORMIX_SERVICE is set to the empty text"};
    return {"", path.empty() ? "no INI file" : "no [SERVICE] Address= in " + path};
}

}  // namespace

// Finds the address once, then asks at least once and, when watching, again after each period. A
// change to the INI file during a watch is therefore not noticed. The result is the outcome of the
// last round, so a watch that ends after a good report returns kExitOk despite earlier failures.
int WatchStatus(const StatusOptions &options, std::ostream &out, std::ostream &err) {
    const Where where = FindAddress(options.address, options.ini);
    // Having no service is a valid installation, not a failure: the message goes to the normal
    // output, in JSON if asked, and even --watch ends here.
    if (where.address.empty()) {
        const std::string message =
            "this installation runs in-process (" + where.from +
            "): there is no service to ask; `ormix trace FILE` shows the state the library "
            "writes to its trace file";
        if (options.json)
            out << JsonObject({JsonField("served", JsonBool(false)),
                               JsonField("message", JsonString(message))})
                << "\n";
        else
            out << message << "\n";
        return kExitOk;
    }
    bool first = true;
    int status = kExitOk;
    do {
        // The wait opens each later round, so a single report, or the first of a watch, comes
        // without delay.
        if (!first) std::this_thread::sleep_for(options.period);
        Report report;
        std::string error;
        std::string shown;
        if (Ask(where.address, &report, &error)) {
            status = kExitOk;
            shown =
                options.json ? ShowJson(where.address, report) : ShowText(where.address, report);
        } else {
            // A single request ends here with the failure. A watch goes on, so a service that
            // comes back is shown again. With --json the error goes to err alone, which keeps the
            // normal output free of anything but JSON documents.
            status = kExitFailure;
            err << "ormix status: " << error << "\n";
            err.flush();
            if (!options.watch) return status;
            if (!options.json) shown = error + "\n";
        }
        if (options.redraw) {
            // A terminal gets the picture redrawn in place: the cursor home,
            // each line's old rest erased, then everything below the text.
            std::string lines;
            for (char c : shown) lines += c == '\n' ? std::string("\x1b[K\n") : std::string(1, c);
            out << "\x1b[H" << lines << "\x1b[J";
        } else {
            // A blank line parts one text report from the next. JSON gets none, so that each line
            // stays one document.
            if (!first && !options.json) out << "\n";
            out << shown;
        }
        // Without the flush, a report could sit in the stream's buffer during the wait when the
        // output goes to a pipe or a file.
        out.flush();
        first = false;
    } while (options.watch && options.keepGoing());
    return status;
}

// Reads the arguments from left to right and stops at the first one that settles the outcome:
// --help prints the help at once, unless an unexpected argument came before it. The period and
// keepGoing are left as StatusOptions sets them.
int RunStatus(const Arguments &args, std::ostream &out, std::ostream &err) {
    StatusOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kStatusHelp;
            return kExitOk;
        }
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if ((arg == "--ini" || arg == "--address") && i + 1 < args.size()) {
            (arg == "--ini" ? options.ini : options.address) = args[++i];
        } else {
            // Also reached by --ini or --address as the last argument, since each needs a value
            // after it. That value is taken as it is: "--ini --json" names a file called "--json".
            err << "ormix status: unexpected " << arg << "\n" << kUsage;
            return kExitUsage;
        }
    }
    options.redraw = options.watch && platform::StandardOutputIsTerminal();
    // The screen is cleared once, here. Later rounds only move the cursor home and overwrite, so a
    // caller of WatchStatus that sets redraw itself starts on whatever the terminal already shows.
    if (options.redraw) out << "\x1b[2J";
    return WatchStatus(options, out, err);
}

}  // namespace ormix_tool
