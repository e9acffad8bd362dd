/*
 * Copies an environment variable into the caller's buffer, an unset one counting as empty.
 */
#include <cstdlib>
#include <cstring>

#include "../sim_system.h"

namespace ormix {
namespace sim {

size_t EnvironmentText(const char *name, char *out, size_t capacity) {
    const char *value = std::getenv(name);
    if (value == nullptr) value = "";
    size_t length = std::strlen(value);
    if (capacity == 0) return length;
    // A value without room for its terminator is dropped whole; the length returned reveals it.
    if (length >= capacity) {
        out[0] = '\0';
        return length;
    }
    std::memcpy(out, value, length + 1);
    return length;
}

}  // namespace sim
}  // namespace ormix
