// Several processes on one installation through ormixd: what one holds the
// other cannot take, what a process leaves behind (unloaded, killed) is
// released as its own calls would release it, a service that stops and
// comes back, and ends of different protocol versions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "built_program.h"
#include "installation.h"
#include "json_value.h"
#include "ormix_library.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "program.h"
#include "protocol_ini.h"
#include "sandbox/pages.h"
#include "service_process.h"
#include "sim_log.h"
#include "test_platform.h"
#include "wire/messages.h"

namespace ormix_test {
namespace {

namespace platform = ormix::platform;
namespace wire = ormix::wire;

// A client process run by ormix_service_client.
class ClientProcess {
   public:
    ~ClientProcess() {
        if (program_.process != -1) {
            platform::KillProgram(&program_);
            platform::WaitForProgram(&program_, 10000);
        }
    }
    bool Start() {
        char directory[1024];
        platform::ExecutableDirectory(directory, sizeof directory);
        const std::string path = std::string(directory) + "ormix_service_client" +
                                 (platform::PathSeparator() == '\\' ? ".exe" : "");
        return platform::StartProgram(path.c_str(), nullptr, 0, &program_) && Answer() == "loaded";
    }
    void Send(const std::string &line) {
        const std::string text = line + "\n";
        ASSERT_TRUE(platform::WriteProgramInput(&program_, text.c_str(), text.size()));
    }
    std::string Answer(uint32_t timeoutMs = 30000) {
        char line[256];
        if (!platform::ReadProgramLine(&program_, line, sizeof line, timeoutMs)) return "(none)";
        return line;
    }
    std::string Call(const std::string &line) {
        Send(line);
        return Answer();
    }
    // "0 5" -> 5: the number after the code of an answer that has one.
    static unsigned Second(const std::string &answer) {
        return unsigned(std::stoul(answer.substr(answer.find(' ') + 1)));
    }
    void Kill() {
        platform::KillProgram(&program_);
        platform::WaitForProgram(&program_, 10000);
    }
    uint64_t Number() const { return program_.number; }

   private:
    platform::Program program_;
};

const std::string kOk = std::to_string(RC_OK);
const std::string kConflict = std::to_string(RC_EXCLUSIVITY_CONFLICT);

class ServiceTest : public ::testing::Test {
   protected:
    void SetUp() override {
        simLog_ = installation_.Root().path() / "sim.log";
        release_ = installation_.Root().path() / "release";
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        ASSERT_TRUE(installation_.WriteIni(
            ProtocolIni({{2, "3", 7, "GATE"}}, {{7, SimLibraryFileName()}},
                        "[SIM7]\nLogFile=" + simLog_.string() +
                            "\nExchangeWaitsFor=" + release_.string() + "\n")));
        address_ = ServiceProcess::NewAddress();
        platform::SetEnvironmentValue("ORMIX_SERVICE", address_.c_str());
        ASSERT_TRUE(service_.Start(address_)) << service_.Error();
        std::ofstream(release_.string()) << "go";
    }

    size_t Count(const char *entryPoint) { return CountSimCalls(ReadSimLog(simLog_), entryPoint); }

    // Asks until the answer is `wanted`, for a release that comes when an
    // exchange returns in the service.
    static bool Becomes(ClientProcess &client, const std::string &line, const std::string &wanted,
                        std::string *answer) {
        for (int round = 0; round < 400; ++round) {
            *answer = client.Call(line);
            if (answer->rfind(wanted + " ", 0) == 0 || *answer == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    Installation installation_;
    std::filesystem::path simLog_, release_;
    std::string address_;
    ServiceProcess service_;
};

TEST_F(ServiceTest, TwoProcessesContendForOneLad) {
    ClientProcess a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const std::string openedA = a.Call("open FRONT GATE"), openedB = b.Call("open BACK GATE");
    ASSERT_EQ(openedA.substr(0, 2), kOk + " ");
    ASSERT_EQ(openedB.substr(0, 2), kOk + " ");
    const unsigned sessionA = ClientProcess::Second(openedA);
    const unsigned sessionB = ClientProcess::Second(openedB);
    EXPECT_NE(sessionA, sessionB) << "numbers are the service's, unique across processes";
    const std::string taken = a.Call("begin " + std::to_string(sessionA) + ":3");
    ASSERT_EQ(taken.substr(0, 2), kOk + " ");
    EXPECT_EQ(b.Call("begin " + std::to_string(sessionB) + ":3").substr(0, 1), kConflict);
    EXPECT_EQ(a.Call("end " + std::to_string(ClientProcess::Second(taken))), kOk);
    EXPECT_EQ(b.Call("begin " + std::to_string(sessionB) + ":3").substr(0, 2), kOk + " ");
    EXPECT_EQ(b.Call("exchange " + std::to_string(sessionB)), kOk);
}

TEST_F(ServiceTest, AHolderKilledMidExchangeLeavesNothingHeld) {
    std::filesystem::remove(release_);
    ClientProcess holder, other;
    ASSERT_TRUE(holder.Start());
    ASSERT_TRUE(other.Start());
    const unsigned session = ClientProcess::Second(holder.Call("open FRONT GATE"));
    ASSERT_EQ(holder.Call("begin " + std::to_string(session) + ":3").substr(0, 2), kOk + " ");
    const unsigned mine = ClientProcess::Second(other.Call("open BACK GATE"));
    holder.Send("exchange " + std::to_string(session));
    // The exchange waits in the protocol library; the holder dies under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.Kill();
    EXPECT_EQ(other.Call("begin " + std::to_string(mine) + ":3").substr(0, 1), kConflict)
        << "nothing is released while the exchange is out";
    EXPECT_EQ(Count("ProReleaseExclusivity"), 0u);
    std::ofstream(release_.string()) << "go";
    std::string answer;
    EXPECT_TRUE(Becomes(other, "begin " + std::to_string(mine) + ":3", kOk, &answer)) << answer;
    const std::vector<SimCall> calls = ReadSimLog(simLog_);
    EXPECT_EQ(CountSimCalls(calls, "ProExchange"), 1u);
    EXPECT_EQ(CountSimCalls(calls, "ProReleaseExclusivity"), 1u);
    // The other process's session keeps the channel connected.
    EXPECT_EQ(CountSimCalls(calls, "ProDisconnect"), 0u);
}

TEST_F(ServiceTest, AClientThatUnloadsWithSessionsOpenLeavesNothingHeld) {
    ClientProcess client, other;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(other.Start());
    const unsigned session = ClientProcess::Second(client.Call("open FRONT GATE"));
    ASSERT_EQ(client.Call("begin " + std::to_string(session) + ":3").substr(0, 2), kOk + " ");
    ASSERT_EQ(client.Call("unload"), kOk);
    // The last session of the channel is closed: it is disconnected.
    std::string answer;
    ASSERT_TRUE(Becomes(other, "open BACK GATE", kOk, &answer)) << answer;
    const std::vector<SimCall> calls = ReadSimLog(simLog_);
    EXPECT_EQ(CountSimCalls(calls, "ProReleaseExclusivity"), 1u);
    EXPECT_EQ(CountSimCalls(calls, "ProDisconnect"), 1u);
    EXPECT_EQ(CountSimCalls(calls, "ProConnect"), 2u);
    const unsigned mine = ClientProcess::Second(answer);
    EXPECT_EQ(other.Call("begin " + std::to_string(mine) + ":3").substr(0, 2), kOk + " ");
}

TEST_F(ServiceTest, AServiceThatStopsAndComesBack) {
    ClientProcess client;
    ASSERT_TRUE(client.Start());
    const unsigned session = ClientProcess::Second(client.Call("open FRONT GATE"));
    EXPECT_EQ(service_.Stop(), 0);
    // The service's end closed the session as an unload would.
    EXPECT_EQ(Count("ProDisconnect"), 1u);
    EXPECT_EQ(Count("ProTermin"), 1u);
    const std::string unreachable = std::to_string(RC_NOT_INITIALISED);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Call("close " + std::to_string(session)), unreachable);
    EXPECT_EQ(client.Call("open FRONT GATE").substr(0, 6), unreachable + " ");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10))
        << "an unreachable service is told at once";
    ASSERT_TRUE(service_.Start(address_)) << service_.Error();
    EXPECT_EQ(client.Call("close " + std::to_string(session)), std::to_string(RC_NO_SUCH_NUMBER));
    EXPECT_EQ(client.Call("open FRONT GATE").substr(0, 2), kOk + " ");
}

// A gigabyte answer area and a 20-byte answer: the service holds no gigabyte
// for it while the exchange is out, touches none of it after, and the
// caller gets its 20 bytes. Read from the service's process itself.
TEST_F(ServiceTest, AGigabyteAnswerAreaCostsTheServiceOnlyItsAnswer) {
    std::filesystem::remove(release_);
    OrmixLibrary library;
    ASSERT_TRUE(library.Load()) << library.Error();
    uint16_t session = 0, exclusivity = 0;
    uint8_t lad = 0;
    ASSERT_EQ(library.OuvrirSession("LARGE", "GATE", &session, &lad), RC_OK);
    const std::string list = std::to_string(session) + ":3";
    ASSERT_EQ(library.DebutExclusivite(list.c_str(), nullptr, nullptr, &exclusivity), RC_OK);
    constexpr uint32_t kCapacity = uint32_t(1) << 30;
    const size_t pages = kCapacity / ormix::sandbox::PageSize();
    uint8_t *answer = static_cast<uint8_t *>(ormix::sandbox::MapPages(pages));
    ASSERT_NE(answer, nullptr);
    const uint64_t heldBefore = platform::ProcessHeldBytes(service_.Process());
    const uint64_t peakBefore = platform::ProcessPeakResidentBytes(service_.Process());

    uint8_t command[20];
    for (uint8_t i = 0; i < sizeof command; ++i) command[i] = uint8_t(0xC0 + i);
    const uint32_t commandLength = sizeof command;
    uint32_t answerLength = kCapacity;
    uint16_t code = 0xFFFF;
    std::thread exchange([&] {
        code = library.Echange(session, 0, command, &commandLength, answer, &answerLength);
    });
    // The exchange waits in the protocol library, its mirror of the area made.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t heldDuring = platform::ProcessHeldBytes(service_.Process());
    std::ofstream(release_.string()) << "go";
    exchange.join();
    const uint64_t peakAfter = platform::ProcessPeakResidentBytes(service_.Process());

    EXPECT_EQ(code, RC_OK);
    EXPECT_EQ(answerLength, sizeof command);
    EXPECT_EQ(std::memcmp(answer, command, sizeof command), 0);
    EXPECT_EQ(answer[sizeof command], 0);
    constexpr uint64_t kBound = uint64_t(64) << 20;
    if (heldBefore != 0) {
        EXPECT_LT(heldDuring, heldBefore + kBound) << "held during the exchange";
    }
    if (peakBefore != 0) {
        EXPECT_LT(peakAfter, peakBefore + kBound) << "touched by the exchange";
    }
    ormix::sandbox::UnmapPages(answer, pages);
    EXPECT_EQ(library.FinExclusivite(exclusivity), RC_OK);
    uint16_t held = 0;
    EXPECT_EQ(library.FermerSession(session, &held), RC_OK);
}

TEST_F(ServiceTest, CheckSaysWhetherTheServiceAnswers) {
    auto serviceLine = [] {
        for (const std::string &line : RunBuiltProgram("ormix", {"check"}).OutLines())
            if (line.rfind("service ", 0) == 0) return line;
        return std::string("(no service line)");
    };
    EXPECT_EQ(serviceLine(), "service             " + address_ + " (ORMIX_SERVICE): answers");
    service_.Stop();
    EXPECT_EQ(serviceLine(),
              "service             " + address_ +
                  " (ORMIX_SERVICE): does not answer (calls get RC_NOT_INITIALISED)");
}

// Speaks the handshake itself, as an end of another protocol version would.
TEST_F(ServiceTest, EndsOfOtherProtocolVersionsRefuseEachOther) {
    // A client of another version: the service refuses it and names its own.
    intptr_t connection = platform::ConnectTo(address_.c_str());
    ASSERT_NE(connection, platform::kNoConnection);
    const wire::FrameHeader frame = {wire::kFrameMagic, uint16_t(wire::Kind::kHello), 0,
                                     sizeof(wire::Hello)};
    const wire::Hello hello = {wire::kProtocolVersion + 1, 0, 0, 1};
    const platform::Piece pieces[] = {{&frame, sizeof frame}, {&hello, sizeof hello}};
    ASSERT_TRUE(platform::SendPieces(connection, pieces, 2));
    wire::FrameHeader answer;
    wire::Refused refused;
    ASSERT_TRUE(platform::ReceiveExactly(connection, &answer, sizeof answer));
    ASSERT_EQ(answer.kind, uint16_t(wire::Kind::kRefused));
    ASSERT_TRUE(platform::ReceiveExactly(connection, &refused, sizeof refused));
    EXPECT_EQ(refused.reason, uint16_t(wire::Refusal::kVersion));
    EXPECT_EQ(refused.version, wire::kProtocolVersion);
    platform::CloseConnection(connection);

    // A service of another version: the library refuses it.
    service_.Stop();
    char reason[256];
    intptr_t listener = platform::ListenAt(address_.c_str(), nullptr, reason, sizeof reason);
    ASSERT_NE(listener, platform::kNoConnection) << reason;
    std::thread other([&] {
        intptr_t client = platform::AcceptConnection(listener);
        wire::FrameHeader heard;
        wire::Hello said;
        if (platform::ReceiveExactly(client, &heard, sizeof heard) &&
            platform::ReceiveExactly(client, &said, sizeof said)) {
            const wire::FrameHeader reply = {wire::kFrameMagic, uint16_t(wire::Kind::kRefused), 0,
                                             sizeof(wire::Refused)};
            const wire::Refused no = {wire::kProtocolVersion + 1, uint16_t(wire::Refusal::kVersion),
                                      0};
            const platform::Piece back[] = {{&reply, sizeof reply}, {&no, sizeof no}};
            platform::SendPieces(client, back, 2);
        }
        platform::CloseConnection(client);
    });
    OrmixLibrary ormix;
    ASSERT_TRUE(ormix.Load());
    uint16_t session = 0;
    uint8_t lad = 0;
    EXPECT_EQ(ormix.OuvrirSession("FRONT", "GATE", &session, &lad), RC_BAD_VERSION);
    other.join();
    platform::StopListening(listener, address_.c_str());
    platform::CloseConnection(listener);
}

// Faults under several clients: a protocol library that crashes the
// service, clients killed at any point of their calls, sixteen clients at
// once. Channels: GATE (2/3), SIDE (2/4, exchanges of 2 ms), BOOM (2/5,
// whose exchange crashes the process) and EAST, WEST (2/6, 2/7).
class ServiceFaultTest : public ::testing::Test {
   protected:
    void SetUp() override {
        simLog_ = installation_.Root().path() / "sim.log";
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        ASSERT_TRUE(installation_.WriteIni(
            ProtocolIni({{2, "3", 7, "GATE"},
                         {2, "4", 7, "SIDE"},
                         {2, "5", 7, "BOOM"},
                         {2, "6", 7, "EAST"},
                         {2, "7", 7, "WEST"}},
                        {{7, SimLibraryFileName()}},
                        "[SIM7]\nLogFile=" + simLog_.string() +
                            "\nExchangeDelayMs.2.4=2\nExchangeCrashes.2.5=1\n")));
        address_ = ServiceProcess::NewAddress();
        platform::SetEnvironmentValue("ORMIX_SERVICE", address_.c_str());
        ASSERT_TRUE(service_.Start(address_)) << service_.Error();
    }

    // Calls of `entryPoint` the protocol library received for port `port`.
    size_t CountOn(const std::vector<SimCall> &calls, const char *entryPoint, unsigned port) {
        size_t count = 0;
        for (const SimCall &call : calls)
            if (call.entryPoint == entryPoint && call.Number("port") == port) ++count;
        return count;
    }

    // True when every connection and exclusivity the protocol library was
    // given on `port` was given back, as closing and releasing would.
    bool Balanced(unsigned port) {
        const std::vector<SimCall> calls = ReadSimLog(simLog_);
        return CountOn(calls, "ProConnect", port) == CountOn(calls, "ProDisconnect", port) &&
               CountOn(calls, "ProSetExclusivity", port) ==
                   CountOn(calls, "ProReleaseExclusivity", port);
    }

    Installation installation_;
    std::filesystem::path simLog_;
    std::string address_;
    ServiceProcess service_;
};

TEST_F(ServiceFaultTest, ACrashInAProtocolLibraryEndsTheServiceNotItsClients) {
    ClientProcess a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const unsigned gate = ClientProcess::Second(a.Call("open FRONT GATE"));
    const unsigned side = ClientProcess::Second(b.Call("open BACK SIDE"));
    ASSERT_EQ(b.Call("begin " + std::to_string(side) + ":3").substr(0, 2), kOk + " ");
    ASSERT_EQ(b.Call("exchange " + std::to_string(side)), kOk);
    const unsigned boom = ClientProcess::Second(a.Call("open FRONT BOOM"));
    ASSERT_EQ(a.Call("begin " + std::to_string(boom) + ":3").substr(0, 2), kOk + " ");

    // The exchange crashes the service under the call; the caller is told
    // the service is unreachable, and so is the other client.
    const std::string unreachable = std::to_string(RC_NOT_INITIALISED);
    EXPECT_EQ(a.Call("exchange " + std::to_string(boom)), unreachable);
    EXPECT_NE(service_.WaitForEnd(30000), 0) << "a crash is an abnormal end";
    ASSERT_FALSE(service_.Running());
    EXPECT_EQ(b.Call("exchange " + std::to_string(side)), unreachable);
    EXPECT_EQ(a.Call("close " + std::to_string(gate)), unreachable);
    EXPECT_EQ(CountOn(ReadSimLog(simLog_), "ProExchange", 5), 1u);

    // A supervisor starts it again (over the socket file the crash left):
    // old numbers are unknown, new sessions work.
    ASSERT_TRUE(service_.Start(address_)) << service_.Error();
    const std::string unknown = std::to_string(RC_NO_SUCH_NUMBER);
    EXPECT_EQ(a.Call("close " + std::to_string(gate)), unknown);
    EXPECT_EQ(b.Call("exchange " + std::to_string(side)), unknown);
    EXPECT_EQ(b.Call("hold BACK SIDE 1"), kOk);
    EXPECT_EQ(a.Call("open FRONT GATE").substr(0, 2), kOk + " ");
}

// A client killed before, during or after its calls: once its connection is
// gone the service's session tree shows nothing of it, and the protocol
// library was given back all it gave (ProReleaseExclusivity, ProDisconnect).
TEST_F(ServiceFaultTest, ClientsKilledAtAnyPointLeaveNoTrace) {
    ClientProcess observer;
    ASSERT_TRUE(observer.Start());
    const unsigned watch = ClientProcess::Second(observer.Call("open WATCH GATE"));
    const std::string watching = kOk + " WATCH:" + std::to_string(watch);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 12000);  // microseconds
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            ClientProcess victim;
            ASSERT_TRUE(victim.Start());
            const std::string name = "V" + std::to_string(round);
            ASSERT_EQ(victim.Call("open " + name + " GATE").substr(0, 2), kOk + " ");
            // Every third victim dies between calls; the others while they
            // open, take the LAD and make three exchanges of 2 ms each: the
            // kill falls inside a message, while the service runs a call, or
            // after the last answer.
            if (round % 3 != 0) {
                victim.Send("hold " + name + " SIDE 3");
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            }
            victim.Kill();
        }
        std::string seen;
        bool clean = false;
        for (int poll = 0; poll < 500 && !clean; ++poll) {
            seen = observer.Call("sessions " + std::to_string(watch));
            clean = seen == watching && Balanced(4);
            if (!clean) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(clean) << "session tree: " << seen;
    }
    // The last victim's LAD is free for the next client.
    EXPECT_EQ(observer.Call("hold WATCH SIDE 1"), kOk);
}

// Sixteen client processes at once on five channels, taking, exchanging,
// giving back and closing: every call ends in a code the calls allow, the
// protocol library gets back everything, and the service ends cleanly (a
// data race it saw under ThreadSanitizer fails its exit code).
TEST_F(ServiceFaultTest, SixteenClientsAtOnce) {
    const char *const lads[] = {"GATE", "SIDE", "EAST", "WEST"};
    std::vector<ClientProcess> clients(16);
    for (ClientProcess &client : clients) ASSERT_TRUE(client.Start());
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i].Send("cycle C" + std::to_string(i) + " " + lads[i % 4] + " 20");
    for (size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i].Answer(120000), kOk) << "client " << i;
    for (unsigned port : {3u, 4u, 6u, 7u}) EXPECT_TRUE(Balanced(port)) << "port " << port;
    EXPECT_EQ(service_.Stop(), 0);
}

// ormix status against two client processes: who they are, what each
// holds, and the channel's exchanges counted as they happen.
TEST_F(ServiceTest, StatusShowsTheClientsTheirHoldingsAndTheExchanges) {
    ClientProcess a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const unsigned sessionA = ClientProcess::Second(a.Call("open FRONT GATE"));
    const unsigned sessionB = ClientProcess::Second(b.Call("open BACK GATE"));
    const std::string taken = a.Call("begin " + std::to_string(sessionA) + ":3");
    ASSERT_EQ(taken.substr(0, 2), kOk + " ");
    const unsigned exclusivity = ClientProcess::Second(taken);
    ASSERT_EQ(a.Call("exchange " + std::to_string(sessionA)), kOk);
    ASSERT_EQ(a.Call("exchange " + std::to_string(sessionA)), kOk);
    // Refused on the LAD the other holds: counted, and counted as failed.
    ASSERT_EQ(b.Call("exchange " + std::to_string(sessionB)),
              std::to_string(RC_EXCLUSIVITY_MISMATCH));

    const ProgramRun json = RunBuiltProgram("ormix", {"status", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    JsonValue status;
    ASSERT_TRUE(ParseJson(json.out, &status)) << json.out;
    EXPECT_TRUE(status["served"].boolean);
    EXPECT_EQ(status["address"].text, address_);
    EXPECT_EQ(status["initialisation"]["code"].number, RC_OK);
    ASSERT_EQ(status["clients"].items.size(), 2u) << json.out;
    const JsonValue &first = status["clients"][0], &second = status["clients"][1];
    EXPECT_EQ(uint64_t(first["process"].number), a.Number());
    EXPECT_EQ(uint64_t(second["process"].number), b.Number());
    ASSERT_EQ(first["sessions"].items.size(), 1u);
    EXPECT_EQ(first["sessions"][0]["number"].number, sessionA);
    EXPECT_EQ(first["sessions"][0]["application"].text, "FRONT");
    EXPECT_EQ(first["sessions"][0]["resource"].text, "GATE");
    EXPECT_EQ(first["sessions"][0]["channel"].number, 1);
    EXPECT_EQ(first["sessions"][0]["exclusivity"].number, exclusivity);
    ASSERT_EQ(first["exclusivities"].items.size(), 1u);
    EXPECT_EQ(first["exclusivities"][0].number, exclusivity);
    ASSERT_EQ(second["sessions"].items.size(), 1u);
    EXPECT_EQ(second["sessions"][0]["exclusivity"].number, 0);
    EXPECT_TRUE(second["exclusivities"].items.empty());
#ifndef _WIN32
    // The system names the peer: the user running the tests, the program.
    EXPECT_EQ(first["user"].number, double(getuid()));
    EXPECT_EQ(first["program"].text.rfind("ormix_service", 0), 0u) << json.out;
#endif
    ASSERT_EQ(status["channels"].items.size(), 1u);
    const JsonValue &channel = status["channels"][0];
    EXPECT_EQ(channel["index"].text, "3");
    EXPECT_EQ(channel["protocol"].number, 7);
    EXPECT_TRUE(channel["usable"].boolean);
    EXPECT_EQ(channel["sessions"].number, 2);
    EXPECT_EQ(channel["exchanges"].number, 3);
    EXPECT_EQ(channel["failed"].number, 1);
    EXPECT_GT(channel["p50Ns"].number, 0);
    EXPECT_GE(channel["p99Ns"].number, channel["p50Ns"].number);

    // The count rises with the next exchange; the text says it too.
    ASSERT_EQ(a.Call("exchange " + std::to_string(sessionA)), kOk);
    const ProgramRun text = RunBuiltProgram("ormix", {"status"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("2 clients"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("client 1: process " + std::to_string(a.Number())), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("session " + std::to_string(sessionA) +
                            ": \"FRONT\" on \"GATE\", channel 1, exclusivity " +
                            std::to_string(exclusivity)),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("exchanges 4 (1 failed)"), std::string::npos) << text.out;

    // A client gone is gone from the picture, its holdings with it.
    a.Kill();
    for (int round = 0; round < 200; ++round) {
        const ProgramRun after = RunBuiltProgram("ormix", {"status", "--json"});
        ASSERT_TRUE(ParseJson(after.out, &status)) << after.out;
        if (status["clients"].items.size() == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(status["clients"].items.size(), 1u);
    EXPECT_EQ(uint64_t(status["clients"][0]["process"].number), b.Number());
    EXPECT_EQ(status["channels"][0]["sessions"].number, 1);
}

TEST_F(ServiceTest, StatusWithoutAServiceSaysWhy) {
    // In-process: nothing to ask, and the way to look instead.
    platform::UnsetEnvironmentValue("ORMIX_SERVICE");
    const ProgramRun local = RunBuiltProgram("ormix", {"status"});
    const ProgramRun localJson = RunBuiltProgram("ormix", {"status", "--json"});
    platform::SetEnvironmentValue("ORMIX_SERVICE", address_.c_str());
    EXPECT_EQ(local.exitCode, 0) << local.err;
    EXPECT_NE(local.out.find("runs in-process"), std::string::npos) << local.out;
    EXPECT_NE(local.out.find("ormix trace"), std::string::npos) << local.out;
    JsonValue document;
    ASSERT_TRUE(ParseJson(localJson.out, &document)) << localJson.out;
    EXPECT_FALSE(document["served"].boolean);

    // A service that is not there: told at once, exit status 1.
    service_.Stop();
    const ProgramRun gone = RunBuiltProgram("ormix", {"status"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.err.find("no service answers at " + address_), std::string::npos) << gone.err;
}

#ifdef __linux__
// The service's CPU time, user and system, in clock ticks (fields 14 and
// 15 of /proc/PID/stat, after the program name in parentheses).
long CpuTicks(uint64_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    return user + system;
}

// Nothing in the service polls: with clients connected and nothing asked,
// its CPU time does not move over a second.
TEST_F(ServiceTest, AnIdleServiceUsesNoProcessorTime) {
    ClientProcess client;
    ASSERT_TRUE(client.Start());
    ASSERT_EQ(client.Call("open FRONT GATE").substr(0, 2), kOk + " ");
    const long before = CpuTicks(service_.Number());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = CpuTicks(service_.Number());
    EXPECT_LE(after - before, 2) << "clock ticks of CPU time in an idle second";
}
#endif

// The status query is checked like every frame: another version is refused
// with the service's own, a query of the wrong length only ends its
// connection.
TEST_F(ServiceTest, StatusQueriesOfAnotherShapeAreRefused) {
    struct Case {
        uint32_t version;
        uint64_t length;
        bool refused;  // else: the connection ends without an answer
    };
    for (const Case &c : {Case{wire::kProtocolVersion + 1, sizeof(wire::StatusQuery), true},
                          Case{wire::kProtocolVersion, sizeof(wire::StatusQuery) + 1, false},
                          Case{wire::kProtocolVersion, 1u << 30, false}}) {
        intptr_t connection = platform::ConnectTo(address_.c_str());
        ASSERT_NE(connection, platform::kNoConnection);
        const wire::FrameHeader frame = {wire::kFrameMagic, uint16_t(wire::Kind::kStatusQuery), 0,
                                         c.length};
        const wire::StatusQuery query = {c.version, 0};
        const uint8_t extra = 0;
        const platform::Piece pieces[] = {
            {&frame, sizeof frame}, {&query, sizeof query}, {&extra, c.length > sizeof query}};
        ASSERT_TRUE(platform::SendPieces(connection, pieces, 3));
        wire::FrameHeader answer;
        const bool answered = platform::ReceiveExactly(connection, &answer, sizeof answer);
        EXPECT_EQ(answered, c.refused);
        if (answered) {
            wire::Refused refused;
            EXPECT_EQ(answer.kind, uint16_t(wire::Kind::kRefused));
            ASSERT_TRUE(platform::ReceiveExactly(connection, &refused, sizeof refused));
            EXPECT_EQ(refused.version, wire::kProtocolVersion);
        }
        platform::CloseConnection(connection);
    }
    const ProgramRun still = RunBuiltProgram("ormix", {"status", "--json"});
    EXPECT_EQ(still.exitCode, 0) << still.err;
}

}  // namespace
}  // namespace ormix_test
