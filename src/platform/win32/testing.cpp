// Test and tool services for Windows.
#define WIN32_LEAN_AND_MEAN
#include "platform/testing.h"

#include <windows.h>

#include <cstdio>

namespace ormix {
namespace platform {

// Gives tests whole pages to map, make unreadable and free again, and helps them name and find
// libraries. Sizes are counted in the system's pages.
size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void *MapTestPages(size_t pages) {
    return VirtualAlloc(nullptr, pages * PageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool MakePageUnreadable(void *page) {
    DWORD previous;
    return VirtualProtect(page, PageSize(), PAGE_NOACCESS, &previous) != 0;
}

void UnmapTestPages(void *first, size_t) {
    // MEM_RELEASE frees the whole mapping and demands size 0 and the address MapTestPages
    // returned.
    if (first != nullptr) VirtualFree(first, 0, MEM_RELEASE);
}

void SharedLibraryFileName(const char *baseName, char *out, size_t capacity) {
    if (capacity == 0) return;
    int length = std::snprintf(out, capacity, "%s.dll", baseName);
    // A name that was cut becomes empty rather than naming another file.
    if (length < 0 || static_cast<size_t>(length) >= capacity) out[0] = '\0';
}

bool IsDynamicLibraryLoaded(const char *path) {
    // Only looks; the library is neither loaded nor kept loaded.
    return GetModuleHandleA(path) != nullptr;
}

}  // namespace platform
}  // namespace ormix
