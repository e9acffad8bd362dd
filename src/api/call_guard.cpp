#include "api/call_guard.h"

#include <atomic>

#include "api/initialisation.h"
#include "core/call_gate.h"
#include "platform/platform.h"

namespace ormix {

namespace {

// Protected by CallGate.
bool g_initialisationRunning = false;
// Read by the teardown while it polls; changed with the gate held.
std::atomic<uint32_t> g_waitingOutsideGate{0};
// Threads inside an exported function, gate or not.
std::atomic<uint32_t> g_callsInside{0};

// Per thread: set while the thread runs an initialisation, and the depth of
// protocol calls it is inside with the gate given up.
ORMIX_THREAD_LOCAL bool t_initialising = false;
ORMIX_THREAD_LOCAL uint32_t t_protocolCallsOutsideGate = 0;

}  // namespace

uint32_t CallsInside() {
    return g_callsInside.load();
}

CallInside::CallInside() {
    g_callsInside.fetch_add(1);
}

// The last thing a call does: after it, only its return is left.
CallInside::~CallInside() {
    g_callsInside.fetch_sub(1);
}

bool CallFromInsideTheManager() {
    return platform::GateHeldByThisThread() || t_initialising;
}

bool InsideProtocolCallOutsideGate() {
    return t_protocolCallsOutsideGate != 0;
}

void EnterProtocolCallOutsideGate() {
    ++t_protocolCallsOutsideGate;
}

void LeaveProtocolCallOutsideGate() {
    --t_protocolCallsOutsideGate;
}

void WaitWithGateGivenUp() {
    ExpectGateHeld("WaitWithGateGivenUp runs with CallGate held");
    g_waitingOutsideGate.fetch_add(1);
    platform::GateWait();
    g_waitingOutsideGate.fetch_sub(1);
}

void WakeWaitingCalls() {
    platform::GateWakeWaiters();
}

uint32_t CallsWaitingOutsideGate() {
    return g_waitingOutsideGate.load();
}

void BeginInitialisationRun() {
    g_initialisationRunning = true;
    t_initialising = true;
}

void EndInitialisationRun() {
    g_initialisationRunning = false;
    t_initialising = false;
    WakeWaitingCalls();
}

void WaitForInitialisationRun() {
    ExpectGateHeld("WaitForInitialisationRun runs with CallGate held");
    while (g_initialisationRunning) WaitWithGateGivenUp();
}

void EnterCall(ClientCall) {
    platform::GateAcquire();
    WaitForInitialisationRun();
    // Automatic initialisation runs at most once per process: every run either
    // clears ReinitPending or latches a non-zero InitStatus.
    if (ReinitPending && InitStatus == RC_OK) Initialise();
}

uint16_t LeaveCall(ClientCall, uint16_t result) {
    platform::GateRelease();
    return result;
}

}  // namespace ormix
