// Profile-file reading on POSIX: the portable reader (profile_reader.cpp),
// which imitates the Windows profile functions, over the file descriptors
// of this system.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/profile_reader.h"

namespace ormix {
namespace platform {

namespace profile {

intptr_t OpenProfile(const char *file, size_t *size) {
    uint64_t found = 0;
    int fd = detail::OpenRegularFile(file, &found);
    if (fd < 0) return -1;
    if (found > kIniFileSizeLimit) {
        close(fd);
        return -1;
    }
    *size = static_cast<size_t>(found);
    return fd;
}

size_t ReadFully(intptr_t handle, unsigned char *buffer, size_t want) {
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(static_cast<int>(handle), buffer + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

size_t ReadAt(intptr_t handle, uint64_t offset, unsigned char *buffer, size_t want) {
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(static_cast<int>(handle), buffer + got, want - got,
                          static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

void CloseProfile(intptr_t handle) {
    close(static_cast<int>(handle));
}

}  // namespace profile

int32_t IniReadInt(const char *section, const char *key, int32_t defaultValue, const char *file) {
    return profile::ReadInt(section, key, defaultValue, file);
}

uint32_t IniReadString(const char *section, const char *key, const char *defaultValue, char *out,
                       uint32_t size, const char *file) {
    return profile::ReadString(section, key, defaultValue, out, size, file);
}

bool IniFileCanBeOpened(const char *file) {
    return profile::FileCanBeOpened(file);
}

void IniBeginBatch(const char *file) {
    profile::BeginBatch(file);
}

void IniEndBatch() {
    profile::EndBatch();
}

}  // namespace platform
}  // namespace ormix
