// What the manager adds to an exchange, and how exchanges on several
// channels overlap while the gate is given up around the protocol library.
//
//   cmake -S . -B build-bench -G Ninja -DORMIX_BENCH=ON
//   cmake --build build-bench && build-bench/bin/ormix_bench --benchmark_filter='Exchange|Echange'
//
// Each case writes a temporary installation served by the simulated protocol
// library (answering at once, or after a set delay), loads the built manager
// from the directory of this program, opens one session per channel and
// takes its LAD. The exchanging LAD is the one the configuration walk
// reaches last, so the lookups pay for the whole configuration tree.
//
// - BM_DirectProExchange: the simulated library's ProExchange called
//   directly with the arguments the manager would pass (the same loaded copy).
// - BM_Echange: the same 16-byte exchange through Echange. The difference
//   of the two is what the manager adds. With no bytes (an empty command and
//   an empty answer area) the two readability tests of the caller's areas
//   cost nothing, which separates their share from the lookups'.
// - BM_EchangeAdded: a direct ProExchange and an Echange in turn, each timed
//   on its own; the medians of the two times and their difference are the
//   counters. On a loaded machine a call that was interrupted only makes an
//   outlier, where the best of two separate runs can still differ by more
//   than what the manager adds.
// - BM_EchangeHeapAreas: the same exchange with the command, the answer and
//   both length words in heap memory, which the manager cannot judge from
//   the calling thread's stack: it asks the kernel about them.
// - BM_EchangeParallel: 1 ms exchanges, one thread per channel; items per
//   second are exchanges per second of all threads together.
// - BM_EchangeServed, BM_EchangeParallelServed: the same through ormixd (the
//   service started by the case for its installation, this process its
//   client): the median of a served 16-byte exchange beside BM_EchangeAdded's
//   in-process one, and the threads' figure in client mode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "ormix.h"
#include "ormix_protocol.h"
#include "platform/platform.h"
#include "service_process.h"
#include "test_platform.h"

namespace {

namespace fs = std::filesystem;
using namespace ormix;

struct Layout {
    int channels;
    int ladsPerChannel;  // one PAD per channel
    uint32_t delayMs;
    bool served = false;  // through a service started for the installation
};

struct Manager {
    fs::path root;
    void *library = nullptr;
    void *sim = nullptr;
    decltype(&::OuvrirSession) open = nullptr;
    decltype(&::FermerSession) close = nullptr;
    decltype(&::DebutExclusivite) take = nullptr;
    decltype(&::FinExclusivite) release = nullptr;
    decltype(&::Echange) exchange = nullptr;
    ProExchangeFn proExchange = nullptr;
    std::vector<uint16_t> sessions;       // one per channel
    std::vector<uint16_t> exclusivities;  // one per channel
    std::string error;
};

Manager g_manager;
ormix_test::ServiceProcess g_service;

std::string ExecutableDirectory() {
    char directory[1024];
    platform::ExecutableDirectory(directory, sizeof directory);
    return directory;
}

std::string SimFileName() {
    char name[64];
    platform::SharedLibraryFileName("ormixsim", name, sizeof name);
    // The simulated library carries no "lib" prefix on any system.
    std::string text = name;
    if (text.rfind("lib", 0) == 0) text.erase(0, 3);
    return text;
}

// Channel c (from 1) is type 2, index c; its LADs are named N<c>_<k>. The
// first LAD of the first channel is the last node of the walk.
std::string Ini(const Layout &layout) {
    std::string text = "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(layout.channels) +
                       "\n[TRACE]\nFreqEnreg=0\n[Protocole7]\nNomLib=" + SimFileName() + "\n";
    for (int c = 1; c <= layout.channels; ++c) {
        std::string channel = "Canal" + std::to_string(c);
        text +=
            "[" + channel + "]\nTcanal=2\nIndex=" + std::to_string(c) + "\nProtocole=7\nNbPAD=1\n";
        text +=
            "[" + channel + ".PAD1]\nPAD=1\nNbLAD=" + std::to_string(layout.ladsPerChannel) + "\n";
        for (int k = 1; k <= layout.ladsPerChannel; ++k) {
            text += "[" + channel + ".PAD1.LAD" + std::to_string(k) +
                    "]\nLAD=" + std::to_string(k % 256) + "\nNomLAD=N" + std::to_string(c) + "_" +
                    std::to_string(k) + "\n";
        }
    }
    text += "[SIM7]\nExchangeDelayMs=" + std::to_string(layout.delayMs) + "\n";
    return text;
}

template <typename Function>
bool Resolve(void *library, const char *name, Function *out) {
    *out = reinterpret_cast<Function>(platform::ResolveSymbol(library, name));
    return *out != nullptr;
}

bool Start(const Layout &layout) {
    Manager &m = g_manager;
    m = Manager{};
    std::error_code ignored;
    m.root = fs::temp_directory_path() /
             ("ormix-bench-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::path profile = m.root / "profile" / "corvalinden" / "ormix";
    fs::path programs = m.root / "programs" / "corvalinden" / "ormix";
    fs::create_directories(profile, ignored);
    fs::create_directories(programs, ignored);
    std::ofstream(profile / "ormix.ini") << Ini(layout);
    fs::copy_file(ExecutableDirectory() + SimFileName(), programs / SimFileName(),
                  fs::copy_options::overwrite_existing, ignored);
    platform::SetEnvironmentValue("ALLUSERSPROFILE", (m.root / "profile").string().c_str());
    platform::SetEnvironmentValue("PROGRAMW6432", (m.root / "programs").string().c_str());
    platform::UnsetEnvironmentValue("ORMIX_SIM_LOG");  // no call log: it would be measured
    if (layout.served) {
        if (!g_service.Start(ormix_test::ServiceProcess::NewAddress())) {
            m.error = g_service.Error();
            return false;
        }
        platform::SetEnvironmentValue("ORMIX_SERVICE", g_service.Address().c_str());
    } else {
        platform::SetEnvironmentValue("ORMIX_SERVICE", "");
    }

    char name[64];
    platform::SharedLibraryFileName("ORMIXW64", name, sizeof name);
    m.library = platform::LoadDynamicLibrary((ExecutableDirectory() + name).c_str());
    if (m.library == nullptr || !Resolve(m.library, "OuvrirSession", &m.open) ||
        !Resolve(m.library, "FermerSession", &m.close) ||
        !Resolve(m.library, "DebutExclusivite", &m.take) ||
        !Resolve(m.library, "FinExclusivite", &m.release) ||
        !Resolve(m.library, "Echange", &m.exchange)) {
        m.error = "the manager library does not load";
        return false;
    }
    for (int c = 1; c <= layout.channels; ++c) {
        std::string lad = "N" + std::to_string(c) + "_1";
        uint16_t session = 0, exclusivity = 0;
        uint8_t number = 0;
        char application[17], resource[9];
        uint16_t code =
            m.open(("BENCH" + std::to_string(c)).c_str(), lad.c_str(), &session, &number);
        std::string list = std::to_string(session) + ":3";
        if (code == RC_OK) code = m.take(list.c_str(), application, resource, &exclusivity);
        if (code != RC_OK) {
            char text[64];
            std::snprintf(text, sizeof text, "session on %s: code 0x%04X", lad.c_str(), code);
            m.error = text;
            return false;
        }
        m.sessions.push_back(session);
        m.exclusivities.push_back(exclusivity);
    }
    // The copy the manager loaded (same path: the same loaded library); a
    // service loads its own.
    if (layout.served) return true;
    m.sim = platform::LoadDynamicLibrary((programs / SimFileName()).string().c_str());
    if (m.sim == nullptr || !Resolve(m.sim, "ProExchange", &m.proExchange)) {
        m.error = "the simulated library does not load";
        return false;
    }
    return true;
}

void Stop() {
    Manager &m = g_manager;
    for (size_t i = 0; i < m.sessions.size(); ++i) {
        m.release(m.exclusivities[i]);
        uint16_t held = 0;
        m.close(m.sessions[i], &held);
    }
    if (m.sim != nullptr) platform::FreeDynamicLibrary(m.sim);
    if (m.library != nullptr) platform::FreeDynamicLibrary(m.library);
    g_service.Stop();
    std::error_code ignored;
    fs::remove_all(m.root, ignored);
    m = Manager{};
}

Layout LayoutOfLads(int64_t lads) {
    // Up to 250 LADs per channel's single PAD.
    int channels = static_cast<int>((lads + 249) / 250);
    if (channels < 2) channels = 2;
    return Layout{channels, static_cast<int>(lads / channels), 0};
}

constexpr uint32_t kCommandLength = 16;

void BM_DirectProExchange(benchmark::State &state) {
    if (!Start(LayoutOfLads(state.range(0)))) {
        state.SkipWithError(g_manager.error.c_str());
        Stop();
        return;
    }
    uint8_t command[kCommandLength] = {0xA0, 0xB0};
    uint8_t answer[64];
    const uint32_t length = static_cast<uint32_t>(state.range(1));
    for (auto _ : state) {
        uint32_t answerLength = length == 0 ? 0 : sizeof answer;
        // Channel 1 is type 2, port 1; its LADs sit on PAD 1.
        uint16_t code = g_manager.proExchange(2, 1, 1, 0, command, length, answer, &answerLength);
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(answer);
    }
    Stop();
}

void BM_Echange(benchmark::State &state) {
    if (!Start(LayoutOfLads(state.range(0)))) {
        state.SkipWithError(g_manager.error.c_str());
        Stop();
        return;
    }
    uint8_t command[kCommandLength] = {0xA0, 0xB0};
    uint8_t answer[64];
    const uint32_t commandLength = static_cast<uint32_t>(state.range(1));
    const uint16_t session = g_manager.sessions[0];
    for (auto _ : state) {
        uint32_t answerLength = commandLength == 0 ? 0 : sizeof answer;
        uint16_t code =
            g_manager.exchange(session, 0, command, &commandLength, answer, &answerLength);
        if (code != RC_OK) {
            state.SkipWithError("Echange failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    Stop();
}

void BM_EchangeHeapAreas(benchmark::State &state) {
    if (!Start(LayoutOfLads(state.range(0)))) {
        state.SkipWithError(g_manager.error.c_str());
        Stop();
        return;
    }
    struct Areas {
        uint8_t command[kCommandLength];
        uint8_t answer[64];
        uint32_t commandLength;
        uint32_t answerLength;
    };
    std::vector<Areas> heap(1);
    Areas &areas = heap[0];
    areas.command[0] = 0xA0;
    areas.command[1] = 0xB0;
    areas.commandLength = static_cast<uint32_t>(state.range(1));
    const uint16_t session = g_manager.sessions[0];
    for (auto _ : state) {
        areas.answerLength = areas.commandLength == 0 ? 0 : sizeof areas.answer;
        uint16_t code = g_manager.exchange(session, 0, areas.command, &areas.commandLength,
                                           areas.answer, &areas.answerLength);
        if (code != RC_OK) {
            state.SkipWithError("Echange failed");
            break;
        }
        benchmark::DoNotOptimize(areas.answer);
    }
    Stop();
}

double Median(std::vector<double> *samples) {
    if (samples->empty()) return 0;
    auto middle = samples->begin() + static_cast<std::ptrdiff_t>(samples->size() / 2);
    std::nth_element(samples->begin(), middle, samples->end());
    return *middle;
}

void BM_EchangeAdded(benchmark::State &state) {
    if (!Start(LayoutOfLads(state.range(0)))) {
        state.SkipWithError(g_manager.error.c_str());
        Stop();
        return;
    }
    using Clock = std::chrono::steady_clock;
    uint8_t command[kCommandLength] = {0xA0, 0xB0};
    uint8_t answer[64];
    const uint32_t commandLength = static_cast<uint32_t>(state.range(1));
    const uint16_t session = g_manager.sessions[0];
    std::vector<double> direct, managed;
    for (auto _ : state) {
        uint32_t answerLength = commandLength == 0 ? 0 : sizeof answer;
        const Clock::time_point start = Clock::now();
        uint16_t code =
            g_manager.proExchange(2, 1, 1, 0, command, commandLength, answer, &answerLength);
        const Clock::time_point between = Clock::now();
        answerLength = commandLength == 0 ? 0 : sizeof answer;
        code |= g_manager.exchange(session, 0, command, &commandLength, answer, &answerLength);
        const Clock::time_point end = Clock::now();
        if (code != RC_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
        direct.push_back(std::chrono::duration<double>(between - start).count());
        managed.push_back(std::chrono::duration<double>(end - between).count());
    }
    const double directMedian = Median(&direct);
    const double managedMedian = Median(&managed);
    state.counters["direct"] = directMedian;
    state.counters["echange"] = managedMedian;
    state.counters["added"] = managedMedian - directMedian;
    Stop();
}

// The median of a 16-byte exchange through the service.
void BM_EchangeServed(benchmark::State &state) {
    Layout layout = LayoutOfLads(state.range(0));
    layout.served = true;
    if (!Start(layout)) {
        state.SkipWithError(g_manager.error.c_str());
        Stop();
        return;
    }
    using Clock = std::chrono::steady_clock;
    uint8_t command[kCommandLength] = {0xA0, 0xB0};
    uint8_t answer[64];
    const uint32_t commandLength = kCommandLength;
    const uint16_t session = g_manager.sessions[0];
    std::vector<double> served;
    for (auto _ : state) {
        uint32_t answerLength = sizeof answer;
        const Clock::time_point start = Clock::now();
        uint16_t code =
            g_manager.exchange(session, 0, command, &commandLength, answer, &answerLength);
        const Clock::time_point end = Clock::now();
        if (code != RC_OK) {
            state.SkipWithError("Echange failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
        served.push_back(std::chrono::duration<double>(end - start).count());
    }
    state.counters["served"] = Median(&served);
    Stop();
}

// Thread i exchanges on channel i + 1 (or all on channel 1 with one thread).
void ParallelExchanges(benchmark::State &state, bool served) {
    Layout layout{state.threads(), 1, 1};
    layout.served = served;
    if (state.thread_index() == 0 && !Start(layout)) {
        state.SkipWithError(g_manager.error.c_str());
    }
    uint8_t command[kCommandLength] = {0xA0, 0xB0};
    uint8_t answer[64];
    const uint32_t commandLength = kCommandLength;
    for (auto _ : state) {
        if (g_manager.sessions.size() <= static_cast<size_t>(state.thread_index())) break;
        uint32_t answerLength = sizeof answer;
        uint16_t code = g_manager.exchange(g_manager.sessions[state.thread_index()], 0, command,
                                           &commandLength, answer, &answerLength);
        benchmark::DoNotOptimize(code);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) Stop();
}

void BM_EchangeParallel(benchmark::State &state) {
    ParallelExchanges(state, false);
}

void BM_EchangeParallelServed(benchmark::State &state) {
    ParallelExchanges(state, true);
}

// Arguments: LADs of the installation, command length (16; or 0 with an
// empty answer area, which leaves out the two readability tests).
BENCHMARK(BM_DirectProExchange)
    ->ArgNames({"lads", "bytes"})
    ->Args({10, 16})
    ->Args({10, 0})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Echange)
    ->ArgNames({"lads", "bytes"})
    ->Args({10, 16})
    ->Args({10, 0})
    ->Args({100, 16})
    ->Args({1000, 16})
    ->Args({1000, 0})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EchangeAdded)
    ->ArgNames({"lads", "bytes"})
    ->Args({10, 16})
    ->Args({1000, 16})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EchangeHeapAreas)
    ->ArgNames({"lads", "bytes"})
    ->Args({10, 16})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EchangeParallel)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchangeServed)->ArgNames({"lads"})->Arg(10)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EchangeParallelServed)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
