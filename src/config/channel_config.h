// The first two steps of initialisation: the trace directory and the
// configuration tree, both from the INI file at IniFilePath.
#pragma once

#include <cstdint>

namespace ormix {

uint16_t ReadDirExe();
uint16_t LoadChannelConfig();
// Loads [Canal<channel>] and what is under it into the configuration tree,
// as LoadChannelConfig does for each channel. Tools use it to look past a
// channel that stopped the loading: the sections of the others do not
// depend on it.
uint16_t LoadOneChannel(int channel);

}  // namespace ormix
