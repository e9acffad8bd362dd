// The first two steps of initialisation: the trace directory and the
// configuration tree, both from the INI file at IniFilePath.
#pragma once

#include <cstdint>

namespace ormix {

uint16_t ReadDirExe();
uint16_t LoadChannelConfig();

}  // namespace ormix
