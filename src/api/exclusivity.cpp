// Exclusivity: DebutExclusivite and FinExclusivite. One exclusivity number
// marks the listed sessions, their applications and the channel, PAD or LAD
// each item asked for; the protocol library of each channel is told per item.
#include <cstdint>
#include <cstring>

#include "api/call_guard.h"
#include "api/caller_memory.h"
#include "api/channel_activity.h"
#include "api/exclusivity_list.h"
#include "api/logged_call.h"
#include "api/service_client.h"
#include "core/library_state.h"
#include "core/numbers.h"
#include "core/text.h"
#include "ormix.h"
#include "protocol/adapters.h"
#include "tree/lookups.h"
#include "tree/query.h"
#include "tree/records.h"
#include "tree/tree.h"

using namespace ormix;

namespace {

constexpr uint16_t kLevelChannel = 1;
constexpr uint16_t kLevelPad = 2;
constexpr uint16_t kLevelLad = 3;

// Counter of the exclusivity numbers; 0 at load, never reset (so the first
// search also tries the selection part alone).
NumberCounter ExclusivityCounter = {0};

// A number is in use while any application or session carries it; 0 is
// always carried by the applications of the items being marked.
bool ExclusivityNumberInUse(uint16_t number) {
    return FindSessionTreeExclusivity(number) == Lookup::kFound;
}

// A holder buffer is optional; one that is given must take the bytes that
// are written to it, and only those: the caller's buffer may be shorter
// than its room when the text is short.
bool CanTakeText(char *out, const char *text, size_t capacity) {
    return out == nullptr || CallerCanWrite(out, CutTextBytes(text, capacity));
}

// Copies text into a caller's buffer of `capacity` bytes, always terminated.
void WriteText(char *out, const char *text, size_t capacity) {
    if (out != nullptr) CopyTextCut(text, out, capacity);
}

// Configuration cursors on the resource of the session under sessionCursor.
uint16_t LocateResource(char *resourceName) {
    if (GetResourceName(resourceName) != Access::kDone) return RC_FAILED;
    if (FindName(resourceName) != Lookup::kFound) return RC_FAILED;
    return RC_OK;
}

// The exclusivity an item runs into, tested against the marks as they are:
// 0 when none. *result is 0x8 (the application already holds one) or 0x4.
uint16_t FindConflict(const ExclusivityItem &item, uint16_t *held, uint16_t *result) {
    if (FindSessionByNumber(item.sessionNumber) != Lookup::kFound) return RC_NO_SUCH_NUMBER;
    uint16_t exclusivity = 0;
    if (GetApplicationExclusivity(&exclusivity) != Access::kDone) return RC_FAILED;
    if (exclusivity != 0) {
        *held = exclusivity;
        *result = RC_EXCLUSIVITY_MISMATCH;
        return RC_OK;
    }

    char resourceName[kLadNameSize] = {};
    if (LocateResource(resourceName) != RC_OK) return RC_FAILED;

    uint16_t lad = 0, pad = 0, channel = 0;
    if (GetLadExclusivity(&lad) != Access::kDone || GetPadExclusivity(&pad) != Access::kDone ||
        GetChannelExclusivity(&channel) != Access::kDone) {
        return RC_FAILED;
    }
    exclusivity = lad != 0 ? lad : pad != 0 ? pad : channel;
    if (exclusivity == 0) {
        uint16_t inside = 0;
        if (item.level == kLevelChannel && FindExclusiveInChannel(&inside) == Lookup::kFound)
            exclusivity = inside;
        if (item.level == kLevelPad && FindExclusiveLadInPad(&inside) == Lookup::kFound)
            exclusivity = inside;
    }
    if (exclusivity != 0) {
        *held = exclusivity;
        *result = RC_EXCLUSIVITY_CONFLICT;
    }
    return RC_OK;
}

// Names the holder of `held`. When no session carries it any more (a release
// that failed half-way), the caller gets empty texts rather than stale ones.
// False, with nothing written, when a holder buffer cannot take its name.
bool WriteHolder(uint16_t held, char *holderApplication, char *holderResource) {
    char application[kApplicationNameSize] = {};
    char resource[kLadNameSize] = {};
    if (FindExclusiveSession(held) == Lookup::kFound) {
        if (GetApplicationName(application) != Access::kDone) application[0] = '\0';
        if (GetResourceName(resource) != Access::kDone) resource[0] = '\0';
    }
    if (!CanTakeText(holderApplication, application, kApplicationNameSize) ||
        !CanTakeText(holderResource, resource, kLadNameSize))
        return false;
    WriteText(holderApplication, application, kApplicationNameSize);
    WriteText(holderResource, resource, kLadNameSize);
    return true;
}

// Marks one item with `number` and tells its channel's library. Leaves the
// item's resource name in resourceName for the caller.
uint16_t MarkItem(const ExclusivityItem &item, uint16_t number, char *resourceName) {
    if (FindSessionByNumber(item.sessionNumber) != Lookup::kFound) return RC_FAILED;
    if (LocateResource(resourceName) != RC_OK) return RC_FAILED;
    // FindName moved only the configuration cursors: the session cursors
    // still designate the item's session and application.
    SetSessionExclusivity(number);
    SetApplicationExclusivity(number);
    switch (item.level) {
        case kLevelChannel: SetChannelExclusivity(number); break;
        case kLevelPad: SetPadExclusivity(number); break;
        case kLevelLad: SetLadExclusivity(number); break;
        default: break;  // the list check admits levels 1 to 3 only
    }
    uint8_t channelType = 0, port = 0, pad = 0;
    if (GetTcanal(&channelType) != Access::kDone || GetIndexNumber(&port) != Access::kDone ||
        GetPadNumber(&pad) != Access::kDone) {
        return RC_FAILED;
    }
    const uint8_t padArgument = pad != 0 ? pad : channelType;
    // A held channel has no PAD of its own to find again at the release: the
    // PAD each set addressed is kept, so that the release addresses it too.
    if (item.level == kLevelChannel)
        (void)RememberChannelSet(ConfigTreePosition().channel, number, padArgument);
    return SetExclusivity(channelType, port, padArgument);
}

// The list as the call examined it before taking the gate: its syntax is
// the caller's memory alone, so reading and checking it (however long it is)
// keeps nobody waiting. `code` decides the call where the list's checks come.
struct ListArguments {
    uint16_t code;
    uint16_t count;
    ExclusivityItem items[kMaxExclusivityItems];
};

void ExamineList(const char *resourceList, uint16_t *exclusivityNumber, ListArguments *list) {
    list->code = RC_BAD_ARGUMENT;
    list->count = 0;
    if (resourceList == nullptr || exclusivityNumber == nullptr) return;
    // A list that cannot be read to its end, or a number that cannot be
    // written, is refused like a missing one. The holder buffers are
    // optional and tested only where something is written to them, after
    // the list's own checks.
    size_t listLength = 0;
    if (!CallerTextLength(resourceList, SIZE_MAX, &listLength) ||
        !CallerCanWrite(exclusivityNumber, sizeof *exclusivityNumber)) {
        return;
    }
    list->code = CheckExclusivityList(resourceList);
    if (list->code != RC_OK) return;
    list->count = ReadExclusivityItems(resourceList, list->items, kMaxExclusivityItems);
    if (list->count == 0) list->code = RC_BAD_ARGUMENT;
}

// *rollback receives the number to release once the guard has been left.
uint16_t BeginExclusivity(const ListArguments &list, char *holderApplication, char *holderResource,
                          uint16_t *exclusivityNumber, uint16_t *rollback) {
    if (list.code != RC_OK) return list.code;
    const ExclusivityItem *items = list.items;
    const uint16_t count = list.count;

    for (uint16_t i = 0; i < count; ++i) {
        uint16_t held = 0, conflict = RC_OK;
        uint16_t found = FindConflict(items[i], &held, &conflict);
        if (found != RC_OK) return found;
        if (conflict != RC_OK) {
            if (!WriteHolder(held, holderApplication, holderResource)) return RC_BAD_ARGUMENT;
            return conflict;
        }
    }

    // Success writes the empty text to each holder buffer given. That is
    // known before anything is marked, so a buffer that cannot take it is
    // refused while nothing is to be undone but the counter.
    const NumberCounter counterBefore = ExclusivityCounter;
    uint16_t number = 0;
    if (AllocateNumber(&ExclusivityCounter, ExclusivityNumberInUse, &number) != RC_OK) {
        return RC_NO_RESOURCE;
    }
    if (!CanTakeText(holderApplication, "", kApplicationNameSize) ||
        !CanTakeText(holderResource, "", kLadNameSize)) {
        ExclusivityCounter = counterBefore;
        return RC_BAD_ARGUMENT;
    }

    for (uint16_t i = 0; i < count; ++i) {
        char resourceName[kLadNameSize] = {};
        uint16_t set = MarkItem(items[i], number, resourceName);
        if (set != RC_OK) {
            // The library's code is the answer whatever happens here: a
            // buffer that cannot take the name is left alone.
            if (set == RC_EXCLUSIVITY_CONFLICT &&
                CanTakeText(holderResource, resourceName, kLadNameSize))
                WriteText(holderResource, resourceName, kLadNameSize);
            *rollback = number;
            return set;
        }
    }

    *exclusivityNumber = number;
    WriteText(holderApplication, "", kApplicationNameSize);
    WriteText(holderResource, "", kLadNameSize);
    return RC_OK;
}

// Clears `number` from the channel, PAD and LAD at the cursors.
void ClearConfigMarks(uint16_t number) {
    uint16_t value = 0;
    if (GetChannelExclusivity(&value) == Access::kDone && value == number) SetChannelExclusivity(0);
    if (GetPadExclusivity(&value) == Access::kDone && value == number) SetPadExclusivity(0);
    if (GetLadExclusivity(&value) == Access::kDone && value == number) SetLadExclusivity(0);
}

// The PADs a release addresses, into `pads`; their number. A held PAD or LAD
// is released with the PAD it was taken with: the PAD located with the node
// (the channel type when that PAD is number 0). A held channel is released
// once for every PAD argument its sets sent. Only a channel whose sets were
// not kept falls back to the PAD that was current before the search, or the
// channel type when that is none or 0.
uint16_t ReleasePadArguments(uint16_t foundType, uint16_t number, uint8_t padBefore,
                             uint8_t channelType, uint8_t *pads) {
    if (foundType == NODE_PAD || foundType == NODE_LAD) {
        uint8_t pad = 0;
        pads[0] = GetPadNumber(&pad) == Access::kDone && pad != 0 ? pad : channelType;
        return 1;
    }
    const TreeNode *channel = ConfigTreePosition().channel;
    uint16_t count = ChannelSetPads(channel, number, pads);
    ForgetChannelSets(channel);
    if (count != 0) return count;
    pads[0] = padBefore != 0 ? padBefore : channelType;
    return 1;
}

uint16_t EndExclusivity(uint16_t number) {
    if (number == 0) return RC_NO_SUCH_NUMBER;
    // A library never hears of the release of an exclusivity while an
    // exchange relying on it is in flight: the release waits for those
    // exchanges to come back, with the gate given up, and is then tested
    // again from the start. Nothing has been changed before the wait. The
    // release of any other exclusivity, on the same channel as well, does
    // not wait.
    for (;;) {
        if (FindSessionTreeExclusivity(number) != Lookup::kFound) return RC_NO_SUCH_NUMBER;
        if (ExclusivityExchangesInFlight(number) == 0) break;
        // A call from inside that very exchange would wait for itself.
        if (InsideProtocolCallOutsideGate()) return RC_FAILED;
        BeginExclusivityReleaseWaiting(number);
        WaitWithGateGivenUp();
        EndExclusivityReleaseWaiting(number);
        // Exchanges under this exclusivity that waited behind it test again.
        WakeWaitingCalls();
    }
    do {
        uint16_t value = 0;
        if (GetApplicationExclusivity(&value) == Access::kDone && value == number)
            SetApplicationExclusivity(0);
        if (GetSessionExclusivity(&value) == Access::kDone && value == number)
            SetSessionExclusivity(0);
    } while (FindSessionTreeExclusivity(number) == Lookup::kFound);

    bool cleared = false;
    for (;;) {
        uint8_t padBefore = 0;
        if (GetPadNumber(&padBefore) != Access::kDone) padBefore = 0;
        if (FindConfigExclusivity(number) != Lookup::kFound) break;
        const TreeNode *found = ConfigTreePosition().current;
        uint16_t foundType = found != nullptr ? found->type : 0;
        ClearConfigMarks(number);
        cleared = true;
        uint8_t channelType = 0, port = 0;
        if (GetTcanal(&channelType) != Access::kDone || GetIndexNumber(&port) != Access::kDone)
            return RC_FAILED;
        uint8_t pads[kPadArguments];
        uint16_t count = ReleasePadArguments(foundType, number, padBefore, channelType, pads);
        for (uint16_t i = 0; i < count; ++i) {
            uint16_t released = ReleaseExclusivity(channelType, port, pads[i]);
            if (released != RC_OK) return released;
        }
    }
    return cleared ? RC_OK : RC_FAILED;
}

}  // namespace

namespace {

constexpr size_t kLoggedListLength = 256;

uint16_t BeginExclusivityCall(const char *resourceList, char *holderApplication,
                              char *holderResource, uint16_t *exclusivityNumber) {
    if (CallFromInsideTheManager()) return RC_FAILED;
    ListArguments list;
    ExamineList(resourceList, exclusivityNumber, &list);
    uint16_t rollback = 0;
    uint16_t result = GuardedCall(ClientCall::DebutExclusivite, [&] {
        return BeginExclusivity(list, holderApplication, holderResource, exclusivityNumber,
                                &rollback);
    });
    // The release takes the guard itself, as a call of its own; what it
    // reports does not change what this call returns.
    if (rollback != 0) (void)FinExclusivite(rollback);
    return result;
}

}  // namespace

uint16_t DebutExclusivite(const char *resourceList, char *holderApplication, char *holderResource,
                          uint16_t *exclusivityNumber) {
    return ExportedCall(
        "DebutExclusivite",
        [&](CallLogLine *line) { LogCallerText(line, "list", resourceList, kLoggedListLength); },
        [&] {
            if (ServedByService())
                return ServeDebutExclusivite(resourceList, holderApplication, holderResource,
                                             exclusivityNumber);
            return BeginExclusivityCall(resourceList, holderApplication, holderResource,
                                        exclusivityNumber);
        },
        [&](CallLogLine *line, uint16_t result) {
            if (result == RC_OK) {
                CallLogOutputs(line);
                LogCallerNumber16(line, "exclusivity", exclusivityNumber);
            } else if (result == RC_EXCLUSIVITY_CONFLICT || result == RC_EXCLUSIVITY_MISMATCH) {
                // The holder names, as the caller's buffers hold them now.
                CallLogOutputs(line);
                if (holderApplication != nullptr)
                    LogCallerText(line, "holderApplication", holderApplication,
                                  kApplicationNameSize - 1);
                if (holderResource != nullptr)
                    LogCallerText(line, "holderResource", holderResource, kLadNameSize - 1);
            }
        });
}

uint16_t FinExclusivite(uint16_t exclusivityNumber) {
    return ExportedCall(
        "FinExclusivite",
        [&](CallLogLine *line) { CallLogNumber(line, "exclusivity", exclusivityNumber); },
        [&] {
            if (ServedByService()) return ServeFinExclusivite(exclusivityNumber);
            return GuardedCall(ClientCall::FinExclusivite,
                               [&] { return EndExclusivity(exclusivityNumber); });
        },
        NoCallLogOutputs);
}
