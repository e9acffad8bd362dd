// One trace dump of a large installation (255 channels x 4 PADs x 8 LADs x
// 2 names, about 17,000 nodes) with 255 open sessions: the one-pass dump the
// library makes against the literal walk of one n-th-node lookup per entry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/library_state.h"
#include "literal_dump.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "trace/trace.h"
#include "tree/building.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace {

using namespace ormix;

// Fills the library's global configuration and session trees once for both dump benchmarks and
// keeps them until the object is destroyed. The node total is worked out while building, not read
// back from the trees.
struct LargeTrees {
    ormix_test::TempDir dir;
    size_t nodes = 0;
    LargeTrees() {
        ResetLibraryState();
        // The directory ends with a separator, and it is set after the reset so that the reset
        // cannot undo it.
        std::string prefix = dir.str() + platform::PathSeparator();
        std::snprintf(DirExe, sizeof DirExe, "%s", prefix.c_str());
        for (int channel = 1; channel <= 255; ++channel) {
            ChannelRecord record = {};
            record.Tcanal = 1;
            std::snprintf(record.Index, sizeof record.Index, "%d", channel);
            record.Protocole = 1;
            AddChannel(&record);
            ++nodes;
            for (int pad = 0; pad < 4; ++pad) {
                for (int lad = 0; lad < 8; ++lad) {
                    char name[9];
                    std::snprintf(name, sizeof name, "%02x%d%d", channel, pad, lad);
                    AddName(1, record.Index, static_cast<uint8_t>(pad), static_cast<uint8_t>(lad),
                            name, 0);
                    name[0] = 'A';
                    AddName(1, record.Index, static_cast<uint8_t>(pad), static_cast<uint8_t>(lad),
                            name, 1);
                    // The LAD and its two names; the PAD is counted once after its LADs. A channel
                    // thus adds 1 + 4 x (1 + 8 x 3) = 101 nodes.
                    nodes += 3;
                }
                ++nodes;
            }
        }
        for (uint16_t session = 1; session <= 255; ++session) {
            char application[17];
            std::snprintf(application, sizeof application, "APP%u", session % 16u);
            AddSession(application, "R", session);
        }
        // 255 sessions under 16 applications, since session % 16 gives APP0 to APP15. The total is
        // 255 x 101 + 271 = 26,026.
        nodes += 255 + 16;
    }
    ~LargeTrees() {
        FreeConfigTree();
        FreeSessionTree();
    }
};

// Built on the first call, outside the timed loops, and freed only at program exit, so both
// benchmarks dump the same trees.
LargeTrees &Trees() {
    static LargeTrees trees;
    return trees;
}

void BM_TraceDumpOnePass(benchmark::State &state) {
    LargeTrees &trees = Trees();
    for (auto _ : state) benchmark::DoNotOptimize(DumpTrees());
    state.counters["nodes"] = static_cast<double>(trees.nodes);
}
BENCHMARK(BM_TraceDumpOnePass)->Unit(benchmark::kMillisecond);

void BM_TraceDumpLiteralWalk(benchmark::State &state) {
    LargeTrees &trees = Trees();
    for (auto _ : state) benchmark::DoNotOptimize(ormix_test::LiteralTraceBytes().size());
    state.counters["nodes"] = static_cast<double>(trees.nodes);
}
// One iteration is enough: a lookup per entry makes the cost grow much faster than the node count.
BENCHMARK(BM_TraceDumpLiteralWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
