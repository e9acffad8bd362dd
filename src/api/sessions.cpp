// Sessions: OuvrirSession and FermerSession.
#include "api/call_guard.h"
#include "api/library_state.h"
#include "ormix.h"

using namespace ormix;

uint16_t OuvrirSession(const char *applicationName, const char *resourceName,
                       uint16_t *sessionNumber, uint8_t *ladNumber) {
    (void)applicationName, (void)resourceName, (void)sessionNumber, (void)ladNumber;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}

uint16_t FermerSession(uint16_t sessionNumber, uint16_t *heldExclusivity) {
    (void)sessionNumber, (void)heldExclusivity;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}
