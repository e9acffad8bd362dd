// Context storage: EcritContexte and LitContexte keep one opaque block per
// session (kind 1) and one per LAD (kind 2) in movable memory of exactly the
// context's size.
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

namespace ormix {
namespace {

constexpr uint16_t kSessionContext = 1;
constexpr uint16_t kLadContext = 2;

// Positions the configuration cursors on the resource of the session under
// sessionCursor and applies the LAD access rule: the session's exclusivity
// must be the one held on its LAD, else its PAD, else its channel.
uint16_t LocateLadForSession() {
    uint16_t held = 0;
    char resourceName[kLadNameSize];
    if (GetSessionExclusivity(&held) != Access::kDone ||
        GetResourceName(resourceName) != Access::kDone)
        return RC_FAILED;
    if (FindName(resourceName) != Lookup::kFound) return RC_NO_SUCH_NAME;
    uint16_t resource = 0;
    if (GetLadExclusivity(&resource) != Access::kDone) return RC_FAILED;
    if (resource == 0 && GetPadExclusivity(&resource) != Access::kDone) return RC_FAILED;
    if (resource == 0 && GetChannelExclusivity(&resource) != Access::kDone) return RC_FAILED;
    return held != 0 && resource == held ? RC_OK : RC_EXCLUSIVITY_MISMATCH;
}

// A new block holding a copy of the caller's bytes, locked only for the copy.
uint64_t MakeBlock(const void *bytes, uint16_t length) {
    uint64_t block = platform::AllocateMovable(length);
    if (block == 0) return 0;
    void *area = platform::LockMovable(block);
    if (area == nullptr) {
        platform::ReleaseMovable(block);
        return 0;
    }
    std::memcpy(area, bytes, length);
    platform::UnlockMovable(block);
    return block;
}

// The record takes the new block first; the old one goes only afterwards,
// so a failure never leaves a record without its previous context.
uint16_t StoreInSession(uint64_t block, uint16_t length) {
    uint64_t previous = 0;
    if (GetSessionContext(&previous) != Access::kDone ||
        SetSessionContext(&block) != Access::kDone ||
        SetSessionContextSize(length) != Access::kDone)
        return RC_FAILED;
    if (previous != 0) platform::ReleaseMovable(previous);
    return RC_OK;
}

uint16_t StoreInLad(uint64_t block, uint16_t length) {
    uint64_t previous = 0;
    if (GetLadContext(&previous) != Access::kDone || SetLadContext(&block) != Access::kDone ||
        SetLadContextSize(length) != Access::kDone)
        return RC_FAILED;
    if (previous != 0) platform::ReleaseMovable(previous);
    return RC_OK;
}

// What the tests of the caller's buffer and length found, made before the
// gate is taken; the code decides the call where its checks come.
struct ContextArguments {
    uint16_t code;
    uint16_t length;  // read once, before the gate
};

ContextArguments TestWriteArguments(const void *contextBuffer, const uint16_t *contextLength) {
    if (contextBuffer == nullptr || !CallerCanRead(contextLength, sizeof *contextLength))
        return ContextArguments{RC_BAD_ARGUMENT, 0};
    const uint16_t length = *contextLength;
    if (length == 0) return ContextArguments{RC_BAD_LENGTH, 0};
    if (platform::IsBadReadArea(contextBuffer, length) != 0)
        return ContextArguments{RC_BAD_LENGTH, length};
    return ContextArguments{RC_OK, length};
}

ContextArguments TestReadArguments(const void *contextBuffer, uint16_t *contextLength) {
    if (contextBuffer == nullptr || !CallerCanWrite(contextLength, sizeof *contextLength))
        return ContextArguments{RC_BAD_ARGUMENT, 0};
    const uint16_t capacity = *contextLength;
    if (platform::IsBadReadArea(contextBuffer, capacity) != 0)
        return ContextArguments{RC_BAD_LENGTH, capacity};
    return ContextArguments{RC_OK, capacity};
}

uint16_t WriteContext(uint16_t contextKind, uint16_t sessionNumber, const void *contextBuffer,
                      const ContextArguments &arguments) {
    if (arguments.code != RC_OK) return arguments.code;
    const uint16_t length = arguments.length;
    if (FindSessionByNumber(sessionNumber) != Lookup::kFound) return RC_NO_SUCH_NUMBER;

    uint64_t block = MakeBlock(contextBuffer, length);
    if (block == 0) return RC_FAILED;

    uint16_t result = RC_BAD_ARGUMENT;
    if (contextKind == kSessionContext) {
        result = StoreInSession(block, length);
    } else if (contextKind == kLadContext) {
        result = LocateLadForSession();
        if (result == RC_OK) result = StoreInLad(block, length);
    }
    if (result != RC_OK) platform::ReleaseMovable(block);
    return result;
}

uint16_t ReadContext(uint16_t contextKind, uint16_t sessionNumber, void *contextBuffer,
                     uint16_t *contextLength, const ContextArguments &arguments) {
    if (arguments.code != RC_OK) return arguments.code;
    const uint16_t capacity = arguments.length;
    if (FindSessionByNumber(sessionNumber) != Lookup::kFound) return RC_NO_SUCH_NUMBER;

    uint64_t block = 0;
    uint16_t size = 0;
    if (contextKind == kSessionContext) {
        if (GetSessionContext(&block) != Access::kDone ||
            GetSessionContextSize(&size) != Access::kDone)
            return RC_FAILED;
    } else if (contextKind == kLadContext) {
        uint16_t access = LocateLadForSession();
        if (access != RC_OK) return access;
        if (GetLadContext(&block) != Access::kDone || GetLadContextSize(&size) != Access::kDone)
            return RC_FAILED;
    } else {
        return RC_BAD_ARGUMENT;
    }
    if (block == 0) return RC_NO_DATA;

    // The bytes the context fills must take writing, or the copy would crash
    // the caller; the rest of the buffer is not written, and not tested. A
    // buffer that cannot take them is answered like one too small.
    uint16_t result = RC_BAD_LENGTH;
    if (capacity >= size && CallerCanWrite(contextBuffer, size)) {
        const void *area = platform::LockMovable(block);
        if (area == nullptr) return RC_FAILED;
        std::memcpy(contextBuffer, area, size);
        platform::UnlockMovable(block);
        result = RC_OK;
    }
    *contextLength = size;
    return result;
}

}  // namespace
}  // namespace ormix

using namespace ormix;

uint16_t EcritContexte(uint16_t contextKind, uint16_t sessionNumber, const void *contextBuffer,
                       const uint16_t *contextLength) {
    return ExportedCall(
        "EcritContexte",
        [&](CallLogLine *line) {
            CallLogNumber(line, "kind", contextKind);
            CallLogNumber(line, "session", sessionNumber);
            LogCallerNumber16(line, "length", contextLength);
            if (CallLogHoldsData() && CallerCanRead(contextLength, sizeof *contextLength))
                LogCallerBytes(line, "contextBytes", contextBuffer, *contextLength);
        },
        [&] {
            if (ServedByService())
                return ServeEcritContexte(contextKind, sessionNumber, contextBuffer, contextLength);
            if (CallFromInsideTheManager()) return RC_FAILED;
            // The caller's memory is tested before the gate: nobody waits for it.
            const ContextArguments arguments = TestWriteArguments(contextBuffer, contextLength);
            return GuardedCall(ClientCall::EcritContexte, [&] {
                return WriteContext(contextKind, sessionNumber, contextBuffer, arguments);
            });
        },
        NoCallLogOutputs);
}

uint16_t LitContexte(uint16_t contextKind, uint16_t sessionNumber, void *contextBuffer,
                     uint16_t *contextLength) {
    return ExportedCall(
        "LitContexte",
        [&](CallLogLine *line) {
            CallLogNumber(line, "kind", contextKind);
            CallLogNumber(line, "session", sessionNumber);
            LogCallerNumber16(line, "capacity", contextLength);
        },
        [&] {
            if (ServedByService())
                return ServeLitContexte(contextKind, sessionNumber, contextBuffer, contextLength);
            if (CallFromInsideTheManager()) return RC_FAILED;
            const ContextArguments arguments = TestReadArguments(contextBuffer, contextLength);
            return GuardedCall(ClientCall::LitContexte, [&] {
                return ReadContext(contextKind, sessionNumber, contextBuffer, contextLength,
                                   arguments);
            });
        },
        [&](CallLogLine *line, uint16_t result) {
            // The size is written back on success and when the buffer is too
            // small; the length was tested before either.
            if (result != RC_OK && result != RC_BAD_LENGTH) return;
            CallLogOutputs(line);
            LogCallerNumber16(line, "length", contextLength);
            if (result == RC_OK && CallerCanRead(contextLength, sizeof *contextLength))
                LogCallerBytes(line, "contextBytes", contextBuffer, *contextLength);
        });
}
