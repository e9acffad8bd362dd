/*
 * Runs one ormixd process per ServiceProcess object and gives each an address of its own. Start
 * launches the program beside the test executable and returns only once its ready line has come or
 * failed to come. Stop, Kill and WaitForEnd all finish in WaitForProgram, which marks the record
 * as not running once the end is seen; a process of -1 is the state they all check first.
 */
#include "service_process.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"
#include "test_platform.h"

namespace ormix_test {

namespace platform = ormix::platform;

// Only the first character decides, and the zeroed buffer reads as false when nothing is written
// to it.
bool ClientModeRun() {
    char value[8] = {};
    platform::EnvironmentValue("ORMIX_E2E_SERVICE", value, sizeof value);
    return value[0] == '1';
}

namespace {

// The directory of this process's sockets: its own, owner-only, as the
// service requires of a socket's directory; removed at the process's end.
const std::filesystem::path &SocketDirectory() {
    static const std::filesystem::path directory = [] {
        std::filesystem::path made = std::filesystem::temp_directory_path() /
                                     ("ormixd-" + std::to_string(platform::CurrentProcessNumber()));
        std::error_code ignored;
        // Process numbers are reused, so a directory of the same name may be left from an earlier
        // run.
        std::filesystem::remove_all(made, ignored);
        std::filesystem::create_directory(made, ignored);
        std::filesystem::permissions(made, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ignored);
        static const uint64_t owner = platform::CurrentProcessNumber();
        // A forked child that exits leaves its parent's directory alone.
        std::atexit([] {
            std::error_code ignored;
            if (platform::CurrentProcessNumber() == owner)
                std::filesystem::remove_all(SocketDirectory(), ignored);
        });
        return made;
    }();
    return directory;
}

}  // namespace

// The process number separates test processes and the atomic counter separates calls within one,
// even from several threads: process 42 gets ormixd-42-0, then ormixd-42-1.
std::string ServiceProcess::NewAddress() {
    static std::atomic<unsigned> next{0};
    const std::string name =
        "ormixd-" + std::to_string(platform::CurrentProcessNumber()) + "-" + std::to_string(next++);
    if (platform::PathSeparator() == '\\') return "\\\\.\\pipe\\" + name;
    return (SocketDirectory() / (name + ".sock")).string();
}

bool ServiceProcess::Start(const std::string &address, const std::vector<std::string> &arguments) {
    // An object can be started again; the old process must end first, because StartProgram
    // overwrites the record with its id and pipes.
    Stop();
    address_ = address;
    error_.clear();
    char directory[1024];
    platform::ExecutableDirectory(directory, sizeof directory);
    const std::string path =
        std::string(directory) + (platform::PathSeparator() == '\\' ? "ormixd.exe" : "ormixd");
    // The service goes when this process goes, however it ends.
    std::vector<const char *> argv = {"--address", address_.c_str(), "--stop-at-end-of-input"};
    for (const std::string &argument : arguments) argv.push_back(argument.c_str());
    if (!platform::StartProgram(path.c_str(), argv.data(), argv.size(), &program_)) {
        error_ = "cannot start " + path;
        return false;
    }
    char line[512];
    // The service initialises first (protocol libraries included), then
    // says it is ready.
    if (platform::ReadProgramLine(&program_, line, sizeof line, 60000) &&
        std::string(line) == "ormixd: ready at " + address_)
        return true;
    error_ = "ormixd did not get ready";
    // The process may still be running without being ready, so it is ended and collected here.
    Kill();
    return false;
}

int ServiceProcess::Stop() {
    if (program_.process == -1) return -1;
    platform::AskProgramToStop(&program_);
    int code = platform::WaitForProgram(&program_, 60000);
    // A code of -1 also stands for an end by a signal. Only a process field still set shows that
    // the wait ran out and the program must be killed.
    if (code == -1 && program_.process != -1) Kill();
    return code;
}

int ServiceProcess::WaitForEnd(uint32_t timeoutMs) {
    if (program_.process == -1) return -1;
    return platform::WaitForProgram(&program_, timeoutMs);
}

void ServiceProcess::Kill() {
    if (program_.process == -1) return;
    platform::KillProgram(&program_);
    // Waiting after the kill collects the child and closes its pipes.
    platform::WaitForProgram(&program_, 60000);
}

}  // namespace ormix_test
