// The allocation-failure hook shared by plain and movable allocations of
// both platforms. Every attempt is counted; a test arms the hook so that the
// n-th attempt from then on fails (and optionally every later one).
//
// Only the builds that tests and tools link have it (ORMIX_ALLOCATION_HOOK,
// set by CMake): the shipped library allocates straight from the runtime,
// with no counter and nothing a caller could arm, and its own failure paths
// are the very code the unit tests drive through the hook.
#pragma once

#include <atomic>
#include <cstdint>

namespace ormix {
namespace platform {
namespace detail {

#if ORMIX_ALLOCATION_HOOK

struct AllocationHook {
    std::atomic<uint32_t> attempts{0};
    std::atomic<uint32_t> failAt{0};  // 0: no failure planned
    std::atomic<bool> repeat{false};
};

inline AllocationHook &Hook() {
    static AllocationHook hook;  // constant-initialised: no guard, no order issue
    return hook;
}

// Counts one attempt; false when the hook says this one must fail.
inline bool AllocationMayProceed() {
    AllocationHook &hook = Hook();
    uint32_t attempt = hook.attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t failAt = hook.failAt.load(std::memory_order_relaxed);
    if (failAt == 0) return true;
    if (attempt == failAt) return false;
    return !(hook.repeat.load(std::memory_order_relaxed) && attempt > failAt);
}

inline void ArmAllocationHook(uint32_t n, bool repeat) {
    AllocationHook &hook = Hook();
    hook.failAt.store(0, std::memory_order_relaxed);
    hook.attempts.store(0, std::memory_order_relaxed);
    hook.repeat.store(repeat, std::memory_order_relaxed);
    hook.failAt.store(n, std::memory_order_relaxed);
}

#else

inline bool AllocationMayProceed() {
    return true;
}

#endif

}  // namespace detail
}  // namespace platform
}  // namespace ormix
