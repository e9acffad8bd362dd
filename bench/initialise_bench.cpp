// Initialisation of a large installation: 255 channels x 4 PADs x 8 LADs,
// one name per LAD (about 17,600 nodes), all channels served by one copy of
// the simulated protocol library. One iteration is one Initialise: the INI
// file read, the configuration tree built, the library loaded and
// identified, ProInit, and every channel's section and characteristics
// found again. The teardown between iterations is not timed.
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
#include "tree/tree.h"

namespace {

using namespace ormix;

constexpr int kChannels = 255;
constexpr int kPads = 4;
constexpr int kLads = 8;
constexpr int kPortsPerType = 63;  // ports 1 to 63 are usable

// Channel c (from 1) is of type 1 + (c - 1) / 63 on port 1 + (c - 1) % 63,
// so every channel is usable and has a section of its own.
std::string LargeConfiguration(const std::string &library) {
    std::string ini = "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(kChannels) + "\n";
    ini += "[Protocole1]\nNomLib=" + library + "\n";
    for (int c = 1; c <= kChannels; ++c) {
        std::string channel = "Canal" + std::to_string(c);
        ini += "[" + channel + "]\nTcanal=" + std::to_string(1 + (c - 1) / kPortsPerType) +
               "\nIndex=" + std::to_string(1 + (c - 1) % kPortsPerType) +
               "\nProtocole=1\nNbPAD=" + std::to_string(kPads) +
               "\nCaracteristiques=speed=9600;parity=none\n";
        for (int p = 1; p <= kPads; ++p) {
            std::string pad = channel + ".PAD" + std::to_string(p);
            ini += "[" + pad + "]\nPAD=" + std::to_string(p) + "\nNbLAD=" + std::to_string(kLads) +
                   "\n";
            for (int l = 1; l <= kLads; ++l) {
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

void BM_InitialiseLargeInstallation(benchmark::State &state) {
    ormix_test::Installation installation;
    const std::string library = ormix_test::SimLibraryFileName();
    if (!installation.InstallBuiltFile(library) ||
        !installation.WriteIni(LargeConfiguration(library))) {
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
    state.counters["nodes"] = kChannels * (1 + kPads * (1 + kLads * 2));
}
BENCHMARK(BM_InitialiseLargeInstallation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
