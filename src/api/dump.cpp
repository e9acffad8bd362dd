// State inspection: usDump.
#include "api/call_guard.h"
#include "api/library_state.h"
#include "ormix.h"

using namespace ormix;

uint16_t usDump(uint16_t dumpTree, uint16_t sessionNumber, uint16_t *nodeIndex,
                uint16_t *recordLength, void *recordBuffer) {
    (void)dumpTree, (void)sessionNumber, (void)nodeIndex, (void)recordLength, (void)recordBuffer;
    EnterCall();
    uint16_t result = InitStatus != RC_OK ? InitStatus : RC_FAILED;
    LeaveCall();
    return result;
}
