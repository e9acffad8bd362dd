// The three things the simulated library asks of the operating system beyond
// the standard library; posix/ and win32/ implement them.
#pragma once

#include <cstddef>

namespace ormix {
namespace sim {

// The file name (without its directory) this copy of the library was loaded
// under, at most capacity - 1 characters and a NUL; "-" when the system does
// not say. Several copies of one simulated library may serve several
// protocol numbers in one process; before ProInit tells a copy its number,
// its file name is what tells the copies apart.
void OwnFileName(char *out, size_t capacity);

// Appends `length` bytes to the end of the file at `path` (created when
// missing) in one write that the system places at the end, so that copies
// of the library writing one file at once never overwrite each other's
// lines. The file is closed again before returning. False on failure.
bool AppendToFile(const char *path, const void *bytes, size_t length);

// Value of the environment variable `name` in `out` (at most capacity - 1
// characters and a NUL); returns its full length, and leaves the empty text
// when it does not fit. An unset variable is empty.
size_t EnvironmentText(const char *name, char *out, size_t capacity);

// The address of the exported function `name` of the library at `path`,
// which must be loaded already (it is not loaded, and stays loaded no longer
// than it is); null when either is not found.
void *LoadedLibraryFunction(const char *path, const char *name);

}  // namespace sim
}  // namespace ormix
