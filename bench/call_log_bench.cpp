// What the call log costs a caller: the same exported calls with the log
// off and on. The built library is loaded once per case, with
// ORMIX_CALL_LOG unset or naming a file in the case's temporary directory,
// so each case has a fresh library that read its setting at initialisation.
//
// - BM_CallLogFinExclusivite: FinExclusivite(0), the shortest call through
//   the call guard: off, the one test a call makes; on, building a line and
//   handing it to the buffer.
// - BM_CallLogEchange: a 16-byte exchange, which makes two lines (the
//   exported call and ProExchange).
//
// With the log on, a line the buffer cannot take is dropped and counted; the
// figure is then what a caller pays at that rate, which is what matters.
//
//   cmake -S . -B build-bench -G Ninja -DORMIX_BENCH=ON
//   cmake --build build-bench && build-bench/bin/ormix_bench --benchmark_filter=CallLog
#include <benchmark/benchmark.h>

#include <string>

#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "protocol_ini.h"
#include "sim_log.h"
#include "test_platform.h"

namespace {

struct Manager {
    ormix_test::Installation installation;
    ormix_test::OrmixLibrary library;
    uint16_t session = 0;
    bool ready = false;

    explicit Manager(bool logOn) {
        ormix::platform::UnsetEnvironmentValue(ormix_test::kSimLogVariable);
        if (logOn) {
            std::string log = installation.Root().Child("calls.log").string();
            ormix::platform::SetEnvironmentValue("ORMIX_CALL_LOG", log.c_str());
        } else {
            ormix::platform::UnsetEnvironmentValue("ORMIX_CALL_LOG");
        }
        std::string sim = ormix_test::SimLibraryFileName();
        if (!installation.InstallBuiltFile(sim) ||
            !installation.WriteIni(ormix_test::ProtocolIni({{2, "3", 7, "GATE1"}}, {{7, sim}})) ||
            !library.Load()) {
            return;
        }
        uint8_t lad = 0;
        uint16_t exclusivity = 0;
        ready = library.OuvrirSession("BENCH", "GATE1", &session, &lad) == RC_OK &&
                library.DebutExclusivite("1:3", nullptr, nullptr, &exclusivity) == RC_OK;
    }
};

const char *LogLabel(benchmark::State &state) {
    return state.range(0) != 0 ? "log on" : "log off";
}

void BM_CallLogFinExclusivite(benchmark::State &state) {
    Manager manager(state.range(0) != 0);
    if (!manager.ready) {
        state.SkipWithError("the manager did not start");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(manager.library.FinExclusivite(0));
    state.SetLabel(LogLabel(state));
}

void BM_CallLogEchange(benchmark::State &state) {
    Manager manager(state.range(0) != 0);
    if (!manager.ready) {
        state.SkipWithError("the manager did not start");
        return;
    }
    uint8_t command[16] = {0xA0, 0xB0}, answer[64];
    for (auto _ : state) {
        uint32_t length = sizeof command, capacity = sizeof answer;
        benchmark::DoNotOptimize(
            manager.library.Echange(manager.session, 0, command, &length, answer, &capacity));
    }
    state.SetLabel(LogLabel(state));
}

}  // namespace

BENCHMARK(BM_CallLogFinExclusivite)->ArgName("log")->Arg(0)->Arg(1);
BENCHMARK(BM_CallLogEchange)->ArgName("log")->Arg(0)->Arg(1);
