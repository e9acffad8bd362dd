// Client mode. Each call of a client thread runs on a connection of its own
// while it lasts: connections are taken from an idle set and given back, so
// calls of several threads go on side by side and one that waits for its
// exchange holds up no other. All of a process's connections name it by the
// token that its control connection was given.
#include "api/service_client.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "api/caller_memory.h"
#include "api/exclusivity_list.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "wire/messages.h"

namespace ormix {

namespace {

using platform::kNoConnection;
using wire::AreaHeader;

// No service answers at the address (none started, stopped, restarted
// while the call was under way); and a service of another protocol version.
constexpr uint16_t kUnreachable = RC_NOT_INITIALISED;
constexpr uint16_t kOtherVersion = RC_BAD_VERSION;

// Set in the service, which hosts the manager itself.
std::atomic<bool> g_hostsManager{false};

// The control connection and the token it was given; under CallGate.
intptr_t g_control = kNoConnection;
uint64_t g_token = 0;
bool g_versionReported = false;

// Idle call connections, each stored as its handle + 1 (0: an empty slot).
constexpr size_t kIdleSlots = 32;
std::atomic<intptr_t> g_idle[kIdleSlots];

bool SendFrame(intptr_t connection, wire::Kind kind, const void *body, size_t length) {
    const wire::FrameHeader header = {wire::kFrameMagic, static_cast<uint16_t>(kind), 0, length};
    const platform::Piece pieces[] = {{&header, sizeof header}, {body, length}};
    return platform::SendPieces(connection, pieces, 2);
}

enum class Greeting { kWelcome, kOtherVersion, kUnknownClient, kBusy, kBroken };

// Says Hello with `token` and reads the answer.
Greeting SayHello(intptr_t connection, uint64_t token, uint64_t *given, uint32_t *theirVersion) {
    const wire::Hello hello = {wire::kProtocolVersion, 0, token, platform::CurrentProcessNumber()};
    if (!SendFrame(connection, wire::Kind::kHello, &hello, sizeof hello)) return Greeting::kBroken;
    wire::FrameHeader header;
    if (!platform::ReceiveExactly(connection, &header, sizeof header) ||
        header.magic != wire::kFrameMagic || header.length > wire::kMaxHandshakeBody)
        return Greeting::kBroken;
    uint8_t body[wire::kMaxHandshakeBody];
    if (!platform::ReceiveExactly(connection, body, static_cast<size_t>(header.length)))
        return Greeting::kBroken;
    if (header.kind == uint16_t(wire::Kind::kRefused) && header.length == sizeof(wire::Refused)) {
        wire::Refused refused;
        std::memcpy(&refused, body, sizeof refused);
        *theirVersion = refused.version;
        if (refused.reason == uint16_t(wire::Refusal::kVersion)) return Greeting::kOtherVersion;
        if (refused.reason == uint16_t(wire::Refusal::kUnknownClient))
            return Greeting::kUnknownClient;
        if (refused.reason == uint16_t(wire::Refusal::kBusy)) return Greeting::kBusy;
        return Greeting::kBroken;
    }
    if (header.kind != uint16_t(wire::Kind::kWelcome) || header.length != sizeof(wire::Welcome))
        return Greeting::kBroken;
    wire::Welcome welcome;
    std::memcpy(&welcome, body, sizeof welcome);
    *theirVersion = welcome.version;
    if (welcome.version != wire::kProtocolVersion) return Greeting::kOtherVersion;
    *given = welcome.token;
    return Greeting::kWelcome;
}

void ReportOtherVersion(uint32_t theirs) {
    if (g_versionReported) return;
    g_versionReported = true;
    std::fprintf(stderr,
                 "ORMIXW64: the service at %s speaks protocol version %u, this library "
                 "version %u: every call returns RC_BAD_VERSION (0x800E)\n",
                 ServiceAddress, static_cast<unsigned>(theirs),
                 static_cast<unsigned>(wire::kProtocolVersion));
}

void DrainIdle() {
    for (std::atomic<intptr_t> &slot : g_idle) {
        intptr_t stored = slot.exchange(0);
        if (stored != 0) platform::CloseConnection(stored - 1);
    }
}

// With the gate held: the service that gave `token` is gone; the next call
// makes this process a new client. A newer identity is left alone.
void ForgetIdentity(uint64_t token) {
    if (g_token != token) return;
    platform::CloseConnection(g_control);
    g_control = kNoConnection;
    g_token = 0;
    DrainIdle();
}

// With the gate held: this process's control connection, opened when
// there is none.
uint16_t EnsureIdentity(uint64_t *token) {
    if (g_control == kNoConnection) {
        intptr_t connection = platform::ConnectTo(ServiceAddress);
        if (connection == kNoConnection) return kUnreachable;
        uint64_t given = 0;
        uint32_t theirs = 0;
        Greeting greeting = SayHello(connection, 0, &given, &theirs);
        if (greeting != Greeting::kWelcome) {
            platform::CloseConnection(connection);
            // A service with as many clients as it takes: no resource.
            if (greeting == Greeting::kBusy) return RC_NO_RESOURCE;
            if (greeting != Greeting::kOtherVersion) return kUnreachable;
            ReportOtherVersion(theirs);
            return kOtherVersion;
        }
        g_control = connection;
        g_token = given;
    }
    *token = g_token;
    return RC_OK;
}

// A connection for one call: an idle one (*reused) or a new one.
uint16_t TakeConnection(intptr_t *connection, bool *reused, uint64_t *token) {
    platform::GateAcquire();
    uint16_t code = EnsureIdentity(token);
    platform::GateRelease();
    if (code != RC_OK) return code;
    for (std::atomic<intptr_t> &slot : g_idle) {
        if (slot.load(std::memory_order_relaxed) == 0) continue;
        intptr_t stored = slot.exchange(0);
        if (stored == 0) continue;
        *connection = stored - 1;
        *reused = true;
        return RC_OK;
    }
    *reused = false;
    intptr_t opened = platform::ConnectTo(ServiceAddress);
    uint64_t given = 0;
    uint32_t theirs = 0;
    Greeting greeting =
        opened == kNoConnection ? Greeting::kBroken : SayHello(opened, *token, &given, &theirs);
    if (greeting == Greeting::kWelcome) {
        *connection = opened;
        return RC_OK;
    }
    platform::CloseConnection(opened);
    platform::GateAcquire();
    ForgetIdentity(*token);
    if (greeting == Greeting::kOtherVersion) ReportOtherVersion(theirs);
    platform::GateRelease();
    // An unknown client is one whose service restarted: the caller tries once
    // more, as a new client.
    if (greeting == Greeting::kUnknownClient) return RC_NO_SUCH_NUMBER;
    return greeting == Greeting::kOtherVersion ? kOtherVersion : kUnreachable;
}

void GiveBack(intptr_t connection) {
    for (std::atomic<intptr_t> &slot : g_idle) {
        intptr_t empty = 0;
        if (slot.compare_exchange_strong(empty, connection + 1)) return;
    }
    platform::CloseConnection(connection);
}

// ------------------------------------------------------------ the areas

enum class Use : uint8_t {
    kRead,      // only read by the call: tested for reading at its size
    kWrite,     // written (or read and written): tested for writing at its size
    kPrefixes,  // read at its size and written for a part the call finds:
                // both prefixes are measured where the whole fails
    kAnswer,    // written by the protocol library: no bytes go to the service
};

struct Call {
    wire::CallHeader header;
    AreaHeader areas[wire::kMaxAreas];
    const void *pointers[wire::kMaxAreas];
    Use uses[wire::kMaxAreas];
    // A text's bytes as sent: up to two pieces (the text, its terminator).
    platform::Piece content[2 * wire::kMaxAreas];
};

void BeginCall(Call *call, wire::Function function, uint16_t a = 0, uint16_t b = 0,
               uint16_t c = 0) {
    std::memset(call, 0, sizeof *call);
    call->header.function = static_cast<uint16_t>(function);
    call->header.numbers[0] = a;
    call->header.numbers[1] = b;
    call->header.numbers[2] = c;
}

// An area of `size` bytes at `pointer` (null allowed); its tests come later.
uint8_t AddArea(Call *call, const void *pointer, size_t size, Use use) {
    const uint8_t index = call->header.areaCount++;
    AreaHeader &area = call->areas[index];
    call->pointers[index] = pointer;
    call->uses[index] = use;
    area.present = pointer != nullptr ? 1 : 0;
    area.capacity = pointer != nullptr ? static_cast<uint32_t>(size) : 0;
    return index;
}

const char kTerminator[1] = {'\0'};

// A caller's text of at most `limit` characters, as the call reads it: up to
// one character past the limit, then a terminator; or unreadable.
void AddText(Call *call, const char *text, size_t limit) {
    const uint8_t index = AddArea(call, text, 0, Use::kRead);
    if (text == nullptr) return;
    AreaHeader &area = call->areas[index];
    size_t length = 0;
    if (!CallerTextLength(text, limit, &length)) {
        // Present but unreadable from its first byte: so is the mirror.
        area.capacity = 1;
        return;
    }
    const size_t sent = length > limit ? limit + 1 : length;
    area.content = static_cast<uint32_t>(sent + 1);
    // The call looks at a text in blocks that may reach past its terminator:
    // up to a character past the limit, or to the end of a 4096-byte block.
    area.capacity = area.readable =
        static_cast<uint32_t>(limit + 2 < sent + 1 + 4096 ? limit + 2 : sent + 1 + 4096);
    call->content[2 * index] = {text, sent};
    call->content[2 * index + 1] = {kTerminator, 1};
}

bool Accessible(const void *pointer, size_t size, bool write) {
    if (size == 0) return true;
    return write ? CallerCanWrite(const_cast<void *>(pointer), size) : CallerCanRead(pointer, size);
}

// How many of the first bytes of [pointer, pointer + size) pass the test:
// the tests are monotone, so a bisection finds the border.
uint32_t AccessiblePrefix(const void *pointer, uint32_t size, bool write) {
    if (Accessible(pointer, size, write)) return size;
    uint32_t good = 0, bad = size;
    while (bad - good > 1) {
        uint32_t middle = good + (bad - good) / 2;
        if (Accessible(pointer, middle, write)) {
            good = middle;
        } else {
            bad = middle;
        }
    }
    return good;
}

// Tests the areas named in `order` in one request; only where that fails is
// each measured alone.
void JudgeAreas(Call *call, std::initializer_list<uint8_t> order) {
    platform::CallerArea tests[wire::kMaxAreas] = {};
    size_t count = 0;
    for (uint8_t i : order) {
        const AreaHeader &area = call->areas[i];
        if (area.present == 0) continue;
        tests[count++] = {call->pointers[i], area.capacity, call->uses[i] != Use::kRead};
    }
    const bool all = platform::CallerAreasAccessible(tests, count);
    for (uint8_t i : order) {
        AreaHeader &area = call->areas[i];
        if (area.present == 0) continue;
        const void *pointer = call->pointers[i];
        const uint32_t size = area.capacity;
        switch (call->uses[i]) {
            case Use::kRead:
                area.readable = all || Accessible(pointer, size, false) ? size : 0;
                // What the call reads goes whole, or not at all.
                area.content = area.readable == size ? size : 0;
                break;
            case Use::kWrite:
            case Use::kAnswer:
                area.readable = area.writable = all || Accessible(pointer, size, true) ? size : 0;
                break;
            case Use::kPrefixes:
                area.readable = all ? size : AccessiblePrefix(pointer, size, false);
                area.writable = all ? size : AccessiblePrefix(pointer, size, true);
                break;
        }
        // Written areas take the caller's bytes along, so that the service
        // tells exactly which of them the call changed.
        if (call->uses[i] == Use::kWrite || call->uses[i] == Use::kPrefixes)
            area.content = area.writable < area.readable ? area.writable : area.readable;
        if (area.content != 0) call->content[2 * i] = {pointer, area.content};
    }
}

// The value of a caller's number that an earlier judgement found readable.
uint32_t ReadableValue(const Call &call, uint8_t index) {
    const AreaHeader &area = call.areas[index];
    if (area.present == 0 || area.readable < area.capacity) return 0;
    if (area.capacity == 2) return *static_cast<const uint16_t *>(call.pointers[index]);
    if (area.capacity == 4) return *static_cast<const uint32_t *>(call.pointers[index]);
    return 0;
}

enum class Outcome { kDone, kSendFailed, kBroken };

// Sends the call and takes the result in, writing what came back into the
// caller's areas.
Outcome Exchange(intptr_t connection, const Call &call, uint16_t *code) {
    const uint8_t count = call.header.areaCount;
    uint64_t body = sizeof call.header + count * sizeof(AreaHeader);
    for (uint8_t i = 0; i < count; ++i) body += call.areas[i].content;
    struct {
        wire::FrameHeader frame;
        wire::CallHeader header;
        AreaHeader areas[wire::kMaxAreas];
    } head;
    head.frame = {wire::kFrameMagic, uint16_t(wire::Kind::kCall), 0, body};
    head.header = call.header;
    std::memcpy(head.areas, call.areas, count * sizeof(AreaHeader));
    platform::Piece pieces[1 + 2 * wire::kMaxAreas];
    size_t used = 0;
    pieces[used++] = {&head, sizeof head.frame + sizeof head.header + count * sizeof(AreaHeader)};
    for (uint8_t i = 0; i < count; ++i)
        for (int part = 0; part < 2; ++part)
            if (call.content[2 * i + part].bytes != nullptr)
                pieces[used++] = call.content[2 * i + part];
    if (!platform::SendPieces(connection, pieces, used)) return Outcome::kSendFailed;

    wire::FrameHeader frame;
    wire::ResultHeader result;
    if (!platform::ReceiveExactly(connection, &frame, sizeof frame) ||
        frame.magic != wire::kFrameMagic || frame.kind != uint16_t(wire::Kind::kResult) ||
        !platform::ReceiveExactly(connection, &result, sizeof result) || result.areaCount != count)
        return Outcome::kBroken;
    wire::WrittenRun runs[wire::kMaxAreas];
    if (!platform::ReceiveExactly(connection, runs, count * sizeof(wire::WrittenRun)))
        return Outcome::kBroken;
    uint64_t expected = sizeof result + count * sizeof(wire::WrittenRun);
    for (uint8_t i = 0; i < count; ++i) {
        // The service writes only where this process found the area writable.
        const uint64_t end = uint64_t(runs[i].offset) + runs[i].length;
        if (runs[i].length != 0 && end > call.areas[i].writable) return Outcome::kBroken;
        expected += runs[i].length;
    }
    if (frame.length != expected) return Outcome::kBroken;
    for (uint8_t i = 0; i < count; ++i) {
        if (runs[i].length == 0) continue;
        char *target = static_cast<char *>(const_cast<void *>(call.pointers[i])) + runs[i].offset;
        if (!platform::ReceiveExactly(connection, target, runs[i].length)) return Outcome::kBroken;
    }
    *code = result.code;
    return Outcome::kDone;
}

uint16_t Serve(const Call &call) {
    // A connection kept from before may lead to a service that has gone; a
    // call that could not even be sent on it is tried once more, anew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        intptr_t connection = kNoConnection;
        bool reused = false;
        uint64_t token = 0;
        uint16_t taken = TakeConnection(&connection, &reused, &token);
        if (taken == RC_NO_SUCH_NUMBER) continue;  // the service restarted
        if (taken != RC_OK) return taken;
        uint16_t code = RC_OK;
        Outcome outcome = Exchange(connection, call, &code);
        if (outcome == Outcome::kDone) {
            GiveBack(connection);
            return code;
        }
        platform::CloseConnection(connection);
        platform::GateAcquire();
        ForgetIdentity(token);
        platform::GateRelease();
        if (!(outcome == Outcome::kSendFailed && reused)) return kUnreachable;
    }
    return kUnreachable;
}

}  // namespace

bool ServedByService() {
    return ServiceAddress[0] != '\0' && !g_hostsManager.load(std::memory_order_relaxed);
}

void HostManagerInProcess() {
    g_hostsManager.store(true);
}

void CloseServiceConnections() {
    if (!ServedByService()) return;
    platform::GateAcquire();
    DrainIdle();
    // Last: its end tells the service that this client is gone.
    platform::CloseConnection(g_control);
    g_control = kNoConnection;
    g_token = 0;
    platform::GateRelease();
}

void ForgetServiceConnections() {
    if (!ServedByService()) return;
    // Closing the child's copies leaves the parent's connections open.
    DrainIdle();
    platform::CloseConnection(g_control);
    g_control = kNoConnection;
    g_token = 0;
}

uint16_t ServeOuvrirSession(const char *applicationName, const char *resourceName,
                            uint16_t *sessionNumber, uint8_t *ladNumber) {
    Call call;
    BeginCall(&call, wire::Function::kOuvrirSession);
    AddText(&call, applicationName, ORMIX_MAX_APPLICATION_NAME);
    AddText(&call, resourceName, ORMIX_MAX_RESOURCE_NAME);
    AddArea(&call, sessionNumber, sizeof *sessionNumber, Use::kWrite);
    AddArea(&call, ladNumber, sizeof *ladNumber, Use::kWrite);
    JudgeAreas(&call, {2, 3});
    return Serve(call);
}

uint16_t ServeFermerSession(uint16_t sessionNumber, uint16_t *heldExclusivity) {
    Call call;
    BeginCall(&call, wire::Function::kFermerSession, sessionNumber);
    AddArea(&call, heldExclusivity, sizeof *heldExclusivity, Use::kWrite);
    JudgeAreas(&call, {0});
    return Serve(call);
}

uint16_t ServeDebutExclusivite(const char *resourceList, char *holderApplication,
                               char *holderResource, uint16_t *exclusivityNumber) {
    Call call;
    BeginCall(&call, wire::Function::kDebutExclusivite);
    // A list longer than the wire carries is sent as the items it holds:
    // what the call finds in the list is the same, so is its outcome.
    char *canonical = nullptr;
    size_t length = 0;
    if (resourceList != nullptr && CallerTextLength(resourceList, SIZE_MAX, &length) &&
        length > wire::kMaxListText) {
        const uint16_t code = CheckExclusivityList(resourceList);
        if (code == RC_NO_RESOURCE) return code;
        canonical = static_cast<char *>(platform::Allocate(kMaxExclusivityItems * 12 + 1));
        ExclusivityItem *items = static_cast<ExclusivityItem *>(
            platform::Allocate(kMaxExclusivityItems * sizeof(ExclusivityItem)));
        if (canonical == nullptr || items == nullptr) {
            platform::Release(canonical);
            platform::Release(items);
            return RC_NO_RESOURCE;
        }
        size_t at = 0;
        canonical[0] = '\0';
        if (code == RC_NO_SUCH_NUMBER) {
            std::strcpy(canonical, "0:1");
        } else if (code != RC_OK) {
            std::strcpy(canonical, ":");
        } else {
            uint16_t count = ReadExclusivityItems(resourceList, items, kMaxExclusivityItems);
            for (uint16_t i = 0; i < count; ++i)
                at += size_t(std::snprintf(canonical + at, 13, "%s%u:%u", i == 0 ? "" : ",",
                                           unsigned(items[i].sessionNumber),
                                           unsigned(items[i].level)));
        }
        platform::Release(items);
    }
    AddText(&call, canonical != nullptr ? canonical : resourceList, wire::kMaxListText);
    AddArea(&call, holderApplication, ORMIX_HOLDER_APPLICATION_SIZE, Use::kPrefixes);
    AddArea(&call, holderResource, ORMIX_HOLDER_RESOURCE_SIZE, Use::kPrefixes);
    AddArea(&call, exclusivityNumber, sizeof *exclusivityNumber, Use::kWrite);
    JudgeAreas(&call, {1, 2, 3});
    uint16_t code = Serve(call);
    platform::Release(canonical);
    return code;
}

uint16_t ServeFinExclusivite(uint16_t exclusivityNumber) {
    Call call;
    BeginCall(&call, wire::Function::kFinExclusivite, exclusivityNumber);
    return Serve(call);
}

uint16_t ServeEcritContexte(uint16_t contextKind, uint16_t sessionNumber, const void *contextBuffer,
                            const uint16_t *contextLength) {
    Call call;
    BeginCall(&call, wire::Function::kEcritContexte, contextKind, sessionNumber);
    // The length is known good before the area it measures is looked at.
    AddArea(&call, contextBuffer, 0, Use::kRead);
    AddArea(&call, contextLength, sizeof *contextLength, Use::kRead);
    JudgeAreas(&call, {1});
    if (contextBuffer != nullptr) call.areas[0].capacity = ReadableValue(call, 1);
    JudgeAreas(&call, {0});
    return Serve(call);
}

uint16_t ServeLitContexte(uint16_t contextKind, uint16_t sessionNumber, void *contextBuffer,
                          uint16_t *contextLength) {
    Call call;
    BeginCall(&call, wire::Function::kLitContexte, contextKind, sessionNumber);
    AddArea(&call, contextBuffer, 0, Use::kPrefixes);
    AddArea(&call, contextLength, sizeof *contextLength, Use::kWrite);
    JudgeAreas(&call, {1});
    if (contextBuffer != nullptr) call.areas[0].capacity = ReadableValue(call, 1);
    JudgeAreas(&call, {0});
    return Serve(call);
}

uint16_t ServeUsDump(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                     uint16_t *recordLength, void *recordBuffer) {
    Call call;
    BeginCall(&call, wire::Function::kUsDump, dumpTree, sessionNumber);
    AddArea(&call, nodeIndex, sizeof *nodeIndex, Use::kWrite);
    AddArea(&call, recordLength, sizeof *recordLength, Use::kWrite);
    JudgeAreas(&call, {0, 1});
    AddArea(&call, recordBuffer, ReadableValue(call, 1), Use::kPrefixes);
    JudgeAreas(&call, {2});
    return Serve(call);
}

uint16_t ServeEchange(uint16_t sessionNumber, uint16_t exchangeParameter, const void *command,
                      const uint32_t *commandLength, void *answer, uint32_t *answerLength) {
    Call call;
    BeginCall(&call, wire::Function::kEchange, sessionNumber, exchangeParameter);
    AddArea(&call, command, 0, Use::kRead);
    AddArea(&call, commandLength, sizeof *commandLength, Use::kRead);
    AddArea(&call, answer, 0, Use::kAnswer);
    AddArea(&call, answerLength, sizeof *answerLength, Use::kWrite);
    // The lengths first, in one request; then the areas they measure.
    JudgeAreas(&call, {1, 3});
    if (command != nullptr) call.areas[0].capacity = ReadableValue(call, 1);
    if (answer != nullptr) call.areas[2].capacity = ReadableValue(call, 3);
    JudgeAreas(&call, {0, 2});
    return Serve(call);
}

uint16_t ServeLireVersion(uint8_t *version, uint16_t *count, uint8_t *table) {
    Call call;
    BeginCall(&call, wire::Function::kLireVersion);
    AddArea(&call, version, ORMIX_VERSION_SIZE, Use::kWrite);
    AddArea(&call, count, sizeof *count, Use::kWrite);
    JudgeAreas(&call, {0, 1});
    AddArea(&call, table, ReadableValue(call, 1) * size_t(ORMIX_VERSION_ENTRY_SIZE), Use::kWrite);
    JudgeAreas(&call, {2});
    return Serve(call);
}

uint16_t ServeInitOrmix(uint16_t channelType, uint16_t port, uint16_t *propagErr) {
    Call call;
    BeginCall(&call, wire::Function::kInitOrmix, channelType, port);
    AddArea(&call, propagErr, sizeof *propagErr, Use::kWrite);
    JudgeAreas(&call, {0});
    return Serve(call);
}

}  // namespace ormix
