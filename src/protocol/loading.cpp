// Protocol library loading: one library per distinct protocol number, its
// version through ProIdentify, and the check of the collected versions.
#include "protocol/loading.h"

#include <cstdio>
#include <cstring>

#include "config/ini_read.h"
#include "core/library_state.h"
#include "core/text.h"
#include "core/work_buffers.h"
#include "ormix.h"
#include "platform/platform.h"
#include "trace/call_log.h"
#include "tree/lookups.h"
#include "tree/records.h"

namespace ormix {

ProtocolEntry ProtocolTable[kProtocolTableSize];
VersionTableState VersionTable;

namespace {

constexpr uint32_t kHandledCapacity = 255;
constexpr uint16_t kArchitectureX64 = 9;
constexpr uint16_t kSupportedMajorVersion = 3;
constexpr uint32_t kFirstCheckedProtocol = 100;

// The channel's port number for comparisons with SelectedPort: the decimal
// value of its Index kept to 16 bits. False when the channel cannot be read.
bool ReadPortNumber(uint16_t *port) {
    char index[kIndexSize];
    if (GetIndex(index) != Access::kDone) return false;
    *port = static_cast<uint16_t>(IndexDecimalValue(index));
    return true;
}

// LibraryDirectory followed directly by the NomLib value. A path that would
// not fit in 259 characters is no path at all: nothing is loaded for it.
// An empty directory means the installation directory could not be
// composed; loading the bare name would let the system loader search its own
// paths, so nothing is loaded either.
bool ComposeLibraryPath(const char *value, char *path) {
    return LibraryDirectory[0] != '\0' && JoinTexts(LibraryDirectory, value, path, kPathCapacity);
}

void *LoadByName(const char *value, char *path, LoadAttempt *attempt) {
    if (!ComposeLibraryPath(value, path)) {
        if (attempt != nullptr) {
            std::snprintf(attempt->path, sizeof attempt->path, "%s%s", LibraryDirectory, value);
            attempt->refusal = LoadRefusal::kNoPath;
            attempt->reason[0] = '\0';
        }
        return nullptr;
    }
    if (attempt == nullptr) return LoadProtocolLibrary(path);
    return LoadProtocolLibraryExplained(path, attempt);
}

void AppendVersion(uint16_t protocol, const uint8_t *identification) {
    if (VersionTable.count >= kVersionTableCapacity) return;
    uint8_t *entry = VersionTable.entries[VersionTable.count];
    entry[0] = static_cast<uint8_t>(protocol);
    entry[1] = static_cast<uint8_t>(protocol >> 8);
    entry[2] = 0;
    entry[3] = 0;
    std::memcpy(entry + 4, identification + ORMIX_IDENTIFICATION_VERSION_OFFSET, 4);
    ++VersionTable.count;
}

bool IsLowerOrUpper(char c, char lower) {
    return c == lower || c == lower - ('a' - 'A');
}

uint16_t Identify(ProIdentifyFn proIdentify, uint16_t protocol, uint8_t *identification) {
    if (!CallLogWatching()) return proIdentify(identification);
    return CallLogged(
        CallLogKind::kProtocol, "ProIdentify",
        [&](CallLogLine *line) {
            CallLogNumber(line, "protocol", protocol);
            CallLogWord(line, "lock", "held");
        },
        [&] { return proIdentify(identification); },
        [&](CallLogLine *line, uint16_t result) {
            if (result != 0) return;
            CallLogOutputs(line);
            CallLogText(line, "version",
                        reinterpret_cast<const char *>(identification) +
                            ORMIX_IDENTIFICATION_VERSION_OFFSET,
                        4, false);
        });
}

}  // namespace

void Apply64BitNameRule(char *value) {
    size_t length = std::strlen(value);
    if (length < 7) return;
    for (size_t start = length - 7 + 1; start-- > 0;) {
        const char *s = value + start;
        if (IsLowerOrUpper(s[0], 'w') && s[1] == '3' && s[2] == '2' && s[3] == '.' &&
            IsLowerOrUpper(s[4], 'd') && IsLowerOrUpper(s[5], 'l') && IsLowerOrUpper(s[6], 'l')) {
            value[start + 1] = '6';
            value[start + 2] = '4';
            return;
        }
    }
}

namespace {

bool IsNomLibSeparator(char c) {
    return c == '/' || c == '\\';
}

bool SameLetters(const char *text, size_t length, const char *upper) {
    if (std::strlen(upper) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
        if (c != upper[i]) return false;
    }
    return true;
}

// Windows opens a device for these names in every directory, whatever the
// extension and with blanks before it ("nul .dll"): the name before the
// first dot, trailing blanks dropped, decides.
bool IsDeviceName(const char *component, size_t length) {
    size_t base = 0;
    while (base < length && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : kDevices)
        if (SameLetters(component, base, device)) return true;
    return base == 4 && (SameLetters(component, 3, "COM") || SameLetters(component, 3, "LPT")) &&
           component[3] >= '0' && component[3] <= '9';
}

// "..", and what Windows may read as it: dots and blanks only, two dots or
// more ("...", ".. ").
bool IsParentComponent(const char *component, size_t length) {
    size_t dots = 0;
    for (size_t i = 0; i < length; ++i) {
        if (component[i] == '.') {
            ++dots;
        } else if (component[i] != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

}  // namespace

NomLibFault CheckNomLib(const char *value) {
    if (value[0] == '\0') return NomLibFault::kEmptyComponent;
    if (IsNomLibSeparator(value[0])) return NomLibFault::kAbsolute;
    // A drive ("C:"), a device prefix ("COM1:") or a stream ("p.dll:s") on
    // Windows; refused on both targets so that one file gives one result.
    if (std::strchr(value, ':') != nullptr) return NomLibFault::kColon;
    for (const char *component = value;;) {
        size_t length = 0;
        while (component[length] != '\0' && !IsNomLibSeparator(component[length])) ++length;
        if (length == 0) return NomLibFault::kEmptyComponent;
        if (IsParentComponent(component, length)) return NomLibFault::kParent;
        if (IsDeviceName(component, length)) return NomLibFault::kDevice;
        if (component[length] == '\0') return NomLibFault::kNone;
        component += length + 1;
    }
}

void UsePlatformSeparators(char *value) {
    const char separator = platform::PathSeparator();
    for (char *c = value; *c != '\0'; ++c)
        if (IsNomLibSeparator(*c)) *c = separator;
}

void *LoadProtocolLibrary(const char *path) {
    return LoadProtocolLibraryExplained(path, nullptr);
}

void *LoadProtocolLibraryExplained(const char *path, LoadAttempt *attempt) {
    LoadAttempt ignored;
    LoadAttempt *a = attempt != nullptr ? attempt : &ignored;
    std::snprintf(a->path, sizeof a->path, "%s", path);
    a->reason[0] = '\0';
    a->refusal = LoadRefusal::kNoFile;
    // Only a regular file: a FIFO or a device would hold the loader (and the
    // gate) for ever, and is no library anyway.
    if (!platform::CanOpenForReading(path)) return nullptr;
    // Libraries of the 16-bit generation are refused by their path.
    a->refusal = LoadRefusal::kSixteenBit;
    if (std::strstr(path, "w16") != nullptr || std::strstr(path, "W16") != nullptr) return nullptr;
    void *library = attempt != nullptr
                        ? platform::LoadDynamicLibrary(path, a->reason, sizeof a->reason)
                        : platform::LoadDynamicLibrary(path);
    a->refusal = library != nullptr ? LoadRefusal::kNone : LoadRefusal::kLoader;
    return library;
}

void *LoadNamedProtocolLibrary(char *value, char *path, LoadAttempt *attempts, uint32_t *tried) {
    if (tried != nullptr) *tried = 1;
    // The configuration file may be writable by users who may not place
    // code in the library directory: a value that names a file anywhere else
    // is refused before anything is opened.
    if (CheckNomLib(value) != NomLibFault::kNone) {
        if (attempts != nullptr) {
            std::snprintf(attempts->path, sizeof attempts->path, "%s%s", LibraryDirectory, value);
            attempts->refusal = LoadRefusal::kNotAFileName;
            attempts->reason[0] = '\0';
        }
        return nullptr;
    }
    UsePlatformSeparators(value);
    void *library = LoadByName(value, path, attempts);
    if (library == nullptr && platform::NativeArchitecture() == kArchitectureX64) {
        Apply64BitNameRule(value);
        if (tried != nullptr) *tried = 2;
        library = LoadByName(value, path, attempts != nullptr ? attempts + 1 : nullptr);
    }
    return library;
}

uint16_t LoadProtocolLibraries() {
    WorkBufferPair work(RuleOf(IniKey::kNomLib).bufferSize, kPathCapacity);
    if (!work.Ready()) return RC_NO_RESOURCE;
    char *value = work.first;
    char *path = work.second;
    uint16_t handled[kHandledCapacity];
    uint32_t handledCount = 0;
    uint16_t outcome = RC_OK;

    // The n-th channel for n = 1, 2, ..., in one pass over the tree.
    ChannelSequence channels;
    StartChannelSequence(&channels);
    while (outcome == RC_OK && FindNextChannel(&channels) == Lookup::kFound) {
        uint16_t protocol = 0;
        uint16_t port = 0;
        if (GetProtocol(&protocol) != Access::kDone || !ReadPortNumber(&port)) {
            SetUnavailable(1);
            outcome = RC_BAD_PROTOCOL;
            break;
        }
        bool seen = false;
        for (uint32_t i = 0; i < handledCount && !seen; ++i) seen = handled[i] == protocol;
        if (seen || handledCount >= kHandledCapacity) continue;
        handled[handledCount++] = protocol;

        // A number outside the table cannot have a library (the configuration
        // admits none such; the table must still never be indexed past its end).
        void *library = nullptr;
        if (protocol < kProtocolTableSize) {
            char section[32];
            std::snprintf(section, sizeof section, "Protocole%u", static_cast<unsigned>(protocol));
            IniReadKeyText(section, IniKey::kNomLib, value);
            library = LoadNamedProtocolLibrary(value, path);
            ProtocolTable[protocol].library = library;
        }
        if (library == nullptr) {
            if (port == SelectedPort) outcome = RC_NO_LIBRARY;
            SetUnavailable(1);
            continue;
        }

        ProtocolEntry &entry = ProtocolTable[protocol];
        entry.ProIdentify =
            reinterpret_cast<ProIdentifyFn>(platform::ResolveSymbol(library, "ProIdentify"));
        if (entry.ProIdentify != nullptr) {
            uint8_t identification[ORMIX_IDENTIFICATION_RECORD_SIZE] = {};
            if (Identify(entry.ProIdentify, protocol, identification) == 0)
                AppendVersion(protocol, identification);
        }
        if (SetUnavailable(0) != Access::kDone) outcome = RC_FAILED;
    }

    return outcome;
}

uint16_t CheckProtocolVersions() {
    for (uint16_t i = 0; i < VersionTable.count; ++i) {
        const uint8_t *entry = VersionTable.entries[i];
        uint32_t protocol = static_cast<uint32_t>(entry[0]) | static_cast<uint32_t>(entry[1]) << 8 |
                            static_cast<uint32_t>(entry[2]) << 16 |
                            static_cast<uint32_t>(entry[3]) << 24;
        uint16_t major = static_cast<uint16_t>(10u * static_cast<uint16_t>(entry[4] - '0') +
                                               static_cast<uint16_t>(entry[5] - '0'));
        if (major != kSupportedMajorVersion && protocol >= kFirstCheckedProtocol) {
            return RC_BAD_VERSION;
        }
    }
    return RC_OK;
}

void ResetProtocolTables() {
    std::memset(ProtocolTable, 0, sizeof(ProtocolTable));
    std::memset(&VersionTable, 0, sizeof(VersionTable));
}

}  // namespace ormix
