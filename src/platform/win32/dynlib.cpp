// Dynamic libraries and the machine's architecture, as the system reports
// them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

void *LoadDynamicLibrary(const char *path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    return reinterpret_cast<void *>(LoadLibraryA(path));
}

void *ResolveSymbol(void *library, const char *name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeDynamicLibrary(void *library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

uint16_t NativeArchitecture() {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
}

}  // namespace platform
}  // namespace ormix
