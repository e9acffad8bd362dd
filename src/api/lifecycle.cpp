// Load and unload of the library, the initialisation and teardown
// sequences, InitOrmix and LireVersion.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api/call_guard.h"
#include "api/caller_memory.h"
#include "api/channel_activity.h"
#include "api/logged_call.h"
#include "core/call_log.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/adapters.h"
#include "protocol/loading.h"
#include "trace/trace.h"
#include "tree/tree.h"

namespace ormix {

namespace {

// The library version handed out by LireVersion: "03.45" without its point.
const uint8_t kLibraryVersion[4] = {'0', '3', '4', '5'};

// How long the teardown waits for the gate, and for calls that gave the gate
// up around a protocol call to come back, before it skips what it cannot do
// safely.
constexpr uint32_t kShutdownWaitMilliseconds = 2000;
constexpr uint32_t kShutdownPollMilliseconds = 10;

// Lets calls that are inside a protocol library with the gate given up come
// back and finish, for a bounded time. Returns with the gate held, true when
// no such call is left. The gate is given up for a real pause each round: a
// call coming back needs that time to take it, finish and leave.
bool WaitForCallsOutsideGate(bool processEnding) {
    // At process end Windows has already ended every other thread: a call
    // that gave the gate up will never come back, and waiting is pointless.
    if (processEnding) return CallsOutsideGate() + CallsWaitingOutsideGate() == 0;
    for (uint32_t waited = 0;
         CallsOutsideGate() + CallsWaitingOutsideGate() != 0 && waited < kShutdownWaitMilliseconds;
         waited += kShutdownPollMilliseconds) {
        platform::GateRelease();
        std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownPollMilliseconds));
        if (!platform::GateAcquireWithin(kShutdownWaitMilliseconds - waited)) return false;
    }
    return CallsOutsideGate() + CallsWaitingOutsideGate() == 0;
}

}  // namespace

void Shutdown(bool processEnding) {
    // At process end the gate may be held by a thread that no longer runs
    // (Windows stops the other threads before the detach) or by one that
    // will not give it back in time: the teardown is skipped then, never
    // waited for without bound.
    bool held = processEnding ? platform::GateTryAcquire()
                              : platform::GateAcquireWithin(kShutdownWaitMilliseconds);
    if (!held) {
        // The timer must not tick into an unloaded library; stopping it
        // needs no gate.
        StopTraceTimer();
        return;
    }
    if (!WaitForCallsOutsideGate(processEnding)) {
        // A call is still inside a protocol library and will touch the trees
        // and the library when it returns: freeing them would crash it. Only
        // the timer is stopped; the gate stays held when the wait still has
        // it, so that nothing runs on.
        StopTraceTimer();
        return;
    }
    uint16_t r1 = StopTraceTimer();
    uint16_t r2 = DisconnectChannels();
    uint16_t r3 = FreeConfigTree();
    ForgetChannelActivity();
    uint16_t r4 = FreeSessionTree();
    uint16_t r5 = UnloadProtocolLibraries();
    if (r1 == RC_OK && r2 == RC_OK && r3 == RC_OK && r4 == RC_OK && r5 == RC_OK) DeleteTraceFile();
    // The gate is kept: the library is unloaded and nothing may be called.
}

void OnProcessAttach() {
    ResetLibraryState();
    ResolveFileLocations();
}

void OnProcessDetach(bool processEnding) {
    Shutdown(processEnding);
    // Last: the teardown's own protocol calls are in the log.
    StopCallLog(processEnding);
}

}  // namespace ormix

using namespace ormix;

namespace {

uint16_t InitialiseCall(uint16_t channelType, uint16_t port, uint16_t *propagErr) {
    if (CallFromInsideTheManager()) return RC_FAILED;
    platform::GateAcquire();
    // A run that is under way (giving the gate up around ProInit) ends
    // before this one changes the selection it works with.
    WaitForInitialisationRun();
    SelectedPort = port;
    SelectedChannelType = channelType;
    std::snprintf(TraceFileName, sizeof(TraceFileName), "ormix%01u%02u.trc",
                  static_cast<unsigned>(channelType), static_cast<unsigned>(port));
    uint16_t result = Initialise();
    // No code tells a caller of a bad pointer here: what cannot be written is
    // not written, as for a null pointer.
    if (CallerCanWrite(propagErr, sizeof *propagErr)) *propagErr = PropagErrABMAT;
    platform::GateRelease();
    return result;
}

uint16_t VersionCall(uint8_t *version, uint16_t *count, uint8_t *table) {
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
    // Always through the log: the initialisation it runs may switch it on.
    return CallLogged(
        CallLogKind::kApi, "InitOrmix",
        [&](CallLogLine *line) {
            CallLogNumber(line, "channelType", channelType);
            CallLogNumber(line, "port", port);
        },
        [&] { return InitialiseCall(channelType, port, propagErr); },
        [&](CallLogLine *line, uint16_t) {
            if (propagErr == nullptr) return;
            CallLogOutputs(line);
            LogCallerNumber16(line, "propagErr", propagErr);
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
