// Plain fallible allocation on top of the C runtime's malloc, behind the test
// hook; the same on every platform (the library never uses the Windows heaps
// directly for its own records).
#include <cstdlib>

#include "platform/allocation_hook.h"
#include "platform/platform.h"

namespace ormix {
namespace platform {

void *Allocate(size_t size) {
    if (!detail::AllocationMayProceed()) return nullptr;
    // malloc(0) may answer null, which callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void Release(void *block) {
    std::free(block);
}

}  // namespace platform
}  // namespace ormix
