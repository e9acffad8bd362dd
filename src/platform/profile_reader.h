// The profile-file reader (profile_reader.cpp): portable code that answers
// INI reads as the Windows profile functions do. The POSIX seam's INI reads
// (posix/ini.cpp) are answered by it; it reads the file through the
// platform's functions below, which that same half gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace platform {
namespace profile {

// As IniReadInt, IniReadString, IniFileCanBeOpened, IniBeginBatch and
// IniEndBatch of platform.h.
int32_t ReadInt(const char *section, const char *key, int32_t defaultValue, const char *file);
uint32_t ReadString(const char *section, const char *key, const char *defaultValue, char *out,
                    uint32_t size, const char *file);
bool FileCanBeOpened(const char *file);
void BeginBatch(const char *file);
void EndBatch();

// ------------------------------------------- from the platform, per target
// Opens a regular file of at most kIniFileSizeLimit bytes; anything else (a
// missing or larger file, a FIFO, a device, a directory) is read as no file,
// without waiting for it: -1 then. `size` is the size at opening: nothing
// beyond it is read, so a file that grows meanwhile cannot keep a read going.
intptr_t OpenProfile(const char *file, size_t *size);
// Reads up to `want` bytes from where the last read ended; fewer only at
// end of file or on an error.
size_t ReadFully(intptr_t handle, unsigned char *buffer, size_t want);
// Reads up to `want` bytes from `offset`, not moving where ReadFully reads.
size_t ReadAt(intptr_t handle, uint64_t offset, unsigned char *buffer, size_t want);
void CloseProfile(intptr_t handle);

}  // namespace profile
}  // namespace platform
}  // namespace ormix
