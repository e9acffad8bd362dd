// ormixd as a Windows service: the service control manager starts the
// program, the dispatcher runs its work on the manager's thread for it, and
// the handler turns stop and shutdown into the stop request SIGTERM is on
// POSIX. Registration starts the service with the system and has the
// manager start it again a second after it fails.
#include "platform/service_manager.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/endpoint.h"

namespace ormix {
namespace platform {

namespace {

// Runs a work function as a Windows service, and adds or removes that service's registration.
// RunUnderServiceManager fills these globals before the dispatcher starts, because ServiceMain
// takes no context of its own and reads them on another thread. ServiceMain reports a pending
// start, and the state becomes running only when ReportServiceReady is called. RegisterService and
// UnregisterService use none of this state and talk to the service manager directly.
char g_name[256];
int (*g_serve)(void *) = nullptr;
void *g_context = nullptr;
// Stays -1 unless g_serve returns, so a failed handler registration ends with the same result as a
// failed dispatcher.
int g_exitCode = -1;
SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_state = {};

// Fills g_state, which is kept between calls, and sends it once a status handle exists. A non-zero
// exit code travels in the service-specific field: 3 gives ERROR_SERVICE_SPECIFIC_ERROR with 3
// beside it, while 0 gives NO_ERROR.
void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    g_state.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_state.dwCurrentState = state;
    g_state.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_state.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    g_state.dwServiceSpecificExitCode = exitCode;
    g_state.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 60000;
    // The manager takes a rising checkpoint as progress: two pending reports in a row carry 1 and
    // 2, and a running or stopped report goes back to 0.
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        ++g_state.dwCheckPoint;
    else
        g_state.dwCheckPoint = 0;
    if (g_status != nullptr) SetServiceStatus(g_status, &g_state);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void *, void *) {
    return HandleServiceControl(control);
}

void WINAPI ServiceMain(DWORD, char **) {
    g_status = RegisterServiceCtrlHandlerExA(g_name, OnControl, nullptr);
    // Without a status handle no state could be reported, so the work is not started.
    if (g_status == nullptr) return;
    Report(SERVICE_START_PENDING);
    g_exitCode = g_serve(g_context);
    Report(SERVICE_STOPPED, static_cast<DWORD>(g_exitCode));
}

// Reads the last error, so it must be called right after the failing call, before closing a handle
// can change it.
void SetReason(char *reason, size_t capacity, const char *what, const char *name) {
    std::snprintf(reason, capacity, "%s %s: error %lu", what, name,
                  static_cast<unsigned long>(GetLastError()));
}

}  // namespace

int RunUnderServiceManager(const char *name, int (*serve)(void *), void *context) {
    std::snprintf(g_name, sizeof g_name, "%s", name);
    g_serve = serve;
    g_context = context;
    SERVICE_TABLE_ENTRYA table[] = {{g_name, ServiceMain}, {nullptr, nullptr}};
    // Fails at once (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) in a process
    // that the manager did not start.
    if (!StartServiceCtrlDispatcherA(table)) return -1;
    return g_exitCode;
}

void ReportServiceReady() {
    // Without a status handle this does nothing, so work run outside the service manager may call
    // it too.
    if (g_status != nullptr) Report(SERVICE_RUNNING);
}

uint32_t HandleServiceControl(uint32_t control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // Reported before the request: the work may end quickly, and the stopped report from
            // ServiceMain has to come last.
            Report(SERVICE_STOP_PENDING);
            RequestStop(control == SERVICE_CONTROL_STOP ? "a stop from the service manager"
                                                        : "the system's shutdown");
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            // Repeats the last state unchanged; going through Report would advance the checkpoint
            // without any progress.
            if (g_status != nullptr) SetServiceStatus(g_status, &g_state);
            return NO_ERROR;
        default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

static_assert(kServiceStop == SERVICE_CONTROL_STOP &&
                  kServiceShutdown == SERVICE_CONTROL_SHUTDOWN &&
                  kServiceInterrogate == SERVICE_CONTROL_INTERROGATE,
              "the controls are the system's");

bool RegisterService(const char *name, const char *arguments, char *reason, size_t capacity) {
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    // A path that does not fit is cut and the full buffer size returned, so a length equal to the
    // size is refused too.
    if (length == 0 || length >= sizeof program) {
        SetReason(reason, capacity, "cannot tell the path of", "this program");
        return false;
    }
    char command[2 * MAX_PATH + 1024];
    // The quotes keep a path with spaces, such as one under Program Files, together as the
    // program's name.
    if (std::snprintf(command, sizeof command, "\"%s\" %s", program, arguments) >=
        int(sizeof command)) {
        std::snprintf(reason, capacity, "the service's command line is too long");
        return false;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        SetReason(reason, capacity, "cannot open the service manager for", name);
        return false;
    }
    // With no account named, the service runs as LocalSystem. A name that is already registered
    // makes this fail.
    SC_HANDLE service =
        CreateServiceA(manager, name, "ORMIX reader access service", SERVICE_CHANGE_CONFIG,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) {
        SetReason(reason, capacity, "cannot register the service", name);
        CloseServiceHandle(manager);
        return false;
    }
    SERVICE_DESCRIPTIONA description = {
        const_cast<char *>("One ORMIX manager shared by the applications of this machine")};
    ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description);
    // A failure (a crash included) starts it again after a second, each time.
    SC_ACTION restart = {SC_ACTION_RESTART, 1000};
    SERVICE_FAILURE_ACTIONSA actions = {};
    actions.dwResetPeriod = 86400;
    actions.cActions = 1;
    actions.lpsaActions = &restart;
    ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
}

bool UnregisterService(const char *name, char *reason, size_t capacity) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        SetReason(reason, capacity, "cannot open the service manager for", name);
        return false;
    }
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service == nullptr) {
        SetReason(reason, capacity, "no service", name);
        CloseServiceHandle(manager);
        return false;
    }
    SERVICE_STATUS status;
    // Fails for a service that is not running, which then goes straight to deletion. Otherwise the
    // loop waits up to 600 times 100 ms, about a minute; a service still running after that is
    // only marked, and disappears once it has stopped and its handles are closed.
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        // It stops as at SIGTERM: every client's holdings released first.
        for (int wait = 0; wait < 600 && QueryServiceStatus(service, &status) &&
                           status.dwCurrentState != SERVICE_STOPPED;
             ++wait)
            Sleep(100);
    }
    bool deleted = DeleteService(service) != 0;
    if (!deleted) SetReason(reason, capacity, "cannot remove the service", name);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return deleted;
}

}  // namespace platform
}  // namespace ormix
