// CallGate, once for every platform: the identity of its holder over the
// platform's plain lock, so that code can tell "I hold it" from "someone
// holds it" without ever locking twice, and the reports of its broken rules.
#include "platform/gate.h"

#include <atomic>

#include "platform/platform.h"

#if ORMIX_CHECK_RULES
#include <cstdio>
#include <cstdlib>
#endif

namespace ormix {
namespace platform {
namespace {

std::atomic<uintptr_t> gHolder{0};  // 0: free

void TakeOwnership() {
    gHolder.store(detail::ThisThreadIdentity(), std::memory_order_relaxed);
}

}  // namespace

void GateAcquire() {
    detail::LockGate();
    TakeOwnership();
}

bool GateTryAcquire() {
    if (!detail::TryLockGate()) return false;
    TakeOwnership();
    return true;
}

bool GateAcquireWithin(uint32_t milliseconds) {
    // Waiting for ourselves could only end by the time-out.
    if (GateHeldByThisThread()) return false;
    if (!detail::LockGateWithin(milliseconds)) return false;
    TakeOwnership();
    return true;
}

void GateRelease() {
    // Only the holder may release; anything else is a stray call, reported
    // in the builds made for testing and otherwise ignored.
    if (!GateHeldByThisThread()) {
        ReportBrokenRule("CallGate released by a thread that does not hold it");
        return;
    }
    gHolder.store(0, std::memory_order_relaxed);
    detail::UnlockGate();
}

bool GateHeldByThisThread() {
    return gHolder.load(std::memory_order_relaxed) == detail::ThisThreadIdentity();
}

void GateWait() {
    if (!GateHeldByThisThread()) {
        ReportBrokenRule("GateWait called without CallGate held");
        return;
    }
    gHolder.store(0, std::memory_order_relaxed);
    detail::WaitForGateChange();
    TakeOwnership();
}

void GateWakeWaiters() {
    detail::WakeGateWaiters();
}

void detail::ForgetGateHolder() {
    gHolder.store(0, std::memory_order_relaxed);
}

// ------------------------------------------------------ broken rules

#if ORMIX_CHECK_RULES

namespace {

using detail::RuleMode;
std::atomic<RuleMode> g_mode{ORMIX_CHECK_RULES >= 2 ? RuleMode::kEnforce : RuleMode::kIgnore};
std::atomic<uint32_t> g_counted{0};

}  // namespace

void ReportBrokenRule(const char *rule) {
    switch (g_mode.load()) {
        case RuleMode::kIgnore: return;
        case RuleMode::kCount: g_counted.fetch_add(1); return;
        default:
            std::fprintf(stderr, "ormix: broken rule: %s\n", rule);
            std::fflush(stderr);
            std::abort();
    }
}

void detail::SetRuleMode(RuleMode mode) {
    g_counted.store(0);
    g_mode.store(mode);
}

uint32_t detail::BrokenRulesCounted() {
    return g_counted.load();
}

#else

void ReportBrokenRule(const char *) {}

#endif

}  // namespace platform
}  // namespace ormix
