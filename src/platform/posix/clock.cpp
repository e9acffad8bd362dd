// Clocks and thread numbers for the call log's lines.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/static_tls.h"

namespace ormix {
namespace platform {

namespace {

uint64_t Microseconds(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// The kernel's thread number costs a system call: asked once per thread.
ORMIX_THREAD_LOCAL uint64_t tThreadNumber = 0;

}  // namespace

uint64_t WallClockMicroseconds() {
    return Microseconds(CLOCK_REALTIME);
}

uint64_t MonotonicMicroseconds() {
    return Microseconds(CLOCK_MONOTONIC);
}

uint64_t CurrentThreadNumber() {
    if (tThreadNumber == 0) tThreadNumber = static_cast<uint64_t>(syscall(SYS_gettid));
    return tThreadNumber;
}

uint64_t CurrentProcessNumber() {
    return static_cast<uint64_t>(getpid());
}

}  // namespace platform
}  // namespace ormix
