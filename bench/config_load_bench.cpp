// Loading the configuration as one initialisation does: the INI file read
// once (batch), the trace directory, and the configuration tree built from
// every channel, PAD and LAD section. Generated files of 255 channels x 4
// PADs x 8 LADs x 2 names, a quarter and a sixteenth of that; the time per
// node must stay flat from one size to the next. Freeing the tree between
// iterations is not timed.
//
//   cmake -S . -B build-bench -G Ninja -DORMIX_BENCH=ON
//   cmake --build build-bench && build-bench/bin/ormix_bench --benchmark_filter=LoadChannelConfig
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "config/channel_config.h"
#include "core/library_state.h"
#include "file_bytes.h"
#include "generated_config.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "tree/tree.h"

namespace {

using namespace ormix;

void BM_LoadChannelConfig(benchmark::State &state) {
    ormix_test::ConfigShape shape{static_cast<int>(state.range(0)), 4, 8, 2};
    ormix_test::TempDir dir;
    std::string path = dir.Child("ormix.ini").string();
    std::string text = ormix_test::GenerateChannelConfig(shape);
    if (path.size() >= sizeof IniFilePath || !ormix_test::WriteWholeFile(path, text)) {
        state.SkipWithError("cannot write the configuration");
        return;
    }
    ResetLibraryState();
    std::strcpy(IniFilePath, path.c_str());
    FreeConfigTree();
    for (auto _ : state) {
        platform::IniBeginBatch(IniFilePath);
        uint16_t result = ReadDirExe();
        if (result == 0) result = LoadChannelConfig();
        platform::IniEndBatch();
        if (result != 0) {
            state.SkipWithError("the configuration does not load");
            break;
        }
        state.PauseTiming();
        FreeConfigTree();
        state.ResumeTiming();
    }
    size_t nodes = ormix_test::ConfigNodeCount(shape);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["file_kB"] = static_cast<double>(text.size()) / 1024.0;
    // Seconds per node (shown with an SI prefix: 400n is 400 ns).
    state.counters["time_per_node"] = benchmark::Counter(
        static_cast<double>(nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadChannelConfig)->Arg(16)->Arg(64)->Arg(255)->Unit(benchmark::kMillisecond);

}  // namespace
