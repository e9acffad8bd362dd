// File checks and the primitives of whole-file replacement.
#define _CRT_RAND_S  // rand_s: the system's random number generator
#include "platform/win32/files.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cstring>

#include "platform/file_replacement.h"
#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace detail {

HANDLE OpenRegularFile(const char *path, uint64_t *size) {
    if (path == nullptr || path[0] == '\0') return INVALID_HANDLE_VALUE;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER length;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(file, &length) ||
        length.QuadPart < 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    *size = static_cast<uint64_t>(length.QuadPart);
    return file;
}

}  // namespace detail

bool CanOpenForReading(const char *path) {
    uint64_t size = 0;
    HANDLE file = detail::OpenRegularFile(path, &size);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::FILE *OpenRegularFileForReading(const char *path, uint64_t *size) {
    uint64_t found = 0;
    HANDLE file = detail::OpenRegularFile(path, &found);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        _close(fd);
        return nullptr;
    }
    if (size != nullptr) *size = found;
    return stream;
}

bool NamesADevice(const char *path) {
    if (path == nullptr || path[0] == '\0') return false;
    // No access asked: the device's attributes only, nothing read or written.
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool device = GetFileType(file) == FILE_TYPE_CHAR;
    CloseHandle(file);
    return device;
}

bool RemoveFileName(const char *path) {
    // DeleteFile removes a link itself and refuses a directory.
    return path != nullptr && path[0] != '\0' && DeleteFileA(path) != 0;
}

namespace detail {

bool EndsDirectory(char c) {
    return c == '\\' || c == '/' || c == ':';
}

void RandomBytes(unsigned char *out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned int random = 0;
        // Should the generator fail, the exclusive creation still keeps a
        // planted file or link from being used.
        if (rand_s(&random) != 0) random = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ i;
        out[i] = static_cast<unsigned char>(random);
    }
}

namespace {

std::FILE *StreamOn(HANDLE file) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);
    return stream;
}

}  // namespace

// The new file takes the permissions that its directory gives new files:
// the system has no owner and mode to hand over from `like`.
std::FILE *CreateExclusively(const char *path, const char *, Creation *outcome) {
    // CREATE_NEW: never an existing file, and never through a link.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *outcome = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                       ? Creation::kNameTaken
                       : Creation::kRefused;
        return nullptr;
    }
    std::FILE *stream = StreamOn(file);
    *outcome = stream != nullptr ? Creation::kCreated : Creation::kRefused;
    if (stream == nullptr) DeleteFileA(path);
    return stream;
}

bool MoveOver(const char *temporaryPath, const char *finalPath) {
    // Refused while another program holds the final file open without
    // sharing its deletion: the content then goes into that file.
    return MoveFileExA(temporaryPath, finalPath, MOVEFILE_REPLACE_EXISTING) != 0;
}

std::FILE *OpenInPlace(const char *path) {
    // A reparse point (a link) is opened itself, not followed, and refused;
    // so are devices, pipes, directories, read-only files and files of more
    // than one name.
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                           FILE_ATTRIBUTE_READONLY)) == 0 &&
                 info.nNumberOfLinks == 1;
    if (!plain || !SetEndOfFile(file)) {
        CloseHandle(file);
        return nullptr;
    }
    return StreamOn(file);
}

}  // namespace detail

}  // namespace platform
}  // namespace ormix
