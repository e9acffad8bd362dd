// File checks and the location of the running program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {

bool CanOpenForReading(const char *path) {
    if (path == nullptr || path[0] == '\0') return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A directory opens for reading here but not on Windows: it is no file.
    struct stat info;
    bool isFile = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    close(fd);
    return isFile;
}

void ExecutableDirectory(char *out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    size_t keep = static_cast<size_t>(slash - path) + 1;  // with the separator
    if (keep >= capacity) return;
    std::memcpy(out, path, keep);
    out[keep] = '\0';
}

}  // namespace platform
}  // namespace ormix
