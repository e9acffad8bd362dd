// The file name this copy of the library was loaded under. Several copies
// of one simulated library may serve several protocol numbers in one
// process; before ProInit tells a copy its number, its file name is what
// tells the copies apart in the call log and in the environment settings.
#pragma once

#include <cstddef>

namespace ormix {
namespace sim {

// Copies the file name (without its directory) into `out`, at most
// capacity - 1 characters and a NUL; "-" when the system does not say.
void OwnFileName(char *out, size_t capacity);

}  // namespace sim
}  // namespace ormix
