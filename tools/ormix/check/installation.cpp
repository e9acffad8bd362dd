#include "check/installation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "api/initialisation.h"
#include "check/ini_text.h"
#include "check/lint.h"
#include "config/channel_config.h"
#include "config/ini_keys.h"
#include "config/ini_read.h"
#include "core/library_state.h"
#include "core/return_codes.h"
#include "ormix.h"
#include "output/text.h"
#include "platform/platform.h"
#include "protocol/adapters.h"
#include "protocol/channels.h"
#include "protocol/loading.h"
#include "protocol_library/protocol_library.h"
#include "sandbox/standard_output.h"
#include "trace/call_log.h"
#include "tree/records.h"
#include "tree/tree.h"

namespace ormix_tool {

namespace {

namespace core = ormix;
namespace platform = ormix::platform;
namespace sandbox = ormix::sandbox;

constexpr uint16_t kArchitectureX64 = 9;
constexpr uint16_t kHighestPort = 63;
// A default no INI value holds, so that a missing key can be told from an
// empty one.
const char kMissing[] = "\x01";

std::string ReadRaw(const std::string &section, const std::string &key) {
    char value[1024];
    platform::IniReadString(section.c_str(), key.c_str(), kMissing, value, sizeof value,
                            core::IniFilePath);
    return value;
}

// What the file holds at section/key, for the line under an error.
std::string ValueDetail(const std::string &section, const std::string &key) {
    std::string value = ReadRaw(section, key);
    if (value == kMissing) return "[" + section + "] has no key " + key;
    return key + "=" + value;
}

// An alias's key: NomAlias1, NomAlias2, ...
bool IsAliasKey(const std::string &key) {
    return key.rfind(core::RuleOf(core::IniKey::kNomAlias).name, 0) == 0;
}

// A section the library read and the file lacks: which count made it read
// it, and a section of the file it may have been misspelt as.
std::string MissingSectionDetail(const IniText &file, const std::string &section) {
    std::string parent = "CONFIG";
    core::IniKey count = core::IniKey::kNbCanaux;
    size_t dot = section.rfind('.');
    if (dot != std::string::npos) {
        parent = section.substr(0, dot);
        count = section.compare(dot, 4, ".PAD") == 0 ? core::IniKey::kNbPAD : core::IniKey::kNbLAD;
    }
    const core::IniKeyRule &rule = core::RuleOf(count);
    std::string detail = std::string(rule.name) + "=" +
                         std::to_string(platform::IniReadInt(
                             parent.c_str(), rule.name, rule.defaultNumber, core::IniFilePath)) +
                         " in [" + parent + "] makes the library read [" + section + "]";
    std::vector<std::string> present;
    for (const IniSectionText &s : file.sections) {
        if (s.first && s.line != 0 && !IsLibrarySectionName(s.name)) present.push_back(s.name);
    }
    std::string nearest = NearestName(section, present);
    if (!nearest.empty()) detail += "; the file has [" + nearest + "]: is it that one, misspelt?";
    return detail;
}

std::string Section(const char *format, unsigned number) {
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

std::string ProtocolSection(uint16_t protocol) {
    return Section("Protocole%u", protocol);
}

// Why the library's loading gave no library for a file that exists: the
// same load again, its reason kept (the library itself keeps none).
std::string LoaderReason(const std::string &path) {
    core::LoadAttempt attempt{};
    void *library = core::LoadProtocolLibraryExplained(path.c_str(), &attempt);
    if (library != nullptr) {
        platform::FreeDynamicLibrary(library);
        return "";
    }
    return LoadRefusalText(attempt);
}

std::vector<std::string> MissingEntryPoints(const core::ProtocolEntry &entry) {
    const void *resolved[] = {reinterpret_cast<const void *>(entry.ProInit),
                              reinterpret_cast<const void *>(entry.ProTermin),
                              reinterpret_cast<const void *>(entry.ProGetStatus),
                              reinterpret_cast<const void *>(entry.ProIdentify),
                              reinterpret_cast<const void *>(entry.ProExchange),
                              reinterpret_cast<const void *>(entry.ProSetExclusivity),
                              reinterpret_cast<const void *>(entry.ProReleaseExclusivity),
                              reinterpret_cast<const void *>(entry.ProConnect),
                              reinterpret_cast<const void *>(entry.ProDisconnect)};
    std::vector<std::string> missing;
    for (size_t i = 0; i < kEntryPointCount; ++i) {
        if (resolved[i] == nullptr) missing.push_back(kEntryPointNames[i]);
    }
    return missing;
}

// The configuration tree in file order. Every building operation inserts at
// the head of its level, so each level lists its nodes in the reverse of the
// order the file gave them: reversing each level gives the sections back.
std::vector<ChannelView> ReadTree() {
    std::vector<ChannelView> channels;
    for (const core::TreeNode *c = core::ConfigTree.root; c != nullptr; c = c->sibling) {
        const auto *record = static_cast<const core::ChannelRecord *>(c->record);
        ChannelView channel{};
        channel.Tcanal = record->Tcanal;
        channel.Index.assign(record->Index, strnlen(record->Index, sizeof record->Index));
        channel.port = static_cast<uint16_t>(core::IndexDecimalValue(channel.Index.c_str()));
        channel.Tconnexion = record->Tconnexion;
        channel.Protocole = record->Protocole;
        channel.unavailable = record->unavailable != 0;
        // Packed fields are read by value: a reference to one may be misaligned.
        uint16_t stored = record->characteristicsLength;
        uint16_t length = std::min<uint16_t>(stored, core::kCharacteristicsSize);
        channel.characteristics.assign(reinterpret_cast<const char *>(record->characteristics),
                                       length);
        for (const core::TreeNode *p = c->firstChild; p != nullptr; p = p->sibling) {
            PadView pad{};
            pad.PAD = static_cast<const core::PadRecord *>(p->record)->PAD;
            for (const core::TreeNode *l = p->firstChild; l != nullptr; l = l->sibling) {
                LadView lad{};
                lad.LAD = static_cast<const core::LadRecord *>(l->record)->LAD;
                std::vector<const core::NameRecord *> names;
                for (const core::TreeNode *n = l->firstChild; n != nullptr; n = n->sibling) {
                    names.push_back(static_cast<const core::NameRecord *>(n->record));
                }
                std::reverse(names.begin(), names.end());
                for (const core::NameRecord *name : names) {
                    std::string text(name->name, strnlen(name->name, sizeof name->name));
                    if (name->aliasIndex == 0) {
                        lad.NomLAD = text;
                    } else {
                        lad.aliases.push_back(text);
                    }
                }
                pad.lads.push_back(lad);
            }
            std::reverse(pad.lads.begin(), pad.lads.end());
            channel.pads.push_back(pad);
        }
        std::reverse(channel.pads.begin(), channel.pads.end());
        channels.push_back(channel);
    }
    std::reverse(channels.begin(), channels.end());
    for (size_t i = 0; i < channels.size(); ++i) {
        ChannelView &channel = channels[i];
        channel.section = Section("Canal%u", static_cast<unsigned>(i + 1));
        for (size_t j = 0; j < channel.pads.size(); ++j) {
            PadView &pad = channel.pads[j];
            pad.section = channel.section + Section(".PAD%u", static_cast<unsigned>(j + 1));
            for (size_t k = 0; k < pad.lads.size(); ++k) {
                pad.lads[k].section = pad.section + Section(".LAD%u", static_cast<unsigned>(k + 1));
            }
        }
    }
    return channels;
}

// The libraries, one per protocol number, in the order library loading met
// them: the configuration tree's channel order, which is the file's reversed.
std::string NomLibRefusal(core::NomLibFault fault) {
    const char *why = nullptr;
    switch (fault) {
        case core::NomLibFault::kNone: return "";
        case core::NomLibFault::kAbsolute: why = "it is an absolute path"; break;
        case core::NomLibFault::kColon:
            why = "it holds ':', a drive, device or stream on Windows";
            break;
        case core::NomLibFault::kEmptyComponent: why = "it has an empty component"; break;
        case core::NomLibFault::kParent: why = "it has a '..' component"; break;
        case core::NomLibFault::kDevice: why = "it names a device"; break;
    }
    return std::string("names no file of the library directory (") + why +
           "): refused, nothing was opened";
}

std::vector<ProtocolView> ReadProtocols(const std::vector<ChannelView> &channels,
                                        bool entryPointsResolved, const IniText &file) {
    std::vector<ProtocolView> protocols;
    for (auto c = channels.rbegin(); c != channels.rend(); ++c) {
        uint16_t number = c->Protocole;
        bool seen = std::any_of(protocols.begin(), protocols.end(),
                                [number](const ProtocolView &p) { return p.number == number; });
        if (seen) continue;
        ProtocolView view{};
        view.number = number;
        constexpr const core::IniKeyRule &nomLib = core::RuleOf(core::IniKey::kNomLib);
        char value[nomLib.bufferSize];
        platform::IniReadString(ProtocolSection(number).c_str(), nomLib.name, nomLib.defaultText,
                                value, sizeof value, core::IniFilePath);
        view.NomLib = value;
        view.sectionMissing = FindIniSection(file, ProtocolSection(number)) == nullptr;
        view.NomLibMissing = ReadRaw(ProtocolSection(number), "NomLib") == kMissing;
        view.refusal = NomLibRefusal(core::CheckNomLib(value));
        if (view.refusal.empty()) core::UsePlatformSeparators(value);
        view.path = std::string(core::LibraryDirectory) + value;
        if (!view.refusal.empty()) {
            // The library opened nothing for it, and neither does the check.
            protocols.push_back(view);
            continue;
        }
        if (platform::NativeArchitecture() == kArchitectureX64) {
            core::Apply64BitNameRule(value);
            std::string other = std::string(core::LibraryDirectory) + value;
            if (other != view.path) view.otherPath = other;
        }
        bool firstExists = platform::CanOpenForReading(view.path.c_str());
        bool otherExists =
            !view.otherPath.empty() && platform::CanOpenForReading(view.otherPath.c_str());
        view.fileExists = firstExists || otherExists;
        if (number < core::kProtocolTableSize) {
            const core::ProtocolEntry &entry = core::ProtocolTable[number];
            view.loaded = entry.library != nullptr;
            view.initialised = entry.initialised != 0;
            view.proInitCalled = entry.proInitCalled != 0;
            view.proInitResult = entry.proInitResult;
            view.entryPointsResolved = entryPointsResolved && view.loaded;
            if (view.entryPointsResolved) view.missingEntryPoints = MissingEntryPoints(entry);
        }
        if (view.fileExists && !view.loaded) {
            view.loaderReason = LoaderReason(firstExists ? view.path : view.otherPath);
        }
        // The library tries the configured name first; when that fails it is
        // the 64-bit name that was loaded.
        if (view.loaded && !firstExists && otherExists) std::swap(view.path, view.otherPath);
        protocols.push_back(view);
    }
    return protocols;
}

const ProtocolView *FindProtocol(const std::vector<ProtocolView> &protocols, uint16_t number) {
    for (const ProtocolView &p : protocols) {
        if (p.number == number) return &p;
    }
    return nullptr;
}

// A protocol without its section or its NomLib: the library looks for a
// file named by its default, which means nothing to an integrator.
std::optional<Problem> NoNomLibProblem(const ProtocolView &p) {
    std::string section = ProtocolSection(p.number);
    std::string number = std::to_string(p.number);
    if (p.sectionMissing) {
        return Problem{
            section, RC_NO_LIBRARY, "add [" + section + "] with NomLib=<library file>", "",
            "there is no section [" + section + "], so protocol " + number + " has no library"};
    }
    if (p.NomLibMissing) {
        return Problem{
            section + " / NomLib", RC_NO_LIBRARY, "add NomLib=<library file>", "",
            "[" + section + "] has no NomLib, so protocol " + number + " has no library"};
    }
    return std::nullopt;
}

std::string LibraryNotLoadedDetail(const ProtocolView &p) {
    if (!p.refusal.empty()) return "NomLib=" + p.NomLib + " " + p.refusal;
    std::string tried = p.path + (p.otherPath.empty() ? "" : " or " + p.otherPath);
    if (p.fileExists) {
        return "NomLib=" + p.NomLib + ": the file at " + tried + " cannot be loaded" +
               (p.loaderReason.empty() ? "" : ": " + p.loaderReason);
    }
    return "NomLib=" + p.NomLib + ": no file at " + tried;
}

// Why a channel cannot be used, from the state the steps left. Checked in
// the order the steps decide it: its library, its port, its section, then
// the initialisation of its protocol.
void Diagnose(ChannelView *channel, const ProtocolView *protocol, bool channelsInitialised) {
    std::string protocolWhere = ProtocolSection(channel->Protocole) + " / NomLib";
    channel->usable = false;
    // What a session's connection meets first: the channel's mark, then its
    // protocol's library and initialisation.
    channel->sessionCode = channel->unavailable                       ? RC_CHANNEL_UNAVAILABLE
                           : protocol == nullptr || !protocol->loaded ? RC_NO_LIBRARY
                           : !protocol->initialised                   ? RC_NOT_INITIALISED
                                                                      : RC_OK;
    // A channel the selection leaves out is marked unusable on purpose.
    if (!channel->selected) return;
    if (protocol == nullptr || !protocol->loaded) {
        std::optional<Problem> noNomLib;
        if (protocol != nullptr) noNomLib = NoNomLibProblem(*protocol);
        channel->problem = noNomLib ? *noNomLib
                                    : Problem{protocolWhere, RC_NO_LIBRARY,
                                              protocol ? LibraryNotLoadedDetail(*protocol) : ""};
        return;
    }
    if (!channelsInitialised) return;
    if (channel->unavailable) {
        if (channel->port == 0 || channel->port > kHighestPort) {
            channel->problem = Problem{channel->section + " / Index", RC_BAD_CHANNEL,
                                       "Index=" + channel->Index + " gives port " +
                                           std::to_string(channel->port) + ", outside 1 to 63"};
        } else {
            channel->problem = Problem{channel->section + " / Index", RC_BAD_CHANNEL,
                                       "no section Canal1 to Canal255 has this Index and Tcanal"};
        }
        return;
    }
    if (!protocol->initialised) {
        if (!protocol->missingEntryPoints.empty()) {
            std::string missing;
            for (const std::string &name : protocol->missingEntryPoints) {
                missing += (missing.empty() ? "" : ", ") + name;
            }
            channel->problem = Problem{protocolWhere, RC_MISSING_ENTRY_POINT,
                                       protocol->path + " lacks " + missing};
        } else {
            channel->problem = Problem{protocolWhere, RC_NOT_INITIALISED,
                                       "ProInit of " + protocol->path + " failed"};
            if (protocol->proInitCalled) {
                channel->problem->ownCode = protocol->proInitResult;
                channel->problem->ownCodeFrom = "ProInit";
            }
        }
        return;
    }
    channel->usable = true;
}

// Why the configuration file cannot be opened. The library takes only a
// regular file of limited size; the status is looked at without opening.
std::string UnopenableIniDetail(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (platform::NamesADevice(path.c_str())) return "a device, not a file";
    if (error || !fs::exists(status)) return "no readable file at this path";
    if (fs::is_directory(status)) return "a directory, not a file";
    if (fs::is_fifo(status)) return "a FIFO, not a file";
    if (fs::is_character_file(status) || fs::is_block_file(status)) return "a device, not a file";
    if (!fs::is_regular_file(status)) return "not a regular file";
    uintmax_t size = fs::file_size(path, error);
    if (!error && size > platform::kIniFileSizeLimit) {
        return "the file has " + std::to_string(size) + " bytes, more than the " +
               std::to_string(platform::kIniFileSizeLimit) + " a configuration file may have";
    }
    return "no readable file at this path";
}

// The configuration file could not be opened (or reading it failed).
Problem UnopenedFileFailure(const InstallationReport &report) {
    uint16_t r = report.result;
    if (r != RC_NO_CONFIG_FILE) return Problem{report.iniPath, r, ""};
    if (!report.firstIniPath.empty()) {
        return Problem{report.iniPath, r,
                       UnopenableIniDetail(report.iniPath) + "; " + report.firstIniPath +
                           " (from ALLUSERSPROFILE), which the library tries first, "
                           "cannot be opened either"};
    }
    return Problem{report.iniPath, r, UnopenableIniDetail(report.iniPath)};
}

// Loading the configuration tree stopped at the last key it read.
Problem ConfigurationFailure(const InstallationReport &report, uint16_t r,
                             const std::string &lastSection, const std::string &lastKey,
                             const IniText &file) {
    if (r != RC_BAD_CONFIG && r != RC_BAD_COUNT && r != RC_NO_PROTOCOL && r != RC_BAD_PROTOCOL &&
        r != RC_BAD_CHANNEL && r != RC_BAD_PAD && r != RC_BAD_LAD && r != RC_BAD_NAME) {
        return Problem{report.iniPath, r, ""};
    }
    if (FindIniSection(file, lastSection) == nullptr) {
        std::string detail = lastSection == "CONFIG"
                                 ? "the library reads NbCanaux and PropagErrABMAT there"
                                 : MissingSectionDetail(file, lastSection);
        return Problem{lastSection, r, detail, "", "there is no section [" + lastSection + "]"};
    }
    std::string key = lastKey;
    if (r == RC_BAD_NAME && IsAliasKey(lastKey)) {
        std::string value = ReadRaw(lastSection, lastKey);
        std::string detail = ValueDetail(lastSection, lastKey);
        if (value != kMissing &&
            !core::InRange(core::IniKey::kNomAlias, static_cast<int64_t>(value.size()))) {
            detail += " (" + std::to_string(value.size()) + " characters)";
        }
        return Problem{lastSection + " / " + lastKey, r, detail, "",
                       "an alias is missing, empty or longer than 8 characters"};
    }
    if (r == RC_BAD_CHANNEL) {
        // The channel's keys are all read before they are judged:
        // the last one read is Protocole, the fault is in another.
        const core::IniKeyRule &tcanal = core::RuleOf(core::IniKey::kTcanal);
        int32_t value = platform::IniReadInt(lastSection.c_str(), tcanal.name, tcanal.defaultNumber,
                                             core::IniFilePath);
        bool valid = core::InRange(tcanal.key, core::KeptValue(tcanal.key, value));
        key = valid ? core::RuleOf(core::IniKey::kIndex).name : tcanal.name;
    }
    return Problem{lastSection + " / " + key, r, ValueDetail(lastSection, key)};
}

// Library loading stopped: only the library of the selected port 0 stops it.
Problem LibraryFailure(const InstallationReport &report, const std::string &lastSection,
                       const std::string &lastKey) {
    uint16_t r = report.result;
    Problem problem{lastSection + " / " + lastKey, r, ""};
    if (r != RC_NO_LIBRARY) return problem;
    for (const ProtocolView &p : report.protocols) {
        if (ProtocolSection(p.number) == lastSection && !p.loaded) {
            const char *selected = "; its channel's port is the selected port 0";
            if (std::optional<Problem> noNomLib = NoNomLibProblem(p)) {
                problem = *noNomLib;
                problem.detail += selected;
            } else {
                problem.detail = LibraryNotLoadedDetail(p) + selected;
            }
        }
    }
    return problem;
}

// Channel initialisation failed. Without a selection the step reports the
// outcome of the last channel it handled: the last in tree order, the
// file's first; with one, the channel it names stops it (the first in tree
// order, the file's last).
const ChannelView *FailedChannel(const InstallationReport &report) {
    if (report.channels.empty()) return nullptr;
    for (auto c = report.channels.rbegin(); c != report.channels.rend(); ++c) {
        if (c->Tcanal == report.channelType && c->port == report.port && c->problem) return &*c;
    }
    return &report.channels.front();
}

Problem ChannelFailure(const InstallationReport &report) {
    uint16_t r = report.result;
    const ChannelView *failed = FailedChannel(report);
    if (failed != nullptr && failed->problem) {
        Problem problem = *failed->problem;
        if (problem.code == RC_NOT_INITIALISED && r != RC_NOT_INITIALISED) {
            problem.detail +=
                " with this code; sessions on the channel get "
                "0x8009 RC_NOT_INITIALISED";
            problem.code = r;
            problem.fromEntryPoint = "ProInit";
            problem.ownCode.reset();
        }
        if (problem.code == r) return problem;
    }
    return Problem{report.channels.empty() ? report.iniPath : report.channels.front().section, r,
                   ""};
}

// The version check refused a protocol's version.
Problem VersionFailure(const InstallationReport &report) {
    uint16_t r = report.result;
    for (const auto &entry : report.versions) {
        const std::string &v = entry.second;
        int major = 10 * (v[0] - '0') + (v[1] - '0');
        if (entry.first >= 100 && major != 3) {
            return Problem{ProtocolSection(static_cast<uint16_t>(entry.first)) + " / NomLib", r,
                           "version " + v + ": protocols from 100 on need major version 03"};
        }
    }
    return Problem{report.iniPath, r, ""};
}

// Where the sequence stopped, in the terms an integrator edits.
Problem Failure(const InstallationReport &report, const std::string &lastSection,
                const std::string &lastKey, const IniText &file) {
    switch (report.stoppedAt) {
        case Step::ReadDirExe: return UnopenedFileFailure(report);
        case Step::LoadChannelConfig:
            return ConfigurationFailure(report, report.result, lastSection, lastKey, file);
        case Step::LoadProtocolLibraries: return LibraryFailure(report, lastSection, lastKey);
        case Step::InitialiseChannels: return ChannelFailure(report);
        case Step::CheckProtocolVersions: return VersionFailure(report);
        default:
            // A step the check knows nothing particular about: its name says
            // where the sequence stopped.
            if (!report.stoppedAtName.empty()) {
                return Problem{report.iniPath, report.result,
                               "the step " + report.stoppedAtName + " failed"};
            }
            break;
    }
    return Problem{report.iniPath, report.result, ""};
}

// A code as the reach of a fault names it: 0x0200 RC_CHANNEL_UNAVAILABLE.
std::string CodeAndName(uint16_t code) {
    const char *name = core::ReturnCodeName(code);
    return CodeHex(code) + (name != nullptr ? std::string(" ") + name : "");
}

// A code a protocol library returned is named by its number alone: the
// manager's name for the same number would mislead.
std::string LatchedReach(uint16_t code, bool fromLibrary = false) {
    return "every call returns " + (fromLibrary ? CodeHex(code) : CodeAndName(code)) +
           " until InitOrmix runs the initialisation again";
}

// "A", "A and B", "A, B and C".
std::string Enumeration(const std::vector<std::string> &items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

// "GATE1 and GATE2 (Canal1)": the names a session is opened on.
std::string SessionsOn(const ChannelView &channel) {
    constexpr size_t kNamesShown = 4;
    std::vector<std::string> names;
    size_t more = 0;
    for (const PadView &p : channel.pads) {
        for (const LadView &l : p.lads) {
            if (l.NomLAD.empty()) continue;
            if (names.size() < kNamesShown) {
                names.push_back(l.NomLAD);
            } else {
                ++more;
            }
        }
    }
    if (more != 0) names.push_back(std::to_string(more) + " more");
    if (names.empty()) return channel.section;
    return Enumeration(names) + " (" + channel.section + ")";
}

// What an unusable channel's fault does: the sessions on every channel it
// makes unusable, and whether the others work.
void SetChannelReaches(InstallationReport *report) {
    for (ChannelView &channel : report->channels) {
        if (!channel.problem) continue;
        // The channels it makes unusable, grouped by what their sessions get.
        std::vector<std::pair<uint16_t, std::vector<std::string>>> byCode;
        std::vector<std::string> usable;
        bool othersUsable = true;
        for (const ChannelView &c : report->channels) {
            bool shared = c.problem && c.problem->where == channel.problem->where;
            if (shared && c.selected) {
                auto group = std::find_if(byCode.begin(), byCode.end(),
                                          [&c](const auto &g) { return g.first == c.sessionCode; });
                if (group == byCode.end()) {
                    byCode.push_back({c.sessionCode, {}});
                    group = byCode.end() - 1;
                }
                group->second.push_back(SessionsOn(c));
            } else if (c.usable) {
                usable.push_back(c.section);
            } else if (c.selected) {
                othersUsable = false;
            }
        }
        std::vector<std::string> parts;
        for (const auto &group : byCode) {
            parts.push_back(Enumeration(group.second) + " get " + CodeAndName(group.first));
        }
        std::string reach = "sessions on " + Enumeration(parts) + "; ";
        if (usable.empty()) {
            reach += "no channel works";
        } else if (othersUsable) {
            reach += "the other channels work";
        } else {
            reach += Enumeration(usable) + (usable.size() == 1 ? " works" : " work");
        }
        if (report->failure) reach = "once the error above is mended, " + reach;
        channel.problem->reach = reach;
    }
}

// The channels the failed loading never reached, each loaded alone: their
// sections do not depend on the one that stopped it. A fault in [CONFIG]
// leaves them all unread only when it is PropagErrABMAT's.
std::vector<Problem> LaterFailures(const InstallationReport &report, const std::string &lastSection,
                                   const std::string &lastKey, const IniText &file) {
    std::vector<Problem> later;
    int32_t first = 0;
    if (lastSection == "CONFIG") {
        if (lastKey == "PropagErrABMAT") first = 1;
    } else if (lastSection.compare(0, 5, "Canal") == 0) {
        first = std::atoi(lastSection.c_str() + 5) + 1;
    }
    int32_t channels = platform::IniReadInt("CONFIG", "NbCanaux", 0, core::IniFilePath);
    if (first == 0 || channels < 1 || channels > 255) return later;
    for (int32_t i = first; i <= channels; ++i) {
        uint16_t r = core::LoadOneChannel(static_cast<int>(i));
        if (r == RC_OK) continue;
        Problem problem =
            ConfigurationFailure(report, r, core::LastIniSection(), core::LastIniKey(), file);
        problem.reach = "once the errors above are mended, " + LatchedReach(r);
        later.push_back(problem);
    }
    return later;
}

bool Selected(const InstallationOptions &options, const ChannelView &channel) {
    return (options.channelType == 0 || options.channelType == channel.Tcanal) &&
           (options.port == 0 || options.port == channel.port);
}

// Why nothing can be written into the directory of `file`, or empty when a
// file can be made there. A relative file is the application's current
// directory's affair, which the check cannot know.
std::string DirectoryFault(const std::string &file) {
    namespace fs = std::filesystem;
    fs::path directory = fs::path(file).parent_path();
    if (file.empty() || directory.empty() || !fs::path(file).has_root_directory()) return "";
    std::error_code error;
    fs::file_status status = fs::status(directory, error);
    if (!fs::exists(status)) return "there is no directory " + directory.string();
    if (!fs::is_directory(status)) return directory.string() + " is not a directory";
    // Permissions alone do not say it (an administrator writes anyway, an
    // access list may forbid): a file is made there and removed.
    fs::path probe =
        directory / (".ormix-check-" + std::to_string(platform::CurrentProcessNumber()));
    std::FILE *made = std::fopen(probe.string().c_str(), "wb");
    if (made == nullptr) return "the directory " + directory.string() + " cannot be written";
    std::fclose(made);
    fs::remove(probe, error);
    return "";
}

size_t KeyLine(const IniText &file, const char *section, const char *key) {
    const IniSectionText *found = FindIniSection(file, section);
    const IniKeyLine *line = found ? FindIniKey(*found, key) : nullptr;
    return line ? line->line : (found ? found->line : 0);
}

// The trace file and the call log, and what of them will not be written.
void ReadOutputs(InstallationReport *report, const IniText &file) {
    core::CallLogSettings log{};
    core::ReadCallLogSettings(&log);
    report->callLog = log.path;
    report->callLogFromVariable = log.fromVariable;
    report->callLogData = log.data;
    report->callLogMaxKb = log.maxBytes / 1024;
    std::string fault = DirectoryFault(report->traceFile);
    if (!fault.empty()) {
        report->outputWarnings.push_back(
            Warning{"DIR", "DirExe", KeyLine(file, "DIR", "DirExe"),
                    fault + ": no trace will be written (" + report->traceFile + ")",
                    "create it, or set DirExe to a directory the applications may write"});
    }
    fault = DirectoryFault(report->callLog);
    if (!fault.empty()) {
        report->outputWarnings.push_back(
            log.fromVariable
                ? Warning{core::kCallLogVariable, "", 0,
                          fault + ": no call log will be written (" + report->callLog + ")",
                          "create it, or name a file in a directory this process may write"}
                : Warning{"TRACE", "CallLog", KeyLine(file, "TRACE", "CallLog"),
                          fault + ": no call log will be written (" + report->callLog + ")",
                          "create it, or name a file in a directory the applications may write"});
    }
}

// What the check keeps of the sequence while it runs.
struct SequenceWatch {
    const InstallationOptions *options;
    InstallationReport *report;
    bool channelsInitialised = false;
    std::string lastSection, lastKey;
};

bool SkipStep(void *context, const core::InitialisationStep &step) {
    const SequenceWatch &watch = *static_cast<const SequenceWatch *>(context);
    // The tool writes neither a trace file nor a call log.
    if (step.step == Step::StartTraceTimer || step.step == Step::StartCallLog) return true;
    return step.step == Step::InitialiseChannels && !watch.options->initialiseChannels;
}

void StepDone(void *context, const core::StepOutcome &outcome) {
    SequenceWatch &watch = *static_cast<SequenceWatch *>(context);
    watch.report->stoppedAt = outcome.step->step;
    watch.report->stoppedAtName = outcome.step->name;
    // Where the first step went wrong is told by the path alone.
    if (outcome.step->step != Step::ReadDirExe) {
        watch.lastSection = outcome.lastSection;
        watch.lastKey = outcome.lastKey;
    }
    if (outcome.step->step == Step::LoadChannelConfig) {
        watch.report->configurationLoaded = outcome.code == RC_OK;
    }
    if (outcome.step->step == Step::InitialiseChannels) watch.channelsInitialised = true;
}

// The first place the library looks for its file, composed as it composes
// it: ALLUSERSPROFILE, the installation directory, ormix.ini.
std::string FirstIniPath() {
    char value[core::kPathCapacity];
    platform::EnvironmentValue("ALLUSERSPROFILE", value, sizeof value);
    std::string path = value;
    char separator = platform::PathSeparator();
    if (path.empty() || path.back() != separator) path += separator;
    return path + "corvalinden" + separator + "ormix" + separator + "ormix.ini";
}

void ReleaseEverything() {
    core::UnloadProtocolLibraries();
    core::FreeConfigTree();
    core::FreeSessionTree();
    core::ResetProtocolTables();
    core::ResetLibraryState();
}

}  // namespace

std::string CodeText(uint16_t code) {
    const char *name = core::ReturnCodeName(code);
    if (name == nullptr) return CodeHex(code) + " (a code of the protocol library)";
    return CodeHex(code) + " " + name + ": " + core::ReturnCodeMeaning(code);
}

std::string ProblemLine(const Problem &problem) {
    if (!problem.fromEntryPoint.empty()) {
        return problem.where + ": " + CodeHex(problem.code) + " (returned by " +
               problem.fromEntryPoint + " of the protocol library)";
    }
    if (!problem.meaning.empty()) {
        const char *name = core::ReturnCodeName(problem.code);
        return problem.where + ": " + CodeHex(problem.code) + " " + (name != nullptr ? name : "") +
               ": " + problem.meaning;
    }
    std::string line = problem.where + ": " + CodeText(problem.code);
    if (problem.ownCode) {
        line +=
            "; " + problem.ownCodeFrom + " returned " + CodeHex(*problem.ownCode) +
            (core::ReturnCodeName(*problem.ownCode) == nullptr ? " (the library's own code)" : "");
    }
    return line;
}

void PrintProblem(const Problem &problem, std::ostream &err) {
    err << ProblemLine(problem) << "\n";
    if (!problem.detail.empty()) err << "  " << problem.detail << "\n";
    if (!problem.reach.empty()) err << "  effect: " << problem.reach << "\n";
}

InstallationReport InspectInstallation(const InstallationOptions &options) {
    InstallationReport report;
    // What the protocol libraries print (loaded, initialised, ended and
    // unloaded here) goes to standard error: standard output is the tool's.
    sandbox::StandardOutputAside aside;
    // The steps run with the gate held, as in the library: channel
    // initialisation gives it up around ProInit and takes it back.
    platform::GateAcquire();
    ReleaseEverything();
    core::ResolveFileLocations();
    // Without a file named, the one the library's first call would read.
    bool fromVariable = options.iniPath.empty() && core::ChooseIniFile();
    if (!options.iniPath.empty()) {
        size_t length = std::min(options.iniPath.size(), kLongestIniPath);
        std::memcpy(core::IniFilePath, options.iniPath.data(), length);
        core::IniFilePath[length] = '\0';
    }
    report.iniPath = core::IniFilePath;
    report.libraryDirectory = core::LibraryDirectory;
    report.channelType = options.channelType;
    report.port = options.port;
    // The selection as InitOrmix sets it, with the trace file it names.
    core::SelectedChannelType = options.channelType;
    core::SelectedPort = options.port;
    if (options.channelType != 0 || options.port != 0) {
        std::snprintf(core::TraceFileName, sizeof core::TraceFileName, "ormix%01u%02u.trc",
                      static_cast<unsigned>(options.channelType),
                      static_cast<unsigned>(options.port));
    }
    if (options.iniPath.empty() && !fromVariable) {
        std::string first = FirstIniPath();
        if (first != report.iniPath) report.firstIniPath = first;
    }

    // The library's sequence, watched: every step it has runs here too,
    // except the trace timer (the check writes no trace file) and, when
    // asked, channel initialisation.
    SequenceWatch watch{&options, &report, false, {}, {}};
    core::InitialisationObserver observer{&watch, SkipStep, StepDone};
    uint16_t r = core::RunInitialisation(&observer);
    if (r == RC_OK) {
        report.stoppedAt = Step::Done;
        report.stoppedAtName.clear();
    }
    report.result = r;
    bool channelsInitialised = watch.channelsInitialised;
    const std::string &lastSection = watch.lastSection;
    const std::string &lastKey = watch.lastKey;
    IniText file = ReadIniText(core::IniFilePath);
    platform::IniBeginBatch(core::IniFilePath);

    report.propagErr = core::PropagErrABMAT;
    // Only a file the library would open is read (the system's reader on
    // Windows takes any file it is given, however large).
    if (platform::IniFileCanBeOpened(core::IniFilePath)) {
        const core::IniKeyRule &freqEnreg = core::RuleOf(core::IniKey::kFreqEnreg);
        report.freqEnreg = static_cast<uint16_t>(platform::IniReadInt(
            "TRACE", freqEnreg.name, freqEnreg.defaultNumber, core::IniFilePath));
    }
    report.traceFile = std::string(core::DirExe) + core::TraceFileName;
    if (report.stoppedAt != Step::ReadDirExe) ReadOutputs(&report, file);
    if (report.configurationLoaded) {
        report.channels = ReadTree();
        bool librariesLoaded = report.stoppedAt != Step::LoadProtocolLibraries;
        report.protocols = ReadProtocols(report.channels, channelsInitialised, file);
        for (ChannelView &channel : report.channels) {
            const ProtocolView *protocol = FindProtocol(report.protocols, channel.Protocole);
            channel.selected = Selected(options, channel);
            if (librariesLoaded) {
                Diagnose(&channel, protocol, channelsInitialised);
            } else {
                channel.usable = false;
            }
        }
    } else if (report.stoppedAt == Step::LoadChannelConfig) {
        report.channels = ReadTree();  // what the failed load kept
        report.laterFailures = LaterFailures(report, lastSection, lastKey, file);
    }
    platform::IniEndBatch();

    // The versions as LireVersion hands them out; it must not initialise
    // again, so the sequence's result stands latched as it would be.
    core::InitStatus = r;
    core::ReinitPending = false;
    platform::GateRelease();
    uint8_t version[4] = {0, 0, 0, 0};
    uint16_t count = core::kVersionTableCapacity;
    std::vector<uint8_t> table(static_cast<size_t>(count) * core::kVersionEntrySize);
    uint16_t versionResult = LireVersion(version, &count, table.data());
    std::memcpy(report.libraryVersion, version, sizeof version);
    if (versionResult != RC_BAD_ARGUMENT && versionResult != RC_BAD_LENGTH) {
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t *entry = table.data() + static_cast<size_t>(i) * core::kVersionEntrySize;
            uint32_t protocol =
                static_cast<uint32_t>(entry[0]) | (static_cast<uint32_t>(entry[1]) << 8) |
                (static_cast<uint32_t>(entry[2]) << 16) | (static_cast<uint32_t>(entry[3]) << 24);
            report.versions.emplace_back(protocol,
                                         std::string(reinterpret_cast<const char *>(entry + 4), 4));
        }
    }
    for (ProtocolView &protocol : report.protocols) {
        for (const auto &entry : report.versions) {
            if (entry.first == protocol.number) protocol.version = entry.second;
        }
    }
    if (r != RC_OK) {
        report.failure = Failure(report, lastSection, lastKey, file);
        report.failure->reach = LatchedReach(r, !report.failure->fromEntryPoint.empty());
    }
    SetChannelReaches(&report);

    platform::GateAcquire();
    ReleaseEverything();
    platform::GateRelease();
    return report;
}

}  // namespace ormix_tool
