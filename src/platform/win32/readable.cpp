// The system's own readability and writability tests; they cost no more
// than a few page touches under a guard, so several areas are simply tested
// one after the other.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

int IsBadReadArea(const void *area, size_t length) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
    return IsBadReadPtr(area, length) ? 1 : 0;
}

int IsBadWriteArea(void *area, size_t length) {
    if (length == 0) return 0;
    if (area == nullptr) return 1;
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
