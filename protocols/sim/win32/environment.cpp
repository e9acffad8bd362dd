// Through the process environment block, so that this library sees what the
// program that loaded it set, whatever C runtime each of them carries.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "../sim_system.h"

namespace ormix {
namespace sim {

size_t EnvironmentText(const char *name, char *out, size_t capacity) {
    char none[1];
    char *target = capacity == 0 ? none : out;
    DWORD room =
        capacity == 0 ? 1 : (capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity));
    DWORD got = GetEnvironmentVariableA(name, target, room);
    if (got < room) {
        target[got] = '\0';  // 0 also when the variable is not set
        return got;
    }
    // Too small: `got` is the size needed, terminator included.
    target[0] = '\0';
    return got - 1;
}

}  // namespace sim
}  // namespace ormix
