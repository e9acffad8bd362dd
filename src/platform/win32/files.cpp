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

namespace {

constexpr DWORD kCopyChunk = 16384;

// The direct write, for a final name the system would not move over: only
// into a plain file of one name that is no link (a reparse point is opened
// itself, not followed, and refused).
bool CopyIntoFinalFile(const char *temporaryPath, const char *finalPath) {
    HANDLE target = CreateFileA(finalPath, GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileType(target) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(target, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                           FILE_ATTRIBUTE_READONLY)) == 0 &&
                 info.nNumberOfLinks == 1;
    HANDLE source = INVALID_HANDLE_VALUE;
    if (plain) {
        source = CreateFileA(temporaryPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    bool copied = source != INVALID_HANDLE_VALUE;
    while (copied) {
        char chunk[kCopyChunk];
        DWORD got = 0;
        if (!ReadFile(source, chunk, sizeof chunk, &got, nullptr)) copied = false;
        if (!copied || got == 0) break;
        DWORD put = 0;
        if (!WriteFile(target, chunk, got, &put, nullptr) || put != got) copied = false;
    }
    if (copied) copied = SetEndOfFile(target) != 0;
    if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
    CloseHandle(target);
    return copied;
}

}  // namespace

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

std::FILE *CreateExclusively(const char *path, bool *taken) {
    // CREATE_NEW: never an existing file, and never through a link.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileA(path);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
        DeleteFileA(path);
    }
    return stream;
}

bool MoveOver(const char *temporaryPath, const char *finalPath) {
    if (MoveFileExA(temporaryPath, finalPath, MOVEFILE_REPLACE_EXISTING)) return true;
    // Refused while another program holds the final file open without
    // sharing its deletion: the content goes into that file instead.
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    return CopyIntoFinalFile(temporaryPath, finalPath);
}

}  // namespace detail

}  // namespace platform
}  // namespace ormix
