// The service under load: clients connecting, client processes exchanging
// side by side, and the service's memory after a million calls of clients
// that come and go.
//
//   build-bench/bin/ormix_bench --benchmark_filter=Service
//
// Each case writes a temporary installation of one channel per client (type
// 2, index c, one LAD N<c>_1, the simulated protocol library answering at
// once or after a set delay), starts ormixd for it and client processes
// (ormix_service_client) that each open a session on their own LAD and take
// it. Only the calls are timed, never a process start.
//
// - BM_ServiceConnections: a new client's control connection, its Hello and
//   the service's Welcome, then its end; items per second are connections.
// - BM_ServiceClients/clients:N/delay_ms:D: every client process runs a
//   burst of 16-byte exchanges at the same time; items per second are the
//   exchanges of all of them together. With D = 0 the service's own
//   throughput; with D = 1, how far 8 processes on 8 channels overlap
//   against 1.
// - BM_ServiceMemoryAfterChurn: 8 client processes at a time, each making
//   ~5,000 calls and then ending, for a million calls in all; the service's
//   resident memory after the first round of them and after the last.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ormix.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "program.h"
#include "service_process.h"
#include "test_platform.h"
#include "wire/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace ormix;
using Clock = std::chrono::steady_clock;

std::string ExecutableDirectory() {
    char directory[1024];
    platform::ExecutableDirectory(directory, sizeof directory);
    return directory;
}

std::string SimFileName() {
    char name[64];
    platform::SharedLibraryFileName("ormixsim", name, sizeof name);
    std::string text = name;
    if (text.rfind("lib", 0) == 0) text.erase(0, 3);
    return text;
}

// An installation of `channels` channels and a service for it; the
// environment names both, for this process and the clients it starts.
class Served {
   public:
    bool Start(int channels, uint32_t delayMs) {
        std::error_code ignored;
        root_ = fs::temp_directory_path() /
                ("ormix-service-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
        const fs::path profile = root_ / "profile" / "corvalinden" / "ormix";
        const fs::path programs = root_ / "programs" / "corvalinden" / "ormix";
        fs::create_directories(profile, ignored);
        fs::create_directories(programs, ignored);
        std::string ini = "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(channels) +
                          "\n[TRACE]\nFreqEnreg=0\n[Protocole7]\nNomLib=" + SimFileName() + "\n";
        for (int c = 1; c <= channels; ++c) {
            const std::string channel = "Canal" + std::to_string(c);
            ini += "[" + channel + "]\nTcanal=2\nIndex=" + std::to_string(c) +
                   "\nProtocole=7\nNbPAD=1\n[" + channel + ".PAD1]\nPAD=1\nNbLAD=1\n[" + channel +
                   ".PAD1.LAD1]\nLAD=1\nNomLAD=N" + std::to_string(c) + "_1\n";
        }
        ini += "[SIM7]\nExchangeDelayMs=" + std::to_string(delayMs) + "\n";
        std::ofstream(profile / "ormix.ini") << ini;
        fs::copy_file(ExecutableDirectory() + SimFileName(), programs / SimFileName(),
                      fs::copy_options::overwrite_existing, ignored);
        platform::SetEnvironmentValue("ALLUSERSPROFILE", (root_ / "profile").string().c_str());
        platform::SetEnvironmentValue("PROGRAMW6432", (root_ / "programs").string().c_str());
        platform::UnsetEnvironmentValue("ORMIX_SIM_LOG");
        if (!service_.Start(ormix_test::ServiceProcess::NewAddress())) {
            error_ = service_.Error();
            return false;
        }
        platform::SetEnvironmentValue("ORMIX_SERVICE", service_.Address().c_str());
        return true;
    }
    ~Served() {
        service_.Stop();
        platform::SetEnvironmentValue("ORMIX_SERVICE", "");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const std::string &Error() const { return error_; }
    ormix_test::ServiceProcess &Service() { return service_; }

   private:
    fs::path root_;
    ormix_test::ServiceProcess service_;
    std::string error_;
};

// A client process holding a session on LAD N<channel>_1 and its LAD.
class Client {
   public:
    bool Start(int channel) {
        const std::string path = ExecutableDirectory() + "ormix_service_client" +
                                 (platform::PathSeparator() == '\\' ? ".exe" : "");
        if (!platform::StartProgram(path.c_str(), nullptr, 0, &program_) || Answer() != "loaded")
            return false;
        const std::string opened =
            Call("open BENCH" + std::to_string(channel) + " N" + std::to_string(channel) + "_1");
        if (opened.rfind("0 ", 0) != 0) return false;
        session_ = opened.substr(2);
        return Call("begin " + session_ + ":3").rfind("0 ", 0) == 0;
    }
    ~Client() {
        if (program_.process == -1) return;
        platform::KillProgram(&program_);
        platform::WaitForProgram(&program_, 10000);
    }
    void Send(const std::string &line) {
        const std::string text = line + "\n";
        platform::WriteProgramInput(&program_, text.c_str(), text.size());
    }
    std::string Answer() {
        char line[256];
        if (!platform::ReadProgramLine(&program_, line, sizeof line, 120000)) return "(none)";
        return line;
    }
    std::string Call(const std::string &line) {
        Send(line);
        return Answer();
    }
    void SendExchanges(uint32_t count) {
        Send("exchanges " + session_ + " " + std::to_string(count));
    }

   private:
    platform::Program program_;
    std::string session_;
};

bool StartClients(int count, std::vector<std::unique_ptr<Client>> *clients, int firstChannel = 1) {
    for (int c = 0; c < count; ++c) {
        clients->push_back(std::make_unique<Client>());
        if (!clients->back()->Start(firstChannel + c)) return false;
    }
    return true;
}

// Every client runs `count` exchanges at once; false when one failed.
bool Burst(std::vector<std::unique_ptr<Client>> &clients, uint32_t count) {
    for (auto &client : clients) client->SendExchanges(count);
    bool good = true;
    for (auto &client : clients) good = client->Answer() == "0" && good;
    return good;
}

void BM_ServiceConnections(benchmark::State &state) {
    Served served;
    if (!served.Start(1, 0)) {
        state.SkipWithError(served.Error().c_str());
        return;
    }
    const wire::Hello hello = {wire::kProtocolVersion, 0, 0, platform::CurrentProcessNumber()};
    const wire::FrameHeader frame = {wire::kFrameMagic, uint16_t(wire::Kind::kHello), 0,
                                     sizeof hello};
    const platform::Piece pieces[] = {{&frame, sizeof frame}, {&hello, sizeof hello}};
    for (auto _ : state) {
        const intptr_t connection = platform::ConnectTo(served.Service().Address().c_str());
        wire::FrameHeader answer;
        wire::Welcome welcome;
        const bool good = connection != platform::kNoConnection &&
                          platform::SendPieces(connection, pieces, 2) &&
                          platform::ReceiveExactly(connection, &answer, sizeof answer) &&
                          answer.kind == uint16_t(wire::Kind::kWelcome) &&
                          platform::ReceiveExactly(connection, &welcome, sizeof welcome);
        platform::CloseConnection(connection);
        if (!good) {
            state.SkipWithError("the service did not welcome a client");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ServiceClients(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const uint32_t delayMs = static_cast<uint32_t>(state.range(1));
    // A burst lasts some milliseconds whatever the delay.
    const uint32_t burst = delayMs == 0 ? 2000 : 20;
    Served served;
    std::vector<std::unique_ptr<Client>> clients;
    if (!served.Start(count, delayMs) || !StartClients(count, &clients)) {
        state.SkipWithError(served.Error().empty() ? "a client did not start"
                                                   : served.Error().c_str());
        return;
    }
    Burst(clients, burst);  // warm
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool good = Burst(clients, burst);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!good) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(count) * burst);
}

// The service's resident memory in KiB (VmRSS of /proc/PID/status); 0 where
// the system does not say.
double ResidentKiB(uint64_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

void BM_ServiceMemoryAfterChurn(benchmark::State &state) {
    constexpr int kAtOnce = 8;
    constexpr uint32_t kExchangesPerLife = 5000;
    constexpr uint64_t kCalls = 1000000;
    // Each life: open, begin, its exchanges, and the end of the process,
    // whose holdings the service releases.
    constexpr uint64_t kCallsPerLife = kExchangesPerLife + 2;
    Served served;
    if (!served.Start(kAtOnce, 0)) {
        state.SkipWithError(served.Error().c_str());
        return;
    }
    if (ResidentKiB(served.Service().Number()) == 0) {
        state.SkipWithError("the system does not tell a process's resident memory");
        return;
    }
    double first = 0, last = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        int round = 0;
        while (calls < kCalls) {
            std::vector<std::unique_ptr<Client>> clients;
            if (!StartClients(kAtOnce, &clients) || !Burst(clients, kExchangesPerLife)) {
                state.SkipWithError("a client failed");
                return;
            }
            clients.clear();  // every one ends; the service releases what it held
            calls += kAtOnce * kCallsPerLife;
            if (round++ == 0) first = ResidentKiB(served.Service().Number());
        }
        // The last clients' holdings are released by the service's own
        // threads once their ends are seen: a moment for that.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        last = ResidentKiB(served.Service().Number());
    }
    state.counters["calls"] = double(calls);
    state.counters["rss_first_kib"] = first;
    state.counters["rss_last_kib"] = last;
    state.counters["rss_growth_kib"] = last - first;
}

BENCHMARK(BM_ServiceConnections)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceClients)
    ->ArgNames({"clients", "delay_ms"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({64, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceMemoryAfterChurn)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
