/*
 * Lays out a throwaway installation below one temporary directory and points the process
 * environment at it, so that a manager loaded afterwards looks there for its configuration and
 * libraries. The paths are derived from that one directory on each call, which keeps the
 * environment values, the files written and the texts handed to assertions in agreement.
 */
#include "installation.h"

#include <system_error>

#include "file_bytes.h"
#include "platform/platform.h"
#include "test_platform.h"

namespace ormix_test {

namespace fs = std::filesystem;
namespace platform = ormix::platform;

namespace {

std::string WithSeparator(const fs::path &directory) {
    std::string text = directory.string();
    // Adds the separator only where it is missing: "L/ormix" and "L/ormix/" both come out as
    // "L/ormix/".
    if (text.empty() || text.back() != platform::PathSeparator()) text += platform::PathSeparator();
    return text;
}

}  // namespace

Installation::Installation() {
    std::error_code error;
    fs::create_directories(IniPath().parent_path(), error);
    fs::create_directories(LibraryDirectory(), error);
    platform::SetEnvironmentValue("ALLUSERSPROFILE", ProfileDirectory().string().c_str());
    platform::SetEnvironmentValue("PROGRAMW6432", ProgramDirectory().string().c_str());
    // HOMEDRIVE and HOMEPATH by convention join into one path. The temporary directory's path
    // already carries its drive, if it has one, so it goes whole into HOMEPATH and the drive stays
    // empty.
    platform::SetEnvironmentValue("HOMEDRIVE", "");
    platform::SetEnvironmentValue("HOMEPATH", root_.Child("home").string().c_str());
    platform::SetEnvironmentValue("WINDIR", "");
}

Installation::Installation(const std::string &iniText) : Installation() {
    WriteIni(iniText);
}

fs::path Installation::BuildDirectory() {
    char directory[1024];
    platform::ExecutableDirectory(directory, sizeof directory);
    return fs::path(directory);
}

fs::path Installation::ProfileDirectory() const {
    return root_.Child("profile");
}

fs::path Installation::ProgramDirectory() const {
    return root_.Child("programs");
}

fs::path Installation::IniPath() const {
    // IniPathText() hands this path out as text, so its separators have to be the platform's own;
    // a mixed spelling would name the same file but compare unequal.
    return (ProfileDirectory() / "corvalinden" / "ormix" / "ormix.ini").make_preferred();
}

fs::path Installation::LibraryDirectory() const {
    return (ProgramDirectory() / "corvalinden" / "ormix").make_preferred();
}

fs::path Installation::FallbackIniPath() const {
    return (root_.Child("home") / "ormix.ini").make_preferred();
}

std::string Installation::IniPathText() const {
    return IniPath().string();
}

std::string Installation::LibraryDirectoryText() const {
    return WithSeparator(LibraryDirectory());
}

bool Installation::WriteIni(const std::string &iniText) const {
    return WriteWholeFile(IniPath(), iniText);
}

void Installation::RemoveIni() const {
    std::error_code error;
    fs::remove(IniPath(), error);
}

bool Installation::InstallBuiltFile(const std::string &builtName,
                                    const std::string &installedName) const {
    std::error_code error;
    // An installed file of the same name is replaced, so a test can swap a library within one
    // installation. A missing source reports through the error code and gives false.
    fs::copy_file(BuildDirectory() / builtName,
                  LibraryDirectory() / (installedName.empty() ? builtName : installedName),
                  fs::copy_options::overwrite_existing, error);
    return !error;
}

bool Installation::WriteLibraryFile(const std::string &name, const std::string &content) const {
    return WriteWholeFile(LibraryDirectory() / name, content);
}

}  // namespace ormix_test
