// Protocol libraries seen from an application: which libraries InitOrmix
// loads and initialises, the versions LireVersion reports, which channels end
// up usable, and what reaches the libraries until the manager is unloaded.
// The simulated protocol library records every call it receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "protocol_ini.h"
#include "sim_log.h"
#include "test_platform.h"

namespace ormix_test {
namespace {

namespace fs = std::filesystem;
namespace platform = ormix::platform;

// The file name of a copy of the simulated library: "p7" gives p7.so or
// p7.dll.
std::string Lib(const std::string &stem) {
    // Called with an empty stem too, where the result is the bare extension that
    // WhichLibraryIsLoaded needs for its length sums.
    return SimLibraryCopyName(stem);
}

// One decoded entry of the LireVersion table. Equality lets EXPECT_EQ compare whole vectors, so a
// test checks the order and number of entries as well as their contents.
struct Version {
    uint32_t protocol;
    std::string version;
    bool operator==(const Version &o) const {
        return protocol == o.protocol && version == o.version;
    }
};
// GoogleTest prints values through this operator, so a mismatch shows as 7:0300 rather than as raw
// bytes.
std::ostream &operator<<(std::ostream &out, const Version &v) {
    return out << v.protocol << ":" << v.version;
}

// GoogleTest builds a new fixture for each test, so installation, manager and log start afresh.
// The tests that loop over a table of cases create their own Installation and OrmixLibrary in each
// round and leave library_ unused.
class ProtocolInit : public ::testing::Test {
   protected:
    void SetUp() override {
        log_ = installation_.Root().Child("sim.log");
        // The environment belongs to the whole process and the last value set wins. It is set
        // here, before a test loads the manager, and a loop that reads a log of its own must set
        // it again.
        platform::SetEnvironmentValue(kSimLogVariable, log_.string().c_str());
    }

    // The name may hold a subdirectory, hence the creation of the parent directory. The ASSERT
    // leaves only this helper: after a failed copy the calling test goes on, already marked as
    // failed.
    void Install(const std::string &name, SimVariant variant = SimVariant::kFull) {
        fs::path target = installation_.LibraryDirectory() / name;
        fs::create_directories(target.parent_path());
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName(variant), name)) << name;
    }

    // Writes the configuration, loads the manager and initialises it.
    uint16_t Start(const std::string &ini, uint16_t channelType = 0, uint16_t port = 0) {
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be
        // used in a function returning uint16_t. For the same reason a failed load is recorded by
        // hand and answered with 0xFFFF.
        EXPECT_TRUE(installation_.WriteIni(ini));
        if (!library_.Load()) {
            ADD_FAILURE() << library_.Error();
            return 0xFFFF;
        }
        uint16_t propagErr = 0;
        return library_.InitOrmix(channelType, port, &propagErr);
    }

    // Reads the log anew at each call. A vector taken earlier does not grow, so a test asks again
    // after making further calls.
    std::vector<SimCall> Calls() const { return ReadSimLog(log_); }

    // The count goes in as the table's capacity in entries and comes back as the number filled. An
    // entry is a 4-byte protocol number, lowest byte first, then four version characters without a
    // terminator: 07 00 00 00 "0300" becomes {7, "0300"}.
    std::vector<Version> Versions() {
        uint8_t version[4];
        uint16_t count = 256;
        uint8_t table[256 * ORMIX_VERSION_ENTRY_SIZE];
        EXPECT_EQ(library_.LireVersion(version, &count, table), RC_OK);
        std::vector<Version> versions;
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t *e = table + i * ORMIX_VERSION_ENTRY_SIZE;
            // The top byte is widened to unsigned before the shift: as a promoted int, a value of
            // 0x80 or more would be shifted into the sign bit.
            uint32_t protocol = e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24;
            versions.push_back({protocol, std::string(reinterpret_cast<const char *>(e + 4), 4)});
        }
        return versions;
    }

    // Gives back the return code alone and drops the session number, so a session opened here is
    // not closed by the test and is still open when the manager is unloaded.
    uint16_t Open(const std::string &lad) {
        uint16_t session = 0;
        uint8_t ladNumber = 0;
        return library_.OuvrirSession("app", lad.c_str(), &session, &ladNumber);
    }

    // Members are destroyed in reverse order of declaration. This one has to stay above library_,
    // or the installation would end while the manager object still exists.
    Installation installation_;
    OrmixLibrary library_;  // unloaded before the installation goes
    fs::path log_;
};

TEST_F(ProtocolInit, TwoChannelsOfOneProtocolShareOneLoadAndOneProInit) {
    Install(Lib("p7"));
    // A channel is given as type, Index, protocol number and LAD name; a protocol as its number
    // and library name.
    std::string ini = ProtocolIni({{1, "1", 7, "LADA"}, {1, "2", 7, "LADB"}}, {{7, Lib("p7")}});
    ASSERT_EQ(Start(ini), RC_OK);

    std::vector<SimCall> calls = Calls();
    // The comparison covers the whole log, so it also shows that initialising connects no channel:
    // ProConnect appears only once sessions are opened below.
    EXPECT_EQ(SimCallNames(calls), (std::vector<std::string>{"ProIdentify", "ProInit"}));
    std::vector<SimCall> inits = SimCallsOf(calls, "ProInit");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].protocol, 7);
    EXPECT_EQ(inits[0].Text("ini"), installation_.IniPathText());
    EXPECT_EQ(inits[0].Number("reserved"), 0u);
    EXPECT_EQ(Versions(), (std::vector<Version>{{7, "0300"}}));

    // Both channels are usable, on their own ports.
    EXPECT_EQ(Open("LADA"), RC_OK);
    EXPECT_EQ(Open("LADB"), RC_OK);
    std::vector<SimCall> connects = SimCallsOf(Calls(), "ProConnect", 7);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].Number("port"), 1u);
    EXPECT_EQ(connects[1].Number("port"), 2u);
}

TEST_F(ProtocolInit, VersionsInTheOrderTheChannelsAreMet) {
    // The tree walks the channels from the last section to the first: E(40),
    // D(60), C(40 again), B(50), A(30).
    Install(Lib("p30"));
    Install(Lib("p40"));
    Install(Lib("p50"), SimVariant::kNoIdentify);
    Install(Lib("p60"));
    // These are set before Start because ProIdentify is called during the initialisation. The
    // variable name ends in the library's stem, so each copy can answer differently; no other test
    // in this file uses these stems.
    platform::SetEnvironmentValue("ORMIX_SIM_VERSION_p30", "0312");
    platform::SetEnvironmentValue("ORMIX_SIM_VERSION_p40", "0401");
    platform::SetEnvironmentValue("ORMIX_SIM_IDENTIFY_RC_p60", "5");
    std::string ini =
        ProtocolIni({{1, "1", 30, "A"},
                     {1, "2", 50, "B"},
                     {1, "3", 40, "C"},
                     {1, "4", 60, "D"},
                     {1, "5", 40, "E"}},
                    {{30, Lib("p30")}, {40, Lib("p40")}, {50, Lib("p50")}, {60, Lib("p60")}});
    ASSERT_EQ(Start(ini), RC_OK);

    // No entry for the library without ProIdentify nor for the failed one.
    EXPECT_EQ(Versions(), (std::vector<Version>{{40, "0401"}, {30, "0312"}}));
    std::vector<SimCall> identifies = SimCallsOf(Calls(), "ProIdentify");
    // Five channels give three calls: E and C share protocol 40, which is identified once, when E
    // is met, and p50 has no ProIdentify to call.
    ASSERT_EQ(identifies.size(), 3u);
    EXPECT_EQ(identifies[0].library, Lib("p40"));
    EXPECT_EQ(identifies[1].library, Lib("p60"));
    EXPECT_EQ(identifies[2].library, Lib("p30"));
    // Such libraries stay loaded and their channels usable; a library
    // without ProIdentify is refused when its protocol is initialised.
    for (const char *lad : {"A", "C", "D", "E"}) EXPECT_EQ(Open(lad), RC_OK) << lad;
    EXPECT_EQ(Open("B"), RC_NOT_INITIALISED);
}

TEST_F(ProtocolInit, WhichLibraryIsLoaded) {
    // Decides what the "64-bit name where only it exists" case expects: on x64 a missing
    // protW32.dll is replaced by protW64.dll, elsewhere it counts as a missing library.
    const bool x64 = platform::NativeArchitecture() == 9;
    const std::string sep(1, platform::PathSeparator());
    // Stand-ins for names that make the path exactly 259 and 260 characters
    // long in the case's own installation.
    const std::string longest = "<259>", tooLong = "<260>";
    // nomLib is what the configuration names and installed is what exists on disk; the cases play
    // one against the other. tcanal and index describe the single channel, while selectedType and
    // selectedPort are what InitOrmix is given.
    struct Case {
        const char *what;
        unsigned tcanal;
        const char *index;
        std::optional<std::string> nomLib;
        std::vector<std::string> installed;
        uint16_t selectedType, selectedPort;
        uint16_t expected;
        std::string loaded;  // library of the ProIdentify call; empty: none
    };
    // A missing library is an error only when the channel's port equals the selected one, whatever
    // the type. "A1" has no leading digits, so its port is 0 and matches selected port 0; "5" does
    // not, and gives RC_OK. The other refusals therefore select port 1, the channel's own: with
    // port 0 selected the missing library would be passed over.
    const Case cases[] = {
        {"configured name", 1, "1", Lib("p7"), {Lib("p7")}, 0, 0, RC_OK, Lib("p7")},
        {"no NomLib", 1, "1", std::nullopt, {Lib("p7")}, 0, 1, RC_NO_LIBRARY, ""},
        {"missing file on port 0", 1, "A1", Lib("p7"), {}, 0, 0, RC_NO_LIBRARY, ""},
        {"missing file, another port", 1, "5", Lib("p7"), {}, 0, 0, RC_OK, ""},
        {"missing file, selected port of another type",
         2,
         "1",
         Lib("p7"),
         {},
         1,
         1,
         RC_NO_LIBRARY,
         ""},
        {"W16", 1, "1", Lib("protW16"), {Lib("protW16")}, 0, 1, RC_NO_LIBRARY, ""},
        {"w16 in a directory",
         1,
         "1",
         "sub_w16" + sep + Lib("p7"),
         {"sub_w16" + sep + Lib("p7")},
         0,
         1,
         RC_NO_LIBRARY,
         ""},
        {"other spellings",
         1,
         "1",
         Lib("protV16_w1_6"),
         {Lib("protV16_w1_6")},
         0,
         1,
         RC_OK,
         Lib("protV16_w1_6")},
        {"64-bit name where only it exists",
         1,
         "1",
         "protW32.dll",
         {"protW64.dll"},
         0,
         1,
         x64 ? RC_OK : RC_NO_LIBRARY,
         x64 ? "protW64.dll" : ""},
        {"configured name first",
         1,
         "1",
         "protW32.dll",
         {"protW32.dll", "protW64.dll"},
         0,
         1,
         RC_OK,
         "protW32.dll"},
        {"path of 259 characters", 1, "1", longest, {longest}, 0, 1, RC_OK, longest},
        {"path of 260 characters", 1, "1", tooLong, {tooLong}, 0, 1, RC_NO_LIBRARY, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Installation installation;  // a fresh one per case
        // The temporary directory's length is known only at run time, so the names are padded to
        // fit. With a directory text of 40 characters and the extension ".so", 216 letters q give
        // 40 + 216 + 3 = 259, and 217 give 260.
        const size_t directoryLength = installation.LibraryDirectoryText().size();
        // With the extension: Windows appends ".dll" to a name without one.
        const std::string extension = Lib("");
        auto name = [&](const std::string &text) {
            if (text == longest)
                return std::string(259 - directoryLength - extension.size(), 'q') + extension;
            if (text == tooLong)
                return std::string(260 - directoryLength - extension.size(), 'q') + extension;
            return text;
        };
        fs::path log = installation.Root().Child("sim.log");
        // SetUp pointed the variable at the fixture's log; without this line the case's own log
        // would stay empty.
        platform::SetEnvironmentValue(kSimLogVariable, log.string().c_str());
        for (const std::string &installed : c.installed) {
            fs::create_directories(
                (installation.LibraryDirectory() / name(installed)).parent_path());
            ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName(), name(installed)));
        }
        std::vector<IniProtocol> protocols = {{7, c.nomLib}};
        // Without a NomLib the optional stays empty, which is the "no NomLib" case.
        if (c.nomLib) protocols[0].nomLib = name(*c.nomLib);
        ASSERT_TRUE(
            installation.WriteIni(ProtocolIni({{c.tcanal, c.index, 7, "LADA"}}, protocols)));
        OrmixLibrary library;
        ASSERT_TRUE(library.Load()) << library.Error();
        uint16_t propagErr = 0;
        EXPECT_EQ(library.InitOrmix(c.selectedType, c.selectedPort, &propagErr), c.expected);
        std::vector<SimCall> identifies = SimCallsOf(ReadSimLog(log), "ProIdentify");
        if (c.loaded.empty()) {
            // The message is evaluated only when the expectation fails, so identifies[0] is not
            // touched while the vector is empty.
            EXPECT_TRUE(identifies.empty()) << identifies[0];
        } else {
            ASSERT_EQ(identifies.size(), 1u);
            EXPECT_EQ(identifies[0].library, name(c.loaded));
        }
        library.Unload();
    }
}

TEST_F(ProtocolInit, ChannelWithoutLibraryOffAnySelectedPortIsLeftUnusable) {
    // Protocol 8 has no library; its channel is on port 5 and nothing is
    // selected, so initialisation succeeds with that channel unusable.
    Install(Lib("p7"));
    std::string ini = ProtocolIni({{1, "5", 8, "LADB", std::string("ABC")}, {1, "1", 7, "LADA"}},
                                  {{7, Lib("p7")}, {8, Lib("missing")}});
    ASSERT_EQ(Start(ini), RC_OK);
    EXPECT_EQ(Open("LADB"), RC_CHANNEL_UNAVAILABLE);
    EXPECT_EQ(Open("LADA"), RC_OK);
    // Counted over all protocols: the one call is protocol 7's, and protocol 8 got none.
    EXPECT_EQ(CountSimCalls(Calls(), "ProInit"), 1u);
}

TEST_F(ProtocolInit, LibraryLackingAnEntryPointIsRefused) {
    Install(Lib("p7"), SimVariant::kNoGetStatus);
    std::string ini = ProtocolIni({{1, "1", 7, "LADA"}}, {{7, Lib("p7")}});
    EXPECT_EQ(Start(ini), RC_MISSING_ENTRY_POINT);
    // Unloading comes before the log is read, so that a ProTermin made on the way out would show
    // up in the list.
    library_.Unload();
    // Loaded and identified, never initialised, so never terminated.
    EXPECT_EQ(SimCallNames(Calls()), (std::vector<std::string>{"ProIdentify"}));
}

TEST_F(ProtocolInit, SelectionOfTypeAndPort) {
    Install(Lib("p1"));
    Install(Lib("p2"));
    Install(Lib("p3"));
    // Each channel tests one part of the selection 2/3: A has the port but not the type, B the
    // type but not the port, and only C has both.
    std::string ini = ProtocolIni({{1, "3", 1, "A"}, {2, "4", 2, "B"}, {2, "3", 3, "C"}},
                                  {{1, Lib("p1")}, {2, Lib("p2")}, {3, Lib("p3")}});
    ASSERT_EQ(Start(ini, 2, 3), RC_OK);
    std::vector<SimCall> inits = SimCallsOf(Calls(), "ProInit");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].library, Lib("p3"));
    EXPECT_EQ(Open("A"), RC_CHANNEL_UNAVAILABLE);
    EXPECT_EQ(Open("B"), RC_CHANNEL_UNAVAILABLE);
    EXPECT_EQ(Open("C"), RC_OK);
}

TEST_F(ProtocolInit, PortNumberRange) {
    struct Case {
        const char *index;
        uint16_t expected;
    };
    // The port is the Index's decimal value in 16 bits: 300 is not 44.
    const Case cases[] = {{"1", RC_OK},           {"63", RC_OK},          {" 12abc", RC_OK},
                          {"0", RC_BAD_CHANNEL},  {"64", RC_BAD_CHANNEL}, {"300", RC_BAD_CHANNEL},
                          {"-1", RC_BAD_CHANNEL}, {"A", RC_BAD_CHANNEL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        Installation installation;
        // A log per case keeps the ProInit count at one; in a shared log the calls of earlier
        // cases would add up.
        fs::path log = installation.Root().Child("sim.log");
        platform::SetEnvironmentValue(kSimLogVariable, log.string().c_str());
        ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName(), Lib("p7")));
        ASSERT_TRUE(
            installation.WriteIni(ProtocolIni({{1, c.index, 7, "LADA"}}, {{7, Lib("p7")}})));
        OrmixLibrary library;
        ASSERT_TRUE(library.Load()) << library.Error();
        uint16_t propagErr = 0;
        EXPECT_EQ(library.InitOrmix(0, 0, &propagErr), c.expected);
        // The protocol is initialised on the way all the same.
        EXPECT_EQ(CountSimCalls(ReadSimLog(log), "ProInit"), 1u);
        library.Unload();
    }
}

TEST_F(ProtocolInit, TheLastChannelHandledDecides) {
    struct Case {
        std::vector<IniChannel> channels;
        uint16_t expected;
    };
    // Walked from the last section to the first.
    const Case cases[] = {
        {{{1, "1", 7, "A"}, {1, "2", 7, "B"}, {1, "64", 7, "C"}}, RC_OK},
        {{{1, "64", 7, "C"}, {1, "1", 7, "A"}, {1, "2", 7, "B"}}, RC_BAD_CHANNEL},
    };
    // With C first in the file it is handled last, and its port 64 sets the result. With C last in
    // the file it is handled first, and the successes of B and A replace its error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        Installation installation;
        ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName(), Lib("p7")));
        ASSERT_TRUE(installation.WriteIni(ProtocolIni(c.channels, {{7, Lib("p7")}})));
        OrmixLibrary library;
        ASSERT_TRUE(library.Load()) << library.Error();
        uint16_t propagErr = 0;
        ASSERT_EQ(library.InitOrmix(0, 0, &propagErr), c.expected);
        if (c.expected != RC_OK) continue;  // a failed initialisation answers every call so
        uint16_t session = 0;
        uint8_t lad = 0;
        EXPECT_EQ(library.OuvrirSession("app", "A", &session, &lad), RC_OK);
        EXPECT_EQ(library.OuvrirSession("app", "B", &session, &lad), RC_OK);
        // The overall RC_OK does not make the bad channel usable: its error was replaced as the
        // result, but the channel itself stays out.
        EXPECT_EQ(library.OuvrirSession("app", "C", &session, &lad), RC_CHANNEL_UNAVAILABLE);
        library.Unload();
    }
}

TEST_F(ProtocolInit, FailedProInit) {
    // Walked: A (protocol 7, whose ProInit fails) first, then B (protocol 8),
    // both of type 1 on port 1.
    struct Case {
        // In the 0/0 and 1/0 cases the walk goes on to B, whose success replaces 0x1234 as the
        // result. Only 1/1 names A's type and port exactly, so A's code is returned and protocol 8
        // is never reached.
        uint16_t selectedType, selectedPort;
        uint16_t expected;
        bool protocol8Initialised;
    };
    const Case cases[] = {
        {0, 0, RC_OK, true},
        // The failing channel is the selected one: the loop ends there.
        {1, 1, 0x1234, false},
        // Port 0 selects every port but is no match for port 1.
        {1, 0, RC_OK, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.selectedType << "/" << c.selectedPort);
        Installation installation;
        fs::path log = installation.Root().Child("sim.log");
        platform::SetEnvironmentValue(kSimLogVariable, log.string().c_str());
        ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName(), Lib("p7")));
        ASSERT_TRUE(installation.InstallBuiltFile(SimLibraryFileName(), Lib("p8")));
        // The [SIM7] section makes only protocol 7's ProInit fail, so protocol 8 shows whether the
        // walk went on.
        ASSERT_TRUE(installation.WriteIni(ProtocolIni({{1, "1", 8, "B"}, {1, "1", 7, "A"}},
                                                      {{7, Lib("p7")}, {8, Lib("p8")}},
                                                      "[SIM7]\nInitRc=0x1234\n")));
        OrmixLibrary library;
        ASSERT_TRUE(library.Load()) << library.Error();
        uint16_t propagErr = 0;
        EXPECT_EQ(library.InitOrmix(c.selectedType, c.selectedPort, &propagErr), c.expected);
        EXPECT_EQ(CountSimCalls(ReadSimLog(log), "ProInit", 8), c.protocol8Initialised ? 1u : 0u);
        if (c.expected == RC_OK) {
            // The channel of the failed protocol kept what loading gave it:
            // usable, but its library answers nothing.
            uint16_t session = 0;
            uint8_t lad = 0;
            EXPECT_EQ(library.OuvrirSession("app", "A", &session, &lad), RC_NOT_INITIALISED);
            // The refusal comes from the manager: no ProConnect reaches either library.
            EXPECT_EQ(CountSimCalls(ReadSimLog(log), "ProConnect"), 0u);
        }
        library.Unload();
    }
}

TEST_F(ProtocolInit, ProInitFailingOnTheLastChannelIsTheResult) {
    Install(Lib("p7"));
    std::string ini =
        ProtocolIni({{1, "1", 7, "LADA"}}, {{7, Lib("p7")}}, "[SIM]\nInitRc=0x1234\n");
    // Nothing is selected here, as in the 0/0 case of FailedProInit, but no later channel follows
    // to replace the code.
    EXPECT_EQ(Start(ini), 0x1234);
}

// The gate is given up around ProInit. LireVersion is answered meanwhile;
// a client call waits for the initialisation to end, then finds the
// protocol initialised and the channel ready.
TEST_F(ProtocolInit, ClientCallsWaitForTheInitialisationWhileProInitWaits) {
    Install(Lib("p7"));
    std::string ini =
        ProtocolIni({{1, "1", 7, "LADA"}}, {{7, Lib("p7")}}, "[SIM]\nInitDelayMs=1500\n");
    // Start is not used, since it would load and initialise on one thread. The manager has to be
    // loaded before the second thread calls into it.
    ASSERT_TRUE(installation_.WriteIni(ini));
    ASSERT_TRUE(library_.Load()) << library_.Error();

    // Atomic because it is read while the other thread may be writing it. initResult can be a
    // plain integer, as it is read only after the join.
    std::atomic<bool> initialised{false};
    uint16_t initResult = 0xFFFF;
    std::thread initialiser([&] {
        uint16_t propagErr = 0;
        initResult = library_.InitOrmix(0, 0, &propagErr);
        initialised = true;
    });
    // Once ProInit is in the log, the initialiser is inside its 1500 ms wait. The calls that
    // follow have to start within that time for the test to mean anything.
    ASSERT_TRUE(WaitForSimCalls(log_, "ProInit"));
    EXPECT_EQ(Versions(), (std::vector<Version>{{7, "0300"}}));
    EXPECT_FALSE(initialised.load()) << "LireVersion waited for the whole initialisation";
    EXPECT_EQ(Open("LADA"), RC_OK) << "the call did not wait for ProInit to come back";
    initialiser.join();
    EXPECT_EQ(initResult, RC_OK);
    EXPECT_EQ(CountSimCalls(Calls(), "ProConnect"), 1u);
}

TEST_F(ProtocolInit, UnloadDisconnectsChannelsWithSessionsAndTerminatesInitialisedProtocols) {
    Install(Lib("p7"));
    Install(Lib("p8"));
    Install(Lib("p9"));
    // Walked: D (9), C (8, ProInit fails), B (7), A (7).
    std::string ini =
        ProtocolIni({{1, "1", 7, "A"}, {1, "2", 7, "B"}, {1, "3", 8, "C"}, {1, "4", 9, "D"}},
                    {{7, Lib("p7")}, {8, Lib("p8")}, {9, Lib("p9")}}, "[SIM8]\nInitRc=0x0042\n");
    // C's failure does not show in the result, because B and A are handled after it and succeed.
    ASSERT_EQ(Start(ini), RC_OK);
    ASSERT_EQ(Open("A"), RC_OK);
    // Drops the calls made by the initialisation and by Open, so that what is counted below comes
    // from the unloading alone.
    ClearSimLog(log_);
    library_.Unload();

    std::vector<SimCall> calls = Calls();
    std::vector<SimCall> disconnects = SimCallsOf(calls, "ProDisconnect");
    // Only A, on port 1, had a session. B shares its protocol but was never opened, so it is not
    // disconnected.
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].protocol, 7);
    EXPECT_EQ(disconnects[0].Number("port"), 1u);
    EXPECT_EQ(CountSimCalls(calls, "ProTermin", 7), 1u);
    EXPECT_EQ(CountSimCalls(calls, "ProTermin", 9), 1u);
    // Protocol 7 is terminated once for its two channels, and 9 although it had no session. A
    // total of two leaves none for protocol 8, whose ProInit failed.
    EXPECT_EQ(CountSimCalls(calls, "ProTermin"), 2u);
    EXPECT_EQ(calls.front().entryPoint, "ProDisconnect");
    for (const char *stem : {"p7", "p8", "p9"}) {
        std::string path = (installation_.LibraryDirectory() / Lib(stem)).string();
        // p8 is included: a library whose ProInit failed is still released with the others.
        EXPECT_FALSE(platform::IsDynamicLibraryLoaded(path.c_str())) << stem;
    }
}

}  // namespace
}  // namespace ormix_test
