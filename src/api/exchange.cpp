// Exchange: Echange.
#include "api/call_guard.h"
#include "api/library_state.h"
#include "ormix.h"

using namespace ormix;

uint16_t Echange(uint16_t sessionNumber, uint16_t exchangeParameter, const void *command,
                 const uint32_t *commandLength, void *answer, uint32_t *answerLength) {
    (void)sessionNumber, (void)exchangeParameter, (void)command, (void)commandLength, (void)answer,
        (void)answerLength;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}
