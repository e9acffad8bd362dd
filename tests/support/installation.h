// A temporary installation the manager finds when it is loaded afterwards:
//   D/corvalinden/ormix/ormix.ini   configuration (ALLUSERSPROFILE = D)
//   L/corvalinden/ormix/            protocol libraries (PROGRAMW6432 = L)
// Both D and L live in one temporary directory. The home-based fallback
// location (HOMEDRIVE, HOMEPATH, WINDIR) is pointed into it as well, so no
// file of the machine is ever read by mistake. The variables are set in the
// process environment when the installation is made; each test runs in its
// own process, so they are not restored.
#pragma once

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace ormix_test {

class Installation {
   public:
    // Directories only: no configuration file yet.
    Installation();
    // Directories and the configuration file with `iniText` as its bytes.
    explicit Installation(const std::string &iniText);

    // The build's output directory, where the tests, the manager library and
    // the simulated protocol library are (with a final separator).
    static std::filesystem::path BuildDirectory();

    const TempDir &Root() const { return root_; }
    std::filesystem::path ProfileDirectory() const;  // D
    std::filesystem::path ProgramDirectory() const;  // L
    std::filesystem::path IniPath() const;           // D/corvalinden/ormix/ormix.ini
    std::filesystem::path LibraryDirectory() const;  // L/corvalinden/ormix
    // Where the manager looks when IniPath() cannot be opened.
    std::filesystem::path FallbackIniPath() const;
    // The texts the manager composes for IniFilePath and LibraryDirectory
    // (the latter with its final separator).
    std::string IniPathText() const;
    std::string LibraryDirectoryText() const;

    bool WriteIni(const std::string &iniText) const;
    void RemoveIni() const;
    // Copies `builtName` from BuildDirectory() into LibraryDirectory() under
    // `installedName` (the same name when empty). False when it fails.
    bool InstallBuiltFile(const std::string &builtName,
                          const std::string &installedName = "") const;
    // Writes any file below LibraryDirectory().
    bool WriteLibraryFile(const std::string &name, const std::string &content) const;

   private:
    TempDir root_;
};

}  // namespace ormix_test
