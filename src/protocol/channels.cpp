// Channel initialisation: which channels this process drives, one ProInit
// per protocol number, and the characteristics of every selected channel.
#include "protocol/channels.h"

#include <cstdio>
#include <cstring>

#include "config/ini_read.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/loading.h"
#include "trace/call_log.h"
#include "tree/lookups.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix {

namespace {

constexpr uint32_t kChannelSectionCount = 255;  // Canal1 to Canal255
constexpr uint16_t kHighestPort = 63;

// Index and Tcanal of one "Canal%u" section, read the first time a channel
// looks for its section. The file does not change during one
// initialisation, so every channel's search is answered from these copies:
// 255 sections are read at most once each, not once per channel.
struct SectionIdentity {
    uint8_t read;
    uint8_t tcanal;
    char index[kIndexSize];
};

// Working memory of one run, one block.
struct ChannelWork {
    uint8_t attempted[kProtocolTableSize];
    SectionIdentity sections[kChannelSectionCount];
    char index[kIndexSize];
    char characteristics[RuleOf(IniKey::kCaracteristiques).bufferSize];
};

void SectionName(uint32_t u, char *out, size_t size) {
    std::snprintf(out, size, "Canal%u", static_cast<unsigned>(u));
}

// Number of the first section with this Index (byte for byte) and Tcanal,
// or 0 when none has them.
uint32_t FindChannelSection(ChannelWork *work, const char *index, uint8_t tcanal) {
    for (uint32_t u = 1; u <= kChannelSectionCount; ++u) {
        SectionIdentity &section = work->sections[u - 1];
        if (!section.read) {
            char name[32];
            SectionName(u, name, sizeof name);
            IniReadKeyText(name, IniKey::kIndex, section.index);
            section.tcanal = static_cast<uint8_t>(IniReadKey(name, IniKey::kTcanal));
            section.read = 1;
        }
        if (section.tcanal == tcanal && std::strcmp(section.index, index) == 0) return u;
    }
    return 0;
}

// Reads the section's characteristics and stores at most 30 bytes of them
// (false when the channel's record is not there to take them); a value that
// begins with '?' (also the default for a missing key) is empty.
bool StoreCharacteristics(ChannelWork *work, uint32_t u) {
    char name[32];
    SectionName(u, name, sizeof name);
    IniReadKeyText(name, IniKey::kCaracteristiques, work->characteristics);
    size_t length = work->characteristics[0] == '?' ? 0 : std::strlen(work->characteristics);
    if (length > kCharacteristicsSize) length = kCharacteristicsSize;
    return SetCharacteristics(reinterpret_cast<const uint8_t *>(work->characteristics),
                              static_cast<uint16_t>(length)) == Access::kDone;
}

}  // namespace

uint16_t InitialiseProtocol(uint16_t protocol) {
    if (protocol >= kProtocolTableSize || ProtocolTable[protocol].library == nullptr) {
        return RC_NO_LIBRARY;
    }
    // The library keeps the path for as long as ProInit runs, with the gate
    // given up: it gets a copy that nobody else writes meanwhile.
    char *iniPath = static_cast<char *>(platform::Allocate(kPathCapacity));
    if (iniPath == nullptr) return RC_NO_RESOURCE;
    size_t length = 0;
    while (length < kPathCapacity - 1 && IniFilePath[length] != '\0') ++length;
    std::memcpy(iniPath, IniFilePath, length);
    iniPath[length] = '\0';

    ProtocolEntry &entry = ProtocolTable[protocol];
    void *library = entry.library;
    entry.ProInit = reinterpret_cast<ProInitFn>(platform::ResolveSymbol(library, "ProInit"));
    entry.ProTermin = reinterpret_cast<ProTerminFn>(platform::ResolveSymbol(library, "ProTermin"));
    entry.ProGetStatus =
        reinterpret_cast<ProGetStatusFn>(platform::ResolveSymbol(library, "ProGetStatus"));
    entry.ProIdentify =
        reinterpret_cast<ProIdentifyFn>(platform::ResolveSymbol(library, "ProIdentify"));
    entry.ProExchange =
        reinterpret_cast<ProExchangeFn>(platform::ResolveSymbol(library, "ProExchange"));
    entry.ProSetExclusivity = reinterpret_cast<ProSetExclusivityFn>(
        platform::ResolveSymbol(library, "ProSetExclusivity"));
    entry.ProReleaseExclusivity = reinterpret_cast<ProReleaseExclusivityFn>(
        platform::ResolveSymbol(library, "ProReleaseExclusivity"));
    entry.ProConnect =
        reinterpret_cast<ProConnectFn>(platform::ResolveSymbol(library, "ProConnect"));
    entry.ProDisconnect =
        reinterpret_cast<ProDisconnectFn>(platform::ResolveSymbol(library, "ProDisconnect"));
    if (entry.ProInit == nullptr || entry.ProTermin == nullptr || entry.ProGetStatus == nullptr ||
        entry.ProIdentify == nullptr || entry.ProExchange == nullptr ||
        entry.ProSetExclusivity == nullptr || entry.ProReleaseExclusivity == nullptr ||
        entry.ProConnect == nullptr || entry.ProDisconnect == nullptr) {
        platform::Release(iniPath);
        return RC_MISSING_ENTRY_POINT;
    }

    ProInitFn proInit = entry.ProInit;
    CursorSnapshot snapshot;
    SaveCursors(&snapshot);
    uint16_t result = !CallLogWatching()
                          ? proInit(protocol, iniPath, 0)
                          : CallLogged(
                                CallLogKind::kProtocol, "ProInit",
                                [&](CallLogLine *line) {
                                    CallLogNumber(line, "protocol", protocol);
                                    CallLogWord(line, "lock", "released");
                                    CallLogText(line, "ini", iniPath, std::strlen(iniPath), false);
                                    CallLogNumber(line, "reserved", 0);
                                },
                                [&] { return proInit(protocol, iniPath, 0); }, NoCallLogOutputs);
    RestoreCursors(&snapshot);
    ProtocolTable[protocol].proInitCalled = 1;
    ProtocolTable[protocol].proInitResult = result;
    if (result == RC_OK) ProtocolTable[protocol].initialised = 1;
    platform::Release(iniPath);
    return result;
}

uint16_t InitialiseChannels() {
    ChannelWork *work = static_cast<ChannelWork *>(platform::Allocate(sizeof(ChannelWork)));
    if (work == nullptr) return RC_NO_RESOURCE;
    std::memset(work, 0, sizeof *work);

    uint16_t outcome = RC_OK;
    bool lastChannel = false;
    // The n-th channel for n = 1, 2, ..., in one pass over the tree.
    ChannelSequence channels;
    StartChannelSequence(&channels);
    while (!lastChannel && FindNextChannel(&channels) == Lookup::kFound) {
        outcome = RC_OK;
        uint16_t unavailable = 1;
        uint16_t protocol = 0;
        uint8_t tcanal = 0;
        bool readsFailed = GetUnavailable(&unavailable) != Access::kDone;
        if (!readsFailed && unavailable == 0) readsFailed = GetProtocol(&protocol) != Access::kDone;
        if (!readsFailed)
            readsFailed =
                GetTcanal(&tcanal) != Access::kDone || GetIndex(work->index) != Access::kDone;
        uint16_t port = readsFailed ? 0 : static_cast<uint16_t>(IndexDecimalValue(work->index));

        bool selected = !readsFailed &&
                        (SelectedChannelType == 0 || SelectedChannelType == tcanal) &&
                        (SelectedPort == 0 || SelectedPort == port);
        // A channel that library loading has already marked unusable has no
        // library behind it (and it is not on the selected port, or loading
        // would have failed). It stays unusable and counts as handled without
        // fault, as loading judged it: nothing is initialised on its behalf,
        // no characteristics are read, and its protocol number is not read.
        if (!readsFailed && unavailable != 0) selected = false;
        if (!selected) {
            SetUnavailable(1);
            if (readsFailed) lastChannel = true;
            continue;
        }

        if (protocol >= kProtocolTableSize || !work->attempted[protocol]) {
            if (protocol < kProtocolTableSize) work->attempted[protocol] = 1;
            outcome = InitialiseProtocol(protocol);
            if (outcome != RC_OK) {
                // Only the channel named by the selection itself stops the run.
                if (tcanal == SelectedChannelType && port == SelectedPort) lastChannel = true;
                continue;
            }
        }

        if (port == 0 || port > kHighestPort) {
            SetUnavailable(1);
            outcome = RC_BAD_CHANNEL;
            continue;
        }
        uint32_t section = FindChannelSection(work, work->index, tcanal);
        if (section == 0) {
            SetUnavailable(1);
            outcome = RC_BAD_CHANNEL;
            continue;
        }
        if (!StoreCharacteristics(work, section)) {
            SetUnavailable(1);
            outcome = RC_FAILED;
            continue;
        }
        SetSessionCount(0);
        SetUnavailable(0);
    }

    platform::Release(work);
    return outcome;
}

}  // namespace ormix
