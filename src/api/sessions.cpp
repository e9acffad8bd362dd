// Sessions: OuvrirSession and FermerSession. The first session on a channel
// connects it, the last one to close disconnects it; sessionCount of the
// channel record is the number of open sessions on the channel.
#include "api/call_guard.h"
#include "api/caller_memory.h"
#include "api/logged_call.h"
#include "api/service_client.h"
#include "core/library_state.h"
#include "core/numbers.h"
#include "ormix.h"
#include "protocol/adapters.h"
#include "tree/building.h"
#include "tree/lookups.h"
#include "tree/records.h"

using namespace ormix;

namespace {

constexpr size_t kMaxApplicationName = 16;
constexpr size_t kMaxResourceName = 8;

// Counter of the session numbers; 1 at load, never reset.
NumberCounter SessionCounter = {1};

bool SessionNumberInUse(uint16_t number) {
    return FindSessionByNumber(number) == Lookup::kFound;
}

// Channel type and port number of the channel under channelCursor.
bool ReadChannelAddress(uint8_t *channelType, uint8_t *port) {
    return GetTcanal(channelType) == Access::kDone && GetIndexNumber(port) == Access::kDone;
}

// True when the application already has a session on the LAD that carries
// resourceName, under any of that LAD's names. Leaves ladCursor on the LAD.
bool SessionOnSameLad(const char *applicationName, const char *resourceName) {
    if (FindName(resourceName) != Lookup::kFound) return false;
    for (uint32_t alias = 0; alias <= 0xFFFFu; ++alias) {
        if (FindAlias(uint16_t(alias)) != Lookup::kFound) break;
        char name[kLadNameSize] = {};
        if (GetName(name) != Access::kDone) break;
        if (FindSessionByNames(applicationName, name) == Lookup::kFound) return true;
    }
    return false;
}

// The tests of the caller's names and outputs, made before the gate is
// taken: the code (0x4000, 0x10 or 0) decides the call where its checks come.
uint16_t TestOpenArguments(const char *applicationName, const char *resourceName,
                           uint16_t *sessionNumber, uint8_t *ladNumber) {
    if (applicationName == nullptr || resourceName == nullptr) return RC_BAD_ARGUMENT;
    if (sessionNumber == nullptr || ladNumber == nullptr) return RC_BAD_ARGUMENT;
    // Names are looked at no further than one character past their longest
    // length; a name or an output the caller's memory cannot hold is refused
    // like a missing one rather than crash the caller.
    size_t applicationLength = 0, resourceLength = 0;
    if (!CallerTextLength(applicationName, kMaxApplicationName, &applicationLength) ||
        !CallerTextLength(resourceName, kMaxResourceName, &resourceLength) ||
        !CallerCanWrite(sessionNumber, sizeof *sessionNumber) ||
        !CallerCanWrite(ladNumber, sizeof *ladNumber)) {
        return RC_BAD_ARGUMENT;
    }
    if (applicationLength == 0 || resourceLength == 0) return RC_BAD_ARGUMENT;
    if (applicationLength > kMaxApplicationName || resourceLength > kMaxResourceName) {
        return RC_BAD_LENGTH;
    }
    return RC_OK;
}

uint16_t OpenSession(const char *applicationName, const char *resourceName, uint16_t *sessionNumber,
                     uint8_t *ladNumber, uint16_t argumentsCode) {
    if (argumentsCode != RC_OK) return argumentsCode;

    if (SessionOnSameLad(applicationName, resourceName)) return RC_ALREADY_OPEN;
    if (FindName(resourceName) != Lookup::kFound) return RC_NO_SUCH_NAME;

    uint16_t unavailable = 0;
    if (GetUnavailable(&unavailable) != Access::kDone) return RC_FAILED;
    if (unavailable == 1) return RC_CHANNEL_UNAVAILABLE;

    uint16_t number = 0;
    if (AllocateNumber(&SessionCounter, SessionNumberInUse, &number) != RC_OK) {
        return RC_NO_RESOURCE;
    }

    uint16_t count = 0;
    uint8_t channelType = 0, port = 0;
    if (GetSessionCount(&count) != Access::kDone || !ReadChannelAddress(&channelType, &port))
        return RC_FAILED;
    if (count == 0) {
        uint16_t connected = ConnectChannel(channelType, port);
        if (connected != RC_OK) return connected;
    }
    SetSessionCount(uint16_t(count + 1));

    // AddSession moves only the session-tree cursors: channelCursor still
    // designates the channel whose count was raised.
    if (AddSession(applicationName, resourceName, number) != Build::kDone) {
        // Memory ran out: the count and the connection are given back.
        SetSessionCount(count);
        if (count == 0) (void)DisconnectChannel(channelType, port);
        return RC_NO_RESOURCE;
    }

    *sessionNumber = number;
    uint8_t lad = 0;
    if (FindName(resourceName) != Lookup::kFound || GetLadNumber(&lad) != Access::kDone)
        return RC_FAILED;
    *ladNumber = lad;
    return RC_OK;
}

uint16_t CloseSession(uint16_t sessionNumber, uint16_t *heldExclusivity, bool writable) {
    if (!writable) return RC_BAD_ARGUMENT;
    if (FindSessionByNumber(sessionNumber) != Lookup::kFound) return RC_NO_SUCH_NUMBER;

    uint16_t exclusivity = 0;
    if (GetSessionExclusivity(&exclusivity) != Access::kDone) return RC_FAILED;
    if (exclusivity != 0) {
        *heldExclusivity = exclusivity;
        return RC_EXCLUSIVITY_CONFLICT;
    }

    char resourceName[kLadNameSize] = {};
    if (GetResourceName(resourceName) != Access::kDone) return RC_FAILED;
    // Positions channelCursor (and ladCursor, which the disconnection looks
    // at) on the session's resource before the session goes.
    bool located = FindName(resourceName) == Lookup::kFound;
    RemoveSession(sessionNumber);

    uint16_t count = 0;
    uint8_t channelType = 0, port = 0;
    // An open session whose channel cannot be found or counts no session
    // means the trees disagree; no count is touched then.
    if (!located || GetSessionCount(&count) != Access::kDone || count == 0 ||
        !ReadChannelAddress(&channelType, &port)) {
        return RC_FAILED;
    }
    --count;
    SetSessionCount(count);
    uint16_t result = RC_OK;
    if (count == 0) result = DisconnectChannel(channelType, port);

    *heldExclusivity = 0;
    return result;
}

}  // namespace

uint16_t OuvrirSession(const char *applicationName, const char *resourceName,
                       uint16_t *sessionNumber, uint8_t *ladNumber) {
    return ExportedCall(
        "OuvrirSession",
        [&](CallLogLine *line) {
            LogCallerText(line, "application", applicationName, kMaxApplicationName);
            LogCallerText(line, "resource", resourceName, kMaxResourceName);
        },
        [&] {
            if (ServedByService())
                return ServeOuvrirSession(applicationName, resourceName, sessionNumber, ladNumber);
            if (CallFromInsideTheManager()) return RC_FAILED;
            // The caller's memory is tested before the gate: nobody waits for it.
            const uint16_t argumentsCode =
                TestOpenArguments(applicationName, resourceName, sessionNumber, ladNumber);
            return GuardedCall(ClientCall::OuvrirSession, [&] {
                return OpenSession(applicationName, resourceName, sessionNumber, ladNumber,
                                   argumentsCode);
            });
        },
        [&](CallLogLine *line, uint16_t result) {
            // Written only by a call that succeeded, after testing them.
            if (result != RC_OK) return;
            CallLogOutputs(line);
            CallLogNumber(line, "session", *sessionNumber);
            CallLogNumber(line, "lad", *ladNumber);
        });
}

uint16_t FermerSession(uint16_t sessionNumber, uint16_t *heldExclusivity) {
    return ExportedCall(
        "FermerSession", [&](CallLogLine *line) { CallLogNumber(line, "session", sessionNumber); },
        [&] {
            if (ServedByService()) return ServeFermerSession(sessionNumber, heldExclusivity);
            if (CallFromInsideTheManager()) return RC_FAILED;
            const bool writable = CallerCanWrite(heldExclusivity, sizeof *heldExclusivity);
            return GuardedCall(ClientCall::FermerSession, [&] {
                return CloseSession(sessionNumber, heldExclusivity, writable);
            });
        },
        [&](CallLogLine *line, uint16_t result) {
            // The exclusivity that keeps the session open.
            if (result != RC_EXCLUSIVITY_CONFLICT) return;
            CallLogOutputs(line);
            LogCallerNumber16(line, "exclusivity", heldExclusivity);
        });
}
