// ormixd under the system's service manager. On Linux systemd runs it as
// the foreground program it is (its unit ships with it): nothing here is
// needed, and registering says so. On Windows the service control manager
// starts the program with the arguments it was registered with; the
// program then hands its work to RunUnderServiceManager, which reports the
// service starting, running once ReportServiceReady is called, turns the
// manager's stop and shutdown controls into stop requests, and reports the
// service stopped with the work's exit code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ormix {
namespace platform {

// Runs `serve(context)` as the service `name` and returns its exit code.
// -1 at once, `serve` not run, when the process was not started by the
// service manager (or the system has none to connect to).
int RunUnderServiceManager(const char *name, int (*serve)(void *), void *context);
// The service takes connections (nothing outside RunUnderServiceManager).
void ReportServiceReady();

// What a control of the service manager does: the code the handler returns
// (0 handled, else the system's "not implemented"). A stop or a shutdown
// reports the service stopping and makes a stop request; an interrogation
// reports the current state again.
uint32_t HandleServiceControl(uint32_t control);
// The controls that exist on every system, for HandleServiceControl.
enum ServiceControl : uint32_t {
    kServiceStop = 1,
    kServiceInterrogate = 4,
    kServiceShutdown = 5,
};

// Registers the service `name` to run this program with `arguments` (one
// command-line text, already quoted), started with the system and started
// again a second after it fails. False with the reason.
bool RegisterService(const char *name, const char *arguments, char *reason, size_t capacity);
// Stops the service `name` when it runs and removes it. False with the
// reason.
bool UnregisterService(const char *name, char *reason, size_t capacity);

}  // namespace platform
}  // namespace ormix
