// The system-log line of a failed initialisation: off unless [TRACE]
// SystemLog=1, so that a failure at a site is seen without anyone opening a
// file. The line names the code, where the initialisation stopped (section
// and key) and the configuration file; it holds no value of the file and no
// byte of an exchange.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {

// "ORMIX initialisation failed: 0x8011 RC_BAD_NAME at [Canal1.PAD1.LAD2]
// NomLAD of /etc/corvalinden/ormix/ormix.ini (process 4711)", cut to the
// capacity; returns its length.
size_t FormatSystemLogLine(char *out, size_t capacity, uint16_t code, const char *section,
                           const char *key, const char *iniPath, uint64_t process);

// After a failed initialisation of the library: the line into the system's
// log when the configuration file says SystemLog=1.
void ReportInitialisationFailure(uint16_t code);

// Test seam: receives the line in place of the system's log (null: the
// system's log).
using SystemLogHook = void (*)(const char *line);
void SetSystemLogHook(SystemLogHook hook);

}  // namespace ormix
