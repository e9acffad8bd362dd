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
constexpr platform::ThreadValue kInitialising = platform::ThreadValue::kInitialising;
constexpr platform::ThreadValue kOutsideGate = platform::ThreadValue::kProtocolCallsOutsideGate;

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
    return platform::GateHeldByThisThread() || platform::ThreadValueOf(kInitialising) != 0;
}

bool InsideProtocolCallOutsideGate() {
    return platform::ThreadValueOf(kOutsideGate) != 0;
}

uint32_t ProtocolCallsOutsideGateOfThisThread() {
    return static_cast<uint32_t>(platform::ThreadValueOf(kOutsideGate));
}

void EnterProtocolCallOutsideGate() {
    platform::SetThreadValue(kOutsideGate, platform::ThreadValueOf(kOutsideGate) + 1);
}

void LeaveProtocolCallOutsideGate() {
    platform::SetThreadValue(kOutsideGate, platform::ThreadValueOf(kOutsideGate) - 1);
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
    platform::SetThreadValue(kInitialising, 1);
}

void EndInitialisationRun() {
    g_initialisationRunning = false;
    platform::SetThreadValue(kInitialising, 0);
    WakeWaitingCalls();
}

bool InitialisationRunning() {
    return g_initialisationRunning;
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
