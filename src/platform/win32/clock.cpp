// Clocks and thread numbers for the call log's lines.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

namespace {

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ull;

}  // namespace

uint64_t WallClockMicroseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Ticks are 100-ns units, ten to a microsecond, and the division drops the rest:
    // kEpochDifference + 25 gives 2. A clock set before 1970 gives 0, since the unsigned
    // subtraction would wrap.
    return ticks < kEpochDifference ? 0 : (ticks - kEpochDifference) / 10u;
}

uint64_t MonotonicMicroseconds() {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t counts = static_cast<uint64_t>(now.QuadPart);
    uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    if (perSecond == 0) return 0;
    // Whole seconds and the remainder are scaled apart, as counts * 1000000 could overflow 64
    // bits. At 10000000 counts a second, 25000000 counts give 2000000 + 500000.
    return counts / perSecond * 1000000u + counts % perSecond * 1000000u / perSecond;
}

uint64_t CurrentThreadNumber() {
    return GetCurrentThreadId();
}

uint64_t CurrentProcessNumber() {
    return GetCurrentProcessId();
}

}  // namespace platform
}  // namespace ormix
