// The trace: both trees written record by record into the trace file at
// initialisation and every TracePeriod ticks of the 1000 ms timer.
#include "trace/trace.h"

#include <cstdio>
#include <cstring>

#include "config/ini_read.h"
#include "core/library_state.h"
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
    size_t dirLength = std::strlen(DirExe);
    size_t nameLength = std::strlen(TraceFileName);
    if (dirLength + nameLength >= kPathCapacity) return false;
    std::memcpy(path, DirExe, dirLength);
    std::memcpy(path + dirLength, TraceFileName, nameLength + 1);
    return true;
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
    char *path = static_cast<char *>(platform::Allocate(kPathCapacity));
    uint8_t *buffer = static_cast<uint8_t *>(platform::Allocate(kRecordBufferSize));
    if (path == nullptr || buffer == nullptr) {
        platform::Release(path);
        platform::Release(buffer);
        return RC_FAILED;
    }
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
    platform::Release(path);
    platform::Release(buffer);
    return result;
}

uint16_t StartTraceTimer() {
    char *work = static_cast<char *>(platform::Allocate(kPathCapacity));
    char *iniCopy = static_cast<char *>(platform::Allocate(kPathCapacity));
    if (work == nullptr || iniCopy == nullptr) {
        platform::Release(work);
        platform::Release(iniCopy);
        return RC_NO_RESOURCE;
    }
    std::memcpy(iniCopy, IniFilePath, kPathCapacity);
    uint16_t result = RC_OK;
    TracePeriod = static_cast<uint16_t>(IniReadInteger("TRACE", "FreqEnreg", 0));
    TraceCountdown = TracePeriod;
    if (TracePeriod != 0) {
        DumpTrees();
        g_traceTimer = platform::StartPeriodicTimer(TraceTick);
        if (g_traceTimer == 0) result = RC_FAILED;
    }
    platform::Release(work);
    platform::Release(iniCopy);
    return result;
}

// Runs with CallGate held by the platform's timer for the whole tick.
void TraceTick() {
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
