// File checks and the location of the running program.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace ormix {
namespace platform {

bool CanOpenForReading(const char *path) {
    if (path == nullptr || path[0] == '\0') return false;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

void ExecutableDirectory(char *out, size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return;  // failed or cut
    path[length] = '\0';
    char *slash = std::strrchr(path, '\\');
    char *forward = std::strrchr(path, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    if (slash == nullptr) return;
    size_t keep = static_cast<size_t>(slash - path) + 1;  // with the separator
    if (keep >= capacity) return;
    std::memcpy(out, path, keep);
    out[keep] = '\0';
}

}  // namespace platform
}  // namespace ormix
