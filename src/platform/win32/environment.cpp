// Environment lookup through the process environment block, so that the
// library and the program that loaded it see the same values whatever C
// runtime each of them carries. Names match case-insensitively, as always
// on Windows; an unset variable is empty.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

size_t EnvironmentValue(const char *name, char *out, size_t capacity) {
    char none[1];
    char *target = capacity == 0 ? none : out;
    DWORD room =
        capacity == 0 ? 1 : (capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity));
    DWORD got = name != nullptr ? GetEnvironmentVariableA(name, target, room) : 0;
    if (got < room) {
        target[got] = '\0';  // 0 also when the variable is not set
        return got;
    }
    // Too small: `got` is the size needed, terminator included.
    target[0] = '\0';
    return got - 1;
}

bool EnvironmentIsSet(const char *name) {
    if (name == nullptr) return false;
    char none[1];
    SetLastError(ERROR_SUCCESS);
    // An empty variable answers 0 with no error; an unset one sets the error.
    return GetEnvironmentVariableA(name, none, sizeof none) != 0 ||
           GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

char PathSeparator() {
    return '\\';
}

bool StandardOutputIsTerminal() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) return false;
    return SetConsoleMode(output, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0;
}

}  // namespace platform
}  // namespace ormix
