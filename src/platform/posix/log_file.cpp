// The call log's file. Opened without following a link in its final
// component and without blocking on a pipe or device; only a regular file
// of the process's user that no one else may open is kept. Created
// owner-only (0600, narrowed further by the umask). Processes logging to
// one file take turns through a lock on it (flock: it belongs to the open
// file, so it moves with the file when the file is renamed).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

int Descriptor(uintptr_t file) {
    return static_cast<int>(file) - 1;
}

}  // namespace

uintptr_t OpenLogFile(const char *path) {
    if (path == nullptr || path[0] == '\0') return 0;
    int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
             S_IRUSR | S_IWUSR);
    if (fd < 0) return 0;
    struct stat info;
    int flags = fcntl(fd, F_GETFL);
    // A file someone else made, or one others may read, would hand them the
    // calls (and with CallLogData the exchanged bytes).
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return 0;
    }
    return static_cast<uintptr_t>(fd) + 1;
}

bool LockLogFile(uintptr_t file) {
    // Another writer holds the lock for one batch at most; a process that
    // stopped while holding it must not hold this one's writer forever.
    const struct timespec pause = {0, 1000000};  // 1 ms
    for (uint32_t waited = 0; waited <= kLogFileLockWaitMs; ++waited) {
        if (flock(Descriptor(file), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        nanosleep(&pause, nullptr);
    }
    return false;
}

void UnlockLogFile(uintptr_t file) {
    flock(Descriptor(file), LOCK_UN);
}

bool WriteLogFile(uintptr_t file, const void *bytes, size_t length) {
    int fd = Descriptor(file);
    struct stat before;
    if (fstat(fd, &before) != 0) return false;
    const char *at = static_cast<const char *>(bytes);
    while (length > 0) {
        ssize_t written = write(fd, at, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A full disk takes part of the bytes: they are taken back, so
            // that no cut line is left for the next one to be glued to.
            if (ftruncate(fd, before.st_size) != 0) return false;
            return false;
        }
        at += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

uint64_t LogFileSize(uintptr_t file) {
    struct stat info;
    if (fstat(Descriptor(file), &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

bool LogFileIsAt(uintptr_t file, const char *path) {
    struct stat open, named;
    if (fstat(Descriptor(file), &open) != 0 || lstat(path, &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void CloseLogFile(uintptr_t file) {
    if (file != 0) close(Descriptor(file));
}

bool RenameLogFile(const char *path, const char *rotatedPath) {
    return rename(path, rotatedPath) == 0;
}

}  // namespace platform
}  // namespace ormix
