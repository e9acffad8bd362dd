// The exported calls' lines of the call log: arguments read from the
// caller's memory only where that memory can give them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/call_guard.h"
#include "trace/call_log.h"

namespace ormix {

// An exported call, logged when the log is watched; otherwise `call` alone,
// behind one test.
template <typename Arguments, typename Call, typename Outputs>
uint16_t ExportedCall(const char *function, Arguments &&arguments, Call &&call, Outputs &&outputs) {
    const CallInside inside;
    if (!CallLogWatching()) return call();
    return CallLogged(CallLogKind::kApi, function, arguments, call, outputs);
}

// The caller's text as key="...", at most `limit` characters of it; null
// or unreadable as such.
void LogCallerText(CallLogLine *line, const char *key, const char *text, size_t limit);
// The caller's 16- or 32-bit number; null or unreadable as such.
void LogCallerNumber16(CallLogLine *line, const char *key, const uint16_t *value);
void LogCallerNumber32(CallLogLine *line, const char *key, const uint32_t *value);
// True when both of the caller's areas can be read, asked in one request:
// a call that logs two lengths pays for one test.
bool CallerAreasReadable(const void *first, size_t firstSize, const void *second,
                         size_t secondSize);

// The caller's bytes in hexadecimal, only with CallLogData=1 and when they
// can be read.
void LogCallerBytes(CallLogLine *line, const char *key, const void *bytes, size_t length);

}  // namespace ormix
