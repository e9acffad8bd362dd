// Environment lookup with the defaults that stand in for the Windows
// variables on a POSIX system: the machine-wide profile directory is /etc,
// the 64-bit program directory /usr/lib, the user's home is HOMEPATH.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

// The value used when `name` is not set; null when there is none (empty).
const char *DefaultValue(const char *name) {
    if (std::strcmp(name, "ALLUSERSPROFILE") == 0) return "/etc";
    if (std::strcmp(name, "PROGRAMW6432") == 0) return "/usr/lib";
    if (std::strcmp(name, "HOMEPATH") == 0) return std::getenv("HOME");
    return nullptr;  // HOMEDRIVE, WINDIR and everything else: empty
}

}  // namespace

size_t EnvironmentValue(const char *name, char *out, size_t capacity) {
    const char *value = name != nullptr ? std::getenv(name) : nullptr;
    if (value == nullptr && name != nullptr) value = DefaultValue(name);
    if (value == nullptr) value = "";
    size_t length = std::strlen(value);
    if (capacity == 0) return length;
    if (length >= capacity) {
        out[0] = '\0';
        return length;
    }
    std::memcpy(out, value, length + 1);
    return length;
}

bool EnvironmentIsSet(const char *name) {
    return name != nullptr && std::getenv(name) != nullptr;
}

char PathSeparator() {
    return '/';
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
}  // namespace ormix
