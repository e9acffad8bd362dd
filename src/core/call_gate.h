// The rules of CallGate that code states rather than only comments: a
// function that must run with the gate held says so, and the builds made for
// testing report it when it does not (see platform::ReportBrokenRule).
#pragma once

#include "platform/platform.h"

namespace ormix {

inline void ExpectGateHeld(const char *function) {
#if ORMIX_CHECK_RULES
    if (!platform::GateHeldByThisThread()) platform::ReportBrokenRule(function);
#else
    (void)function;
#endif
}

}  // namespace ormix
