// The system's log on Windows: the Application event log, source "ORMIX",
// as an error event.
#include <windows.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

void WriteSystemLog(const char *line) {
    HANDLE source = RegisterEventSourceA(nullptr, "ORMIX");
    if (source == nullptr) return;
    const char *strings[] = {line};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

}  // namespace platform
}  // namespace ormix
