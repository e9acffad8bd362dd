// Dynamic libraries and the machine's architecture, as the system reports
// them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace ormix {
namespace platform {

// Returns null on failure. `reason` is then the system's text with the error number, cut to its
// capacity, but stays empty for a null or empty path, where no load is tried.
void *LoadDynamicLibrary(const char *path, char *reason, size_t reasonCapacity) {
    if (reason != nullptr && reasonCapacity > 0) reason[0] = '\0';
    if (path == nullptr || path[0] == '\0') return nullptr;
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr && reason != nullptr && reasonCapacity > 0) {
        // Read before FormatMessageA, which can replace the thread's last error.
        DWORD error = GetLastError();
        char message[256];
        // No arguments are passed, so inserts such as %1 must stay as text.
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, message, sizeof message, nullptr);
        // The system's message ends with a line end.
        while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' ||
                              message[length - 1] == ' ')) {
            --length;
        }
        // Also makes `message` a valid empty string when FormatMessageA fails and returns 0.
        message[length] = '\0';
        if (length > 0) {
            std::snprintf(reason, reasonCapacity, "%s (error %lu)", message,
                          static_cast<unsigned long>(error));
        } else {
            std::snprintf(reason, reasonCapacity, "error %lu", static_cast<unsigned long>(error));
        }
    }
    return reinterpret_cast<void *>(library);
}

void *ResolveSymbol(void *library, const char *name) {
    if (library == nullptr || name == nullptr) return nullptr;
    // The address holds only while the library stays loaded.
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeDynamicLibrary(void *library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

uint16_t NativeArchitecture() {
    SYSTEM_INFO info;
    // Unlike GetSystemInfo, this reports the machine's real architecture to a 32-bit process on
    // 64-bit Windows.
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
}

}  // namespace platform
}  // namespace ormix
