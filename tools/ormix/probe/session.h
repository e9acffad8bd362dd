// The calls `ormix probe` makes into a protocol library, in the child
// process that takes the risk of them. The child reports through its report
// stream, one line per event, fields separated by tabs:
//
//   S <rule> <step>          a call (or group of calls) starts
//   R PASS|FAIL <rule> <seen>  a rule's outcome
//   N <rule> <why>           a rule that an earlier failure left unchecked
//   F <what>                 the child is about to end by a crash
//   E                        every rule was reported
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ormix_tool {

constexpr size_t kCharacteristicsBytes = 30;
constexpr uint32_t kProbeThreads = 8;

struct ProbePlan {
    std::string library;  // LIB as given on the command line
    std::string iniPath;  // what ProInit receives
    uint16_t protocol = 1;
    uint8_t channelType = 1;
    uint8_t port = 1;
    uint8_t pad = 0;
    uint8_t characteristics[kCharacteristicsBytes] = {};
    // Rules whose calls crashed or hung in an earlier child: left out, so
    // that the rules after them are checked all the same.
    std::set<std::string> skip;
};

// The rules in the order they are checked (the time rules follow them, one
// per entry point called: "time ProExchange").
const std::vector<std::string> &ProbeRules();

// The port of the n-th of the 8 channels the threads use (the first is the
// plan's port); ports stay within 1 to 63.
uint8_t ProbeThreadPort(uint8_t port, uint32_t n);
// "ports 1 to 8", or "ports 60 to 63 and 1 to 4" when they wrap past 63.
std::string ProbeThreadPortsText(uint8_t port);

// Runs every rule on the plan's library and reports. The result is the
// child's exit code: 0 when every rule passed.
int RunProbeSession(const ProbePlan &plan);

}  // namespace ormix_tool
