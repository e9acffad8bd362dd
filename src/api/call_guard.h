// The call guard of the eight client operations and the lifecycle sequences
// (the initialisation sequence itself is in initialisation.h).
#pragma once

#include <cstdint>

#include "api/initialisation.h"
#include "core/library_state.h"
#include "ormix.h"
#include "platform/platform.h"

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

// True when a call made by this thread must be refused at once, with
// RC_FAILED and nothing changed, because it could only wait for this very
// thread: the thread holds CallGate already (a protocol library calling back
// from an entry point run with the gate held), or it is running the
// initialisation, whose end the call would wait for (a callback from
// ProInit, which runs with the gate given up).
bool CallFromInsideTheManager();

// True while this thread is inside a protocol library call made with the
// gate given up (ProInit, ProExchange): a call it makes from there must not
// wait for something only that call's return brings, and is refused instead.
bool InsideProtocolCallOutsideGate();
// How many such calls this thread is inside (nested exchanges count each).
uint32_t ProtocolCallsOutsideGateOfThisThread();
void EnterProtocolCallOutsideGate();
void LeaveProtocolCallOutsideGate();

// Called with the gate held, for a call that cannot go on yet (an exchange
// in flight must come back first): gives the gate up until something such
// calls wait for has changed, then takes it again. The caller tests its
// condition again, from the start, since anything may have changed.
void WaitWithGateGivenUp();
// Tells waiting calls that something they may wait for has changed.
void WakeWaitingCalls();
// Number of calls inside WaitWithGateGivenUp (the teardown waits for them
// as for calls inside a protocol library).
uint32_t CallsWaitingOutsideGate();

// A run of the initialisation is under way: calls entering meanwhile (while
// it gives the gate up around ProInit) wait for it to end, so that none of
// them sees channels it has not yet made ready.
void BeginInitialisationRun();
void EndInitialisationRun();
// With the gate held: waits, gate given up, until no initialisation runs.
void WaitForInitialisationRun();
// Whether a run is under way (with the gate held, or where no other thread
// can change it).
bool InitialisationRunning();

// Counts the threads inside an exported function, from its first step
// (waiting for the gate included) to its last: an unload waits until none is
// left before it takes the code away. Every export declares one first.
uint32_t CallsInside();
struct CallInside {
    CallInside();
    ~CallInside();
    CallInside(const CallInside &) = delete;
    CallInside &operator=(const CallInside &) = delete;
};

// Every client export runs its operation through this: the gate is held
// around it, and a latched initialisation failure is reported instead of
// running it. `operation` returns the call's code.
template <typename Operation>
uint16_t GuardedCall(ClientCall call, Operation &&operation) {
    if (CallFromInsideTheManager()) return RC_FAILED;
    EnterCall(call);
    uint16_t result = InitStatus != RC_OK ? InitStatus : operation();
    return LeaveCall(call, result);
}

// The teardown, as the library leaves the process: waited for without limit
// at an explicit unload, bounded at process exit, skipped where the process
// is already terminated and in a forked child.
void Shutdown(platform::Departure departure);

}  // namespace ormix
