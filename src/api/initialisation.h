// The initialisation sequence: one ordered table of steps, run by one loop.
// The library runs it at InitOrmix and at the first client call; tools run
// the same table with an observer that sees each step and may skip some.
#pragma once

#include <cstdint>

namespace ormix {

// The steps in the order they run; Done stands for "every step ran".
enum class InitStep : uint8_t {
    StartCallLog,
    ReadDirExe,
    LoadChannelConfig,
    LoadProtocolLibraries,
    InitialiseChannels,
    StartTraceTimer,
    CheckProtocolVersions,
    Done,
};

struct InitialisationStep {
    InitStep step;
    const char *name;  // "LoadChannelConfig"
    uint16_t (*run)();
};

// The table itself, `count` entries in running order.
const InitialisationStep *InitialisationSteps(uint32_t *count);

// What a step left: its code and the INI section and key it read last
// (where a configuration error was found).
struct StepOutcome {
    const InitialisationStep *step;
    uint16_t code;
    const char *lastSection;
    const char *lastKey;
};

// Watches a run of the sequence. `skip` (may be null) is asked before each
// step: true leaves the step out, as if it had succeeded. `stepDone` (may
// be null) is told the outcome of every step that ran.
struct InitialisationObserver {
    void *context;
    bool (*skip)(void *context, const InitialisationStep &step);
    void (*stepDone)(void *context, const StepOutcome &outcome);
};

// Runs the steps in order until one fails; runs with CallGate held and
// latches the result in InitStatus. `observer` may be null.
uint16_t RunInitialisation(const InitialisationObserver *observer);
// The library's own run: every step, no observer.
uint16_t Initialise();

}  // namespace ormix
