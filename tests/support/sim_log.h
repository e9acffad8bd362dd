// Reading the simulated protocol library's call log, and finding the built
// simulated libraries.
//
// The library appends one line per call it receives:
//   ProExchange protocol=7 lib=ormixsim.so type=2 port=3 pad=1 parameter=16 command=A0B0
//       length=2 capacity=256 answered=2 rc=0x0000 delay=0
// (one line in the file). ReadSimLog turns the file into SimCall entries:
//
//   auto calls = ReadSimLog(logPath);
//   EXPECT_EQ(SimCallNames(calls), (std::vector<std::string>{"ProIdentify", "ProInit"}));
//   auto connects = SimCallsOf(calls, "ProConnect", 7);
//   ASSERT_EQ(connects.size(), 1u);
//   EXPECT_EQ(connects[0].Number("port"), 3u);
//   EXPECT_EQ(connects[0].Bytes("characteristics").size(), 30u);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ormix_test {

// ------------------------------------------------------ the built libraries
enum class SimVariant {
    kFull,         // all nine entry points
    kNoGetStatus,  // lacks ProGetStatus
    kNoIdentify,   // lacks ProIdentify
};

// "ormixsim.so" on Linux, "ormixsim.dll" on Windows, and the variants'
// "ormixsim_nostatus..." and "ormixsim_noidentify...".
std::string SimLibraryFileName(SimVariant variant = SimVariant::kFull);
// The built file, in the directory of the running test program.
std::filesystem::path SimLibraryPath(SimVariant variant = SimVariant::kFull);
// The file name of a copy installed under another stem: "p7" gives p7.so
// or p7.dll.
std::string SimLibraryCopyName(const std::string &stem);

// ------------------------------------------------ settings the library reads
// Environment (read at every call that needs them; a variable with
// "_<stem>" appended, the stem being the library's file name up to its first
// '.', applies to that copy alone and comes first).
constexpr const char *kSimLogVariable = "ORMIX_SIM_LOG";
constexpr const char *kSimVersionVariable = "ORMIX_SIM_VERSION";
constexpr const char *kSimIdentifyRcVariable = "ORMIX_SIM_IDENTIFY_RC";
constexpr const char *kSimIdentifyDelayVariable = "ORMIX_SIM_IDENTIFY_DELAY_MS";

// The library's own codes.
constexpr uint16_t kSimBadArgument = 0x7E01;
constexpr uint16_t kSimBadSetting = 0x7E02;
// A call that reached the library after its static objects were destroyed.
constexpr uint16_t kSimFinalised = 0x7E03;

// ------------------------------------------------------------- the call log
constexpr int kNoProtocol = -1;   // the call came before ProInit ("protocol=-")
constexpr int kAnyProtocol = -2;  // filter value: every protocol
constexpr uint64_t kNoNumber = UINT64_MAX;

struct SimCall {
    std::string entryPoint;  // "ProExchange"
    int protocol = kNoProtocol;
    std::string library;  // the file name of the copy that logged it
    // Every key=value of the line in order (protocol and lib included),
    // values decoded.
    std::vector<std::pair<std::string, std::string>> fields;
    std::string line;  // as written

    bool Has(const std::string &key) const;
    // The value; empty when the key is absent.
    std::string Text(const std::string &key) const;
    // The value as a number (decimal or 0x-hexadecimal); kNoNumber when the
    // key is absent or its value is no number.
    uint64_t Number(const std::string &key) const;
    // The value decoded from hexadecimal (command, characteristics).
    std::vector<uint8_t> Bytes(const std::string &key) const;
    uint64_t Rc() const { return Number("rc"); }
};

// Prints the line, so that a failed expectation shows the call.
std::ostream &operator<<(std::ostream &out, const SimCall &call);

// Every call in the log, in order; empty when the file does not exist.
std::vector<SimCall> ReadSimLog(const std::filesystem::path &path);

// The calls of one entry point (every one when `entryPoint` is empty), of
// one protocol or of all.
std::vector<SimCall> SimCallsOf(const std::vector<SimCall> &calls, const std::string &entryPoint,
                                int protocol = kAnyProtocol);
size_t CountSimCalls(const std::vector<SimCall> &calls, const std::string &entryPoint,
                     int protocol = kAnyProtocol);
// The entry point names in order, to assert on a sequence of calls.
std::vector<std::string> SimCallNames(const std::vector<SimCall> &calls,
                                      int protocol = kAnyProtocol);

// Polls the log until it holds at least `count` calls of `entryPoint`
// (for a call that waits out a delay in another thread). False on timeout.
bool WaitForSimCalls(const std::filesystem::path &path, const std::string &entryPoint,
                     size_t count = 1, int timeoutMilliseconds = 10000);

// Empties the log (removes the file; the library creates it again).
void ClearSimLog(const std::filesystem::path &path);

// Upper-case hexadecimal, as the log writes bytes.
std::string SimHex(const void *bytes, size_t length);
std::string SimHex(const std::vector<uint8_t> &bytes);

}  // namespace ormix_test
