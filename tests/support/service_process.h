// ormixd run by a test: started for the installation the environment names
// (an Installation made beforehand), at an address of its own, stopped when
// the test is done with it.
#pragma once

#include <string>
#include <vector>

#include "program.h"

namespace ormix_test {

// True in the run of the end-to-end suite in client mode (ORMIX_E2E_SERVICE=1):
// every library a test loads is then a client of a service of its own.
bool ClientModeRun();

class ServiceProcess {
   public:
    ServiceProcess() = default;
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // An address no other test uses: a socket path in the temporary
    // directory, or a pipe name on Windows.
    static std::string NewAddress();

    // Starts ormixd at `address` and waits for its ready line. False, with
    // what it printed in Error(), when it did not get ready.
    bool Start(const std::string &address, const std::vector<std::string> &arguments = {});
    // Stops it as an operator would and waits for its end; its exit code
    // (-1 when it was not running or did not end).
    int Stop();
    // Ends it at once, as a crash would.
    void Kill();
    // Waits for an end that comes of itself (a crash); its exit code, -1 for
    // an end by a signal or none within `timeoutMs`.
    int WaitForEnd(uint32_t timeoutMs);
    bool Running() const { return program_.process != -1; }
    // The service's process, for reading its memory (test_platform.h).
    intptr_t Process() const { return program_.process; }
    const std::string &Address() const { return address_; }
    // Its process number (0 when it is not running).
    uint64_t Number() const { return Running() ? program_.number : 0; }
    const std::string &Error() const { return error_; }

   private:
    ormix::platform::Program program_;
    std::string address_;
    std::string error_;
};

}  // namespace ormix_test
