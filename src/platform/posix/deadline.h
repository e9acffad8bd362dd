// The moment `milliseconds` from now on `clock`, as the timed waits of the
// POSIX platform layer take it.
#pragma once

#include <stdint.h>
#include <time.h>

namespace ormix {
namespace platform {

inline struct timespec DeadlineAfter(clockid_t clock, uint32_t milliseconds) {
    struct timespec deadline;
    clock_gettime(clock, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace platform
}  // namespace ormix
