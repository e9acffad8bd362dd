// State inspection: usDump hands out one raw record of either tree per call,
// in depth-first order, with the position of the next node.
#include <cstdint>
#include <cstring>

#include "api/call_guard.h"
#include "api/caller_memory.h"
#include "api/logged_call.h"
#include "api/service_client.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "tree/lookups.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {
namespace {

constexpr size_t kDumpWorkBufferSize = 2000;
constexpr uint16_t kSessionTreeDump = 1;
constexpr uint16_t kConfigTreeDump = 2;

// Copies the record under the cursor of the node's level.
Access CopyRecordOfType(uint16_t type, void *out) {
    switch (type) {
        case NODE_APPLICATION: return CopyApplicationRecord(out);
        case NODE_SESSION: return CopySessionRecord(out);
        case NODE_CHANNEL: return CopyChannelRecord(out);
        case NODE_PAD: return CopyPadRecord(out);
        case NODE_LAD: return CopyLadRecord(out);
        case NODE_NAME: return CopyNameRecord(out);
        default: return Access::kNoNode;
    }
}

// What the tests of the caller's position, length and buffer found, made
// before the gate is taken; the code decides the call where its checks come.
struct DumpArguments {
    uint16_t code;
    uint16_t position;  // both read once, before the gate
    uint16_t capacity;
};

DumpArguments TestDumpArguments(uint16_t *nodeIndex, uint16_t *recordLength,
                                const void *recordBuffer) {
    DumpArguments arguments = {RC_BAD_ARGUMENT, 0, 0};
    // Both numbers are read and written back: memory that cannot take that
    // counts as a missing pointer.
    if (!CallerCanWrite(nodeIndex, sizeof *nodeIndex) || recordBuffer == nullptr) return arguments;
    arguments.position = *nodeIndex;
    if (arguments.position == 0) return arguments;
    if (!CallerCanWrite(recordLength, sizeof *recordLength)) return arguments;
    arguments.capacity = *recordLength;
    arguments.code =
        platform::IsBadReadArea(recordBuffer, arguments.capacity) != 0 ? RC_BAD_LENGTH : RC_OK;
    return arguments;
}

uint16_t DumpNode(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                  uint16_t *recordLength, void *recordBuffer, uint8_t *work,
                  const DumpArguments &arguments) {
    if (arguments.code != RC_OK) return arguments.code;
    const uint16_t position = arguments.position;
    const uint16_t capacity = arguments.capacity;
    if (FindSessionByNumber(sessionNumber) != Lookup::kFound) return RC_NO_SUCH_NUMBER;

    Lookup (*findNth)(uint16_t, uint16_t *) = nullptr;
    if (dumpTree == kSessionTreeDump) {
        findNth = FindNthSessionTreeNode;
    } else if (dumpTree == kConfigTreeDump) {
        findNth = FindNthConfigNode;
    } else {
        return RC_BAD_ARGUMENT;
    }
    // The next node is looked for first: the second walk leaves the cursors
    // on the node wanted.
    uint16_t type = 0;
    const uint16_t next = static_cast<uint16_t>(position + 1);
    const bool hasNext = findNth(next, &type) == Lookup::kFound;
    if (findNth(position, &type) != Lookup::kFound) {
        *recordLength = 0;
        return RC_NO_DATA;
    }
    // Written before the length test, so a retry with a larger buffer passes
    // the previous position again.
    *nodeIndex = hasNext ? next : 0;

    const uint16_t size = RecordSizeOfType(type);
    if (size == 0 || CopyRecordOfType(type, work) != Access::kDone) return RC_FAILED;
    // The record's own bytes must take writing: the rest of a buffer that
    // states more room than a record needs is not written, and not tested.
    uint16_t result = RC_BAD_LENGTH;
    if (size <= capacity && CallerCanWrite(recordBuffer, size)) {
        std::memcpy(recordBuffer, work, size);
        result = RC_OK;
    }
    *recordLength = size;
    return result;
}

}  // namespace
}  // namespace ormix

using namespace ormix;

namespace {

uint16_t DumpCall(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                  uint16_t *recordLength, void *recordBuffer) {
    if (ServedByService())
        return ServeUsDump(dumpTree, sessionNumber, nodeIndex, recordLength, recordBuffer);
    if (CallFromInsideTheManager()) return RC_FAILED;
    // Taken before the gate: a caller out of memory is told so without waiting.
    uint8_t *work = static_cast<uint8_t *>(platform::Allocate(kDumpWorkBufferSize));
    if (work == nullptr) return RC_NO_RESOURCE;
    // The caller's memory is tested before the gate: nobody waits for it.
    const DumpArguments arguments = TestDumpArguments(nodeIndex, recordLength, recordBuffer);
    uint16_t result = GuardedCall(ClientCall::usDump, [&] {
        return DumpNode(dumpTree, sessionNumber, nodeIndex, recordLength, recordBuffer, work,
                        arguments);
    });
    platform::Release(work);
    return result;
}

}  // namespace

uint16_t usDump(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                uint16_t *recordLength, void *recordBuffer) {
    bool numbersReadable = false;
    return ExportedCall(
        "usDump",
        [&](CallLogLine *line) {
            CallLogNumber(line, "tree", dumpTree);
            CallLogNumber(line, "session", sessionNumber);
            numbersReadable = CallerAreasReadable(nodeIndex, sizeof *nodeIndex, recordLength,
                                                  sizeof *recordLength);
            if (!numbersReadable) {
                LogCallerNumber16(line, "position", nodeIndex);
                LogCallerNumber16(line, "capacity", recordLength);
                return;
            }
            CallLogNumber(line, "position", *nodeIndex);
            CallLogNumber(line, "capacity", *recordLength);
        },
        [&] { return DumpCall(dumpTree, sessionNumber, nodeIndex, recordLength, recordBuffer); },
        [&](CallLogLine *line, uint16_t result) {
            if (!numbersReadable) return;
            if (result != RC_OK && result != RC_BAD_LENGTH && result != RC_NO_DATA) return;
            CallLogOutputs(line);
            CallLogNumber(line, "next", *nodeIndex);
            CallLogNumber(line, "length", *recordLength);
        });
}
