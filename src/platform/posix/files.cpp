// File checks and whole-file replacement.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_replacement.h"
#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace detail {

int OpenRegularFile(const char *path, uint64_t *size) {
    if (path == nullptr || path[0] == '\0') return -1;
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        close(fd);
        return -1;
    }
    // Reads of a regular file never wait anyway; plain blocking reads keep
    // stdio on top of the descriptor simple.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = static_cast<uint64_t>(info.st_size);
    return fd;
}

bool EndsDirectory(char c) {
    return c == '/';
}

namespace {

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

// From the kernel; should it have none to give, a mix of clocks, the
// process and a counter (the exclusive creation, not the name, is what
// keeps a planted file or link from being used).
void RandomBytes(unsigned char *out, size_t count) {
    ssize_t got = getrandom(out, count, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(count)) return;
    static uint64_t counter = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state =
        Mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
            (static_cast<uint64_t>(getpid()) << 40) ^ ++counter);
    for (size_t i = 0; i < count; ++i) {
        state = Mix(state);
        out[i] = static_cast<unsigned char>(state);
    }
}

namespace {

// Gives the new file at `fd` the owner, group and permission bits of `like`
// (the set-user, set-group and sticky bits stay off).
bool TakeOwnerAndMode(int fd, const struct stat &like) {
    struct stat made;
    if (fstat(fd, &made) != 0) return false;
    if ((made.st_uid != like.st_uid || made.st_gid != like.st_gid) &&
        fchown(fd, like.st_uid, like.st_gid) != 0) {
        return false;
    }
    return fchmod(fd, like.st_mode & 0777) == 0;
}

std::FILE *StreamOn(int fd) {
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

std::FILE *CreateExclusively(const char *path, const char *like, Creation *outcome) {
    struct stat model;
    bool alike = like != nullptr && lstat(like, &model) == 0 && S_ISREG(model.st_mode);
    // O_EXCL: never an existing file, and never through a link. A file that
    // will take another's permissions is nobody else's meanwhile.
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  alike ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *outcome = errno == EEXIST ? Creation::kNameTaken : Creation::kRefused;
        return nullptr;
    }
    *outcome = Creation::kCreated;
    if (alike && !TakeOwnerAndMode(fd, model)) {
        close(fd);
        unlink(path);
        *outcome = Creation::kNotAlike;
        return nullptr;
    }
    std::FILE *stream = StreamOn(fd);
    if (stream == nullptr) {
        unlink(path);
        *outcome = Creation::kRefused;
    }
    return stream;
}

bool MoveOver(const char *temporaryPath, const char *finalPath) {
    // rename replaces the final name itself, a link included.
    return rename(temporaryPath, finalPath) == 0;
}

std::FILE *OpenInPlace(const char *path) {
    // O_NOFOLLOW: a link is refused, not followed; O_NONBLOCK: a FIFO without
    // a reader is refused at once, and one with a reader is never written.
    int fd;
    do {
        fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat info;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    return StreamOn(fd);
}

}  // namespace detail

bool CanOpenForReading(const char *path) {
    uint64_t size = 0;
    int fd = detail::OpenRegularFile(path, &size);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::FILE *OpenRegularFileForReading(const char *path, uint64_t *size) {
    uint64_t found = 0;
    int fd = detail::OpenRegularFile(path, &found);
    if (fd < 0) return nullptr;
    std::FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    if (size != nullptr) *size = found;
    return stream;
}

bool NamesADevice(const char *path) {
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 &&
           (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode));
}

bool RemoveFileName(const char *path) {
    // unlink removes a link itself and refuses a directory.
    return path != nullptr && path[0] != '\0' && unlink(path) == 0;
}

}  // namespace platform
}  // namespace ormix
