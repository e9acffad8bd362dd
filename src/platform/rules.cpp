// Reports of broken rules of CallGate. ORMIX_CHECK_RULES (set by CMake)
// compiles them in: 1 for the libraries tests and tools link, where a test
// process turns them on (EnforceRules), 2 where they are on from the start
// (a shipped library built for the sanitizer suites). Without it a report
// is ignored, as the shipped library always did with a stray release.
#include "platform/platform.h"

#if ORMIX_CHECK_RULES
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/testing.h"
#endif

namespace ormix {
namespace platform {

#if ORMIX_CHECK_RULES

namespace {

enum RuleMode : int { kIgnore, kEnforce, kCount };
std::atomic<int> g_mode{ORMIX_CHECK_RULES >= 2 ? kEnforce : kIgnore};
std::atomic<uint32_t> g_counted{0};

}  // namespace

void ReportBrokenRule(const char *rule) {
    switch (g_mode.load()) {
        case kIgnore: return;
        case kCount: g_counted.fetch_add(1); return;
        default:
            std::fprintf(stderr, "ormix: broken rule: %s\n", rule);
            std::fflush(stderr);
            std::abort();
    }
}

void EnforceRules() {
    g_mode.store(kEnforce);
}

void CountBrokenRules(bool counting) {
    g_counted.store(0);
    g_mode.store(counting ? kCount : kEnforce);
}

uint32_t BrokenRulesCounted() {
    return g_counted.load();
}

#else

void ReportBrokenRule(const char *) {}

#endif

}  // namespace platform
}  // namespace ormix
