// The trace: a dump of both trees into the trace file at initialisation and
// every FreqEnreg seconds.
#pragma once

#include <cstdint>

namespace ormix {

extern uint16_t TracePeriod;
extern uint16_t TraceCountdown;

uint16_t StartTraceTimer();
void TraceTick();
uint16_t DumpTrees();
uint16_t StopTraceTimer();
uint16_t DeleteTraceFile();

}  // namespace ormix
