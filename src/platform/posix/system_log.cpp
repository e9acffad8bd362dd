// The system's log on POSIX: syslog, facility user, as an error.
#include <syslog.h>

#include "platform/platform.h"

namespace ormix {
namespace platform {

void WriteSystemLog(const char *line) {
    openlog("ORMIX", LOG_PID | LOG_NDELAY, LOG_USER);
    syslog(LOG_ERR, "%s", line);
    closelog();
}

}  // namespace platform
}  // namespace ormix
