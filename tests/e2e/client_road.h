// A small reader installation served by the simulated protocol library, with
// the manager loaded on it, and short forms of the calls an application makes
// along the way (open, take, exchange, release, close, walk the records).
//
//   channel type 3, index "4"          port 4
//     PAD 0
//       LAD 5   D405
//   channel type 2, index "3"          port 3
//     PAD 2
//       LAD 1   L321
//     PAD 1
//       LAD 2   L312
//       LAD 1   A311 (alias 1), L311
//
// in the order in which the manager walks it (the INI file lists each level
// the other way round).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installation.h"
#include "ormix.h"
#include "ormix_library.h"
#include "sim_log.h"

namespace ormix_test {
namespace road {

constexpr uint16_t kProtocol = 7;

// `simSettings` goes into the simulated library's own section.
inline std::string RoadIni(const std::filesystem::path &logFile, const std::string &simSettings) {
    return "[CONFIG]\n"
           "PropagErrABMAT=0\n"
           "NbCanaux=2\n"
           "[Protocole7]\n"
           "NomLib=" +
           SimLibraryFileName() +
           "\n"
           "[Canal1]\n"
           "Tcanal=2\nIndex=3\nProtocole=7\nNbPAD=2\nCaracteristiques=9600\n"
           "[Canal1.PAD1]\nPAD=1\nNbLAD=2\n"
           "[Canal1.PAD1.LAD1]\nLAD=1\nNomLAD=L311\nNbAlias=1\nNomAlias1=A311\n"
           "[Canal1.PAD1.LAD2]\nLAD=2\nNomLAD=L312\n"
           "[Canal1.PAD2]\nPAD=2\nNbLAD=1\n"
           "[Canal1.PAD2.LAD1]\nLAD=1\nNomLAD=L321\n"
           "[Canal2]\n"
           "Tcanal=3\nIndex=4\nProtocole=7\nNbPAD=1\n"
           "[Canal2.PAD1]\nPAD=0\nNbLAD=1\n"
           "[Canal2.PAD1.LAD1]\nLAD=5\nNomLAD=D405\n"
           "[SIM7]\n"
           "LogFile=" +
           logFile.string() + "\n" + simSettings;
}

// One record handed out by usDump.
struct Record {
    std::vector<uint8_t> bytes;
    uint16_t U16(size_t offset) const {
        return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
    }
    std::string Text(size_t offset, size_t size) const {
        const char *start = reinterpret_cast<const char *>(bytes.data() + offset);
        return std::string(start, strnlen(start, size));
    }
    size_t size() const { return bytes.size(); }
};

class RoadTest : public ::testing::Test {
   protected:
    // The simulated library's settings for the test (before the manager loads).
    virtual std::string SimSettings() const { return ""; }

    void SetUp() override {
        ASSERT_TRUE(installation_.WriteIni(RoadIni(LogPath(), SimSettings())));
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
        ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
    }

    std::filesystem::path LogPath() const { return installation_.Root().Child("sim.log"); }
    std::vector<SimCall> Exchanges() const {
        return SimCallsOf(ReadSimLog(LogPath()), "ProExchange");
    }

    uint16_t Open(const char *application, const char *resource) {
        uint16_t session = 0;
        uint8_t lad = 0;
        uint16_t code = ormix_.OuvrirSession(application, resource, &session, &lad);
        EXPECT_EQ(code, RC_OK) << application << " on " << resource;
        return session;
    }
    // The exclusivity of one session at `level` (1 channel, 2 PAD, 3 LAD).
    uint16_t Take(uint16_t session, int level) {
        std::string list = std::to_string(session) + ":" + std::to_string(level);
        char application[17], resource[9];
        uint16_t number = 0;
        uint16_t code = ormix_.DebutExclusivite(list.c_str(), application, resource, &number);
        EXPECT_EQ(code, RC_OK) << list;
        return number;
    }
    void Release(uint16_t exclusivity) { EXPECT_EQ(ormix_.FinExclusivite(exclusivity), RC_OK); }
    void Close(uint16_t session) {
        uint16_t held = 0xFFFF;
        EXPECT_EQ(ormix_.FermerSession(session, &held), RC_OK) << session;
    }

    // An exchange of `command`; the answer comes back in `answer`.
    uint16_t Exchange(uint16_t session, const std::vector<uint8_t> &command,
                      std::vector<uint8_t> *answer = nullptr, uint16_t parameter = 0) {
        uint32_t commandLength = static_cast<uint32_t>(command.size());
        uint8_t buffer[256] = {};
        uint32_t answerLength = sizeof buffer;
        uint16_t code = ormix_.Echange(session, parameter, command.data(), &commandLength, buffer,
                                       &answerLength);
        if (answer != nullptr)
            answer->assign(buffer, buffer + (answerLength <= 256 ? answerLength : 0));
        return code;
    }

    // Every record of a tree, walked as an application walks it.
    std::vector<Record> Walk(uint16_t tree, uint16_t session) {
        std::vector<Record> records;
        uint16_t position = 1;
        while (position != 0 && records.size() < 1000) {
            uint8_t buffer[128];
            uint16_t length = sizeof buffer;
            uint16_t code = ormix_.usDump(tree, session, &position, &length, buffer);
            EXPECT_EQ(code, RC_OK) << "position " << position;
            if (code != RC_OK) break;
            records.push_back(Record{std::vector<uint8_t>(buffer, buffer + length)});
        }
        return records;
    }

    // The LAD record that carries `name`, from a walk of the configuration tree.
    Record LadOf(uint16_t session, const std::string &name) {
        std::vector<Record> records = Walk(2, session);
        Record lad;
        for (const Record &record : records) {
            if (record.size() == ORMIX_LAD_RECORD_SIZE) lad = record;
            if (record.size() == ORMIX_NAME_RECORD_SIZE && record.Text(2, 9) == name) return lad;
        }
        ADD_FAILURE() << "no LAD carries " << name;
        return Record{std::vector<uint8_t>(ORMIX_LAD_RECORD_SIZE, 0xEE)};
    }
    Record SessionRecordOf(uint16_t asker, uint16_t session) {
        for (const Record &record : Walk(1, asker))
            if (record.size() == ORMIX_SESSION_RECORD_SIZE && record.U16(0) == session)
                return record;
        ADD_FAILURE() << "no session " << session;
        return Record{std::vector<uint8_t>(ORMIX_SESSION_RECORD_SIZE, 0xEE)};
    }

    Installation installation_;
    OrmixLibrary ormix_;
};

}  // namespace road
}  // namespace ormix_test
