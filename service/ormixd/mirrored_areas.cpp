// Takes the place of the platform's caller-memory tests in the service.
#include "service/ormixd/mirrored_areas.h"

#include "platform/platform.h"

namespace ormix {
namespace service {

namespace {

// Kept per thread because calls of different connections run at the same time, each on its own
// mirrors.
thread_local const Mirror *t_mirrors = nullptr;
thread_local size_t t_count = 0;

bool Allowed(const void *pointer, size_t length, bool write) {
    if (length == 0) return true;
    if (pointer == nullptr) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    // Turns away an area whose last byte would lie past the highest address. Using length - 1
    // still allows one that ends exactly there.
    if (length - 1 > UINTPTR_MAX - at) return false;
    for (size_t i = 0; i < t_count; ++i) {
        const Mirror &mirror = t_mirrors[i];
        if (mirror.base == nullptr) continue;
        const uintptr_t base = reinterpret_cast<uintptr_t>(mirror.base);
        const size_t span = mirror.allocated;
        if (at < base || at - base >= span) continue;
        // Counted from the mirror's base: 4 bytes at offset 10 end at 14, so they fail when only
        // 12 are readable.
        const uint64_t end = uint64_t(at - base) + length;
        return end <= (write ? mirror.writable : mirror.readable);
    }
    return true;
}

}  // namespace

void UseMirrors(const Mirror *mirrors, size_t count) {
    t_mirrors = mirrors;
    t_count = count;
}

}  // namespace service

namespace platform {

// One inaccessible area fails the whole set. The last two parameters are not used.
bool CallerAreasAccessible(const CallerArea *areas, size_t count, const CallerArea *, size_t) {
    for (size_t i = 0; i < count; ++i)
        if (!service::Allowed(areas[i].pointer, areas[i].length, areas[i].needsWrite)) return false;
    return true;
}

// The sense is inverted: 0 means usable, 1 means bad.
int IsBadReadArea(const void *area, size_t length) {
    return service::Allowed(area, length, false) ? 0 : 1;
}

int IsBadWriteArea(void *area, size_t length) {
    return service::Allowed(area, length, true) ? 0 : 1;
}

}  // namespace platform
}  // namespace ormix
