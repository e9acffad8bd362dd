// Initialisation of installations of growing size: C channels x 4 PADs x L
// LADs, one name per LAD, all channels served by one copy of the simulated
// protocol library. One iteration is one Initialise: the INI file read, the
// configuration tree built, the library loaded and identified, ProInit, and
// every channel's section and characteristics found again. The teardown
// between iterations is not timed.
//
// - BM_InitialiseLargeInstallation: 255 channels, 8 LADs per PAD (17,595
//   nodes), the largest installation of usual shape.
// - BM_InitialiseNodes: the same shape of channel (4 PADs of 12 LADs, 101
//   nodes a channel) on 10 and on 250 channels, 1,010 and 25,250 nodes: the
//   time per node must not grow with the number of channels.
//
//   cmake -S . -B build-bench -G Ninja -DORMIX_BENCH=ON
//   cmake --build build-bench && build-bench/bin/ormix_bench --benchmark_filter=Initialise
#include <benchmark/benchmark.h>

#include <string>

#include "api/call_guard.h"
#include "core/library_state.h"
#include "installation.h"
#include "ormix.h"
#include "platform/platform.h"
#include "protocol/adapters.h"
#include "protocol/loading.h"
#include "sim_log.h"
#include "test_platform.h"
#include "tree/tree.h"

namespace {

using namespace ormix;

constexpr int kPads = 4;
constexpr int kPortsPerType = 63;  // ports 1 to 63 are usable

int NodesOf(int channels, int lads) {
    return channels * (1 + kPads * (1 + lads * 2));
}

// Channel c (from 1) is of type 1 + (c - 1) / 63 on port 1 + (c - 1) % 63,
// so every channel is usable and has a section of its own.
std::string LargeConfiguration(const std::string &library, int channels, int lads) {
    std::string ini = "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(channels) + "\n";
    ini += "[Protocole1]\nNomLib=" + library + "\n";
    for (int c = 1; c <= channels; ++c) {
        std::string channel = "Canal" + std::to_string(c);
        ini += "[" + channel + "]\nTcanal=" + std::to_string(1 + (c - 1) / kPortsPerType) +
               "\nIndex=" + std::to_string(1 + (c - 1) % kPortsPerType) +
               "\nProtocole=1\nNbPAD=" + std::to_string(kPads) +
               "\nCaracteristiques=speed=9600;parity=none\n";
        for (int p = 1; p <= kPads; ++p) {
            std::string pad = channel + ".PAD" + std::to_string(p);
            ini += "[" + pad + "]\nPAD=" + std::to_string(p) + "\nNbLAD=" + std::to_string(lads) +
                   "\n";
            for (int l = 1; l <= lads; ++l) {
                char name[16];
                std::snprintf(name, sizeof name, "%02X%d%d", c, p, l);
                ini += "[" + pad + ".LAD" + std::to_string(l) + "]\nLAD=" + std::to_string(l) +
                       "\nNomLAD=" + name + "\n";
            }
        }
    }
    return ini;
}

void TearDownManager() {
    platform::GateAcquire();
    DisconnectChannels();
    FreeConfigTree();
    FreeSessionTree();
    UnloadProtocolLibraries();
    ResetProtocolTables();
    platform::GateRelease();
}

void RunInitialise(benchmark::State &state, int channels, int lads) {
    ormix_test::Installation installation;
    const std::string library = ormix_test::SimLibraryFileName();
    if (!installation.InstallBuiltFile(library) ||
        !installation.WriteIni(LargeConfiguration(library, channels, lads))) {
        state.SkipWithError("cannot write the installation");
        return;
    }
    platform::UnsetEnvironmentValue(ormix_test::kSimLogVariable);
    for (auto _ : state) {
        state.PauseTiming();
        OnProcessAttach();
        state.ResumeTiming();

        platform::GateAcquire();
        uint16_t result = Initialise();
        platform::GateRelease();

        state.PauseTiming();
        if (result != RC_OK) {
            state.SkipWithError(("Initialise returned " + std::to_string(result)).c_str());
            TearDownManager();
            break;
        }
        TearDownManager();
        state.ResumeTiming();
    }
    const int nodes = NodesOf(channels, lads);
    state.counters["nodes"] = nodes;
    // Seconds per node of the installation (printed with its SI prefix).
    state.counters["time_per_node"] = benchmark::Counter(
        static_cast<double>(nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_InitialiseLargeInstallation(benchmark::State &state) {
    RunInitialise(state, 255, 8);
}
BENCHMARK(BM_InitialiseLargeInstallation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InitialiseNodes(benchmark::State &state) {
    RunInitialise(state, static_cast<int>(state.range(0)), 12);
}
BENCHMARK(BM_InitialiseNodes)
    ->ArgName("channels")
    ->Arg(10)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
