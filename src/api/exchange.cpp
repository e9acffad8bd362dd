// Exchange: Echange and its adapter ExchangeWithLad, the one client call that
// gives the gate up while a protocol library works.
#include <cstdint>

#include "api/call_guard.h"
#include "api/caller_memory.h"
#include "api/channel_activity.h"
#include "api/logged_call.h"
#include "api/service_client.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/loading.h"
#include "tree/lookups.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {

constexpr uint32_t kIndexWorkTextSize = 41;

// exchangeState values of the LAD record.
constexpr uint16_t kExchangeDone = 0;
constexpr uint16_t kExchangeFailed = 1;
constexpr uint16_t kExchangeRunning = 2;

uint16_t ExchangeWithLad(const char *resourceName, const void *command,
                         const uint32_t *commandLength, void *answer, uint32_t *answerLength,
                         uint16_t exchangeParameter);

namespace {

// What the library call needs, read under the gate while the LAD already
// shows the exchange as running.
uint16_t ReadExchangeTarget(char *indexText, ProExchangeFn *entry, uint8_t *channelType,
                            uint8_t *port, uint8_t *pad) {
    uint16_t protocol = 0;
    if (GetProtocol(&protocol) != Access::kDone || protocol >= kProtocolTableSize) return RC_FAILED;
    const ProtocolEntry &library = ProtocolTable[protocol];
    if (library.initialised == 0) return RC_NOT_INITIALISED;
    // Initialised without a library or entry point happens only around
    // teardown; never call through a null address.
    if (library.library == nullptr || library.ProExchange == nullptr) return RC_NO_LIBRARY;
    if (GetIndex(indexText) != Access::kDone || GetTcanal(channelType) != Access::kDone ||
        GetPadNumber(pad) != Access::kDone)
        return RC_FAILED;
    indexText[kIndexWorkTextSize - 1] = '\0';
    *port = static_cast<uint8_t>(IndexDecimalValue(indexText) & 0xFF);
    // The entry point is copied while the table is still protected.
    *entry = library.ProExchange;
    return RC_OK;
}

uint16_t CallExchange(ProExchangeFn entry, uint16_t protocol, uint8_t channelType, uint8_t port,
                      uint8_t pad, uint16_t exchangeParameter, const void *command,
                      uint32_t commandLength, void *answer, uint32_t *answerLength) {
    if (!CallLogWatching()) {
        return entry(channelType, port, pad, exchangeParameter, command, commandLength, answer,
                     answerLength);
    }
    return CallLogged(
        CallLogKind::kProtocol, "ProExchange",
        [&](CallLogLine *line) {
            CallLogNumber(line, "protocol", protocol);
            CallLogNumber(line, "channel", channelType);
            CallLogNumber(line, "port", port);
            CallLogNumber(line, "pad", pad);
            CallLogWord(line, "lock", "released");
            CallLogNumber(line, "parameter", exchangeParameter);
            CallLogNumber(line, "command", commandLength);
            CallLogNumber(line, "answer", *answerLength);
        },
        [&] {
            return entry(channelType, port, pad, exchangeParameter, command, commandLength, answer,
                         answerLength);
        },
        [&](CallLogLine *line, uint16_t) {
            // Tested writable before the call; the library set it.
            CallLogOutputs(line);
            CallLogNumber(line, "answer", *answerLength);
        });
}

uint16_t PrepareExchange(const char *resourceName, char *indexText, ProExchangeFn *entry,
                         uint8_t *channelType, uint8_t *port, uint8_t *pad) {
    if (FindName(resourceName) != Lookup::kFound) return RC_FAILED;
    if (SetExchangeState(kExchangeRunning) != Access::kDone) return RC_FAILED;
    // An exchange refused from here on, before the library is called, leaves
    // the LAD at 2: the record tells an abandoned exchange that way.
    return ReadExchangeTarget(indexText, entry, channelType, port, pad);
}

// The caller's areas, tested before the gate is taken: a large answer area
// is judged without stalling the other calls. The verdict decides the code
// where the checks come, after the latched initialisation result.
struct ExchangeArguments {
    uint16_t code;           // RC_OK or RC_BAD_ARGUMENT
    uint32_t commandLength;  // read once: the value tested is the value the library gets
};

ExchangeArguments TestExchangeArguments(const void *command, const uint32_t *commandLength,
                                        const void *answer, uint32_t *answerLength) {
    // The protocol library writes the answer and its length: memory that
    // cannot take writing would crash it, inside the caller's process. The
    // lengths must be known good before they are read, so they are tested
    // first; the areas they measure are tested after, skipping the pages the
    // lengths were found on. Every refusal here is the same code, whichever
    // area failed.
    const ExchangeArguments refused = {RC_BAD_ARGUMENT, 0};
    if (commandLength == nullptr || answerLength == nullptr) return refused;
    const platform::CallerArea lengths[] = {
        {commandLength, sizeof *commandLength, false},
        {answerLength, sizeof *answerLength, true},
    };
    if (!platform::CallerAreasAccessible(lengths, 2)) return refused;
    if (command == nullptr || answer == nullptr) return refused;
    // A zero length leaves the command area untested.
    const uint32_t length = *commandLength;
    const platform::CallerArea areas[] = {
        {command, length, false},
        {answer, *answerLength, true},
    };
    if (!platform::CallerAreasAccessible(areas, 2, lengths, 2)) return refused;
    return ExchangeArguments{RC_OK, length};
}

// *mustWait is set, with nothing done, when the exchange has to wait for
// its channel.
uint16_t ExchangeChecked(uint16_t sessionNumber, uint16_t exchangeParameter, const void *command,
                         const ExchangeArguments &arguments, void *answer, uint32_t *answerLength,
                         bool *mustWait) {
    if (arguments.code != RC_OK) return arguments.code;
    const uint32_t length = arguments.commandLength;

    if (FindSessionByNumber(sessionNumber) != Lookup::kFound) return RC_NO_SUCH_NUMBER;
    uint16_t held = 0;
    char resourceName[kLadNameSize];
    if (GetSessionExclusivity(&held) != Access::kDone ||
        GetResourceName(resourceName) != Access::kDone)
        return RC_FAILED;
    if (held == 0) return RC_EXCLUSIVITY_MISMATCH;

    if (FindName(resourceName) != Lookup::kFound) return RC_FAILED;
    uint16_t lad = 0, pad = 0, channel = 0;
    if (GetLadExclusivity(&lad) != Access::kDone || GetPadExclusivity(&pad) != Access::kDone ||
        GetChannelExclusivity(&channel) != Access::kDone)
        return RC_FAILED;
    if (lad != held && pad != held && channel != held) return RC_EXCLUSIVITY_CONFLICT;
    // Only a release of this very exclusivity holds the exchange back.
    if (ExclusivityReleasesWaiting(held) != 0) {
        *mustWait = true;
        return RC_OK;
    }

    return ExchangeWithLad(resourceName, command, &length, answer, answerLength, exchangeParameter);
}

// A release waiting for the exchanges under the session's exclusivity goes
// first: a new exchange under it waits behind the release, then is tested
// again from the start (and finds its exclusivity gone). Exchanges under
// other exclusivities never wait here.
uint16_t ExchangeWhenChannelFree(uint16_t sessionNumber, uint16_t exchangeParameter,
                                 const void *command, const ExchangeArguments &arguments,
                                 void *answer, uint32_t *answerLength) {
    for (;;) {
        bool mustWait = false;
        uint16_t result = ExchangeChecked(sessionNumber, exchangeParameter, command, arguments,
                                          answer, answerLength, &mustWait);
        if (!mustWait) return result;
        if (InsideProtocolCallOutsideGate()) return RC_FAILED;
        WaitWithGateGivenUp();
    }
}

}  // namespace

uint16_t ExchangeWithLad(const char *resourceName, const void *command,
                         const uint32_t *commandLength, void *answer, uint32_t *answerLength,
                         uint16_t exchangeParameter) {
    char *indexText = static_cast<char *>(platform::Allocate(kIndexWorkTextSize));
    if (indexText == nullptr) return RC_NO_RESOURCE;

    ProExchangeFn entry = nullptr;
    uint8_t channelType = 0, port = 0, pad = 0;
    uint16_t result = PrepareExchange(resourceName, indexText, &entry, &channelType, &port, &pad);
    // The exclusivity the exchange relies on, the session's (held on its
    // LAD, PAD or channel), counts the exchange until it is back: its
    // release does not reach the library meanwhile (it waits). FindName
    // moved only the configuration cursors.
    uint16_t held = 0;
    if (result == RC_OK && GetSessionExclusivity(&held) != Access::kDone) result = RC_FAILED;
    if (result == RC_OK) result = BeginExclusivityExchange(held);
    if (result == RC_OK) {
        const uint32_t capacity = *answerLength;
        // Read while the gate is held, for the log.
        uint16_t protocol = 0;
        (void)GetProtocol(&protocol);
        CursorSnapshot snapshot;
        SaveCursors(&snapshot);
        EnterProtocolCallOutsideGate();
        result = CallExchange(entry, protocol, channelType, port, pad, exchangeParameter, command,
                              *commandLength, answer, answerLength);
        LeaveProtocolCallOutsideGate();
        // A success with a length above the capacity given would send the
        // caller reading past its buffer: the length is cut to the capacity,
        // all the buffer can hold, and the code becomes that of an area too
        // small for the data. A failure's code and length stand as the
        // library wrote them (it may report the size it needed there); a
        // caller reads no answer after a failure.
        const bool overlong = result == RC_OK && *answerLength > capacity;
        if (overlong) *answerLength = capacity;
        RestoreCursors(&snapshot);
        // Only the configuration cursors are trusted from here on: sessions
        // may have been closed while the gate was free, LADs never go away.
        // The LAD tells what the library answered.
        SetExchangeState(result == 0 ? kExchangeDone : kExchangeFailed);
        EndExclusivityExchange(held);
        WakeWaitingCalls();
        if (overlong) result = RC_BAD_LENGTH;
    }
    platform::Release(indexText);
    return result;
}

}  // namespace ormix

using namespace ormix;

uint16_t Echange(uint16_t sessionNumber, uint16_t exchangeParameter, const void *command,
                 const uint32_t *commandLength, void *answer, uint32_t *answerLength) {
    bool lengthsReadable = false;
    return ExportedCall(
        "Echange",
        [&](CallLogLine *line) {
            CallLogNumber(line, "session", sessionNumber);
            CallLogNumber(line, "parameter", exchangeParameter);
            lengthsReadable = CallerAreasReadable(commandLength, sizeof *commandLength,
                                                  answerLength, sizeof *answerLength);
            if (!lengthsReadable) {
                LogCallerNumber32(line, "command", commandLength);
                LogCallerNumber32(line, "answer", answerLength);
                return;
            }
            CallLogNumber(line, "command", *commandLength);
            CallLogNumber(line, "answer", *answerLength);
            LogCallerBytes(line, "commandBytes", command, *commandLength);
        },
        [&] {
            if (ServedByService())
                return ServeEchange(sessionNumber, exchangeParameter, command, commandLength,
                                    answer, answerLength);
            if (CallFromInsideTheManager()) return RC_FAILED;
            const ExchangeArguments arguments =
                TestExchangeArguments(command, commandLength, answer, answerLength);
            return GuardedCall(ClientCall::Echange, [&] {
                return ExchangeWhenChannelFree(sessionNumber, exchangeParameter, command, arguments,
                                               answer, answerLength);
            });
        },
        [&](CallLogLine *line, uint16_t result) {
            // The length the protocol library wrote, or the capacity when it
            // was not reached; readable a moment ago.
            if (!lengthsReadable) return;
            CallLogOutputs(line);
            CallLogNumber(line, "answer", *answerLength);
            if (result == RC_OK) LogCallerBytes(line, "answerBytes", answer, *answerLength);
        });
}
