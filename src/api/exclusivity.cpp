// Exclusivity: DebutExclusivite and FinExclusivite.
#include "api/call_guard.h"
#include "api/library_state.h"
#include "ormix.h"

using namespace ormix;

uint16_t DebutExclusivite(const char *resourceList, char *holderApplication, char *holderResource,
                          uint16_t *exclusivityNumber) {
    (void)resourceList, (void)holderApplication, (void)holderResource, (void)exclusivityNumber;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}

uint16_t FinExclusivite(uint16_t exclusivityNumber) {
    (void)exclusivityNumber;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}
