// Adapters between the client operations and a channel's protocol library,
// and the teardown of the libraries at unload.
#include "protocol/adapters.h"

#include <cstring>

#include "ormix.h"
#include "platform/platform.h"
#include "protocol/loading.h"
#include "trace/call_log.h"
#include "tree/lookups.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {

namespace {

// Carries client operations to the entry points held in ProtocolTable and turns failed
// preconditions into RC_ codes. The per-channel operations find their entry through channelCursor,
// which the caller must have placed, and then go through a wrapper that calls the library directly
// or, while the call log is watching, records the same call. At teardown DisconnectChannels walks
// the tree and disconnects channels that still have sessions. UnloadProtocolLibraries has to
// follow it, since it clears the library pointers that the other functions check.
constexpr uint8_t kTaggedChannelType = 3;
constexpr char kContextTag[] = "KELBOR";
// Without the terminator: six bytes are compared, and the stored context needs no zero after the
// tag.
constexpr size_t kContextTagLength = sizeof(kContextTag) - 1;
// Byte 17 is the last one touched, so 18 bytes are the least a context must have.
constexpr uint16_t kTaggedContextMinimum = 18;
constexpr size_t kTaggedByteOffset = 17;
constexpr uint8_t kTaggedBit = 0x04;

// The checks every adapter starts with, in their order: the protocol number
// of the channel under channelCursor, its library, its initialisation.
uint16_t ChannelProtocolEntry(ProtocolEntry **entry) {
    uint16_t protocol = 0;
    if (GetProtocol(&protocol) != Access::kDone) return RC_BAD_PROTOCOL;
    if (protocol >= kProtocolTableSize || ProtocolTable[protocol].library == nullptr) {
        return RC_NO_LIBRARY;
    }
    if (!ProtocolTable[protocol].initialised) return RC_NOT_INITIALISED;
    *entry = &ProtocolTable[protocol];
    return RC_OK;
}

// Clears bit 0x04 of byte 17 of a "KELBOR" context stored on the LAD under
// ladCursor, in place in its movable block.
void ClearContextTag() {
    const TreeNode *lad = ConfigTreePosition().lad;
    if (lad == nullptr || lad->type != NODE_LAD) return;
    uint64_t handle = 0;
    uint16_t size = 0;
    if (GetLadContext(&handle) != Access::kDone || GetLadContextSize(&size) != Access::kDone)
        return;
    if (handle == 0 || size < kTaggedContextMinimum) return;
    // The recorded size is not trusted beyond the block it describes.
    if (platform::MovableSize(handle) < kTaggedContextMinimum) return;
    uint8_t *context = static_cast<uint8_t *>(platform::LockMovable(handle));
    if (context == nullptr) return;
    if (std::memcmp(context, kContextTag, kContextTagLength) == 0) {
        context[kTaggedByteOffset] = static_cast<uint8_t>(context[kTaggedByteOffset] & ~kTaggedBit);
    }
    platform::UnlockMovable(handle);
}

// The number is the entry's position in the table, so the pointer must point into ProtocolTable
// and not to a copy.
uint16_t ProtocolNumber(const ProtocolEntry *entry) {
    return static_cast<uint16_t>(entry - ProtocolTable);
}

// The fields every line of a protocol call starts with.
void LogTarget(CallLogLine *line, uint16_t protocol, uint8_t channelType, uint8_t port) {
    CallLogNumber(line, "protocol", protocol);
    CallLogNumber(line, "channel", channelType);
    CallLogNumber(line, "port", port);
}

uint16_t Connect(ProtocolEntry *entry, uint8_t channelType, uint8_t port,
                 const uint8_t *characteristics) {
    // When nobody watches the log, the call is made without building a line.
    if (!CallLogWatching()) return entry->ProConnect(channelType, port, characteristics);
    return CallLogged(
        CallLogKind::kProtocol, "ProConnect",
        [&](CallLogLine *line) {
            LogTarget(line, ProtocolNumber(entry), channelType, port);
            CallLogWord(line, "lock", "held");
            // A value that fills the whole field has no terminating zero, so the scan also stops
            // at kCharacteristicsSize.
            size_t length = 0;
            while (length < kCharacteristicsSize && characteristics[length] != 0) ++length;
            CallLogText(line, "characteristics", reinterpret_cast<const char *>(characteristics),
                        length, false);
        },
        [&] { return entry->ProConnect(channelType, port, characteristics); }, NoCallLogOutputs);
}

// The lock argument is only the word written to the log; nothing is locked or released here.
// DisconnectChannel passes "held" and ShutdownDisconnect passes "released".
uint16_t Disconnect(ProDisconnectFn proDisconnect, uint16_t protocol, uint8_t channelType,
                    uint8_t port, const char *lock) {
    if (!CallLogWatching()) return proDisconnect(channelType, port);
    return CallLogged(
        CallLogKind::kProtocol, "ProDisconnect",
        [&](CallLogLine *line) {
            LogTarget(line, protocol, channelType, port);
            CallLogWord(line, "lock", lock);
        },
        [&] { return proDisconnect(channelType, port); }, NoCallLogOutputs);
}

// ProSetExclusivity and ProReleaseExclusivity.
template <typename Entry>
uint16_t PadCall(const char *function, Entry entryPoint, uint16_t protocol, uint8_t channelType,
                 uint8_t port, uint8_t pad) {
    // Both exclusivity entry points take type, port and pad, which lets one template serve them;
    // function is just the name shown in the log.
    if (!CallLogWatching()) return entryPoint(channelType, port, pad);
    return CallLogged(
        CallLogKind::kProtocol, function,
        [&](CallLogLine *line) {
            LogTarget(line, protocol, channelType, port);
            CallLogNumber(line, "pad", pad);
            CallLogWord(line, "lock", "held");
        },
        [&] { return entryPoint(channelType, port, pad); }, NoCallLogOutputs);
}

// ProTermin's result is not used, so the line is opened and closed by hand around the call instead
// of through CallLogged. It is written only if CallLogOn() is true after the library has returned.
void Terminate(ProTerminFn proTermin, uint16_t protocol) {
    if (!CallLogWatching()) {
        proTermin();
        return;
    }
    CallLogLine line;
    CallLogBegin(&line);
    CallLogNumber(&line, "protocol", protocol);
    CallLogWord(&line, "lock", "held");
    proTermin();
    if (CallLogOn()) CallLogEndWithoutCode(&line, CallLogKind::kProtocol, "ProTermin");
}

}  // namespace

uint16_t ConnectChannel(uint8_t channelType, uint8_t port) {
    // The whole field goes to the library, whatever characteristicsLength says.
    uint8_t characteristics[kCharacteristicsSize];
    if (GetCharacteristics(characteristics, kCharacteristicsSize) != Access::kDone) {
        return RC_NO_CHARACTERISTICS;
    }
    ProtocolEntry *entry = nullptr;
    uint16_t check = ChannelProtocolEntry(&entry);
    if (check != RC_OK) return check;
    return Connect(entry, channelType, port, characteristics) == 0 ? RC_OK : RC_CONNECT_FAILED;
}

uint16_t DisconnectChannel(uint8_t channelType, uint8_t port) {
    ProtocolEntry *entry = nullptr;
    uint16_t check = ChannelProtocolEntry(&entry);
    if (check != RC_OK) return check;
    uint16_t sessionCount = 0;
    if (GetSessionCount(&sessionCount) != Access::kDone) return RC_FAILED;
    if (sessionCount != 0) return RC_OK;  // other sessions still use the channel
    if (channelType == kTaggedChannelType) ClearContextTag();
    return Disconnect(entry->ProDisconnect, ProtocolNumber(entry), channelType, port, "held");
}

uint16_t SetExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    ProtocolEntry *entry = nullptr;
    uint16_t check = ChannelProtocolEntry(&entry);
    if (check != RC_OK) return check;
    return PadCall("ProSetExclusivity", entry->ProSetExclusivity, ProtocolNumber(entry),
                   channelType, port, pad);
}

uint16_t ReleaseExclusivity(uint8_t channelType, uint8_t port, uint8_t pad) {
    ProtocolEntry *entry = nullptr;
    uint16_t check = ChannelProtocolEntry(&entry);
    if (check != RC_OK) return check;
    return PadCall("ProReleaseExclusivity", entry->ProReleaseExclusivity, ProtocolNumber(entry),
                   channelType, port, pad);
}

uint16_t ShutdownDisconnect(uint16_t protocol, uint8_t channelType, uint8_t port,
                            bool callLibraries) {
    // A protocol whose library is gone counts as not initialised: its entry
    // points point nowhere.
    if (protocol >= kProtocolTableSize || !ProtocolTable[protocol].initialised ||
        ProtocolTable[protocol].library == nullptr) {
        return RC_NOT_INITIALISED;
    }
    uint16_t sessionCount = 0;
    if (GetSessionCount(&sessionCount) != Access::kDone) return RC_FAILED;
    if (sessionCount == 0) return RC_OK;
    if (!callLibraries) return RC_FAILED;
    ProDisconnectFn proDisconnect = ProtocolTable[protocol].ProDisconnect;
    CursorSnapshot snapshot;
    SaveCursors(&snapshot);
    uint16_t result = Disconnect(proDisconnect, protocol, channelType, port, "released");
    RestoreCursors(&snapshot);
    return result;
}

uint16_t DisconnectChannels(bool callLibraries) {
    uint16_t outcome = RC_OK;
    // The n-th channel for n = 1, 2, ..., in one pass over the tree.
    ChannelSequence channels;
    StartChannelSequence(&channels);
    while (FindNextChannel(&channels) == Lookup::kFound) {
        uint16_t protocol = 0;
        uint8_t tcanal = 0;
        uint8_t port = 0;
        if (GetProtocol(&protocol) != Access::kDone || GetTcanal(&tcanal) != Access::kDone ||
            GetIndexNumber(&port) != Access::kDone) {
            outcome = RC_FAILED;
            continue;
        }
        outcome = ShutdownDisconnect(protocol, tcanal, port, callLibraries);
    }
    return outcome;
}

uint16_t UnloadProtocolLibraries() {
    for (uint32_t p = 0; p < kProtocolTableSize; ++p) {
        ProtocolEntry &entry = ProtocolTable[p];
        if (entry.library == nullptr) continue;
        // A library that was loaded but never initialised is freed without ProTermin. The call
        // must precede the free, as its code lies in the library.
        if (entry.initialised && entry.ProTermin != nullptr)
            Terminate(entry.ProTermin, static_cast<uint16_t>(p));
        platform::FreeDynamicLibrary(entry.library);
        // The null pointer marks the entry as gone, so a second run skips it. The initialised flag
        // keeps its value, which is why ShutdownDisconnect checks the library as well.
        entry.library = nullptr;
    }
    return RC_OK;
}

}  // namespace ormix
