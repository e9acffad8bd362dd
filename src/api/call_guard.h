// The call guard of the eight client operations and the lifecycle sequences
// (the initialisation sequence itself is in initialisation.h).
#pragma once

#include <cstdint>

#include "api/initialisation.h"
#include "core/library_state.h"
#include "ormix.h"

namespace ormix {

// The exported client calls, for whatever watches every call that enters
// and leaves (one place: EnterCall and LeaveCall below).
enum class ClientCall : uint8_t {
    OuvrirSession,
    FermerSession,
    DebutExclusivite,
    FinExclusivite,
    Echange,
    EcritContexte,
    LitContexte,
    usDump,
};

// Takes CallGate (waiting without time-out) and runs the automatic
// initialisation when it is due.
void EnterCall(ClientCall call);
// Gives CallGate back; returns `result`, what the call reports.
uint16_t LeaveCall(ClientCall call, uint16_t result);

// Every client export runs its operation through this: the gate is held
// around it, and a latched initialisation failure is reported instead of
// running it. `operation` returns the call's code.
template <typename Operation>
uint16_t GuardedCall(ClientCall call, Operation &&operation) {
    EnterCall(call);
    uint16_t result = InitStatus != RC_OK ? InitStatus : operation();
    return LeaveCall(call, result);
}

// The teardown at unload. `processEnding`: the process is terminating, so
// the gate may be held by a thread that no longer runs.
void Shutdown(bool processEnding);

}  // namespace ormix
