// The simulated protocol library, loaded by path and called directly: its
// exports, its answers, its codes and delays, and the call log the other
// tests rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "ormix_protocol.h"
#include "platform/platform.h"
#include "sim_log.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace fs = std::filesystem;
using ormix::platform::FreeDynamicLibrary;
using ormix::platform::LoadDynamicLibrary;
using ormix::platform::ResolveSymbol;

// The full set of exports. The variant test checks each name for presence or absence, so a new
// entry point has to be added here to be covered.
const char *const kEntryPoints[] = {
    "ProInit",      "ProTermin",         "ProGetStatus",          "ProIdentify",
    "ProExchange",  "ProSetExclusivity", "ProReleaseExclusivity", "ProConnect",
    "ProDisconnect"};

// A loaded library with its entry points. A pointer is null where the library lacks the export,
// and none may be used after TearDown has freed the library.
struct Sim {
    void *library = nullptr;
    ProInitFn init = nullptr;
    ProTerminFn termin = nullptr;
    ProGetStatusFn getStatus = nullptr;
    ProIdentifyFn identify = nullptr;
    ProExchangeFn exchange = nullptr;
    ProSetExclusivityFn setExclusivity = nullptr;
    ProReleaseExclusivityFn releaseExclusivity = nullptr;
    ProConnectFn connect = nullptr;
    ProDisconnectFn disconnect = nullptr;
};

// Fn is deduced from the field passed in, so each symbol is cast to the type of its own field. A
// symbol that is not found leaves null there.
template <typename Fn>
void Resolve(void *library, const char *name, Fn *out) {
    *out = reinterpret_cast<Fn>(ResolveSymbol(library, name));
}

// Everything a test can observe of one ProExchange call, including the length exactly as the
// library left it.
struct Exchanged {
    uint16_t rc;
    std::vector<uint8_t> answer;  // the *answerLength bytes written
    uint32_t answerLength;
    bool guardIntact;  // nothing written past the capacity
};

// Calls ProExchange with a buffer of exactly the given capacity, followed by 16 guard bytes. Any
// write past the capacity changes a guard byte and is reported in the result instead of damaging
// other memory.
Exchanged Exchange(const Sim &sim, uint8_t type, uint8_t port, uint8_t pad,
                   const std::vector<uint8_t> &command, uint32_t capacity, uint16_t parameter = 0) {
    constexpr size_t kGuard = 16;
    std::vector<uint8_t> buffer(capacity + kGuard, 0xCC);
    // Goes in as the capacity and comes back as the length of the answer.
    uint32_t length = capacity;
    Exchanged result{};
    result.rc = sim.exchange(type, port, pad, parameter, command.data(),
                             static_cast<uint32_t>(command.size()), buffer.data(), &length);
    result.answerLength = length;
    // A library that reported more than the capacity would otherwise make the copy below take in
    // guard bytes or run past the buffer. The reported value itself is kept in answerLength.
    size_t kept = length <= capacity ? length : capacity;
    result.answer.assign(buffer.begin(), buffer.begin() + kept);
    result.guardIntact = true;
    for (size_t i = capacity; i < buffer.size(); ++i) result.guardIntact &= buffer[i] == 0xCC;
    return result;
}

// Takes int values so that the tables can list plain literals without a cast for each byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// Loads libraries by path and calls them directly, with no core in between. Log, INI files and
// copies live in a temporary directory, and whatever Load opened is closed again in TearDown.
class SimLibraryTest : public ::testing::Test {
   protected:
    void SetUp() override {
        log_ = dir_.Child("calls.log");
        ormix::platform::SetEnvironmentValue(kSimLogVariable, log_.string().c_str());
    }

    // Removes the variables under their plain names only. Those with a copy's stem attached must
    // be removed by the test that set them.
    void TearDown() override {
        for (void *library : loaded_) FreeDynamicLibrary(library);
        for (const char *name : {kSimLogVariable, kSimVersionVariable, kSimIdentifyRcVariable,
                                 kSimIdentifyDelayVariable}) {
            ormix::platform::UnsetEnvironmentValue(name);
        }
    }

    // Returns an empty Sim when loading fails, because a function with a result cannot use ASSERT.
    // The tests therefore check an entry point for null before calling it.
    Sim Load(const fs::path &path = SimLibraryPath()) {
        Sim sim;
        sim.library = LoadDynamicLibrary(path.string().c_str());
        EXPECT_NE(sim.library, nullptr) << path;
        if (sim.library == nullptr) return sim;
        // Recorded once per successful load, so that loads and frees balance.
        loaded_.push_back(sim.library);
        Resolve(sim.library, "ProInit", &sim.init);
        Resolve(sim.library, "ProTermin", &sim.termin);
        Resolve(sim.library, "ProGetStatus", &sim.getStatus);
        Resolve(sim.library, "ProIdentify", &sim.identify);
        Resolve(sim.library, "ProExchange", &sim.exchange);
        Resolve(sim.library, "ProSetExclusivity", &sim.setExclusivity);
        Resolve(sim.library, "ProReleaseExclusivity", &sim.releaseExclusivity);
        Resolve(sim.library, "ProConnect", &sim.connect);
        Resolve(sim.library, "ProDisconnect", &sim.disconnect);
        return sim;
    }

    // A copy of the built library under another file name, as the manager
    // would load one per protocol number.
    fs::path Copy(const std::string &stem) {
        // Loading one file twice gives the same instance, with one protocol number for both.
        // Separate files give separate instances, each with its own state. The platform's
        // extension is taken over from the built file.
        fs::path built = SimLibraryPath();
        fs::path copy = dir_.Child(stem + built.extension().string());
        fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    // Returns the path in the form ProInit takes. Two calls with the default name write the same
    // file, so the later text replaces the earlier.
    std::string WriteIni(const std::string &text, const std::string &name = "ormix.ini") {
        fs::path path = dir_.Child(name);
        EXPECT_TRUE(WriteWholeFile(path, text));
        return path.string();
    }

    std::vector<SimCall> Calls() const { return ReadSimLog(log_); }

    TempDir dir_;
    fs::path log_;
    // One handle per successful Load, freed in TearDown.
    std::vector<void *> loaded_;
};

// Checks both directions: the variant lacks precisely the named export and still has all the
// others. The test has no fixture, so each library is freed inside the loop.
TEST(SimVariants, ExportExactlyTheirEntryPoints) {
    struct Case {
        SimVariant variant;
        const char *missing;  // null: none
    };
    for (const Case &c :
         {Case{SimVariant::kFull, nullptr}, Case{SimVariant::kNoGetStatus, "ProGetStatus"},
          Case{SimVariant::kNoIdentify, "ProIdentify"}}) {
        fs::path path = SimLibraryPath(c.variant);
        void *library = LoadDynamicLibrary(path.string().c_str());
        ASSERT_NE(library, nullptr) << path;
        for (const char *name : kEntryPoints) {
            bool expected = c.missing == nullptr || std::strcmp(name, c.missing) != 0;
            // Comparing presence with the expectation also catches an export that should be
            // missing but is there.
            EXPECT_EQ(ResolveSymbol(library, name) != nullptr, expected) << path << " " << name;
        }
        FreeDynamicLibrary(library);
    }
}

// Without a configured answer the library returns the command itself, cut to the capacity. The
// reported length is that of the bytes written, so three bytes into a capacity of 2 give the
// length 2 and code 0.
TEST_F(SimLibraryTest, EchoesTheCommandWithinTheAnswerCapacity) {
    Sim sim = Load();
    ASSERT_NE(sim.exchange, nullptr);
    // The file has no section the library reads, so no answer is configured and every command is
    // echoed.
    ASSERT_EQ(sim.init(4, WriteIni("[Other]\nKey=1\n").c_str(), 0), 0);
    struct Case {
        std::vector<uint8_t> command;
        uint32_t capacity;
        std::vector<uint8_t> answer;
    };
    const Case cases[] = {
        {Bytes({0xA0, 0xB0, 0xC0}), 16, Bytes({0xA0, 0xB0, 0xC0})},
        {Bytes({0xA0, 0xB0, 0xC0}), 3, Bytes({0xA0, 0xB0, 0xC0})},
        {Bytes({0xA0, 0xB0, 0xC0}), 2, Bytes({0xA0, 0xB0})},  // cut at the capacity
        {Bytes({0x01}), 0, {}},
        {{}, 8, {}},  // an empty command gets an empty answer
    };
    for (const Case &c : cases) {
        Exchanged got = Exchange(sim, 1, 2, 3, c.command, c.capacity);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.answerLength, c.answer.size());
        EXPECT_EQ(got.answer, c.answer);
        EXPECT_TRUE(got.guardIntact);
    }

    // Every argument reaches the log.
    ClearSimLog(log_);
    // Each argument has a value of its own, so that swapped ones would show in the log. 300 and
    // 0xBEEF do not fit into one byte and would reveal a narrowing.
    Exchange(sim, 7, 63, 255, Bytes({0x00, 0x5A}), 300, 0xBEEF);
    std::vector<SimCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    const SimCall &call = calls[0];
    EXPECT_EQ(call.entryPoint, "ProExchange");
    EXPECT_EQ(call.protocol, 4);
    EXPECT_EQ(call.Number("type"), 7u) << call;
    EXPECT_EQ(call.Number("port"), 63u);
    EXPECT_EQ(call.Number("pad"), 255u);
    EXPECT_EQ(call.Number("parameter"), 0xBEEFu);
    // Buffers are logged as upper-case hex without separators, leading zeros kept.
    EXPECT_EQ(call.Text("command"), "005A");
    EXPECT_EQ(call.Number("length"), 2u);
    // The capacity as it was passed in. The length written back into the same variable is logged
    // separately, as "answered".
    EXPECT_EQ(call.Number("capacity"), 300u);
    EXPECT_EQ(call.Number("answered"), 2u);
    EXPECT_EQ(call.Rc(), 0u);
}

// An answer is found by the command in hex, and a key with type, port and PAD in front of the
// command wins over the general one. For A0 B0, reader 1.2.3 gets 6A 82 and reader 1.2.4 gets 90
// 00.
TEST_F(SimLibraryTest, AnswersConfiguredPerCommandAndReader) {
    Sim sim = Load();
    ASSERT_NE(sim.exchange, nullptr);
    // The lines vary the spelling on purpose: blanks between bytes, lower-case keys and digits,
    // and quotes around a value must all be accepted.
    std::string ini = WriteIni(
        "[SIM]\n"
        "Answer.A0B0 = 90 00\n"
        "Answer.1.2.3.A0B0=6A82\n"
        "answer.c1=dead\n"
        "AnswerRc.C1=0x6F00\n"
        "Answer.0102=\"0A0B0C0D\"\n"
        "Answer.EE=XYZ\n");
    ASSERT_EQ(sim.init(1, ini.c_str(), 0), 0);
    struct Case {
        uint8_t pad;
        std::vector<uint8_t> command;
        uint32_t capacity;
        uint16_t rc;
        std::vector<uint8_t> answer;
    };
    const Case cases[] = {
        {3, Bytes({0xA0, 0xB0}), 16, 0, Bytes({0x6A, 0x82})},       // this reader's own answer
        {4, Bytes({0xA0, 0xB0}), 16, 0, Bytes({0x90, 0x00})},       // every other reader's
        {3, Bytes({0xC1}), 16, 0x6F00, Bytes({0xDE, 0xAD})},        // a code of its own
        {3, Bytes({0x01, 0x02}), 3, 0, Bytes({0x0A, 0x0B, 0x0C})},  // cut at the capacity
        {3, Bytes({0x77}), 16, 0, Bytes({0x77})},                   // not configured: echo
        {3, Bytes({0xEE}), 16, kSimBadSetting, {}},                 // an answer that is no hex
    };
    for (const Case &c : cases) {
        // Type 1 and port 2 are fixed, so the PAD alone decides whether the key for 1.2.3 applies.
        Exchanged got = Exchange(sim, 1, 2, c.pad, c.command, c.capacity);
        EXPECT_EQ(got.rc, c.rc) << SimHex(c.command);
        EXPECT_EQ(got.answer, c.answer) << SimHex(c.command);
        // The length must be set even when the code is not 0: two bytes come with 0x6F00, and none
        // with kSimBadSetting.
        EXPECT_EQ(got.answerLength, c.answer.size()) << SimHex(c.command);
        EXPECT_TRUE(got.guardIntact);
    }
}

// Every entry point has a different code, so a setting read under the wrong name would be noticed.
// The same code must be returned and logged.
TEST_F(SimLibraryTest, ReturnsTheConfiguredCodeOfEachEntryPoint) {
    Sim sim = Load();
    ASSERT_NE(sim.getStatus, nullptr);
    // ProIdentify runs before ProInit has named an INI file, so its code comes from the
    // environment.
    ormix::platform::SetEnvironmentValue(kSimIdentifyRcVariable, "0x8108");
    // The section name is in lower case here and is found all the same.
    std::string ini = WriteIni(
        "[sim]\n"
        "InitRc=0x8101\n"
        "GetStatusRc=0x8102\n"
        "ExchangeRc=0x8103\n"
        "SetExclusivityRc=0x8104\n"
        "ReleaseExclusivityRc=0x8105\n"
        "ConnectRc=0x8106\n"
        "DisconnectRc=33031\n");  // 0x8107, in decimal
    uint8_t record[ORMIX_IDENTIFICATION_RECORD_SIZE];
    uint8_t characteristics[30] = {};
    struct Case {
        const char *entryPoint;
        std::function<uint16_t()> call;
        uint16_t rc;
    };
    // The order matters: ProInit has to come before the calls that read their codes from the file.
    // Its own failure code 0x8101 does not stop the settings from being used afterwards.
    const Case cases[] = {
        {"ProIdentify", [&] { return sim.identify(record); }, 0x8108},
        {"ProInit", [&] { return sim.init(2, ini.c_str(), 0); }, 0x8101},
        {"ProGetStatus", [&] { return sim.getStatus(); }, 0x8102},
        {"ProExchange", [&] { return Exchange(sim, 1, 1, 0, Bytes({1}), 4).rc; }, 0x8103},
        {"ProSetExclusivity", [&] { return sim.setExclusivity(1, 1, 0); }, 0x8104},
        {"ProReleaseExclusivity", [&] { return sim.releaseExclusivity(1, 1, 0); }, 0x8105},
        {"ProConnect", [&] { return sim.connect(1, 1, characteristics); }, 0x8106},
        {"ProDisconnect", [&] { return sim.disconnect(1, 1); }, 0x8107},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.entryPoint;
        std::vector<SimCall> calls = SimCallsOf(Calls(), c.entryPoint);
        // Each entry point is called once in this test, so one entry is right even though the log
        // is never cleared.
        ASSERT_EQ(calls.size(), 1u) << c.entryPoint;
        EXPECT_EQ(calls[0].Rc(), c.rc) << calls[0];
    }
}

// The protocol's own section is searched first and [SIM] only if nothing matches there; within a
// section the most specific key wins. Protocol 7 therefore gets 7 for connect 2.3 although [SIM]
// has a narrower 6. Its disconnect 2.4 matches nothing in [SIM7] and falls back to the 4 in [SIM].
TEST_F(SimLibraryTest, OwnSectionAndReaderAddressNarrowACode) {
    Sim sim = Load();
    ASSERT_NE(sim.connect, nullptr);
    std::string ini = WriteIni(
        "[SIM]\n"
        "ConnectRc=5\n"
        "ConnectRc.2.3=6\n"
        "ConnectRc=99\n"  // a repeated key: the first one counts
        "DisconnectRc=4\n"
        "SetExclusivityRc.2.3=10\n"
        "SetExclusivityRc.2.3.1=11\n"
        "[SIM7]\n"
        "ConnectRc=7\n"
        "DisconnectRc.2.3=9\n"
        "[SIM]\n"
        "DisconnectRc=98\n");  // a repeated section is not read
    uint8_t characteristics[30] = {};
    struct Case {
        uint16_t protocol;
        const char *what;
        std::function<uint16_t()> call;
        uint16_t rc;
    };
    // Without any matching key the code is 0, as for set 2.4.1, where only keys for port 3 exist,
    // and for release, which has none.
    const Case cases[] = {
        // Protocol 7: its own section first, whatever [SIM] narrows.
        {7, "connect 2.3", [&] { return sim.connect(2, 3, characteristics); }, 7},
        {7, "connect 1.1", [&] { return sim.connect(1, 1, characteristics); }, 7},
        {7, "disconnect 2.3", [&] { return sim.disconnect(2, 3); }, 9},
        {7, "disconnect 2.4", [&] { return sim.disconnect(2, 4); }, 4},
        // Protocol 8 has no section: [SIM] alone, most specific key first.
        {8, "connect 2.3", [&] { return sim.connect(2, 3, characteristics); }, 6},
        {8, "connect 3.2", [&] { return sim.connect(3, 2, characteristics); }, 5},
        {8, "set 2.3.1", [&] { return sim.setExclusivity(2, 3, 1); }, 11},
        {8, "set 2.3.2", [&] { return sim.setExclusivity(2, 3, 2); }, 10},
        {8, "set 2.4.1", [&] { return sim.setExclusivity(2, 4, 1); }, 0},
        {8, "release 2.3.1", [&] { return sim.releaseExclusivity(2, 3, 1); }, 0},
    };
    // 0 stands for no protocol initialised yet, so the first case does not call ProTermin.
    uint16_t current = 0;
    for (const Case &c : cases) {
        // The library serves one protocol number at a time. It is ended and initialised again only
        // when the table moves on to another number.
        if (c.protocol != current) {
            if (current != 0) sim.termin();
            ASSERT_EQ(sim.init(c.protocol, ini.c_str(), 0), 0);
            current = c.protocol;
        }
        EXPECT_EQ(c.call(), c.rc) << "protocol " << c.protocol << ", " << c.what;
    }
}

// The library reads its sections with the manager's rules of the file
// (ormix_protocol_ini.h): line ends, quotes, a key without '=', a text with
// a byte order mark.
TEST_F(SimLibraryTest, ReadsItsSectionsAsTheManagerReadsTheFile) {
    Sim sim = Load();
    ASSERT_NE(sim.connect, nullptr);
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[SIM]\r\nConnectRc=0x21\r\n")) utf16 += std::string{c, '\0'};
    struct Case {
        const char *what;
        std::string ini;
        uint16_t connectRc;
    };
    const Case cases[] = {
        {"line ends of a carriage return alone", "[SIM]\rDisconnectRc=1\rConnectRc=7\r", 7},
        {"single quotes", "[SIM]\nConnectRc=' 8 '\n", 8},
        {"a key without '=' hides a later one", "[SIM]\nConnectRc\nConnectRc=9\n", 0},
        {"a text in UTF-16", utf16, 0x21},
    };
    uint8_t characteristics[30] = {};
    for (const Case &c : cases) {
        ASSERT_EQ(sim.init(1, WriteIni(c.ini).c_str(), 0), 0) << c.what;
        EXPECT_EQ(sim.connect(1, 1, characteristics), c.connectRc) << c.what;
        sim.termin();
    }
}

// A wrong setting is reported as kSimBadSetting when it is needed, and a missing buffer as
// kSimBadArgument, instead of being ignored or used.
TEST_F(SimLibraryTest, RefusesSettingsItCannotUnderstandAndMissingBuffers) {
    Sim sim = Load();
    ASSERT_NE(sim.init, nullptr);
    // Settings read by ProInit itself, or when a call needs them.
    struct Case {
        const char *what;
        std::string ini;
        // Two codes per case, because a value that is no number goes unnoticed by ProInit and
        // fails only in the call that needs it.
        uint16_t initRc;
        uint16_t connectRc;
    };
    // A line that is too long makes ProInit fail if it is in a section the library reads, yet
    // ConnectRc=3 after it still takes effect. The same length under [Canal1] does no harm.
    const Case cases[] = {
        {"no file", "", 0, 0},
        {"a code that is no number", "[SIM]\nConnectRc=none\n", 0, kSimBadSetting},
        {"a delay that is no number", "[SIM]\nConnectDelayMs=soon\n", 0, kSimBadSetting},
        {"a line too long to read",
         "[SIM]\nAnswer.01=" + std::string(20000, '0') + "\nConnectRc=3\n", kSimBadSetting, 3},
        {"a long line elsewhere",
         "[Canal1]\nX=" + std::string(20000, 'x') + "\n[SIM]\nConnectRc=3\n", 0, 3},
    };
    uint8_t characteristics[30] = {};
    for (const Case &c : cases) {
        // An empty text selects a path that is never written: a missing file is no error and
        // simply means that nothing is configured.
        std::string path = c.ini.empty() ? dir_.Child("absent.ini").string() : WriteIni(c.ini);
        EXPECT_EQ(sim.init(1, path.c_str(), 0), c.initRc) << c.what;
        EXPECT_EQ(sim.connect(1, 1, characteristics), c.connectRc) << c.what;
        // Ends the protocol after each case, so the next ProInit starts afresh with its own file.
        sim.termin();
    }

    // Starts from an empty section, so the codes below can only come from the argument checks.
    ASSERT_EQ(sim.init(1, WriteIni("[SIM]\n").c_str(), 0), 0);
    uint8_t command[2] = {1, 2};
    uint8_t answer[4];
    uint32_t capacity = sizeof answer;
    EXPECT_EQ(sim.exchange(1, 1, 0, 0, command, 2, answer, nullptr), kSimBadArgument);
    // The command is null while its length says 2.
    EXPECT_EQ(sim.exchange(1, 1, 0, 0, nullptr, 2, answer, &capacity), kSimBadArgument);
    // Set again because the parameter is also an output, and the call before may have changed it.
    capacity = sizeof answer;
    EXPECT_EQ(sim.exchange(1, 1, 0, 0, command, 2, nullptr, &capacity), kSimBadArgument);
    EXPECT_EQ(sim.connect(1, 1, nullptr), kSimBadArgument);
    EXPECT_EQ(sim.identify(nullptr), kSimBadArgument);
}

// The delay is configured for reader 1.1.1 alone. If the library held a lock while it waits, the
// quick call would return only after the slow one and find slowDone set.
TEST_F(SimLibraryTest, WaitsOutADelayWithoutHoldingUpOtherCalls) {
    Sim sim = Load();
    ASSERT_NE(sim.exchange, nullptr);
    constexpr int kDelay = 1000;
    ASSERT_EQ(
        sim.init(1,
                 WriteIni("[SIM]\nExchangeDelayMs.1.1.1=" + std::to_string(kDelay) + "\n").c_str(),
                 0),
        0);
    // Atomic because the main thread reads it while the slow thread may still be running. slowTook
    // needs no such protection, since it is read only after the join.
    std::atomic<bool> slowDone{false};
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration slowTook{};
    std::thread slow([&] {
        Exchange(sim, 1, 1, 1, Bytes({0x11}), 4);
        slowTook = std::chrono::steady_clock::now() - start;
        slowDone = true;
    });
    // Once the slow call is inside the library, another reader answers at once.
    ASSERT_TRUE(WaitForSimCalls(log_, "ProExchange", 1));
    // Differs from the slow call in the PAD only, 2 instead of 1, so the narrowed delay does not
    // apply to it.
    Exchanged quick = Exchange(sim, 1, 1, 2, Bytes({0x22}), 4);
    EXPECT_FALSE(slowDone.load());
    EXPECT_EQ(quick.answer, Bytes({0x22}));
    slow.join();
    // Sleeping never ends early; a little slack for the clock's granularity.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(slowTook).count(), kDelay - 20);
    // The slow call comes first in the log because its line is written before the wait begins.
    // WaitForSimCalls relies on the same order.
    std::vector<SimCall> calls = SimCallsOf(Calls(), "ProExchange");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Number("delay"), static_cast<uint64_t>(kDelay));
    EXPECT_EQ(calls[1].Number("delay"), 0u);
}

// A variable with the stem attached wins over the plain one: simB answers 0207 and code 17, simA
// the general 0412 and code 0.
TEST_F(SimLibraryTest, IdentifyTakesItsSettingsFromTheEnvironment) {
    // Two copies: the variable with a copy's stem applies to it alone.
    ormix::platform::SetEnvironmentValue(kSimVersionVariable, "0412");
    ormix::platform::SetEnvironmentValue((std::string(kSimVersionVariable) + "_simB").c_str(),
                                         "0207");
    ormix::platform::SetEnvironmentValue((std::string(kSimIdentifyRcVariable) + "_simB").c_str(),
                                         "17");
    // The stems must match the variable names above, since the library takes its own from its file
    // name.
    Sim a = Load(Copy("simA"));
    Sim b = Load(Copy("simB"));
    ASSERT_NE(a.identify, nullptr);
    ASSERT_NE(b.identify, nullptr);

    // Four bytes longer than the record, so that a write past its end lands in the filler and can
    // be seen.
    uint8_t record[ORMIX_IDENTIFICATION_RECORD_SIZE + 4];
    std::memset(record, 0xEE, sizeof record);
    EXPECT_EQ(a.identify(record), 0);
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(record) + ORMIX_IDENTIFICATION_VERSION_OFFSET, 4),
        "0412");
    EXPECT_EQ(record[ORMIX_IDENTIFICATION_RECORD_SIZE], 0xEE);  // exactly 112 bytes written
    // A failing identification still fills the record.
    EXPECT_EQ(b.identify(record), 17);
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(record) + ORMIX_IDENTIFICATION_VERSION_OFFSET, 4),
        "0207");
    // TearDown removes the plain names only; left in place, these would reach later tests in the
    // same process.
    ormix::platform::UnsetEnvironmentValue((std::string(kSimVersionVariable) + "_simB").c_str());
    ormix::platform::UnsetEnvironmentValue((std::string(kSimIdentifyRcVariable) + "_simB").c_str());

    std::vector<SimCall> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Identification comes before ProInit, so there is no protocol number yet and only the file
    // name tells the copies apart.
    EXPECT_EQ(calls[0].protocol, kNoProtocol);
    EXPECT_EQ(calls[0].library, "simA" + SimLibraryPath().extension().string());
    EXPECT_EQ(calls[0].Text("version"), "0412");
    EXPECT_EQ(calls[1].library, "simB" + SimLibraryPath().extension().string());
    EXPECT_EQ(calls[1].Text("version"), "0207");
    EXPECT_EQ(calls[1].Rc(), 17u);

    // A short version is padded with '0'; no variable gives 0300.
    ormix::platform::SetEnvironmentValue(kSimVersionVariable, "5");
    // The same loaded copy sees the new value, so the variable is read on each call and not once
    // at loading. The zeros are added on the right: "5" becomes "5000".
    EXPECT_EQ(a.identify(record), 0);
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(record) + ORMIX_IDENTIFICATION_VERSION_OFFSET, 4),
        "5000");
    ormix::platform::UnsetEnvironmentValue(kSimVersionVariable);
    EXPECT_EQ(a.identify(record), 0);
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(record) + ORMIX_IDENTIFICATION_VERSION_OFFSET, 4),
        "0300");
}

// Two copies share one log until ProInit of protocol 5 redirects its own entries. The shared log
// must then hold all calls of protThree but only the ProIdentify of protFive.
TEST_F(SimLibraryTest, LogTellsCopiesAndProtocolsApart) {
    Sim three = Load(Copy("protThree"));
    Sim five = Load(Copy("protFive"));
    ASSERT_NE(three.init, nullptr);
    ASSERT_NE(five.init, nullptr);
    // A path with a blank survives the log; protocol 5 logs elsewhere once
    // its settings say so.
    fs::path ownLog = dir_.Child("five.log");
    // The setting is in [SIM5], so protocol 3 reads the same file and stays with the shared log.
    std::string ini = WriteIni("[SIM5]\nLogFile=" + ownLog.string() + "\n", "my conf/ormix.ini");
    uint8_t record[ORMIX_IDENTIFICATION_RECORD_SIZE];
    uint8_t characteristics[30] = {'A', 'B', 'C'};

    ASSERT_EQ(three.identify(record), 0);
    ASSERT_EQ(five.identify(record), 0);
    ASSERT_EQ(three.init(3, ini.c_str(), 0), 0);
    // The new log applies from this call on: ProInit itself is already written to the redirected
    // file.
    ASSERT_EQ(five.init(5, ini.c_str(), 0), 0);
    EXPECT_EQ(three.connect(2, 9, characteristics), 0);
    EXPECT_EQ(five.disconnect(1, 1), 0);
    EXPECT_EQ(three.setExclusivity(2, 9, 4), 0);
    EXPECT_EQ(three.releaseExclusivity(2, 9, 4), 0);
    EXPECT_EQ(three.getStatus(), 0);
    three.termin();
    EXPECT_EQ(three.disconnect(2, 9), 0);  // after ProTermin: no protocol any more

    // Nine entries in the order of the calls. ProInit and ProDisconnect of protocol 5 are absent,
    // and the last entry is the call made after ProTermin.
    std::vector<SimCall> calls = Calls();
    EXPECT_EQ(SimCallNames(calls),
              (std::vector<std::string>{"ProIdentify", "ProIdentify", "ProInit", "ProConnect",
                                        "ProSetExclusivity", "ProReleaseExclusivity",
                                        "ProGetStatus", "ProTermin", "ProDisconnect"}));
    EXPECT_EQ(CountSimCalls(calls, "ProIdentify", kNoProtocol), 2u);
    std::string suffix = SimLibraryPath().extension().string();
    // Both ProIdentify entries lack a protocol number; the library's file name shows that the
    // second is protFive's.
    EXPECT_EQ(calls[1].library, "protFive" + suffix);
    std::vector<SimCall> inits = SimCallsOf(calls, "ProInit", 3);
    ASSERT_EQ(inits.size(), 1u);
    // The path has to come back unchanged, blank included, although blanks could be taken for the
    // end of a field.
    EXPECT_EQ(inits[0].Text("ini"), ini) << inits[0];
    EXPECT_EQ(inits[0].Number("reserved"), 0u);
    EXPECT_EQ(inits[0].library, "protThree" + suffix);
    std::vector<SimCall> connects = SimCallsOf(calls, "ProConnect", 3);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].Number("type"), 2u);
    EXPECT_EQ(connects[0].Number("port"), 9u);
    std::vector<uint8_t> expected(characteristics, characteristics + 30);
    EXPECT_EQ(connects[0].Bytes("characteristics"), expected);
    // at() throws if the filter finds nothing, so an empty result fails the test instead of being
    // read out of bounds.
    EXPECT_EQ(SimCallsOf(calls, "ProSetExclusivity", 3).at(0).Number("pad"), 4u);
    EXPECT_EQ(SimCallsOf(calls, "ProDisconnect").at(0).protocol, kNoProtocol);

    // Exactly two entries, both of protocol 5: nothing from protThree may end up here.
    std::vector<SimCall> fiveCalls = ReadSimLog(ownLog);
    EXPECT_EQ(SimCallNames(fiveCalls, 5), (std::vector<std::string>{"ProInit", "ProDisconnect"}));
    EXPECT_EQ(fiveCalls.size(), 2u);
}

// The two copies have separate state, so a lock inside one library could not keep the other from
// writing into the middle of its line. Each command repeats its thread number, which makes a torn
// or mixed line recognisable.
TEST_F(SimLibraryTest, ConcurrentCallsLogOneWholeLineEach) {
    // Two copies sharing one log, four threads on each.
    Sim copies[2] = {Load(Copy("simSix")), Load(Copy("simSeven"))};
    std::string ini = WriteIni("[SIM]\n");
    for (int c = 0; c < 2; ++c) {
        ASSERT_NE(copies[c].exchange, nullptr);
        // simSix becomes protocol 6 and simSeven protocol 7; the check of the log further down
        // depends on this.
        ASSERT_EQ(copies[c].init(static_cast<uint16_t>(6 + c), ini.c_str(), 0), 0);
    }
    // Removes the two ProInit entries, so that only exchanges are counted.
    ClearSimLog(log_);
    constexpr int kThreads = 8, kCalls = 200;
    std::vector<std::thread> threads;
    // Counted in an atomic and checked after the join, so the threads themselves make no test
    // assertions.
    std::atomic<int> wrongAnswers{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Even thread numbers use the first copy and odd ones the second, four threads each.
            const Sim &sim = copies[t % 2];
            for (int i = 0; i < kCalls; ++i) {
                // The lengths run from 1 to 40 and start over, so lines of different length
                // compete for the file. All stay below the capacity of 64, and the echo must equal
                // the command.
                std::vector<uint8_t> command(1 + i % 40, static_cast<uint8_t>(t));
                Exchanged got = Exchange(sim, 1, static_cast<uint8_t>(t), 0, command, 64);
                if (got.rc != 0 || got.answer != command) ++wrongAnswers;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrongAnswers.load(), 0);

    std::vector<SimCall> calls = Calls();
    // 8 threads with 200 calls each make 1600 entries; a lost or doubled line changes the total.
    ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads * kCalls));
    std::vector<int> perThread(kThreads, 0);
    for (const SimCall &call : calls) {
        ASSERT_EQ(call.entryPoint, "ProExchange") << call;
        // The thread number was passed as the port, so every entry can be traced back to its
        // thread.
        uint64_t port = call.Number("port");
        // Must hold before the port is used as an index into perThread.
        ASSERT_LT(port, static_cast<uint64_t>(kThreads)) << call;
        // Thread 5, for example, has an odd number, used simSeven and must appear under protocol
        // 7.
        ASSERT_EQ(call.protocol, 6 + static_cast<int>(port % 2)) << call;
        std::vector<uint8_t> command = call.Bytes("command");
        ASSERT_EQ(command.size(), call.Number("length")) << call;
        for (uint8_t byte : command) ASSERT_EQ(byte, port) << call;
        ++perThread[port];
    }
    // The total alone could hide a line lost by one thread and doubled by another, so each thread
    // must have exactly its 200.
    for (int count : perThread) EXPECT_EQ(count, kCalls);
}

}  // namespace
}  // namespace ormix_test
