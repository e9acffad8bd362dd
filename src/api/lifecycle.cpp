// Load and unload of the library, the initialisation and teardown
// sequences, InitOrmix and LireVersion.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api/call_guard.h"
#include "api/caller_memory.h"
#include "api/channel_activity.h"
#include "api/logged_call.h"
#include "api/service_client.h"
#include "config/ini_read.h"
#include "core/library_state.h"
#include "core/version.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/adapters.h"
#include "protocol/loading.h"
#include "trace/call_log.h"
#include "trace/trace.h"
#include "tree/tree.h"

namespace ormix {

namespace {

// The library version handed out by LireVersion: "03.45" without its point.
const uint8_t kLibraryVersion[4] = {kVersionText[0], kVersionText[1], kVersionText[2],
                                    kVersionText[3]};

// At process end the teardown waits this long for the gate, and as long
// again for calls that gave the gate up (around a protocol call, or waiting
// for an exchange) to come back, before it skips what it cannot do safely;
// its own protocol calls then get kProcessEndCallsMilliseconds. An explicit
// unload waits without limit instead: the caller asked for it, and
// unmapping code under a running call is a certain crash.
constexpr uint32_t kShutdownWaitMilliseconds = 2000;
constexpr uint32_t kProcessEndCallsMilliseconds = 3000;
constexpr uint32_t kShutdownPollMilliseconds = 10;

// Set when the process-end teardown ran out of time and the process went on
// ending without it: a protocol call that comes back late goes no further.
std::atomic<bool> g_teardownAbandoned{false};

// The protocol calls that the thread ending the process is inside (a library
// that ends it from inside ProExchange): they never come back, and the
// process-end teardown does not wait for them.
std::atomic<uint32_t> g_callsOfTheEndingThread{0};

uint32_t CallsGivenTheGateUp() {
    return CallsOutsideGate() + CallsWaitingOutsideGate() - g_callsOfTheEndingThread.load();
}

// Lets the calls still running come back and finish; returns with the gate
// held. Unbounded (an unload), it waits until no thread is left inside an
// exported function: the code goes away afterwards. Bounded (process end,
// where nothing is unmapped), it waits only for calls that gave the gate up,
// but those of the thread ending the process, and reports false when one is
// left. The gate is given up for a real pause
// each round: a call coming back needs that time to take it, finish and
// leave.
bool WaitForCalls(bool bounded) {
    for (uint32_t waited = 0; CallsGivenTheGateUp() != 0 || (!bounded && CallsInside() != 0);
         waited += kShutdownPollMilliseconds) {
        if (bounded && waited >= kShutdownWaitMilliseconds) return false;
        platform::GateRelease();
        std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownPollMilliseconds));
        if (!bounded) {
            platform::GateAcquire();
        } else if (!platform::GateAcquireWithin(kShutdownWaitMilliseconds - waited)) {
            return false;
        }
    }
    return true;
}

// The teardown steps, with the gate taken first. True when every step ran;
// the gate is then still held. A bounded teardown that cannot have the gate,
// or finds a call that gave it up still out, only stops the timer: the call
// will touch the trees and the library when it returns, so freeing them
// would crash it. The gate stays held when the wait still has it, so that
// nothing runs on.
bool TearDown(bool bounded) {
    bool held = true;
    if (bounded) {
        held = platform::GateAcquireWithin(kShutdownWaitMilliseconds);
    } else {
        platform::GateAcquire();
    }
    if (!held || !WaitForCalls(bounded)) {
        // The timer must not tick into a library that goes away; stopping it
        // needs no gate.
        StopTraceTimer();
        return false;
    }
    uint16_t r1 = StopTraceTimer();
    uint16_t r2 = DisconnectChannels();
    if (g_teardownAbandoned.load()) return false;
    uint16_t r3 = FreeConfigTree();
    ForgetChannelActivity();
    uint16_t r4 = FreeSessionTree();
    uint16_t r5 = UnloadProtocolLibraries();
    if (r1 == RC_OK && r2 == RC_OK && r3 == RC_OK && r4 == RC_OK && r5 == RC_OK) DeleteTraceFile();
    return true;
}

void ProcessEndTearDown() {
    TearDown(true);
}

// The process ends with its other threads gone and the protocol libraries
// finalised (Windows): nothing is torn down, since the system takes the
// memory back and no library code may run, but the trace file goes when
// the teardown would have been clean. The steps that call no library are
// judged as they stand; a disconnection that would have called one cannot
// be, so a last channel still in use keeps the file. A thread that ended
// inside a call (the gate taken, or a call out in a protocol library) may
// have left the state half-changed: the file stays then too.
void ProcessTerminatedTearDown() {
    if (!platform::GateTryAcquire()) return;
    if (CallsGivenTheGateUp() == 0) {
        uint16_t r1 = StopTraceTimer();
        uint16_t r2 = DisconnectChannels(false);
        // FreeConfigTree reports 0 for a tree that holds a channel;
        // FreeSessionTree and UnloadProtocolLibraries always do.
        bool clean = r1 == RC_OK && r2 == RC_OK && ConfigTree.root != nullptr;
        if (clean) DeleteTraceFile();
    }
    platform::GateRelease();
}

// The state at load. The trees are already empty after a complete teardown.
void ReturnToLoadedState() {
    ResetLibraryState();
    ResolveFileLocations();
    ResetProtocolTables();
    TracePeriod = 0;
    TraceCountdown = 0;
}

}  // namespace

void Shutdown(platform::Departure departure) {
    // The parent's connections are not the child's to close, nor its
    // libraries the child's to terminate.
    if (InheritedByFork) return;
    switch (departure) {
        case platform::Departure::kUnload:
            // An unload from inside a call (a protocol library's, or a tick)
            // cannot wait for itself.
            if (platform::GateHeldByThisThread()) {
                StopTraceTimer();
                return;
            }
            // A complete teardown leaves the state of a fresh load, the gate
            // free: a module that stays mapped (Windows pins it when the
            // timer could not be stopped from this thread) starts afresh at
            // its next use, as if loaded again.
            TearDown(false);
            ReturnToLoadedState();
            platform::GateRelease();
            return;
        case platform::Departure::kProcessExit:
            // The process ends from inside a call: nothing can be torn down
            // under it.
            if (platform::GateHeldByThisThread()) return;
            g_callsOfTheEndingThread.store(ProtocolCallsOutsideGateOfThisThread());
            // The teardown runs on a thread of its own so that a protocol call
            // that never returns does not hold the end of the process for ever.
            switch (platform::RunOnThreadWithin(
                ProcessEndTearDown, 2 * kShutdownWaitMilliseconds + kProcessEndCallsMilliseconds)) {
                case platform::ThreadOutcome::kEnded: return;
                case platform::ThreadOutcome::kNotStarted: TearDown(true); return;
                case platform::ThreadOutcome::kStillRuns:
                    g_teardownAbandoned.store(true);
                    // A disconnection that comes back late then waits for the
                    // gate for good instead of going on into libraries that
                    // the rest of the exit finalises.
                    platform::GateTryAcquire();
                    return;
            }
            return;
        case platform::Departure::kProcessTerminated:
            // The process ends from inside a call: its state is half-changed.
            if (platform::GateHeldByThisThread()) return;
            ProcessTerminatedTearDown();
            return;
    }
}

void OnProcessAttach() {
    ResetLibraryState();
    ResolveFileLocations();
}

void OnProcessDetach(platform::Departure departure) {
    Shutdown(departure);
    // A client's unload, once its calls are back, tells the service that it
    // is gone; at a process end the system closes the connections.
    if (departure == platform::Departure::kUnload) CloseServiceConnections();
    // Last: the teardown's own protocol calls are in the log.
    StopCallLog(departure != platform::Departure::kUnload);
}

namespace {

// The state has gone past that of a fresh load: a configuration (whole or
// in part), a protocol library or a session is there, or an initialisation
// is under way and may be building them.
bool StateInUse() {
    if (ConfigTree.root != nullptr || SessionTree.root != nullptr) return true;
    for (const ProtocolEntry &entry : ProtocolTable)
        if (entry.library != nullptr) return true;
    return InitialisationRunning();
}

}  // namespace

void OnForkedChild() {
    ForgetServiceConnections();
    // A parent that had not yet loaded anything (a daemon forking before its
    // first call) leaves nothing of its own behind: the child is a process
    // like any other and initialises at its first call.
    if (!StateInUse()) return;
    // Using the inherited state would drive the parent's connections from a
    // second process: every call is refused, and nothing is torn down at
    // the child's end.
    InheritedByFork = true;
    ReinitPending = false;
    InitStatus = RC_NOT_INITIALISED;
}

}  // namespace ormix

using namespace ormix;

namespace {

// Where a failed initialisation stopped: the section and key it read last,
// for the call log's line.
struct StopPlace {
    char section[kIniNameCapacity];
    char key[kIniNameCapacity];
};

void CopyName(char *to, const char *from) {
    size_t length = 0;
    while (length < kIniNameCapacity - 1 && from[length] != '\0') ++length;
    std::memcpy(to, from, length);
    to[length] = '\0';
}

uint16_t InitialiseCall(uint16_t channelType, uint16_t port, uint16_t *propagErr,
                        StopPlace *place) {
    if (ServedByService()) return ServeInitOrmix(channelType, port, propagErr);
    // Nothing changes in a forked child, not even the selection.
    if (InheritedByFork) return RC_NOT_INITIALISED;
    // From inside an exchange the run would rebuild the state that exchange
    // stands on, and latch its failure for every application.
    if (CallFromInsideTheManager() || InsideProtocolCallOutsideGate()) return RC_FAILED;
    platform::GateAcquire();
    // A run that is under way (giving the gate up around ProInit) ends
    // before this one changes the selection it works with.
    WaitForInitialisationRun();
    SelectedPort = port;
    SelectedChannelType = channelType;
    std::snprintf(TraceFileName, sizeof(TraceFileName), "ormix%01u%02u.trc",
                  static_cast<unsigned>(channelType), static_cast<unsigned>(port));
    uint16_t result = Initialise();
    if (result != RC_OK) {
        CopyName(place->section, LastIniSection());
        CopyName(place->key, LastIniKey());
    }
    // No code tells a caller of a bad pointer here: what cannot be written is
    // not written, as for a null pointer.
    if (CallerCanWrite(propagErr, sizeof *propagErr)) *propagErr = PropagErrABMAT;
    platform::GateRelease();
    return result;
}

uint16_t VersionCall(uint8_t *version, uint16_t *count, uint8_t *table) {
    if (ServedByService()) return ServeLireVersion(version, count, table);
    // It never waits for a run under way, so only a callback made with the
    // gate held is refused: from inside ProInit it reports what is loaded.
    if (platform::GateHeldByThisThread()) return RC_FAILED;
    // The caller's memory is tested before the gate, and decides the code
    // after the initialisation. The count is read before the table is
    // tested, so it is tested first. Every output is written, so each must
    // take writing, not only reading.
    const bool usable =
        version != nullptr && table != nullptr && count != nullptr &&
        platform::IsBadWriteArea(count, sizeof(*count)) == 0 &&
        platform::IsBadWriteArea(version, sizeof(kLibraryVersion)) == 0 &&
        platform::IsBadWriteArea(table, static_cast<size_t>(*count) * kVersionEntrySize) == 0;
    const uint16_t capacity = usable ? *count : 0;
    platform::GateAcquire();
    uint16_t result = (ReinitPending && InitStatus == RC_OK) ? Initialise() : InitStatus;
    if (!usable) {
        platform::GateRelease();
        return RC_BAD_ARGUMENT;
    }
    std::memcpy(version, kLibraryVersion, sizeof(kLibraryVersion));
    uint16_t entries = VersionTable.count;
    uint16_t copied = capacity < entries ? capacity : entries;
    std::memcpy(table, VersionTable.entries, static_cast<size_t>(copied) * kVersionEntrySize);
    if (capacity < entries) {
        platform::GateRelease();
        return RC_BAD_LENGTH;
    }
    *count = entries;
    platform::GateRelease();
    return result;
}

// The versions as "protocol:MMmm,..." from the caller's table.
void LogVersions(CallLogLine *line, const uint16_t *count, const uint8_t *table) {
    if (!CallerCanRead(count, sizeof *count)) return;
    uint16_t entries = *count;
    if (!CallerCanRead(table, size_t(entries) * kVersionEntrySize)) return;
    char text[kVersionTableCapacity * 12];
    size_t n = 0;
    for (uint16_t i = 0; i < entries && i < kVersionTableCapacity; ++i) {
        const uint8_t *entry = table + size_t(i) * kVersionEntrySize;
        uint32_t protocol = uint32_t(entry[0]) | uint32_t(entry[1]) << 8 |
                            uint32_t(entry[2]) << 16 | uint32_t(entry[3]) << 24;
        n += size_t(std::snprintf(text + n, sizeof text - n, "%s%u:%.4s", i == 0 ? "" : ",",
                                  static_cast<unsigned>(protocol),
                                  reinterpret_cast<const char *>(entry + 4)));
        if (n >= sizeof text) return;
    }
    CallLogText(line, "versions", text, n, false);
}

}  // namespace

uint16_t InitOrmix(uint16_t channelType, uint16_t port, uint16_t *propagErr) {
    const CallInside inside;
    StopPlace place{};
    // Always through the log: the initialisation it runs may switch it on.
    return CallLogged(
        CallLogKind::kApi, "InitOrmix",
        [&](CallLogLine *line) {
            CallLogNumber(line, "channelType", channelType);
            CallLogNumber(line, "port", port);
        },
        [&] { return InitialiseCall(channelType, port, propagErr, &place); },
        [&](CallLogLine *line, uint16_t result) {
            // A failure names where the initialisation stopped.
            bool stopped = result != RC_OK && place.section[0] != '\0';
            if (propagErr == nullptr && !stopped) return;
            CallLogOutputs(line);
            if (propagErr != nullptr) LogCallerNumber16(line, "propagErr", propagErr);
            if (stopped) {
                CallLogText(line, "section", place.section, std::strlen(place.section), false);
                CallLogText(line, "key", place.key, std::strlen(place.key), false);
            }
        });
}

uint16_t LireVersion(uint8_t *version, uint16_t *count, uint8_t *table) {
    return ExportedCall(
        "LireVersion", [&](CallLogLine *line) { LogCallerNumber16(line, "capacity", count); },
        [&] { return VersionCall(version, count, table); },
        [&](CallLogLine *line, uint16_t result) {
            if (result == RC_BAD_ARGUMENT) return;
            CallLogOutputs(line);
            LogCallerNumber16(line, "count", count);
            if (result != RC_BAD_LENGTH) LogVersions(line, count, table);
        });
}
