// The installation the session and exclusivity tests share, and a view of
// the manager's state read back through usDump.
//
// Configuration tree, in its walk order (the last section added comes
// first in each chain):
//   channel Index 3 (Tcanal 3, protocol 8, no library: unavailable)
//     PAD 1: LAD 5 "L31"
//   channel Index 2 (Tcanal 1, protocol 7)
//     PAD 0: LAD 4 "L02"
//   channel Index 1 (Tcanal 1, protocol 7)
//     PAD 2: LAD 3 "L21"
//     PAD 1: LAD 2 "L12"
//            LAD 1 "L11", aliases "A11" and "ALIAS8CH"
// Protocol 7 is served by the simulated library, which logs every call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "sim_log.h"

namespace ormix_test {

// Index of the channel that carries each LAD name.
inline std::string ChannelOfName(const std::string &name) {
    if (name == "L31") return "3";
    if (name == "L02") return "2";
    return "1";
}

// What usDump shows of both trees.
struct ManagerState {
    std::map<std::string, uint16_t> sessionCount;        // by channel Index
    std::map<std::string, uint16_t> channelExclusivity;  // by channel Index
    std::map<std::string, uint16_t> padExclusivity;      // "Index/PAD"
    std::map<int, uint16_t> ladExclusivity;              // by LAD number
    std::map<std::string, uint16_t> applicationExclusivity;
    std::map<uint16_t, uint16_t> sessionExclusivity;  // by session number
    std::map<uint16_t, std::string> sessionResource;

    // Open sessions per channel, counted from the session records.
    std::map<std::string, uint16_t> OpenSessionsPerChannel() const {
        std::map<std::string, uint16_t> open;
        for (const auto &session : sessionResource) ++open[ChannelOfName(session.second)];
        return open;
    }
    // Every exclusivity mark of both trees that is not 0.
    std::vector<std::string> Marks() const {
        std::vector<std::string> marks;
        auto add = [&marks](const std::string &what, uint16_t value) {
            if (value != 0) marks.push_back(what + "=" + std::to_string(value));
        };
        for (const auto &e : channelExclusivity) add("channel " + e.first, e.second);
        for (const auto &e : padExclusivity) add("PAD " + e.first, e.second);
        for (const auto &e : ladExclusivity) add("LAD " + std::to_string(e.first), e.second);
        for (const auto &e : applicationExclusivity) add("application " + e.first, e.second);
        for (const auto &e : sessionExclusivity)
            add("session " + std::to_string(e.first), e.second);
        return marks;
    }
};

inline uint16_t U16At(const uint8_t *record, size_t offset) {
    return uint16_t(record[offset] | (record[offset + 1] << 8));
}

inline std::string TextAt(const uint8_t *record, size_t offset, size_t size) {
    return std::string(reinterpret_cast<const char *>(record + offset),
                       strnlen(reinterpret_cast<const char *>(record + offset), size));
}

class ClientTest : public ::testing::Test {
   protected:
    static constexpr const char *kCrlf = "\r\n";

    // Writes the configuration (with `simSettings` added to the simulated
    // library's section and `traceSettings` to [TRACE]), installs the
    // simulated library and loads the manager. The first exported call then
    // initialises it.
    void Start(const std::string &simSettings = "", const std::string &traceSettings = "") {
        std::string ini;
        auto line = [&ini](const std::string &text) { ini += text + kCrlf; };
        line("[CONFIG]");
        line("PropagErrABMAT=0");
        line("NbCanaux=3");
        line("[Canal1]");
        line("Tcanal=1");
        line("Index=1");
        line("Protocole=7");
        line("NbPAD=2");
        line("[Canal1.PAD1]");
        line("PAD=1");
        line("NbLAD=2");
        line("[Canal1.PAD1.LAD1]");
        line("LAD=1");
        line("NomLAD=L11");
        line("NbAlias=2");
        line("NomAlias1=A11");
        line("NomAlias2=ALIAS8CH");
        line("[Canal1.PAD1.LAD2]");
        line("LAD=2");
        line("NomLAD=L12");
        line("[Canal1.PAD2]");
        line("PAD=2");
        line("NbLAD=1");
        line("[Canal1.PAD2.LAD1]");
        line("LAD=3");
        line("NomLAD=L21");
        line("[Canal2]");
        line("Tcanal=1");
        line("Index=2");
        line("Protocole=7");
        line("NbPAD=1");
        line("[Canal2.PAD1]");
        line("PAD=0");
        line("NbLAD=1");
        line("[Canal2.PAD1.LAD1]");
        line("LAD=4");
        line("NomLAD=L02");
        line("[Canal3]");
        line("Tcanal=3");
        line("Index=3");
        line("Protocole=8");
        line("NbPAD=1");
        line("[Canal3.PAD1]");
        line("PAD=1");
        line("NbLAD=1");
        line("[Canal3.PAD1.LAD1]");
        line("LAD=5");
        line("NomLAD=L31");
        line("[Protocole7]");
        line("NomLib=" + SimLibraryFileName());
        line("[Protocole8]");
        line("NomLib=absent" + SimLibraryFileName());
        line("[TRACE]");
        line("FreqEnreg=0");
        ini += traceSettings;
        line("[SIM]");
        line("LogFile=" + LogPath().string());
        ini += simSettings;
        ASSERT_TRUE(installation_.WriteIni(ini));
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
    }

    std::filesystem::path LogPath() const { return installation_.Root().Child("sim.log"); }
    std::vector<SimCall> Calls(const std::string &entryPoint) const {
        return SimCallsOf(ReadSimLog(LogPath()), entryPoint);
    }

    // Opens a session that must open; 0 when it did not.
    uint16_t Open(const char *application, const char *resource) {
        uint16_t number = 0;
        uint8_t lad = 0;
        uint16_t rc = ormix_.OuvrirSession(application, resource, &number, &lad);
        EXPECT_EQ(rc, RC_OK) << application << " on " << resource;
        return rc == RC_OK ? number : 0;
    }

    uint16_t Close(uint16_t session) {
        uint16_t held = 0xFFFF;
        return ormix_.FermerSession(session, &held);
    }

    // Takes an exclusivity that must be given; 0 when it was not.
    uint16_t Take(const std::string &list) {
        uint16_t number = 0;
        char application[17], resource[9];
        uint16_t rc = ormix_.DebutExclusivite(list.c_str(), application, resource, &number);
        EXPECT_EQ(rc, RC_OK) << list;
        return rc == RC_OK ? number : 0;
    }

    static std::string Item(uint16_t session, int level) {
        return std::to_string(session) + ":" + std::to_string(level);
    }

    // Both trees, walked with usDump on behalf of an open session.
    ManagerState State(uint16_t session) {
        ManagerState state;
        uint8_t record[256];
        std::string channel;
        for (uint16_t tree : {uint16_t(2), uint16_t(1)}) {
            uint16_t position = 1;
            while (position != 0) {
                uint16_t length = sizeof record;
                uint16_t rc = ormix_.usDump(tree, session, &position, &length, record);
                if (rc != RC_OK) {
                    ADD_FAILURE() << "usDump tree " << tree << " gave " << rc;
                    return state;
                }
                switch (length) {
                    case ORMIX_CHANNEL_RECORD_SIZE:
                        channel = TextAt(record, 1, 40);
                        state.sessionCount[channel] = U16At(record, 49);
                        state.channelExclusivity[channel] = U16At(record, 45);
                        break;
                    case ORMIX_PAD_RECORD_SIZE:
                        state.padExclusivity[channel + "/" + std::to_string(record[0])] =
                            U16At(record, 1);
                        break;
                    case ORMIX_LAD_RECORD_SIZE:
                        state.ladExclusivity[record[0]] = U16At(record, 1);
                        break;
                    case ORMIX_APPLICATION_RECORD_SIZE:
                        state.applicationExclusivity[TextAt(record, 0, 17)] = U16At(record, 17);
                        break;
                    case ORMIX_SESSION_RECORD_SIZE:
                        state.sessionExclusivity[U16At(record, 0)] = U16At(record, 23);
                        state.sessionResource[U16At(record, 0)] = TextAt(record, 2, 9);
                        break;
                    default: break;
                }
            }
        }
        return state;
    }

    Installation installation_;
    OrmixLibrary ormix_;
};

}  // namespace ormix_test
