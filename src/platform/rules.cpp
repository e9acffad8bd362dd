// Reports of broken rules of CallGate: compiled in by ORMIX_CHECK_RULES
// (platform/rule_reports.h). Without it a report is ignored, as the shipped
// library always did with a stray release.
#include "platform/platform.h"

#if ORMIX_CHECK_RULES
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/rule_reports.h"
#endif

namespace ormix {
namespace platform {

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

namespace detail {

void SetRuleMode(RuleMode mode) {
    g_counted.store(0);
    g_mode.store(mode);
}

uint32_t BrokenRulesCounted() {
    return g_counted.load();
}

}  // namespace detail

#else

void ReportBrokenRule(const char *) {}

#endif

}  // namespace platform
}  // namespace ormix
