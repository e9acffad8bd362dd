// Arming and reading the allocation-failure hook: test builds only.
#include "platform/allocation_hook.h"

#include "platform/testing.h"

namespace ormix {
namespace platform {

void FailAllocationAfter(uint32_t n, bool repeat) {
    detail::ArmAllocationHook(n, repeat);
}

uint32_t AllocationsAttempted() {
    return detail::Hook().attempts.load(std::memory_order_relaxed);
}

}  // namespace platform
}  // namespace ormix
