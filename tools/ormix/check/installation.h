// Runs the library's own initialisation steps in this process on one
// configuration file and describes what they left: the configuration tree
// in file order, each protocol library and each channel's state, and where
// and why the sequence stopped. The trace timer is not started and no trace
// file is written; everything loaded is released again before the inspection
// returns, so it can run more than once in a process. What the protocol
// libraries write to standard output meanwhile goes to standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/initialisation.h"
#include "check/lint.h"

namespace ormix_tool {

// "Canal2.PAD1.LAD3 / NomLAD: 0x8011 RC_BAD_NAME: a LAD name is ..."
struct Problem {
    std::string where;  // "Section / Key", or a file path
    uint16_t code;
    std::string detail;  // what was found there, for the line below; may be empty
    // The code came from a protocol library's entry point (named here): it
    // shares the manager's code space, so its name there would mislead.
    std::string fromEntryPoint = {};
    // Said in place of the code's meaning when the code's own words would
    // point elsewhere (a missing section, an alias, a missing NomLib).
    std::string meaning = {};
    // The protocol library's own code behind the manager's (what ProInit
    // returned), shown beside it.
    std::optional<uint16_t> ownCode = {};
    std::string ownCodeFrom = {};  // the entry point that returned it
    // What the fault does to the applications: "every call returns ..." or
    // "sessions on GATE1 get ...".
    std::string reach = {};
};
std::string ProblemLine(const Problem &problem);
// The line, then what was found there indented on the next one.
void PrintProblem(const Problem &problem, std::ostream &err);
// "0x8011 RC_BAD_NAME: a LAD name is ..."; codes the manager never produces
// are named as codes of a protocol library.
std::string CodeText(uint16_t code);

struct LadView {
    std::string section;  // Canal1.PAD1.LAD2
    uint8_t LAD;
    std::string NomLAD;
    std::vector<std::string> aliases;  // NomAlias1, NomAlias2, ...
};

struct PadView {
    std::string section;
    uint8_t PAD;
    std::vector<LadView> lads;
};

struct ProtocolView {
    uint16_t number;
    std::string NomLib;     // as configured ("?", the library's default, when missing)
    bool sectionMissing;    // the file has no [Protocole%u] section
    bool NomLibMissing;     // or the section has no NomLib
    std::string path;       // the path that was loaded, or the first one tried
    std::string otherPath;  // the 64-bit name tried as well, when it differs
    bool fileExists;        // some file was found at one of the paths
    // Why a file that exists was not loaded, the loader's words when it
    // refused it; empty when there is no such file.
    std::string loaderReason;
    // Why the library refused NomLib before opening anything (it names a
    // file outside the library directory); empty when it did not.
    std::string refusal;
    bool loaded;
    std::string version;  // 4 characters from LireVersion, empty when none
    bool entryPointsResolved;
    std::vector<std::string> missingEntryPoints;
    bool initialised;
    bool proInitCalled;      // ProInit ran for it
    uint16_t proInitResult;  // and returned this
};

struct ChannelView {
    std::string section;  // Canal1
    uint8_t Tcanal;
    std::string Index;
    uint16_t port;
    uint16_t Tconnexion;
    uint16_t Protocole;
    bool unavailable;
    std::string characteristics;
    std::vector<PadView> pads;
    bool selected;  // by the InitOrmix selection (every channel without one)
    bool usable;
    // What OuvrirSession on one of its LADs returns when it is not usable.
    uint16_t sessionCode;
    std::optional<Problem> problem;
};

// The library's own initialisation steps (its table, run by its loop).
using Step = ormix::InitStep;

struct InstallationReport {
    std::string iniPath;
    // The path the library tried first when it is not iniPath (that file
    // could not be opened); empty otherwise or for a file given by name.
    std::string firstIniPath;
    std::string libraryDirectory;
    std::string traceFile;
    // The call log as this process would start it: its file (empty: off),
    // whether ORMIX_CALL_LOG decided it, CallLogData and CallLogMax.
    std::string callLog;
    bool callLogFromVariable = false;
    bool callLogData = false;
    uint64_t callLogMaxKb = 0;
    // What will not be written: a trace or call log directory that is
    // missing or cannot be written.
    std::vector<Warning> outputWarnings;
    uint16_t freqEnreg = 0;
    uint16_t propagErr = 1;
    uint8_t libraryVersion[4] = {0, 0, 0, 0};
    uint16_t channelType = 0, port = 0;  // the selection checked with

    Step stoppedAt = Step::ReadDirExe;  // the step that failed, or Done
    std::string stoppedAtName;          // its name in the library's table ("" for Done)
    uint16_t result = 0;                // code of the sequence
    std::optional<Problem> failure;     // set when result is not 0
    // The channels that loading never reached because of the failure, each
    // loaded alone: the errors the library meets once the failure is mended.
    std::vector<Problem> laterFailures;
    bool configurationLoaded = false;

    std::vector<ChannelView> channels;    // in file order (Canal1 first)
    std::vector<ProtocolView> protocols;  // in the order their first channel was met
    // Entries as LireVersion reports them: protocol number, 4 characters.
    std::vector<std::pair<uint32_t, std::string>> versions;
};

struct InstallationOptions {
    // The file to check; empty: the file the library would use.
    std::string iniPath;
    // Run channel initialisation (ProInit) too; versions stop before it.
    bool initialiseChannels = true;
    // The selection InitOrmix is given (0 = every channel type, every port).
    uint16_t channelType = 0;
    uint16_t port = 0;
};

// Longest configuration file path the library can hold.
constexpr size_t kLongestIniPath = 259;

InstallationReport InspectInstallation(const InstallationOptions &options);

}  // namespace ormix_tool
