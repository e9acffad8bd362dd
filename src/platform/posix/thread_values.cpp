// Per-thread values in the static TLS block: nothing to take or give back.
#include "platform/platform.h"
#include "platform/posix/static_tls.h"

namespace ormix {
namespace platform {
namespace {

ORMIX_THREAD_LOCAL uintptr_t t_values[static_cast<size_t>(ThreadValue::kCount)];

}  // namespace

uintptr_t ThreadValueOf(ThreadValue which) {
    return t_values[static_cast<size_t>(which)];
}

void SetThreadValue(ThreadValue which, uintptr_t value) {
    t_values[static_cast<size_t>(which)] = value;
}

void ReleaseThreadValues() {
    // The static block goes with the threads; nothing to give back.
}

}  // namespace platform
}  // namespace ormix
