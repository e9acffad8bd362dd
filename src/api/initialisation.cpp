#include "api/initialisation.h"

#include "api/call_guard.h"
#include "config/channel_config.h"
#include "config/ini_read.h"
#include "core/call_gate.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/channels.h"
#include "protocol/loading.h"
#include "trace/call_log.h"
#include "trace/system_log.h"
#include "trace/trace.h"
#include "tree/tree.h"

namespace ormix {

namespace {

// The configuration tree, once loaded, is the library's for good: from here
// on a failure is latched and the automatic initialisation never runs again.
uint16_t LoadConfiguration() {
    uint16_t result = LoadChannelConfig();
    if (result == RC_OK) ReinitPending = false;
    return result;
}

// The teardown at process end must come before the libraries just loaded
// are finalised: it is told of the end from now on, before them.
uint16_t LoadLibraries() {
    uint16_t result = LoadProtocolLibraries();
    platform::WatchProcessEnd();
    return result;
}

// The call log comes first, so that a missing configuration file is in it
// too; it never fails and changes no result.
const InitialisationStep kSteps[] = {
    {InitStep::StartCallLog, "StartCallLog", StartCallLog},
    {InitStep::ReadDirExe, "ReadDirExe", ReadDirExe},
    {InitStep::LoadChannelConfig, "LoadChannelConfig", LoadConfiguration},
    {InitStep::LoadProtocolLibraries, "LoadProtocolLibraries", LoadLibraries},
    {InitStep::InitialiseChannels, "InitialiseChannels", InitialiseChannels},
    {InitStep::StartTraceTimer, "StartTraceTimer", StartTraceTimer},
    {InitStep::CheckProtocolVersions, "CheckProtocolVersions", CheckProtocolVersions},
};

}  // namespace

const InitialisationStep *InitialisationSteps(uint32_t *count) {
    *count = sizeof kSteps / sizeof kSteps[0];
    return kSteps;
}

uint16_t RunInitialisation(const InitialisationObserver *observer) {
    ExpectGateHeld("the initialisation runs with CallGate held");
    // One parse of the INI file answers every read of the sequence.
    BeginInitialisationRun();
    platform::IniBeginBatch(IniFilePath);
    ReinitPending = true;
    uint16_t result = RC_OK;
    for (const InitialisationStep &step : kSteps) {
        if (observer != nullptr && observer->skip != nullptr &&
            observer->skip(observer->context, step)) {
            continue;
        }
        result = step.run();
        if (observer != nullptr && observer->stepDone != nullptr) {
            observer->stepDone(observer->context,
                               StepOutcome{&step, result, LastIniSection(), LastIniKey()});
        }
        if (result != RC_OK) break;
    }
    // A fork from inside this run (by a protocol library) leaves a child
    // that must refuse all the same.
    if (InheritedByFork) result = RC_NOT_INITIALISED;
    InitStatus = result;
    platform::IniEndBatch();
    EndInitialisationRun();
    return result;
}

uint16_t Initialise() {
    // Until a configuration is loaded, each initialisation looks at ORMIX_INI
    // anew; from then on the file it was loaded from stays the one in use.
    if (ConfigTree.root == nullptr) ChooseIniFile();
    uint16_t result = RunInitialisation(nullptr);
    // The library's own run only: the tools' runs stay out of the system's log.
    if (result != RC_OK) ReportInitialisationFailure(result);
    return result;
}

}  // namespace ormix
