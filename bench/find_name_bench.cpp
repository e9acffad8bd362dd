// FindName over configuration trees of growing size, the name searched being
// the last node of the walk: the cost per node visited must stay flat.
//
//   cmake -S . -B build-bench -G Ninja -DORMIX_BENCH=ON -DORMIX_TESTS=OFF
//   cmake --build build-bench --target ormix_bench && build-bench/bin/ormix_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "tree/building.h"
#include "tree/lookups.h"
#include "tree/query.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace {

using namespace ormix;

// Builds a tree the way the configuration loading does (in INI order, each
// addition at the head of its chains) with about `nodes` nodes: channels of
// PADs of LADs, each LAD with its name and two aliases. The very first name
// added ends up last in walk order; it is the one searched for.
size_t BuildTree(size_t nodes) {
    FreeConfigTree();
    constexpr int kLadsPerPad = 16;
    constexpr int kPadsPerChannel = 32;
    size_t built = 0;
    int serial = 0;
    for (int channel = 1; built < nodes; ++channel) {
        ChannelRecord record;
        std::memset(&record, 0, sizeof record);
        record.Tcanal = 1;
        std::snprintf(record.Index, sizeof record.Index, "%d", channel);
        if (AddChannel(&record) != Build::kDone) return 0;
        ++built;
        for (int pad = 0; pad < kPadsPerChannel && built < nodes; ++pad) {
            for (int lad = 0; lad < kLadsPerPad && built < nodes; ++lad) {
                for (uint16_t alias = 0; alias < 3; ++alias) {
                    char name[16];
                    std::snprintf(name, sizeof name, "N%07u",
                                  static_cast<unsigned>(serial++ % 10000000));
                    if (AddName(1, record.Index, static_cast<uint8_t>(pad),
                                static_cast<uint8_t>(lad), name, alias) != Build::kDone)
                        return 0;
                }
                built += lad == 0 ? 5 : 4;  // the PAD once, the LAD, three names
            }
        }
    }
    // The configuration loading ends so: the tree in one block, in walk order.
    LayOutConfigTreeInWalkOrder();
    return built;
}

void BM_FindNameFoundLast(benchmark::State &state) {
    BuildTree(static_cast<size_t>(state.range(0)));
    // Count what one search really visits.
    if (FindName("N0000000") != Lookup::kFound) {
        state.SkipWithError("the searched name was not found");
        return;
    }
    const uint32_t visited = TreeQuery.visitCount;  // below 65536 for these sizes
    for (auto _ : state) {
        Lookup result = FindName("N0000000");
        benchmark::DoNotOptimize(result);
    }
    state.counters["nodes"] = visited;
    // Seconds per node visited (printed with its SI prefix, e.g. 5.2ns).
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(visited),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    FreeConfigTree();
}

BENCHMARK(BM_FindNameFoundLast)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
