/*
 * Asks Windows about modules already in the process: the file name of this DLL, and exported
 * functions of another loaded library. Neither lookup changes a module's reference count.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "../sim_system.h"

namespace ormix {
namespace sim {

void OwnFileName(char *out, size_t capacity) {
    // The module that contains this very function is this copy of the DLL.
    HMODULE self = nullptr;
    char path[MAX_PATH + 1] = "";
    DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&OwnFileName), &self)) {
        DWORD got = GetModuleFileNameA(self, path, MAX_PATH);
        // A return equal to the buffer size means the path was cut; it is dropped so that "-" is
        // reported instead of a partial name.
        if (got == 0 || got >= MAX_PATH) path[0] = '\0';
    }
    const char *name = path[0] != '\0' ? path : "-";
    const char *slash = std::strrchr(name, '\\');
    const char *other = std::strrchr(name, '/');
    // The later separator wins, so C:\sim/a.dll gives a.dll.
    if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
    std::snprintf(out, capacity, "%s", slash != nullptr ? slash + 1 : name);
}

void *LoadedLibraryFunction(const char *path, const char *name) {
    HMODULE library = GetModuleHandleA(path);  // takes no reference
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}

}  // namespace sim
}  // namespace ormix
