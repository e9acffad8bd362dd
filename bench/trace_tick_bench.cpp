// How long a trace tick holds CallGate on a large installation (255
// channels x 4 PADs x 8 LADs x 2 names, about 17,000 nodes, with 255 open
// sessions): the gate taken as the timer takes it, one tick that is due
// (so it writes the trace file), the gate given back. Every application
// call waits that long when it arrives during a dump.
//
//   cmake -S . -B build-bench -G Ninja -DORMIX_BENCH=ON
//   cmake --build build-bench && build-bench/bin/ormix_bench --benchmark_filter=TraceTick
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/library_state.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "trace/trace.h"
#include "tree/building.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace {

using namespace ormix;

// The trees are built for this benchmark alone and freed after it, so the
// other benchmarks of the run find them empty.
size_t BuildLargeTrees() {
    FreeConfigTree();
    FreeSessionTree();
    size_t nodes = 0;
    for (int channel = 1; channel <= 255; ++channel) {
        ChannelRecord record = {};
        record.Tcanal = 1;
        std::snprintf(record.Index, sizeof record.Index, "%d", channel);
        record.Protocole = 1;
        if (AddChannel(&record) != Build::kDone) return 0;
        ++nodes;
        for (int pad = 0; pad < 4; ++pad) {
            for (int lad = 0; lad < 8; ++lad) {
                char name[9];
                std::snprintf(name, sizeof name, "%02x%d%d", channel, pad, lad);
                if (AddName(1, record.Index, uint8_t(pad), uint8_t(lad), name, 0) != Build::kDone)
                    return 0;
                name[0] = 'A';
                if (AddName(1, record.Index, uint8_t(pad), uint8_t(lad), name, 1) != Build::kDone)
                    return 0;
                nodes += 3;
            }
            ++nodes;
        }
    }
    for (uint16_t session = 1; session <= 255; ++session) {
        char application[17];
        std::snprintf(application, sizeof application, "APP%u", session % 16u);
        if (AddSession(application, "R", session) != Build::kDone) return 0;
    }
    return nodes + 255 + 16;
}

void BM_TraceTickGateHeld(benchmark::State &state) {
    ormix_test::TempDir dir;
    ResetLibraryState();
    std::snprintf(DirExe, sizeof DirExe, "%s%c", dir.str().c_str(), platform::PathSeparator());
    const size_t nodes = BuildLargeTrees();
    if (nodes == 0) {
        state.SkipWithError("cannot build the trees");
        return;
    }
    TracePeriod = 1;
    for (auto _ : state) {
        TraceCountdown = 1;  // due at this tick
        auto start = std::chrono::steady_clock::now();
        platform::GateAcquire();
        TraceTick();
        platform::GateRelease();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    TracePeriod = 0;
    state.counters["nodes"] = static_cast<double>(nodes);
    FreeConfigTree();
    FreeSessionTree();
}
BENCHMARK(BM_TraceTickGateHeld)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
