#include "core/library_state.h"

#include <cstring>

#include "platform/platform.h"

namespace ormix {

char IniFilePath[kPathCapacity];
char LibraryDirectory[kPathCapacity];
char DirExe[kPathCapacity];
char TraceFileName[kPathCapacity];
uint16_t SelectedChannelType;
uint16_t SelectedPort;
uint16_t PropagErrABMAT;
bool ReinitPending;
uint16_t InitStatus;
bool InheritedByFork;
char ServiceAddress[kPathCapacity];

namespace {

// The ormix.ini that ResolveFileLocations found, for an initialisation
// without ORMIX_INI.
char FoundIniFilePath[kPathCapacity];

// A text being composed in a 260-byte buffer. Composition never writes past
// the buffer: once a piece does not fit, the whole text is refused.
struct ComposedPath {
    char text[kPathCapacity];
    size_t length;
    bool fits;
};

void Append(ComposedPath *path, const char *piece) {
    size_t pieceLength = std::strlen(piece);
    if (!path->fits || path->length + pieceLength >= kPathCapacity) {
        path->fits = false;
        return;
    }
    std::memcpy(path->text + path->length, piece, pieceLength + 1);
    path->length += pieceLength;
}

// Appends the value of a variable; a value that does not fit refuses the path.
void AppendVariable(ComposedPath *path, const char *name, size_t skip) {
    char value[kPathCapacity];
    if (platform::EnvironmentValue(name, value, sizeof(value)) >= sizeof(value)) {
        path->fits = false;
        return;
    }
    Append(path, std::strlen(value) > skip ? value + skip : "");
}

void AppendSeparatorUnlessPresent(ComposedPath *path) {
    char separator[2] = {platform::PathSeparator(), '\0'};
    if (path->length == 0 || path->text[path->length - 1] != separator[0]) Append(path, separator);
}

// "corvalinden\ormix\" with the platform's separator.
void AppendInstallationDirectory(ComposedPath *path) {
    char separator[2] = {platform::PathSeparator(), '\0'};
    Append(path, "corvalinden");
    Append(path, separator);
    Append(path, "ormix");
    Append(path, separator);
}

void Store(const ComposedPath &path, char *target) {
    // A refused composition leaves the empty text: nothing is opened or
    // loaded from a cut path that would name another file.
    if (path.fits) {
        std::memcpy(target, path.text, path.length + 1);
    } else {
        target[0] = '\0';
    }
}

}  // namespace

void ResetLibraryState() {
    IniFilePath[0] = '\0';
    FoundIniFilePath[0] = '\0';
    LibraryDirectory[0] = '\0';
    DirExe[0] = '\0';
    std::strcpy(TraceFileName, "ormix.trc");
    SelectedChannelType = 0;
    SelectedPort = 0;
    PropagErrABMAT = 1;
    ReinitPending = true;
    InitStatus = 0;
    InheritedByFork = false;
}

void ResolveFileLocations() {
    ComposedPath primary = {{0}, 0, true};
    AppendVariable(&primary, "ALLUSERSPROFILE", 0);
    AppendSeparatorUnlessPresent(&primary);
    AppendInstallationDirectory(&primary);
    Append(&primary, "ormix.ini");
    if (primary.fits && platform::IniFileCanBeOpened(primary.text)) {
        Store(primary, IniFilePath);
    } else {
        ComposedPath fallback = {{0}, 0, true};
        AppendVariable(&fallback, "HOMEDRIVE", 0);
        AppendVariable(&fallback, "HOMEPATH", 0);
        AppendVariable(&fallback, "WINDIR", 2);  // without the drive letter and colon
        AppendSeparatorUnlessPresent(&fallback);
        Append(&fallback, "ormix.ini");
        Store(fallback, IniFilePath);
    }

    std::memcpy(FoundIniFilePath, IniFilePath, kPathCapacity);

    ComposedPath libraries = {{0}, 0, true};
    AppendVariable(&libraries, "PROGRAMW6432", 0);
    AppendSeparatorUnlessPresent(&libraries);
    AppendInstallationDirectory(&libraries);
    Store(libraries, LibraryDirectory);

    // A value that does not fit names no service: a cut one would name
    // another.
    char value[kPathCapacity] = {};
    if (platform::EnvironmentIsSet("ORMIX_SERVICE")) {
        if (platform::EnvironmentValue("ORMIX_SERVICE", value, sizeof value) >= sizeof value)
            value[0] = '\0';
    } else {
        char chosen[kPathCapacity];
        size_t length = platform::EnvironmentValue(kIniFileVariable, chosen, sizeof chosen);
        const char *file = length == 0 ? FoundIniFilePath : length < sizeof chosen ? chosen : "";
        if (file[0] != '\0' && platform::IniFileCanBeOpened(file))
            platform::IniReadString("SERVICE", "Address", "", value, sizeof value, file);
    }
    std::memcpy(ServiceAddress, value, kPathCapacity);
}

void UseIniFile(const char *path) {
    size_t length = std::strlen(path);
    if (length >= kPathCapacity) length = 0;
    std::memcpy(FoundIniFilePath, path, length);
    FoundIniFilePath[length] = '\0';
    std::memcpy(IniFilePath, FoundIniFilePath, kPathCapacity);
}

bool ChooseIniFile() {
    char value[kPathCapacity];
    size_t length = platform::EnvironmentValue(kIniFileVariable, value, sizeof value);
    if (length == 0) {
        std::memcpy(IniFilePath, FoundIniFilePath, kPathCapacity);
        return false;
    }
    // A value that does not fit is refused whole, as a composed path is: a
    // cut one would name another file.
    if (length >= sizeof value) value[0] = '\0';
    std::memcpy(IniFilePath, value, kPathCapacity);
    return true;
}

}  // namespace ormix
