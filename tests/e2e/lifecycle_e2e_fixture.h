// A one-channel installation on the simulated library, for the tests of
// initialisation, version reporting and the trace file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_bytes.h"
#include "installation.h"
#include "ormix_library.h"
#include "platform/platform.h"
#include "sim_log.h"

namespace ormix_test {

namespace platform = ormix::platform;

// Channel type 1, index "3", one PAD 0, one LAD 0 named LECT1, protocol 7.
// `config` and `extra` are added to the CONFIG section and after it.
inline std::string OneChannelIni(const std::string &config, const std::string &extra,
                                 const std::filesystem::path &log) {
    return "[CONFIG]\n" + config +
           "NbCanaux=1\n"
           "[Protocole7]\nNomLib=" +
           SimLibraryFileName() +
           "\n"
           "[Canal1]\nTcanal=1\nIndex=3\nProtocole=7\nNbPAD=1\n"
           "[Canal1.PAD1]\nPAD=0\nNbLAD=1\n"
           "[Canal1.PAD1.LAD1]\nLAD=0\nNomLAD=LECT1\n"
           "[SIM7]\nLogFile=" +
           log.string() + "\n" + extra;
}

class LifecycleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::filesystem::create_directories(WorkDirectory());
        ASSERT_TRUE(installation_.InstallBuiltFile(SimLibraryFileName()));
    }
    // Writes ormix.ini and loads the manager.
    void Start(const std::string &config, const std::string &extra = "") {
        ASSERT_TRUE(installation_.WriteIni(OneChannelIni(config, extra, LogPath())));
        ASSERT_TRUE(ormix_.Load()) << ormix_.Error();
    }
    std::filesystem::path WorkDirectory() const { return installation_.Root().path() / "work"; }
    // WorkDirectory() as DirExe wants it: with its final separator.
    std::string DirExeLine() const {
        return "[DIR]\nDirExe=" + WorkDirectory().string() + platform::PathSeparator() + "\n";
    }
    std::filesystem::path LogPath() const { return installation_.Root().path() / "sim.log"; }
    std::vector<SimCall> Calls() const { return ReadSimLog(LogPath()); }

    Installation installation_;
    OrmixLibrary ormix_;
};

}  // namespace ormix_test
