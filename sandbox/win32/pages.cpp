// Pages of memory on Windows: VirtualAlloc and VirtualProtect.
#define WIN32_LEAN_AND_MEAN
#include "sandbox/pages.h"

#include <windows.h>

namespace ormix {
namespace sandbox {

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void *MapPages(size_t pages) {
    return VirtualAlloc(nullptr, pages * PageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool MakePageUnreadable(void *page) {
    DWORD previous;
    return VirtualProtect(page, PageSize(), PAGE_NOACCESS, &previous) != 0;
}

bool MakePageReadOnly(void *page) {
    DWORD previous;
    return VirtualProtect(page, PageSize(), PAGE_READONLY, &previous) != 0;
}

void UnmapPages(void *first, size_t) {
    if (first != nullptr) VirtualFree(first, 0, MEM_RELEASE);
}

}  // namespace sandbox
}  // namespace ormix
