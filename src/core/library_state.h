// Process-wide state of the manager outside the two trees. Everything here
// is protected by CallGate (see call_guard.h).
#pragma once

#include <cstdint>

namespace ormix {

constexpr uint32_t kPathCapacity = 260;  // 259 characters and a terminator

extern char IniFilePath[kPathCapacity];
extern char LibraryDirectory[kPathCapacity];
extern char DirExe[kPathCapacity];
extern char TraceFileName[kPathCapacity];
extern uint16_t SelectedChannelType;
extern uint16_t SelectedPort;
extern uint16_t PropagErrABMAT;
extern bool ReinitPending;
extern uint16_t InitStatus;
// Set in the child of a fork whose parent had its state in use: that state,
// the protocol libraries' connections and the sessions on them belong to the
// parent.
extern bool InheritedByFork;

// The address of the service this process's calls go to, empty when they
// are served in-process: ORMIX_SERVICE when it is set (empty: none), else
// [SERVICE] Address of the installation file. Resolved with the files.
extern char ServiceAddress[kPathCapacity];

// Puts every item back to its value at load (tests use it too).
void ResetLibraryState();

// Resolves IniFilePath and LibraryDirectory from the environment, and
// ServiceAddress.
void ResolveFileLocations();

// Makes `path` the file found, as if ResolveFileLocations had found it
// there (the service's --ini); the service address is read from it again.
void UseIniFile(const char *path);

// The variable that names the ormix.ini to use, looked at by each
// initialisation until one has loaded a configuration.
constexpr const char kIniFileVariable[] = "ORMIX_INI";
// Sets IniFilePath for an initialisation: the value of ORMIX_INI when it is
// set and not empty, as it is (the empty text, which opens nothing, when it
// is longer than 259 characters); otherwise the file ResolveFileLocations
// found. True when ORMIX_INI chose it.
bool ChooseIniFile();

}  // namespace ormix
