// The protocol libraries: one per protocol number, loaded at initialisation,
// with the table of their entry points and the table of their versions.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "ormix_protocol.h"

namespace ormix {

constexpr uint32_t kProtocolTableSize = 255;  // protocol numbers 0 to 254
constexpr uint32_t kVersionTableCapacity = 256;
constexpr uint32_t kVersionEntrySize = 8;

struct ProtocolEntry {
    void *library;  // null = no library
    uint8_t initialised;
    // ProInit ran for it, and what it returned: a library's own code is
    // kept for the tools, which show it beside the manager's.
    uint8_t proInitCalled;
    uint16_t proInitResult;
    ProInitFn ProInit;
    ProTerminFn ProTermin;
    ProGetStatusFn ProGetStatus;
    ProIdentifyFn ProIdentify;
    ProExchangeFn ProExchange;
    ProSetExclusivityFn ProSetExclusivity;
    ProReleaseExclusivityFn ProReleaseExclusivity;
    ProConnectFn ProConnect;
    ProDisconnectFn ProDisconnect;
};

struct VersionTableState {
    uint16_t count;
    // Per entry: protocol number (32-bit little-endian), then 4 version characters.
    uint8_t entries[kVersionTableCapacity][kVersionEntrySize];
};

extern ProtocolEntry ProtocolTable[kProtocolTableSize];
extern VersionTableState VersionTable;

uint16_t LoadProtocolLibraries();
// Null unless `path` is a regular file (checked without waiting) whose path
// holds neither w16 nor W16 and that the system loads.
void *LoadProtocolLibrary(const char *path);

// A NomLib value names a file in the library directory or below it: a plain
// name or a relative path, '/' and '\\' both separating its components on
// every target. A value that could leave the directory is refused before
// anything is opened, and its library counts as one that cannot be loaded.
enum class NomLibFault {
    kNone,
    kAbsolute,        // starts with a separator
    kColon,           // a drive, a device prefix or a stream on Windows
    kEmptyComponent,  // the empty value, "sub//p.so", a trailing separator
    kParent,          // "..", or dots and blanks only that Windows may read so
    kDevice,          // CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$
};
NomLibFault CheckNomLib(const char *value);
// Turns both separators of an accepted value into the platform's own.
void UsePlatformSeparators(char *value);
// Why a library file gave no library (tools say it; the library does not).
enum class LoadRefusal : uint8_t {
    kNone,          // loaded
    kNotAFileName,  // the NomLib value names no file of the library directory
    kNoPath,        // no directory, or the path would not fit in 259 characters
    kNoFile,        // no regular file can be opened for reading at the path
    kSixteenBit,    // the path holds w16 or W16
    kLoader,        // the system loader refused it; `reason` holds its words
};
struct LoadAttempt {
    char path[kPathCapacity];
    LoadRefusal refusal;
    char reason[256];
};
// LoadProtocolLibrary, saying in `attempt` why it gave no library.
void *LoadProtocolLibraryExplained(const char *path, LoadAttempt *attempt);
// What library loading does with one NomLib value: LibraryDirectory followed
// by the value (refused by CheckNomLib before anything is opened, its
// separators then the platform's), then,
// when that gives no library on an x64 machine, the
// value under the 64-bit name rule (rewritten in place). `path` receives the
// last path tried. With `attempts` (room for 2), each try is described there
// and `*tried` counts them.
void *LoadNamedProtocolLibrary(char *value, char *path, LoadAttempt *attempts = nullptr,
                               uint32_t *tried = nullptr);
// Rewrites the rightmost W32.dll of a NomLib value (W, d, l of any case) to W64.dll.
void Apply64BitNameRule(char *value);
uint16_t CheckProtocolVersions();

// Empties both tables (tests).
void ResetProtocolTables();

}  // namespace ormix
