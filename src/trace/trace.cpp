// The trace: both trees written record by record into the trace file at
// initialisation and every TracePeriod ticks of the 1000 ms timer.
#include "trace/trace.h"

#include <cstdio>
#include <cstring>

#include "config/ini_read.h"
#include "core/call_gate.h"
#include "core/library_state.h"
#include "core/text.h"
#include "core/work_buffers.h"
#include "ormix.h"
#include "platform/platform.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {

uint16_t TracePeriod;
uint16_t TraceCountdown;

namespace {

// Marker byte of each node type, the type counted from 1.
const char kMarkers[] = "$#-%@&";
constexpr uint32_t kRecordBufferSize = 2000;

uintptr_t g_traceTimer = 0;

// DirExe followed directly by TraceFileName; false when the path would not
// fit in its 260 bytes.
bool BuildTracePath(char *path) {
    return JoinTexts(DirExe, TraceFileName, path, kPathCapacity);
}

// Writes one chain and everything below it, in walk order: a node, its
// children, then its following siblings. The same order as counting nodes
// with the n-th-node lookups, in one pass instead of one walk per node.
// Recursion goes down the levels only (at most four).
bool WriteChain(std::FILE *file, const TreeNode *node, uint8_t *buffer) {
    for (; node != nullptr; node = node->sibling) {
        uint16_t size = RecordSizeOfType(node->type);
        if (size == 0 || node->record == nullptr) return false;
        std::memcpy(buffer, node->record, size);
        char marker = kMarkers[node->type - 1];
        if (std::fwrite(&marker, 1, 1, file) != 1) return false;
        if (std::fwrite(buffer, size, 1, file) != 1) return false;
        if (!WriteChain(file, node->firstChild, buffer)) return false;
    }
    return true;
}

}  // namespace

uint16_t DumpTrees() {
    WorkBufferPair work(kPathCapacity, kRecordBufferSize);
    if (!work.Ready()) return RC_FAILED;
    char *path = work.first;
    uint8_t *buffer = reinterpret_cast<uint8_t *>(work.second);
    std::memset(buffer, 0, kRecordBufferSize);
    uint16_t result = RC_FAILED;
    // The dump goes to a new file beside the trace file, which then takes the
    // trace file's name: whatever stands at that name (a link planted there
    // included) is replaced, never written through, and a reader sees the
    // previous dump or this one, never a part.
    platform::FileReplacement replacement;
    if (BuildTracePath(path) && platform::BeginFileReplacement(path, &replacement)) {
        // The session tree first; the first error ends the dump, and the
        // previous one stays.
        bool written = WriteChain(replacement.stream, SessionTree.root, buffer) &&
                       WriteChain(replacement.stream, ConfigTree.root, buffer);
        if (written) {
            written = platform::CommitFileReplacement(&replacement);
        } else {
            platform::AbandonFileReplacement(&replacement);
        }
        result = written ? RC_OK : RC_FAILED;
    }
    return result;
}

uint16_t StartTraceTimer() {
    WorkBufferPair work(kPathCapacity, kPathCapacity);
    if (!work.Ready()) return RC_NO_RESOURCE;
    std::memcpy(work.second, IniFilePath, kPathCapacity);
    uint16_t result = RC_OK;
    TracePeriod = static_cast<uint16_t>(IniReadKey(IniKey::kFreqEnreg));
    TraceCountdown = TracePeriod;
    if (TracePeriod != 0) {
        DumpTrees();
        g_traceTimer = platform::StartPeriodicTimer(TraceTick);
        if (g_traceTimer == 0) result = RC_FAILED;
    }
    return result;
}

// Runs with CallGate held by the platform's timer for the whole tick.
void TraceTick() {
    ExpectGateHeld("a trace tick runs with CallGate held");
    if (TracePeriod == 0) return;
    if (TraceCountdown > 0) --TraceCountdown;
    if (TraceCountdown == 0) {
        DumpTrees();
        TraceCountdown = TracePeriod;
    }
}

uint16_t StopTraceTimer() {
    if (g_traceTimer == 0) return RC_FAILED;
    bool stopped = platform::StopPeriodicTimer(g_traceTimer);
    g_traceTimer = 0;
    return stopped ? RC_OK : RC_FAILED;
}

uint16_t DeleteTraceFile() {
    char *path = static_cast<char *>(platform::Allocate(kPathCapacity));
    if (path == nullptr) return RC_FAILED;
    // Whether the deletion succeeds is not looked at. The name goes: a link
    // there is removed itself, its target stays.
    if (BuildTracePath(path)) platform::RemoveFileName(path);
    platform::Release(path);
    return RC_OK;
}

}  // namespace ormix
