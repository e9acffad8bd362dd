// Configuration files of any size for tests and benchmarks: `channels`
// channels, each with `padsPerChannel` PADs of `ladsPerPad` LADs, each LAD
// known by `namesPerLad` names (its NomLAD and namesPerLad - 1 aliases).
// Channel i (from 1) has Tcanal i and Index "<i>", so every channel is its
// own; every name is unique across the file.
#pragma once

#include <cstddef>
#include <string>

namespace ormix_test {

struct ConfigShape {
    int channels;
    int padsPerChannel;
    int ladsPerPad;
    int namesPerLad;
    // Protocol number of every channel, and the library its Protocole
    // section names (file name in the library directory).
    int protocol = 0;
    std::string protocolLibrary = "ormixsim.so";
};

// The whole ormix.ini text, sections in file order.
std::string GenerateChannelConfig(const ConfigShape &shape);

// Nodes the configuration tree holds once the file is loaded.
size_t ConfigNodeCount(const ConfigShape &shape);

// The NomLAD of LAD k (from 1) of PAD j of channel i, and its alias a.
std::string GeneratedLadName(int channel, int pad, int lad);
std::string GeneratedAliasName(int channel, int pad, int lad, int alias);

}  // namespace ormix_test
