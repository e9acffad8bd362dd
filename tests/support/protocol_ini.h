// Configuration files for the tests of protocol loading, channel
// initialisation and the adapters: channels with one PAD and one LAD each,
// the NomLib of each protocol number and any further sections.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ormix_test {

struct IniChannel {
    unsigned tcanal;
    std::string index;
    unsigned protocol;
    std::string ladName;                           // NomLAD of its only LAD
    std::optional<std::string> characteristics{};  // no key when empty
};

struct IniProtocol {
    unsigned number;
    std::optional<std::string> nomLib;  // no NomLib key when empty
};

// Sections Canal1 to CanalN in the order given (the configuration tree then
// walks them in the opposite order), each with PAD 1 and LAD 1, and a
// section Protocole<n> per protocol; `extra` is appended as written.
std::string ProtocolIni(const std::vector<IniChannel> &channels,
                        const std::vector<IniProtocol> &protocols, const std::string &extra = "");

}  // namespace ormix_test
