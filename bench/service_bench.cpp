// The service under load: clients connecting, client processes exchanging
// side by side, and the service's memory after a million calls of clients
// that come and go.
//
//   build-bench/bin/ormix_bench --benchmark_filter=Service
//
// Each case writes a temporary installation with a channel per client (at
// most 8, type 2, index c; with more clients each has a LAD of its own on
// them; the simulated protocol library answering at once or after a set
// delay), starts ormixd for it and client processes (ormix_service_client)
// that each open a session on their own LAD and take it. Only the calls are timed, never a process
// start.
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
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installation.h"
#include "ormix.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "program.h"
#include "service_process.h"
#include "sim_log.h"
#include "test_platform.h"
#include "wire/messages.h"

namespace {

using namespace ormix;
using Clock = std::chrono::steady_clock;

std::string ExecutableDirectory() {
    return ormix_test::Installation::BuildDirectory().string();
}

// Up to 8 channels, one per client; more clients share them, each on a LAD
// of its own.
int ChannelsFor(int clients) {
    return clients < 8 ? clients : 8;
}

std::string LadName(int channel, int lad) {
    return "N" + std::to_string(channel) + "_" + std::to_string(lad);
}

// An installation for `clients` clients and a service for it; the
// environment names both, for this process and the clients it starts.
class Served {
   public:
    // Clients c = 0, 1, ... take LAD N<c % channels + 1>_<c / channels + 1>.
    bool Start(int clients, uint32_t delayMs) {
        const int channels = ChannelsFor(clients);
        const int lads = (clients + channels - 1) / channels;
        std::string ini =
            "[CONFIG]\nPropagErrABMAT=0\nNbCanaux=" + std::to_string(channels) +
            "\n[TRACE]\nFreqEnreg=0\n[Protocole7]\nNomLib=" + ormix_test::SimLibraryFileName() +
            "\n";
        for (int c = 1; c <= channels; ++c) {
            const std::string channel = "Canal" + std::to_string(c);
            ini += "[" + channel + "]\nTcanal=2\nIndex=" + std::to_string(c) +
                   "\nProtocole=7\nNbPAD=1\n[" + channel +
                   ".PAD1]\nPAD=1\nNbLAD=" + std::to_string(lads) + "\n";
            for (int k = 1; k <= lads; ++k)
                ini += "[" + channel + ".PAD1.LAD" + std::to_string(k) +
                       "]\nLAD=" + std::to_string(k) + "\nNomLAD=" + LadName(c, k) + "\n";
        }
        ini += "[SIM7]\nExchangeDelayMs=" + std::to_string(delayMs) + "\n";
        platform::UnsetEnvironmentValue("ORMIX_SIM_LOG");
        if (!installation_.WriteIni(ini) ||
            !installation_.InstallBuiltFile(ormix_test::SimLibraryFileName())) {
            error_ = "the installation cannot be written";
            return false;
        }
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
    }
    const std::string &Error() const { return error_; }
    ormix_test::ServiceProcess &Service() { return service_; }

   private:
    ormix_test::Installation installation_;
    ormix_test::ServiceProcess service_;
    std::string error_;
};
// A client process holding a session on its LAD and the LAD.
class Client {
   public:
    // False, with what went wrong in *error, when it cannot start or
    // cannot take its LAD.
    bool Start(const std::string &lad, std::string *error) {
        const std::string path = ExecutableDirectory() + "ormix_service_client" +
                                 (platform::PathSeparator() == '\\' ? ".exe" : "");
        std::string answer;
        if (!platform::StartProgram(path.c_str(), nullptr, 0, &program_) ||
            (answer = Answer()) != "loaded") {
            *error = "the client for " + lad + " did not load: " + answer;
            return false;
        }
        answer = Call("open B" + lad + " " + lad);
        if (answer.rfind("0 ", 0) == 0) {
            session_ = answer.substr(2);
            answer = Call("begin " + session_ + ":3");
            if (answer.rfind("0 ", 0) == 0) return true;
        }
        *error = "the client for " + lad + ": " + answer;
        return false;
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

bool StartClients(int count, std::vector<std::unique_ptr<Client>> *clients, std::string *error) {
    const int channels = ChannelsFor(count);
    for (int c = 0; c < count; ++c) {
        clients->push_back(std::make_unique<Client>());
        if (!clients->back()->Start(LadName(c % channels + 1, c / channels + 1), error))
            return false;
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
    std::string error;
    if (!served.Start(count, delayMs) || !StartClients(count, &clients, &error)) {
        state.SkipWithError(served.Error().empty() ? error.c_str() : served.Error().c_str());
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
            std::string error = "an exchange failed";
            if (!StartClients(kAtOnce, &clients, &error) || !Burst(clients, kExchangesPerLife)) {
                state.SkipWithError(error.c_str());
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

BENCHMARK(BM_ServiceConnections)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);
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
