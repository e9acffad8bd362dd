// The call guard of the eight client operations and the lifecycle sequences.
#pragma once

#include <cstdint>

namespace ormix {

// Takes CallGate (waiting without time-out) and runs the automatic
// initialisation when it is due.
void EnterCall();
void LeaveCall();

// The initialisation sequence; runs with CallGate held, latches InitStatus.
uint16_t Initialise();
// The teardown at unload. `processEnding`: the process is terminating, so
// the gate may be held by a thread that no longer runs.
void Shutdown(bool processEnding);

}  // namespace ormix
