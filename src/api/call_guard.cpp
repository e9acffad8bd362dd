#include "api/call_guard.h"

#include "api/library_state.h"
#include "ormix.h"
#include "platform/platform.h"

namespace ormix {

void EnterCall() {
    platform::GateAcquire();
    // Automatic initialisation runs at most once per process: every run either
    // clears ReinitPending or latches a non-zero InitStatus.
    if (ReinitPending && InitStatus == RC_OK) Initialise();
}

void LeaveCall() {
    platform::GateRelease();
}

}  // namespace ormix
