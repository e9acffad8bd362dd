#include "api/call_guard.h"

#include "platform/platform.h"

namespace ormix {

void EnterCall(ClientCall) {
    platform::GateAcquire();
    // Automatic initialisation runs at most once per process: every run either
    // clears ReinitPending or latches a non-zero InitStatus.
    if (ReinitPending && InitStatus == RC_OK) Initialise();
}

uint16_t LeaveCall(ClientCall, uint16_t result) {
    platform::GateRelease();
    return result;
}

}  // namespace ormix
