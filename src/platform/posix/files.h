// File access shared by the POSIX platform files.
#pragma once

#include <cstdint>

namespace ormix {
namespace platform {
namespace detail {

// A descriptor open for reading on the regular file at `path`, or -1. The
// path is looked at first, so that a FIFO or a device is never opened (an
// open would wait for a writer, or wake the device); the descriptor is then
// checked again, in case the name changed in between. `size` receives the
// file's size at opening.
int OpenRegularFile(const char *path, uint64_t *size);

}  // namespace detail
}  // namespace platform
}  // namespace ormix
