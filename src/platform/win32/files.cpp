// File checks and whole-file replacement.
#define _CRT_RAND_S  // rand_s: the system's random number generator
#include "platform/win32/files.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cstring>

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

constexpr size_t kShortestTemporaryName = 9;
constexpr int kTemporaryAttempts = 16;
constexpr DWORD kCopyChunk = 16384;
const char kNameCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";

bool IsSeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// The temporary name beside `path`: the same directory, and a name of the
// same length (at least 9 characters) of '~' and random characters, so that
// it fits wherever the final name fits (the system's paths are short).
bool ComposeTemporaryPath(const char *path, char *out) {
    size_t length = std::strlen(path);
    size_t directoryLength = length;
    while (directoryLength > 0 && !IsSeparator(path[directoryLength - 1])) --directoryLength;
    size_t nameLength = length - directoryLength;
    if (nameLength < kShortestTemporaryName) nameLength = kShortestTemporaryName;
    if (directoryLength + nameLength >= kReplacementPathCapacity) return false;
    std::memcpy(out, path, directoryLength);
    out[directoryLength] = '~';
    for (size_t i = 1; i < nameLength; ++i) {
        unsigned int random = 0;
        if (rand_s(&random) != 0) random = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ i;
        out[directoryLength + i] = kNameCharacters[random % (sizeof kNameCharacters - 1)];
    }
    out[directoryLength + nameLength] = '\0';
    return true;
}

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

bool RemoveFileName(const char *path) {
    // DeleteFile removes a link itself and refuses a directory.
    return path != nullptr && path[0] != '\0' && DeleteFileA(path) != 0;
}

bool BeginFileReplacement(const char *path, FileReplacement *replacement) {
    replacement->stream = nullptr;
    replacement->temporaryPath[0] = '\0';
    replacement->finalPath[0] = '\0';
    if (path == nullptr || path[0] == '\0') return false;
    size_t length = std::strlen(path);
    if (length >= kReplacementPathCapacity || IsSeparator(path[length - 1])) return false;
    std::memcpy(replacement->finalPath, path, length + 1);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        if (!ComposeTemporaryPath(path, replacement->temporaryPath)) return false;
        // CREATE_NEW: never an existing file, and never through a link.
        HANDLE file = CreateFileA(replacement->temporaryPath, GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(file);
            DeleteFileA(replacement->temporaryPath);
            return false;
        }
        replacement->stream = _fdopen(fd, "wb");
        if (replacement->stream == nullptr) {
            _close(fd);
            DeleteFileA(replacement->temporaryPath);
            return false;
        }
        return true;
    }
    return false;
}

bool CommitFileReplacement(FileReplacement *replacement) {
    if (replacement->stream == nullptr) return false;
    bool written = std::ferror(replacement->stream) == 0;
    if (std::fclose(replacement->stream) != 0) written = false;
    replacement->stream = nullptr;
    bool done = false;
    if (written) {
        done = MoveFileExA(replacement->temporaryPath, replacement->finalPath,
                           MOVEFILE_REPLACE_EXISTING) != 0;
        // Refused while another program holds the final file open without
        // sharing its deletion: the content goes into that file instead.
        DWORD error = done ? NO_ERROR : GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            done = CopyIntoFinalFile(replacement->temporaryPath, replacement->finalPath);
        }
    }
    DeleteFileA(replacement->temporaryPath);  // gone already after a move
    return done;
}

void AbandonFileReplacement(FileReplacement *replacement) {
    if (replacement->stream == nullptr) return;
    std::fclose(replacement->stream);
    replacement->stream = nullptr;
    DeleteFileA(replacement->temporaryPath);
}

}  // namespace platform
}  // namespace ormix
