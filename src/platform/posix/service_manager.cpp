// systemd runs ormixd as a plain foreground program: its unit
// (ormixd.service) is installed with it, and there is no registration to do.
#include "platform/service_manager.h"

#include <cstdio>

namespace ormix {
namespace platform {

int RunUnderServiceManager(const char *, int (*)(void *), void *) {
    return -1;
}

void ReportServiceReady() {}

uint32_t HandleServiceControl(uint32_t) {
    return 1;
}

namespace {

bool NoRegistration(char *reason, size_t capacity) {
    std::snprintf(reason, capacity,
                  "systemd runs the service from its unit: systemctl enable --now ormixd");
    return false;
}

}  // namespace

bool RegisterService(const char *, const char *, char *reason, size_t capacity) {
    return NoRegistration(reason, capacity);
}

bool UnregisterService(const char *, char *reason, size_t capacity) {
    return NoRegistration(reason, capacity);
}

}  // namespace platform
}  // namespace ormix
