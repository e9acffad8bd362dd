// File access shared by the Windows platform files.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

namespace ormix {
namespace platform {
namespace detail {

// A handle open for reading on the plain disk file at `path`, or
// INVALID_HANDLE_VALUE: directories, devices (CON, NUL, COM1, ...), pipes
// and other non-disk files are refused. Other programs may read, write,
// rename and delete the file meanwhile. `size` receives its size.
HANDLE OpenRegularFile(const char *path, uint64_t *size);

}  // namespace detail
}  // namespace platform
}  // namespace ormix
