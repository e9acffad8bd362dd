// Context storage: EcritContexte and LitContexte.
#include "api/call_guard.h"
#include "api/library_state.h"
#include "ormix.h"

using namespace ormix;

uint16_t EcritContexte(uint16_t contextKind, uint16_t sessionNumber, const void *contextBuffer,
                       const uint16_t *contextLength) {
    (void)contextKind, (void)sessionNumber, (void)contextBuffer, (void)contextLength;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}

uint16_t LitContexte(uint16_t contextKind, uint16_t sessionNumber, void *contextBuffer,
                     uint16_t *contextLength) {
    (void)contextKind, (void)sessionNumber, (void)contextBuffer, (void)contextLength;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}
