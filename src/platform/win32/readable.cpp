// The system's own readability and writability tests for areas of up to a
// megabyte, the regions of the address space for larger ones, and nothing at
// all for areas on the calling thread's own stack; several areas are simply
// tested one after the other.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {
namespace {

// Areas above this are judged from the regions the system reports instead
// of by the system's test, which touches every page of them (and, for a
// write test, makes each one real memory).
constexpr size_t kLargeArea = 1u << 20;

bool RegionAllows(const MEMORY_BASIC_INFORMATION &region, bool write) {
    if (region.State != MEM_COMMIT) return false;
    if ((region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    const DWORD writable =
        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const DWORD readable = writable | PAGE_READONLY | PAGE_EXECUTE_READ;
    return (region.Protect & (write ? writable : readable)) != 0;
}

// True when committed regions that allow the access cover the whole area.
bool RegionsAllow(const void *area, size_t length, bool write) {
    uintptr_t at = reinterpret_cast<uintptr_t>(area);
    if (length - 1 > UINTPTR_MAX - at) return false;  // wraps
    const uintptr_t last = at + (length - 1);
    for (;;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void *>(at), &region, sizeof region) == 0)
            return false;
        if (!RegionAllows(region, write)) return false;
        uintptr_t end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (end == 0 || end - 1 >= last) return true;
        at = end;
    }
}

}  // namespace

int IsBadReadArea(const void *area, size_t length) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
    if (AreaOnOwnStack(area, length)) return 0;  // own_stack.cpp says why
    if (length > kLargeArea) return RegionsAllow(area, length, false) ? 0 : 1;
    return IsBadReadPtr(area, length) ? 1 : 0;
}

int IsBadWriteArea(void *area, size_t length) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
    if (AreaOnOwnStack(area, length)) return 0;  // own_stack.cpp says why
    if (length > kLargeArea) return RegionsAllow(area, length, true) ? 0 : 1;
    return IsBadWritePtr(area, length) ? 1 : 0;
}

// Areas tested earlier are not needed: every area is tested whole here.
bool CallerAreasAccessible(const CallerArea *areas, size_t count, const CallerArea *, size_t) {
    for (size_t i = 0; i < count; ++i) {
        const CallerArea &area = areas[i];
        if (area.length == 0) continue;
        // An area that wraps is refused as on every platform, whatever the
        // system's own test would make of it.
        if (area.length - 1 > UINTPTR_MAX - reinterpret_cast<uintptr_t>(area.pointer)) return false;
        int bad = area.needsWrite ? IsBadWriteArea(const_cast<void *>(area.pointer), area.length)
                                  : IsBadReadArea(area.pointer, area.length);
        if (bad != 0) return false;
    }
    return true;
}

}  // namespace platform
}  // namespace ormix
