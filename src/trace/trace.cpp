// Trace timer and dump (being built).
#include "trace/trace.h"

#include "ormix.h"

namespace ormix {

uint16_t TracePeriod;
uint16_t TraceCountdown;

uint16_t StartTraceTimer() { return RC_OK; }
void TraceTick() {}
uint16_t DumpTrees() { return RC_FAILED; }
uint16_t StopTraceTimer() { return RC_FAILED; }
uint16_t DeleteTraceFile() { return RC_OK; }

}  // namespace ormix
